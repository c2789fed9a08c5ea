/*
 * Reads back what a run leaves behind and drives the tools that make it, so that report tests can
 * compare plain values. Files are read whole, cut into lines and then into fields that stay text,
 * while JSON goes through a recursive parser into a tree. A page is loaded in headless Chromium,
 * and the dumped DOM is then searched with regular expressions, not a full HTML parser. A bad JSON
 * lookup or parse records a test failure and yields null, so the calling test runs on.
 */
#include "report_support.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <sstream>

namespace lysi::test::report {

namespace {

// Lookups return references, so a failed one needs an object that outlives the call. Indexing it
// fails again and returns it again, so a chain such as j["a"]["b"] with no "a" reports two
// failures and does not crash.
const Json kNull;

// Recursive descent over t with one cursor i. Errors do not throw: ok turns false and is never set
// back, so the caller tests it once at the end. t is a reference, so the text must outlive the
// parser.
struct Parser {
    const std::string& t;
    std::size_t i = 0;
    bool ok = true;

    void ws() {
        while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\r' || t[i] == '\t')) ++i;
    }
    // Skips white space even when c does not follow, so a failed eat may move the cursor, but
    // never past a character that matters.
    bool eat(char c) {
        ws();
        if (i < t.size() && t[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    std::string string() {
        std::string out;
        if (!eat('"')) {
            ok = false;
            return out;
        }
        while (i < t.size() && t[i] != '"') {
            // A backslash that is the very last character has nothing to escape. It is copied as
            // text, and the missing closing quote then clears ok.
            if (t[i] == '\\' && i + 1 < t.size()) {
                const char e = t[++i];
                if (e == 'n')
                    out += '\n';
                else if (e == 't')
                    out += '\t';
                else if (e == 'r')
                    out += '\r';
                else if (e == 'u' && i + 4 < t.size()) {
                    const long code = std::strtol(t.substr(i + 1, 4).c_str(), nullptr, 16);
                    out += static_cast<char>(code);  // the page escapes ASCII only
                    i += 4;
                } else
                    out += e;
                ++i;
            } else {
                out += t[i++];
            }
        }
        if (!eat('"')) ok = false;
        return out;
    }
    Json value() {
        Json v;
        ws();
        if (i >= t.size()) {
            ok = false;
            return v;
        }
        const char c = t[i];
        if (c == '{') {
            ++i;
            v.kind = Json::Kind::object;
            // The loop below expects at least one member, so the empty object has to be taken
            // first; the same holds for the empty array.
            if (eat('}')) return v;
            do {
                const std::string key = string();
                if (!eat(':')) ok = false;
                // A repeated key overwrites the earlier value, so the last one counts.
                v.o[key] = value();
            } while (ok && eat(','));
            if (!eat('}')) ok = false;
        } else if (c == '[') {
            ++i;
            v.kind = Json::Kind::array;
            if (eat(']')) return v;
            // After a comma another value must follow: in [1,] value() meets the bracket, strtod
            // converts nothing and ok turns false. Testing ok before the comma ends the loop at
            // the first error.
            do v.a.push_back(value());
            while (ok && eat(','));
            if (!eat(']')) ok = false;
        } else if (c == '"') {
            v.kind = Json::Kind::string;
            v.s = string();
        } else if (t.compare(i, 4, "null") == 0) {
            // The kind is already null by default, so only the cursor moves. compare() clamps at
            // the end of the text, so a short tail simply does not match.
            i += 4;
        } else if (t.compare(i, 4, "true") == 0 || t.compare(i, 5, "false") == 0) {
            v.kind = Json::Kind::boolean;
            v.b = t[i] == 't';
            i += v.b ? 4 : 5;
        } else {
            char* end = nullptr;
            v.kind = Json::Kind::number;
            v.n = std::strtod(t.c_str() + i, &end);
            // strtod leaves end at its start when it finds no number, which is how any unknown
            // character ends up as an error.
            if (end == t.c_str() + i) ok = false;
            i = static_cast<std::size_t>(end - t.c_str());
        }
        return v;
    }
};

// A final line break adds no empty last line, but blank lines in between are kept:
// "a\r\n\r\nb\r\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

// n separators give n + 1 parts, empty ones included, so the result is never empty and read_table
// may take f[0] unchecked.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

std::vector<std::string> chromium_flags(const fs::path& profile) {
    std::vector<std::string> f = {"--headless",
                                  "--disable-gpu",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--no-first-run",
                                  "--user-data-dir=" + profile.string(),
                                  "--virtual-time-budget=10000"};
    if (::geteuid() == 0) f.insert(f.begin() + 1, "--no-sandbox");  // root has no sandbox
    return f;
}

}  // namespace

// Uses find because the map's own operator[] would insert the key. On a value that is not an
// object the map is empty, so each key fails.
const Json& Json::operator[](const std::string& key) const {
    const auto it = o.find(key);
    if (it == o.end()) {
        ADD_FAILURE() << "JSON has no member " << key;
        return kNull;
    }
    return it->second;
}

const Json& Json::operator[](std::size_t k) const {
    if (k >= a.size()) {
        ADD_FAILURE() << "JSON array has no element " << k;
        return kNull;
    }
    return a[k];
}

Json parse_json(const std::string& text) {
    Parser p{text};
    Json v = p.value();
    p.ws();
    // A good value followed by more text is refused as well: "{} x" stops at byte 3 of 4.
    if (!p.ok || p.i != text.size()) {
        ADD_FAILURE() << "not one JSON value (stopped at byte " << p.i << ")";
        return Json{};
    }
    return v;
}

EndValuesFile read_end_values(const fs::path& file) {
    EndValuesFile f;
    const std::vector<std::string> lines = lines_of(read_file(file));
    if (!lines.empty()) f.period = lines[0];
    for (const std::string& line : lines) {
        // This line opens a new lysimeter, and the value lines after it go to the newest one.
        // Those before the first such line are dropped.
        if (line.rfind("Lysimeter_", 0) == 0) {
            f.values.emplace_back();
            continue;
        }
        const auto colon = line.find("): ");
        // Skips the three characters of "): ", so "P (mm): 1.250" is stored as "1.250", unrounded
        // and comparable as text.
        if (colon != std::string::npos && !f.values.empty())
            f.values.back().push_back(line.substr(colon + 3));
    }
    return f;
}

Table read_table(const fs::path& file, char separator) {
    Table t;
    const std::vector<std::string> lines = lines_of(read_file(file));
    // Starts at 1 to pass over the header. labels[k] and fields[k] belong to the same row, and as
    // the label is taken out, field 0 is the second column of the file.
    for (std::size_t k = 1; k < lines.size(); ++k) {
        if (lines[k].empty()) continue;
        std::vector<std::string> f = split(lines[k], separator);
        t.labels.push_back(f[0]);
        f.erase(f.begin());
        t.fields.push_back(std::move(f));
    }
    return t;
}

std::optional<std::string> find_chromium() {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    // Directories are tried in PATH order with both names in each, and the first executable wins.
    // Empty entries are skipped.
    for (const std::string& dir : split(path, ':')) {
        for (const char* name : {"chromium", "chromium-browser"}) {
            const fs::path p = fs::path(dir) / name;
            if (!dir.empty() && ::access(p.c_str(), X_OK) == 0) return p.string();
        }
    }
    return std::nullopt;
}

RunResult chromium_dom(const std::string& chromium, const fs::path& page, const std::string& hash) {
    TempDir profile;
    std::vector<std::string> args = chromium_flags(profile.path());
    args.push_back("--dump-dom");
    // hash is appended as it stands, so it has to bring its own '#'.
    args.push_back("file://" + fs::absolute(page).string() + hash);
    return run_tool(profile.path(), "UTC0", args, chromium);
}

RunResult chromium_screenshot(const std::string& chromium, const fs::path& page,
                              const fs::path& png, int width, int height) {
    TempDir profile;
    std::vector<std::string> args = chromium_flags(profile.path());
    // The tool runs in the profile directory, so a relative path would be resolved there and not
    // where the test runs.
    args.push_back("--screenshot=" + fs::absolute(png).string());
    args.push_back("--window-size=" + std::to_string(width) + "," + std::to_string(height));
    args.push_back("file://" + fs::absolute(page).string());
    return run_tool(profile.path(), "UTC0", args, chromium);
}

std::optional<std::string> body_attribute(const std::string& dom, const std::string& name) {
    const auto b = dom.find("<body");
    if (b == std::string::npos) return std::nullopt;
    // Without a '>' the count becomes huge and substr takes the rest of the text. The white space
    // that the pattern asks for before the name keeps "state" from matching inside
    // data-state="...".
    const std::string tag = dom.substr(b, dom.find('>', b) - b);
    const std::regex re("\\s" + name + "=\"([^\"]*)\"");
    std::smatch m;
    if (!std::regex_search(tag, m, re)) return std::nullopt;
    return m[1].str();
}

std::vector<std::string> cells(const std::string& dom, const std::string& id,
                               const std::string& cls) {
    std::vector<std::string> out;
    const auto start = dom.find("id=\"" + id + "\"");
    if (start == std::string::npos) return out;
    const auto end = dom.find("</table>", start);
    const std::string part = dom.substr(start, end - start);
    // The class must be exactly cls, and the cell must hold text only: one with an element inside
    // it is not matched and shifts the indices of those after it.
    const std::regex re("<td class=\"" + cls + "\">([^<]*)</td>");
    for (auto it = std::sregex_iterator(part.begin(), part.end(), re); it != std::sregex_iterator();
         ++it)
        out.push_back((*it)[1].str());
    return out;
}

void make_station(const fs::path& dir, const std::vector<std::string>& options) {
    std::vector<std::string> args = {"station", "--out", dir.string(), "--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    const RunResult r = run_tool(dir.parent_path(), "UTC0", args, LYSI_EXE);
    // A fatal assertion leaves only this function. The calling test goes on unless it checks for
    // the failure itself.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
}

std::vector<fs::path> fixtures(bool succeeding) {
    std::vector<fs::path> out;
    for (const fs::directory_entry& e : fs::directory_iterator(LYSI_FIXTURES)) {
        const bool fails = e.path().filename().string().rfind("fail_", 0) == 0;
        // The two flags must differ: with succeeding true the names without fail_ are taken, with
        // false those that have it. Directories without param.dat are no fixtures.
        if (fails != succeeding && fs::exists(e.path() / "param.dat")) out.push_back(e.path());
    }
    // directory_iterator has no defined order, so sorting keeps the order of tests the same
    // everywhere.
    std::sort(out.begin(), out.end());
    return out;
}

void copy_inputs(const fs::path& from, const fs::path& dir) {
    // Comes first because it also creates dir itself, which copy_file needs. A param.dat already
    // in dir makes copy_file throw.
    fs::create_directories(dir / "output");
    fs::copy_file(from / "param.dat", dir / "param.dat");
    fs::copy(from / "input", dir / "input", fs::copy_options::recursive);
}

}  // namespace lysi::test::report
