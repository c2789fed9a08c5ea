// Whole runs of lysiproc on the working directories in tests/run/fixtures. Each case directory
// holds the inputs of one run (param.dat, input/) and, per time zone, what the run must give:
// expected/<TZ>/stdout.txt, stderr.txt, status and output/<every file the run writes>. The
// expected files come from tests/run/reference.py, an independent transcription of the run, not
// from the tool itself. A case's README.txt says what it exercises.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_helper.hpp"

namespace lysi::test {
namespace {

struct FixtureCase {
    std::string name;
    fs::path dir;
    std::string tz;
};

// How gtest names a case in its listings (instead of the bytes of the object).
void PrintTo(const FixtureCase& c, std::ostream* os) {
    *os << c.name << " (TZ=" << c.tz << ")";
}

std::vector<fs::path> sorted_subdirs(const fs::path& dir) {
    std::vector<fs::path> dirs;
    if (!fs::is_directory(dir)) return dirs;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_directory()) dirs.push_back(e.path());
    std::sort(dirs.begin(), dirs.end());
    return dirs;
}

std::vector<FixtureCase> discover_cases() {
    std::vector<FixtureCase> cases;
    for (const auto& dir : sorted_subdirs(LYSI_FIXTURES))
        for (const auto& tz_dir : sorted_subdirs(dir / "expected"))
            cases.push_back({dir.filename().string(), dir, tz_dir.filename().string()});
    return cases;
}

std::string case_test_name(const testing::TestParamInfo<FixtureCase>& info) {
    std::string name = info.param.name + "_" + info.param.tz;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// CR, TAB and other control bytes made visible, so that a line-end or separator fault shows.
std::string visible(const std::string& line) {
    std::string s;
    for (const char c : line) {
        if (c == '\r')
            s += "\\r";
        else if (c == '\n')
            s += "\\n";
        else if (c == '\t')
            s += "\\t";
        else if (static_cast<unsigned char>(c) < 0x20) {
            static const char kHex[] = "0123456789abcdef";
            s += "\\x";
            s += kHex[(c >> 4) & 0xf];
            s += kHex[c & 0xf];
        } else
            s += c;
    }
    return s;
}

std::vector<std::string> split_keeping_line_ends(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        const std::size_t end = lf == std::string::npos ? text.size() : lf + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// Empty when both texts are equal; otherwise the first differing line of both.
std::string first_difference(const std::string& expected, const std::string& actual) {
    if (expected == actual) return "";
    const auto e = split_keeping_line_ends(expected);
    const auto a = split_keeping_line_ends(actual);
    std::size_t i = 0;
    while (i < e.size() && i < a.size() && e[i] == a[i]) ++i;
    std::ostringstream s;
    s << "first difference in line " << (i + 1) << " (of " << e.size() << " expected, " << a.size()
      << " actual)\n  expected: " << (i < e.size() ? visible(e[i]) : "<end of text>")
      << "\n  actual:   " << (i < a.size() ? visible(a[i]) : "<end of text>");
    return s.str();
}

void expect_same_tree(const std::string& what, const std::map<std::string, std::string>& expected,
                      const std::map<std::string, std::string>& actual) {
    for (const auto& [name, bytes] : expected) {
        const auto it = actual.find(name);
        if (it == actual.end()) {
            ADD_FAILURE() << what << ": missing file " << name;
            continue;
        }
        const std::string diff = first_difference(bytes, it->second);
        if (!diff.empty()) ADD_FAILURE() << what << ": file " << name << " differs, " << diff;
    }
    for (const auto& [name, bytes] : actual)
        if (expected.find(name) == expected.end())
            ADD_FAILURE() << what << ": unexpected file " << name << " (" << bytes.size()
                          << " bytes)";
}

std::map<std::string, std::string> inputs_of(const fs::path& dir) {
    std::map<std::string, std::string> files;
    if (fs::exists(dir / "param.dat")) files["param.dat"] = read_file(dir / "param.dat");
    for (const auto& [name, bytes] : read_tree(dir / "input")) files["input/" + name] = bytes;
    return files;
}

class FixtureRun : public testing::TestWithParam<FixtureCase> {};

TEST_P(FixtureRun, MatchesReference) {
    const FixtureCase& c = GetParam();
    const fs::path expected_dir = c.dir / "expected" / c.tz;

    TempDir work;
    const auto inputs = inputs_of(c.dir);
    for (const auto& [name, bytes] : inputs) write_file(work.path() / name, bytes);
    fs::create_directory(work.path() / "output");

    const RunResult run = run_tool(work.path(), c.tz);

    EXPECT_EQ(run.status, std::stoi(read_file(expected_dir / "status"))) << "exit status";
    const std::string out_diff = first_difference(read_file(expected_dir / "stdout.txt"), run.out);
    EXPECT_TRUE(out_diff.empty()) << "standard output: " << out_diff;
    const std::string err_diff = first_difference(read_file(expected_dir / "stderr.txt"), run.err);
    EXPECT_TRUE(err_diff.empty()) << "standard error: " << err_diff;

    expect_same_tree("output/", read_tree(expected_dir / "output"),
                     read_tree(work.path() / "output"));
    expect_same_tree("inputs after the run", inputs, inputs_of(work.path()));
}

INSTANTIATE_TEST_SUITE_P(Fixture, FixtureRun, testing::ValuesIn(discover_cases()), case_test_name);

// Guards the parameterised test above against a fixture tree that silently shrinks: every case
// directory carries a complete expectation for both time zones the suite runs under.
TEST(FixtureSet, EveryCaseHasBothTimeZones) {
    const auto dirs = sorted_subdirs(LYSI_FIXTURES);
    ASSERT_GE(dirs.size(), 10u) << "fixture cases found in " << LYSI_FIXTURES;
    for (const auto& dir : dirs) {
        SCOPED_TRACE(dir.filename().string());
        EXPECT_TRUE(fs::exists(dir / "param.dat"));
        EXPECT_TRUE(fs::exists(dir / "input" / "mass.dat"));
        EXPECT_TRUE(fs::exists(dir / "README.txt"));
        for (const char* tz : {"UTC0", "CET-1"}) {
            SCOPED_TRACE(tz);
            for (const char* file : {"stdout.txt", "stderr.txt", "status"})
                EXPECT_TRUE(fs::exists(dir / "expected" / tz / file)) << file;
        }
    }
}

}  // namespace
}  // namespace lysi::test
