// Test support of lysi report: a small JSON reader for report.json, lysiproc's balance files
// read back, and headless Chromium.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/run_helper.hpp"

namespace lysi::test::report {

// A JSON value; numbers are read with strtod, so that they keep every digit written.
struct Json {
    enum class Kind { null, boolean, number, string, array, object } kind = Kind::null;
    bool b = false;
    double n = 0;
    std::string s;
    std::vector<Json> a;
    std::map<std::string, Json> o;

    const Json& operator[](const std::string& key) const;
    const Json& operator[](std::size_t i) const;
    std::size_t size() const { return kind == Kind::array ? a.size() : o.size(); }
};

// Parses text; fails the calling test (and returns null) when it is not one JSON value.
Json parse_json(const std::string& text);

// The end values of output/waterbalance_end_values.dat as printed: per lysimeter the texts of
// P, ET, storage and seepage; period is the first line.
struct EndValuesFile {
    std::string period;
    std::vector<std::vector<std::string>> values;  // [lysimeter][P, ET, St, Sw]
};
EndValuesFile read_end_values(const fs::path& file);

// A tab-separated table with a header line: its rows as label and fields (CR LF or LF).
struct Table {
    std::vector<std::string> labels;
    std::vector<std::vector<std::string>> fields;
};
Table read_table(const fs::path& file, char separator = '\t');

// The chromium on PATH, when there is one.
std::optional<std::string> find_chromium();

// The DOM of the page at url after its scripts ran (--dump-dom), from headless Chromium.
RunResult chromium_dom(const std::string& chromium, const fs::path& page,
                       const std::string& hash = "");
// A screenshot of the page at the given window size.
RunResult chromium_screenshot(const std::string& chromium, const fs::path& page,
                              const fs::path& png, int width, int height);

// The value of attribute name of the first <body> element of dom; nothing when it has none.
std::optional<std::string> body_attribute(const std::string& dom, const std::string& name);

// The texts of the cells <td class="cls">...</td> inside the element with the given id.
std::vector<std::string> cells(const std::string& dom, const std::string& id,
                               const std::string& cls);

// Runs lysi station with the given options into dir (quiet) and fails the test if it fails.
void make_station(const fs::path& dir, const std::vector<std::string>& options);

// The whole-run fixtures whose run succeeds (or, with succeeding false, fails), by name.
std::vector<fs::path> fixtures(bool succeeding);
// A copy of a working directory's inputs (param.dat, input/) into dir, with an empty output/.
void copy_inputs(const fs::path& from, const fs::path& dir);

}  // namespace lysi::test::report
