// Tests of lysi check: the printing of findings, one small working directory per finding code,
// the example and a generated station, the command's output, exit statuses and --json, and that
// nothing is written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "companion/station/write.hpp"
#include "companion/workdir/check.hpp"
#include "support/run_helper.hpp"

namespace lysi::test {
namespace {

using companion::Finding;
using companion::Severity;

// ------------------------------------------------------------------ printing

TEST(CheckFinding, TextFormAsCompilersPrintIt) {
    struct Case {
        const char* name;
        Finding f;
        std::string text;
    };
    const Case cases[] = {
        {"with a line and a fix",
         {Severity::error, "input/mass.dat", 12, "comma-decimal", "decimal comma", "use a point"},
         "input/mass.dat:12: error: decimal comma [comma-decimal]\n  fix: use a point\n"},
        {"a whole file, no fix",
         {Severity::note, "input/mass.dat", 0, "step", "median step 10 s", ""},
         "input/mass.dat: note: median step 10 s [step]\n"},
        {"a warning",
         {Severity::warning, "param.dat", 3, "window-even", "even", "odd"},
         "param.dat:3: warning: even [window-even]\n  fix: odd\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(companion::format_text(c.f), c.text);
    }
}

TEST(CheckFinding, JsonArrayWithEscapes) {
    // With no findings the output is still a valid JSON array, so a reader of --json needs no
    // special case.
    EXPECT_EQ(companion::format_json({}), "[]\n");
    const std::vector<Finding> findings = {
        {Severity::warning, "param.dat", 7, "rate-bounds", "say \"hi\"\\ \t\x01", ""},
        {Severity::note, "output/", 0, "output-stale", "old", "rm"}};
    EXPECT_EQ(companion::format_json(findings),
              "[\n"
              "  {\"severity\": \"warning\", \"file\": \"param.dat\", \"line\": 7, \"code\": "
              "\"rate-bounds\", \"message\": \"say \\\"hi\\\"\\\\ \\t\\u0001\", \"fix\": \"\"},\n"
              "  {\"severity\": \"note\", \"file\": \"output/\", \"line\": 0, \"code\": "
              "\"output-stale\", \"message\": \"old\", \"fix\": \"rm\"}\n"
              "]\n");
}

TEST(CheckFinding, SummaryCountsEachSeverity) {
    // Builds findings that differ in severity alone, since the summary depends on nothing else.
    const auto of = [](std::initializer_list<Severity> s) {
        std::vector<Finding> v;
        for (const Severity x : s) v.push_back({x, "f", 0, "c", "m", ""});
        return v;
    };
    const Severity E = Severity::error, W = Severity::warning, N = Severity::note;
    EXPECT_EQ(companion::summary_line(of({})), "no findings");
    EXPECT_EQ(companion::summary_line(of({E})), "1 error");
    // Errors come first, then warnings, then notes, whatever the order of the input. A severity
    // without findings is left out, and the word takes its plural from two on.
    EXPECT_EQ(companion::summary_line(of({N, E, W, E, W, W})), "2 errors, 3 warnings, 1 note");
    EXPECT_EQ(companion::summary_line(of({W, N, N})), "1 warning, 2 notes");
    EXPECT_EQ(companion::summary_line(of({N})), "1 note");
}

TEST(CheckFinding, SortedMostSevereThenFileThenLine) {
    // The list starts nearly in reverse. Lines must compare as numbers: as text, 30 would come
    // before 4 and e1 before e0.
    std::vector<Finding> v = {{Severity::note, "a", 1, "n", "", ""},
                              {Severity::warning, "b", 9, "w", "", ""},
                              {Severity::error, "param.dat", 4, "e2", "", ""},
                              {Severity::error, "input/mass.dat", 30, "e1", "", ""},
                              {Severity::error, "input/mass.dat", 4, "e0", "", ""}};
    companion::sort_findings(v);
    std::vector<std::string> codes;
    for (const Finding& f : v) codes.push_back(f.code);
    EXPECT_EQ(codes, (std::vector<std::string>{"e0", "e1", "e2", "w", "n"}));
}

// ------------------------------------------------------------------ working directories

// A small station: nlys lysimeters, `lines` data lines every `step` seconds from
// 2012/06/01_00:00:00 (plus `offset` seconds), Sw 10 and Lys 3000 (plus noise of the given
// amplitude from a fixed sequence), TAB-separated, CR LF.
struct Record {
    int nlys = 2;
    // 181 lines a minute apart cover three hours, 00:00 to 03:00 with both ends included. The
    // filter times and line indices of the cases below are chosen to fall inside this span.
    int lines = 181;
    int step = 60;
    int offset = 0;
    double noise = 0;
    char sep = '\t';
};

// Turns seconds since the start of June 1 into a stamp: 90061 gives 2012/06/02_01:01:01. The month
// is fixed, so the argument must stay below 30 days and must not be negative. The result is 19
// characters long, and cases below cut lines with substr(19) on the strength of that.
std::string stamp(std::int64_t seconds) {
    const std::int64_t day = seconds / 86400, s = seconds % 86400;
    char buf[40];
    std::snprintf(buf, sizeof buf, "2012/06/%02d_%02d:%02d:%02d", static_cast<int>(1 + day),
                  static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                  static_cast<int>(s % 60));
    return buf;
}

// The data lines of a record, without the header, one string per line without its end.
std::vector<std::string> data_lines(const Record& r) {
    std::vector<std::string> lines;
    // A fixed start value, so the noise is the same on each run and a threshold that passes once
    // does not fail by chance later.
    std::uint32_t state = 12345;
    const auto next = [&] {
        // Unsigned arithmetic wraps at 32 bits by definition, which this generator relies on.
        state = state * 1103515245u + 12345u;
        // Takes 16 of the middle bits and scales them to -0.5 to 0.5. A noise of 0.2 therefore
        // moves a reading by at most 0.1 either way.
        return static_cast<double>((state >> 8) & 0xffff) / 65535.0 - 0.5;
    };
    for (int k = 0; k < r.lines; ++k) {
        std::string line = stamp(std::int64_t{k} * r.step + r.offset);
        char buf[64];
        for (int i = 0; i < r.nlys; ++i) {
            // Appends one pair of fields, Sw then Lys, each led by the separator. Lys starts at
            // 3000 plus the index, so without noise lysimeter 1 reads 3000.000 and lysimeter 2
            // reads 3001.000.
            std::snprintf(buf, sizeof buf, "%c%.3f%c%.3f", r.sep, 10.0 + r.noise * next(), r.sep,
                          3000.0 + i + r.noise * next());
            line += buf;
        }
        lines.push_back(line);
    }
    return lines;
}

std::string join(const std::vector<std::string>& lines,
                 const std::string& header = "Date_Time\tSw_1\tLys_1") {
    std::string t = header + "\r\n";
    for (const auto& l : lines) t += l + "\r\n";
    return t;
}

// The station a case starts from: readable, in order, a filter file with one harmless line and
// an empty output/.
struct Station {
    // Holds just the keys that a case sets; param_text writes the full file around them. nlys here
    // and record.nlys are separate, and a case that changes the size of the station has to set
    // both.
    std::map<std::string, std::string> params{{"nlys", "2"}, {"noisethresh", "0.1"}};
    Record record;
    std::function<void(std::vector<std::string>&)> edit_lines;  // changes the data lines
    std::string header = "Date_Time\tSw_1\tLys_1\tSw_2\tLys_2";
    std::string filter = "lys code start end\r\n1 2 2012/06/01_01:00 2012/06/01_01:10\r\n";
    std::function<void(const fs::path&)> edit_dir;  // anything else
};

// The order matters: edit_lines changes the data before the file is written, and edit_dir runs
// last, so it can remove or replace anything that was put in place here, output/ included.
void write_station(const Station& s, const fs::path& dir) {
    write_file(dir / "param.dat", param_text(s.params));
    std::vector<std::string> lines = data_lines(s.record);
    // The hooks are optional. Calling an empty std::function would throw, hence the test before
    // each call.
    if (s.edit_lines) s.edit_lines(lines);
    write_file(dir / "input" / "mass.dat", join(lines, s.header));
    write_file(dir / "input" / "filterfile_mass.dat", s.filter);
    fs::create_directories(dir / "output");
    if (s.edit_dir) s.edit_dir(dir);
}

// Collapses repeated codes: the tests ask whether a code was reported, not how often.
std::set<std::string> codes_of(const std::vector<Finding>& findings) {
    std::set<std::string> codes;
    for (const Finding& f : findings) codes.insert(f.code);
    return codes;
}

// The findings in the form the command prints, used for failure messages and to compare whole
// results.
std::string listing(const std::vector<Finding>& findings) {
    std::string s;
    for (const Finding& f : findings) s += companion::format_text(f);
    return s;
}

// Calls the check inside the test process, so the time zone in force is that of the process.
// Callers that depend on it set a ScopedTZ first.
std::vector<Finding> check(const fs::path& dir, int threads = 2) {
    companion::CheckOptions options;
    options.threads = threads;
    return companion::check_directory(dir.string(), options);
}

// The search goes on behind the inserted text, so a `to` that contains `from` does not loop.
// `from` must not be empty, as an empty text would match at every step without end.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// One directory and what the check must say about it. `make` changes a fresh Station; the hooks it
// installs run later, in write_station. Codes in neither set may turn up without failing the case,
// so a case lists just those it is about.
struct Case {
    const char* name;
    std::function<void(Station&)> make;
    std::set<std::string> expected;   // codes that must be found
    std::set<std::string> forbidden;  // codes that must not be
    const char* tz = "CET-1";
    Severity severity_of_first = Severity::note;  // not checked when note
    // Decides whether the place is checked at all: when null, severity, file and line are all left
    // uncompared.
    const char* file_of_first = nullptr;
    // 0 asks for a finding about the whole file, a positive number for a line counted from 1 with
    // the header included.
    std::int64_t line_of_first = -1;
};

TEST(CheckCodes, EachCodeHasADirectoryThatProducesIt) {
    const Case cases[] = {
        {"a clean station: only the step",
         [](Station&) {},
         {"step"},
         {"run-fails", "gaps", "equal-stamps", "missing-values", "extra-fields", "output-stale",
          "time-zone-shift", "noise-band-small", "rate-bounds", "filter-outside-record"}},
        {"a key missing",
         [](Station& s) {
             s.edit_dir = [](const fs::path& d) {
                 const std::string p = param_text({{"nlys", "2"}});
                 write_file(d / "param.dat", p.substr(0, p.find("printlog")));
             };
         },
         {"run-fails"},
         {"step"},
         "CET-1",
         Severity::error,
         "param.dat",
         0},
        {"param.dat missing",
         [](Station& s) { s.edit_dir = [](const fs::path& d) { fs::remove(d / "param.dat"); }; },
         {"run-fails"},
         {"step"},
         "CET-1",
         Severity::error,
         "param.dat",
         0},
        {"key without a number",
         [](Station& s) { s.params["nlys"] = "=2"; },
         {"run-fails"},
         {"step"},
         "CET-1",
         Severity::error,
         "param.dat",
         3},
        {"ntimecols 3",
         [](Station& s) { s.params["ntimecols"] = "3"; },
         {"run-fails"},
         {"step"},
         "CET-1",
         Severity::error,
         "param.dat",
         2},
        {"nlys 0", [](Station& s) { s.params["nlys"] = "0"; }, {"run-fails"}, {"step"}},
        {"mass file missing",
         [](Station& s) {
             s.edit_dir = [](const fs::path& d) { fs::remove(d / "input" / "mass.dat"); };
         },
         {"run-fails"},
         {"step"},
         "CET-1",
         Severity::error,
         "input/mass.dat",
         0},
        {"a pipe in place of the mass file, never opened",
         [](Station& s) {
             s.edit_dir = [](const fs::path& d) {
                 fs::remove(d / "input" / "mass.dat");
                 // Opening a pipe that has no writer blocks, so a check that tried to read this
                 // one would hang here instead of reporting. The assertion leaves just this lambda
                 // when it fails.
                 ASSERT_EQ(mkfifo((d / "input" / "mass.dat").c_str(), 0600), 0);
             };
         },
         {"run-fails"},
         {"step"},
         "CET-1",
         Severity::error,
         "input/mass.dat",
         0},
        {"no data lines", [](Station& s) { s.record.lines = 0; }, {"run-fails"}, {"step"}},
        {"too few fields on line 50",
         [](Station& s) { s.edit_lines = [](auto& l) { l[48] = l[48].substr(0, 30); }; },
         {"run-fails"},
         {},
         "CET-1",
         Severity::error,
         "input/mass.dat",
         50},
        {"an empty line among the data",
         [](Station& s) { s.edit_lines = [](auto& l) { l[10] = ""; }; },
         {"run-fails"},
         {},
         "CET-1",
         Severity::error,
         "input/mass.dat",
         12},
        {"no leading number with ntimecols 2",
         [](Station& s) {
             s.params["ntimecols"] = "2";
             s.edit_lines = [](auto& l) {
                 // With ntimecols 2 a line starts with a record number and has its stamp in the
                 // second field, so a number is put in front of each line.
                 for (std::size_t k = 0; k < l.size(); ++k) l[k] = std::to_string(k) + "\t" + l[k];
                 l[20] = "x\t" + l[20].substr(l[20].find('\t') + 1);
             };
         },
         {"run-fails"},
         {},
         "CET-1",
         Severity::error,
         "input/mass.dat",
         22},
        {"commas between fields and record numbers behind blanks and a TAB",
         [](Station& s) {
             s.params["ntimecols"] = "2";
             s.record.sep = ',';
             s.edit_lines = [](auto& l) {
                 // Makes lines such as " \t0,2012/06/01_00:00:00,10.000". The comma after the
                 // record number separates fields and must not pass for a decimal comma, and the
                 // leading blank and TAB must not count as a field.
                 for (std::size_t k = 0; k < l.size(); ++k)
                     l[k] = " \t" + std::to_string(k) + "," + l[k];
             };
         },
         {"step"},
         {"run-fails", "extra-fields", "comma-decimal"}},
        {"an invalid time stamp",
         [](Station& s) { s.edit_lines = [](auto& l) { l[5].replace(10, 1, " "); }; },
         {"run-fails"},
         {},
         "CET-1",
         Severity::error,
         "input/mass.dat",
         7},
        {"times out of order",
         [](Station& s) { s.edit_lines = [](auto& l) { std::swap(l[30], l[31]); }; },
         {"run-fails", "time-order"},
         {},
         "CET-1",
         Severity::error,
         "input/mass.dat",
         33},
        {"a filter line that is not one",
         [](Station& s) { s.filter += "1 2 2012/06/01 2012/06/01_02:00\r\n"; },
         {"run-fails"},
         {},
         "CET-1",
         Severity::error,
         "input/filterfile_mass.dat",
         3},
        {"a filter line of lysimeter 5 on a station of 2",
         [](Station& s) { s.filter += "5 2 2012/06/01_01:00 2012/06/01_02:00\r\n"; },
         {"run-fails"},
         {}},
        {"a directory in place of the filter file",
         [](Station& s) {
             s.edit_dir = [](const fs::path& d) {
                 // The file has to go first, since a directory cannot be created under a name that
                 // a file holds.
                 fs::remove(d / "input" / "filterfile_mass.dat");
                 fs::create_directories(d / "input" / "filterfile_mass.dat");
             };
         },
         {"run-fails"},
         {},
         "CET-1",
         Severity::error,
         "input/filterfile_mass.dat",
         0},
        {"median_n 0",
         [](Station& s) { s.params["median_n"] = "0"; },
         {"run-fails"},
         {},
         "CET-1",
         Severity::error,
         "param.dat",
         8},
        {"runmean_n longer than the grid",
         [](Station& s) { s.params["runmean_n"] = "201"; },
         {"run-fails"},
         {},
         "CET-1",
         Severity::error,
         "param.dat",
         9},
        {"output/ missing",
         [](Station& s) { s.edit_dir = [](const fs::path& d) { fs::remove(d / "output"); }; },
         {"output-missing", "run-fails"},
         {},
         "CET-1",
         Severity::error,
         "output/",
         0},
        {"a file in place of output/",
         [](Station& s) {
             s.edit_dir = [](const fs::path& d) {
                 // fs::remove takes away a directory only when it is empty, which output/ still is
                 // at this point.
                 fs::remove(d / "output");
                 write_file(d / "output", "x");
             };
         },
         {"run-fails"},
         {"output-missing"}},
        {"a directory in place of an output table",
         [](Station& s) {
             s.edit_dir = [](const fs::path& d) {
                 fs::create_directories(d / "output" / "waterbalance.dat");
             };
         },
         {"run-fails"},
         {},
         "CET-1",
         Severity::error,
         "output/waterbalance.dat",
         0},
        {"decimal commas between TABs",
         [](Station& s) {
             s.edit_lines = [](auto& l) {
                 for (auto& line : l) line = replace_all(line, ".", ",");
             };
         },
         {"comma-decimal"},
         {"extra-fields"},
         "CET-1",
         Severity::error,
         "input/mass.dat",
         2},
        {"decimal commas between semicolons",
         [](Station& s) {
             s.record.sep = ';';
             s.edit_lines = [](auto& l) { l[3] = replace_all(l[3], ".", ","); };
         },
         {"comma-decimal"},
         {"extra-fields"},
         "CET-1",
         Severity::error,
         "input/mass.dat",
         5},
        {"commas as separators are no decimal commas",
         [](Station& s) { s.record.sep = ','; },
         {"step"},
         {"comma-decimal", "extra-fields"}},
        {"noisethresh 0,08",
         [](Station& s) { s.params["noisethresh"] = "0,08"; },
         {"param-comma-decimal"},
         {},
         "CET-1",
         Severity::error,
         "param.dat",
         10},
        {"a column more than nlys uses",
         [](Station& s) {
             s.edit_lines = [](auto& l) {
                 for (auto& line : l) line += "\t7.5";
             };
         },
         {"extra-fields"},
         {"comma-decimal"},
         "CET-1",
         Severity::warning,
         "input/mass.dat",
         2},
        {"a header line that holds data",
         [](Station& s) { s.header = data_lines(s.record).front(); },
         {"header-holds-data"},
         {},
         "CET-1",
         Severity::warning,
         "input/mass.dat",
         1},
        {"a filter line whose end precedes its start",
         [](Station& s) { s.filter += "2 2 2012/06/01_02:00 2012/06/01_01:30\r\n"; },
         {"filter-end-before-start"},
         {},
         "CET-1",
         Severity::error,
         "input/filterfile_mass.dat",
         3},
        {"a filter line outside the record",
         [](Station& s) { s.filter += "2 2 2013/06/01_02:00 2013/06/01_03:30\r\n"; },
         {"filter-outside-record"},
         {},
         "CET-1",
         Severity::warning,
         "input/filterfile_mass.dat",
         3},
        {"overlapping filter lines",
         [](Station& s) { s.filter += "7 0 2012/06/01_01:05 2012/06/01_01:30\r\n"; },
         {"filter-overlap"},
         {},
         "CET-1",
         Severity::note,
         "input/filterfile_mass.dat",
         3},
        {"filter lines on other series do not overlap",
         [](Station& s) {
             // Replaces the default filter text instead of adding to it. The two lines overlap
             // from 01:05 to 01:10 on the same lysimeter but carry codes 0 and 1, so neither
             // touches the other's series. The default line has code 2, which the case before
             // shows to overlap with a line of code 0.
             s.filter =
                 "h\r\n1 0 2012/06/01_01:00 2012/06/01_01:10\r\n"
                 "1 1 2012/06/01_01:05 2012/06/01_01:30\r\n";
         },
         {"step"},
         {"filter-overlap"}},
        {"lysimeter 7 on a station of 8",
         [](Station& s) {
             // The parameter and the written columns must agree, or the lines would have too many
             // or too few fields and the case would test that instead.
             s.params["nlys"] = "8";
             s.record.nlys = 8;
             s.header = "h";
             s.filter += "7 1 2012/06/01_02:00 2012/06/01_02:10\r\n";
         },
         {"filter-lys7-all"},
         {},
         "CET-1",
         Severity::warning,
         "input/filterfile_mass.dat",
         3},
        {"lysimeter 7 on a station of 6 is no warning... of 7 it is",
         [](Station& s) {
             // Here 7 is the number of a lysimeter that exists, and the warning is still expected.
             s.params["nlys"] = "7";
             s.record.nlys = 7;
             s.header = "h";
             s.filter += "7 1 2012/06/01_02:00 2012/06/01_02:10\r\n";
         },
         {"filter-lys7-all"},
         {}},
        {"a series code that blanks nothing",
         [](Station& s) { s.filter += "2 3 2012/06/01_02:00 2012/06/01_02:10\r\n"; },
         {"filter-bad-code"},
         {},
         "CET-1",
         Severity::warning,
         "input/filterfile_mass.dat",
         3},
        {"synchro 2 on two lysimeters",
         [](Station& s) { s.params["synchro"] = "2"; },
         {"synchro-five-of-many"},
         {},
         "CET-1",
         Severity::warning,
         "param.dat",
         11},
        {"synchro 2 on twelve lysimeters",
         [](Station& s) {
             s.params["synchro"] = "2";
             // Twelve lysimeters in the parameters and in the record alike. This is the
             // counterpart of the case before: the same synchro on a larger station must not bring
             // the warning.
             s.params["nlys"] = "12";
             s.record.nlys = 12;
             s.record.noise = 0.05;
             s.header = "h";
         },
         {"synchro-five-of-many"},
         {}},
        {"synchro 3",
         [](Station& s) { s.params["synchro"] = "3"; },
         {"no-noise-threshold"},
         {},
         "CET-1",
         Severity::warning,
         "param.dat",
         11},
        {"a host on UTC", [](Station&) {}, {"time-zone-shift"}, {}, "UTC0"},
        {"a host on UTC+2", [](Station&) {}, {"time-zone-shift"}, {}, "EET-2"},
        {"a first stamp off the minute",
         [](Station& s) { s.record.offset = 30; },
         {"first-stamp-off-minute"},
         {},
         "CET-1",
         Severity::warning,
         "input/mass.dat",
         2},
        {"equal stamps",
         [](Station& s) { s.edit_lines = [](auto& l) { l.insert(l.begin() + 40, l[40]); }; },
         {"equal-stamps"},
         {"run-fails"},
         "CET-1",
         Severity::note,
         "input/mass.dat",
         43},
        {"a gap of half an hour",
         [](Station& s) {
             s.edit_lines = [](auto& l) { l.erase(l.begin() + 100, l.begin() + 130); };
         },
         {"gaps"},
         {},
         "CET-1",
         Severity::note,
         "input/mass.dat",
         102},
        {"NAN and empty fields",
         [](Station& s) {
             s.edit_lines = [](auto& l) {
                 l[10] = stamp(600) + "\tNAN\t3000.000\t10.000\t3001.000";
                 l[20] = stamp(1200) + "\t10.000\t\t10.000\t3001.000";
             };
         },
         {"missing-values"},
         {},
         "CET-1",
         Severity::note,
         "input/mass.dat",
         12},
        {"a logger's error code",
         [](Station& s) {
             s.edit_lines = [](auto& l) {
                 // -9999 reads as a valid number, unlike NAN, and recurs on five lines in the same
                 // column. The case expects a warning where the one before expects a note.
                 for (int k : {10, 50, 51, 90, 120})
                     l[static_cast<std::size_t>(k)] =
                         stamp(k * 60) + "\t10.000\t3000.000\t10.000\t-9999";
             };
         },
         {"missing-values"},
         {},
         "CET-1",
         Severity::warning,
         "input/mass.dat",
         12},
        {"a median of two hours",
         [](Station& s) { s.params["median_n"] = "121"; },
         {"window-too-large"},
         {},
         "CET-1",
         Severity::warning,
         "param.dat",
         8},
        {"an even mean",
         [](Station& s) { s.params["runmean_n"] = "4"; },
         {"window-even"},
         {},
         "CET-1",
         Severity::warning,
         "param.dat",
         9},
        {"a band below the noise",
         [](Station& s) {
             // Readings stray by up to 0.1 either way while the band is 0.001, a hundredth of
             // that.
             s.record.noise = 0.2;
             s.params["noisethresh"] = "0.001";
         },
         {"noise-band-small"},
         {},
         "CET-1",
         Severity::warning,
         "param.dat",
         10},
        {"a band above the noise",
         [](Station& s) {
             // The other side of the limit: the readings stray by up to 0.01 and the band of 0.1
             // is ten times as wide, so the warning must stay away.
             s.record.noise = 0.02;
             s.params["noisethresh"] = "0.1";
         },
         {"step"},
         {"noise-band-small"}},
        {"a total-mass band that rejects heavy rain",
         [](Station& s) { s.params["maxLF"] = "600"; },
         {"rate-bounds"},
         {},
         "CET-1",
         Severity::warning,
         "param.dat",
         6},
        {"rate bands inside the noise",
         [](Station& s) {
             // With this noise, readings a minute apart can differ by up to 0.5 although nothing
             // flows. The two narrow bounds below are set against that.
             s.record.noise = 0.5;
             s.params["maxSPF"] = "10";
             s.params["minSPF"] = "-10";
         },
         {"rate-bounds"},
         {},
         "CET-1",
         Severity::warning,
         "param.dat",
         4},
        {"tables of an earlier run with printinter 1",
         [](Station& s) {
             s.edit_dir = [](const fs::path& d) {
                 // Written by edit_dir, after the inputs, so the table is not older than they are:
                 // the finding must come here without a difference in age. The test on stale
                 // output further down covers the age.
                 write_file(d / "output" / "03a_median_sum.dat", "old\r\n");
             };
         },
         {"output-stale"},
         {},
         "CET-1",
         Severity::warning,
         "output/",
         0},
        {"twenty readings a second stamped in whole seconds",
         [](Station& s) {
             s.edit_lines = [](auto& l) {
                 for (std::size_t k = 0; k < l.size(); ++k)
                     l[k] = stamp(static_cast<std::int64_t>(k / 20)) + l[k].substr(19);
             };
         },
         {"sub-second-steps", "equal-stamps"},
         {"collapsed-stamps"},
         "CET-1",
         Severity::error,
         "input/mass.dat",
         3},
        {"a date without its time of day",
         [](Station& s) {
             s.edit_lines = [](auto& l) {
                 for (std::size_t k = 0; k < l.size(); ++k)
                     l[k] = stamp(86400 * static_cast<std::int64_t>(k / 90)) + l[k].substr(19);
             };
         },
         {"collapsed-stamps"},
         {"sub-second-steps"},
         "CET-1",
         Severity::error,
         "input/mass.dat",
         3},
        {"a lysimeter whose Lys never reads",
         [](Station& s) {
             s.edit_lines = [](auto& l) {
                 // Cuts each line at its last TAB and puts NAN there, which empties Lys_2 from
                 // start to end while the other series stay readable.
                 for (auto& line : l) line = line.substr(0, line.rfind('\t')) + "\tNAN";
             };
         },
         {"series-all-missing", "missing-values"},
         {},
         "CET-1",
         Severity::warning,
         "input/mass.dat",
         2},
        {"a sparse record over ten years",
         [](Station& s) {
             s.edit_lines = [](auto& l) {
                 l.resize(3);
                 // Changes just the year of the third line, which moves it 3652 days ahead. Three
                 // readings then span more than 5.2 million minutes: valid input, but with very
                 // large tables to follow, so a warning is due and no failure.
                 l[2] = "2022" + l[2].substr(4);
             };
         },
         {"output-large"},
         {"run-fails"},
         "CET-1",
         Severity::warning,
         "output/",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expected.empty()) continue;
        // Directory, Station and time zone are new for each case and go away with it, so no case
        // sees what another left behind.
        TempDir dir;
        Station s;
        c.make(s);
        write_station(s, dir.path());
        // Must be in force before the check runs, as the cases on other zones depend on it. It
        // ends with the scope of the case.
        ScopedTZ tz(c.tz);
        const std::vector<Finding> found = check(dir.path());
        const std::set<std::string> codes = codes_of(found);
        for (const std::string& e : c.expected)
            EXPECT_TRUE(codes.count(e)) << "missing " << e << " in\n" << listing(found);
        for (const std::string& f : c.forbidden)
            EXPECT_FALSE(codes.count(f)) << "unexpected " << f << " in\n" << listing(found);
        if (c.file_of_first != nullptr) {
            // The finding of the first expected code that is most severe.
            auto it = std::find_if(found.begin(), found.end(), [&](const Finding& f) {
                // Relies on the findings arriving sorted by severity, file and line: the first
                // match is then the one meant. step is passed over because it shows up on sound
                // stations too.
                return c.expected.count(f.code) && f.code != "step";
            });
            // Fatal, since the lines below dereference the iterator.
            ASSERT_NE(it, found.end());
            EXPECT_EQ(it->severity, c.severity_of_first) << listing(found);
            EXPECT_EQ(it->file, c.file_of_first) << listing(found);
            EXPECT_EQ(it->line, c.line_of_first) << listing(found);
        }
    }
}

// The stopping faults carry lysiproc's own message: it names the same line.
// Tables are stale when they are older than the newest input: not after a fresh run, nor after
// a touch of output/, but when an input changed after them.
TEST(CheckCodes, StaleOutputIsOlderThanTheNewestInput) {
    TempDir dir;
    write_station(Station{}, dir.path());
    // A real run, so that output/ holds the tables lysiproc itself writes. It uses the same zone
    // as the checks that follow.
    const RunResult run = run_tool(dir.path(), "CET-1", {}, LYSIPROC_EXE);
    ASSERT_EQ(run.status, 0) << run.out;
    // Returns the messages instead of a flag: the test then also sees whether the finding comes
    // once for the directory or once a file.
    const auto stale = [&] {
        ScopedTZ tz("CET-1");
        std::vector<std::string> found;
        for (const Finding& f : check(dir.path()))
            if (f.code == "output-stale") found.push_back(f.message);
        return found;
    };
    EXPECT_EQ(stale(), std::vector<std::string>{}) << "right after the run";
    const auto now = fs::file_time_type::clock::now();
    for (const auto& e : fs::directory_iterator(dir.path() / "output"))
        fs::last_write_time(e.path(), now);
    EXPECT_EQ(stale(), std::vector<std::string>{}) << "after touch output/*";
    // A full hour ahead, so the result cannot hang on how finely the file system keeps its times.
    // Changing a single input must be enough.
    fs::last_write_time(dir.path() / "input" / "filterfile_mass.dat", now + std::chrono::hours(1));
    const std::vector<std::string> after = stale();
    // Exactly one finding, whatever the number of tables. Fatal, as front() below needs an
    // element.
    ASSERT_EQ(after.size(), 1u);
    std::size_t tables = 0;
    for (const auto& e : fs::directory_iterator(dir.path() / "output"))
        tables += e.is_regular_file();
    EXPECT_EQ(after.front(), std::to_string(tables) +
                                 " files in output/ (00_signal_Sw.dat, ...) are older than the "
                                 "inputs: they hold an earlier run's results until lysiproc runs "
                                 "again");
}

TEST(CheckCodes, RunFailsCarriesTheMessageOfLysiproc) {
    struct MessageCase {
        const char* name;
        std::function<void(Station&)> make;
        std::string message;
    };
    const MessageCase cases[] = {
        {"too few fields",
         [](Station& s) { s.edit_lines = [](auto& l) { l[48] = l[48].substr(0, 30); }; },
         "LINE 50 OF input/mass.dat HAS TOO FEW FIELDS ABORT PROCESS"},
        {"key missing",
         [](Station& s) {
             // The file keeps a single key, so several others are absent as well. The message must
             // name nlys.
             s.edit_dir = [](const fs::path& d) { write_file(d / "param.dat", "ntimecols 1\r\n"); };
         },
         "KEYWORD nlys not found. FILTERING ABORTED!!!"},
        {"times out of order",
         [](Station& s) { s.edit_lines = [](auto& l) { std::swap(l[30], l[31]); }; },
         "TIMES ARE NOT IN RIGHT ORDER (line 32 and 33) ABORT PROCESS"},
        {"filter line", [](Station& s) { s.filter += "x 2 2012/06/01_01:00 2012/06/01_02:00\r\n"; },
         "INVALID FILTER LINE 3 IN input/filterfile_mass.dat ABORT PROCESS"},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Station s;
        c.make(s);
        write_station(s, dir.path());
        ScopedTZ tz("CET-1");
        const std::vector<Finding> found = check(dir.path());
        bool seen = false;
        // Looks through all findings and compares by substring, so run-fails may occur more than
        // once and may carry text around lysiproc's own words.
        for (const Finding& f : found)
            seen =
                seen || (f.code == "run-fails" && f.message.find(c.message) != std::string::npos);
        EXPECT_TRUE(seen) << listing(found);
    }
}

// The findings do not depend on the number of threads, also over many blocks of the reader;
// the noise is judged on the record's first two days, whose run starts while the scan goes on.
TEST(CheckCodes, SameFindingsOnOneAndManyThreads) {
    TempDir dir;
    Station s;
    // 60000 readings at 10 s make just under seven days, well beyond the first two days on which
    // the noise is judged.
    s.record.lines = 60000;
    s.record.step = 10;
    s.record.noise = 0.05;
    s.params["nlys"] = "2";
    s.params["noisethresh"] = "0.001";
    s.edit_lines = [](auto& l) {
        // Doubles one line, which gives a pair of equal stamps and moves all later lines one index
        // on.
        l.insert(l.begin() + 33333, l[33333]);
        // After the insertion this index held the reading of 449990 s. Its new stamp equals that
        // of the line behind it, so the times stay in order and the run is not stopped. One field
        // is NAN and one is empty.
        l[45000] = stamp(450000) + "\tNAN\t\t10.000\t3001.000";
        // A hundred lines of 10 s go, which leaves a step of 1010 s between the neighbours.
        l.erase(l.begin() + 50000, l.begin() + 50100);
        // Adds a surplus field at 20000, 27000, 34000 and 41000, far enough apart to spread the
        // findings over the file.
        for (int k = 0; k < 4; ++k) l[static_cast<std::size_t>(20000 + 7000 * k)] += "\textra";
    };
    write_station(s, dir.path());
    ScopedTZ tz("CET-1");
    const std::vector<Finding> one = check(dir.path(), 1);
    // The single-threaded result is the reference. Comparing the whole listing also catches
    // findings that come in another order or with other line numbers or counts.
    const std::string text = listing(one);
    for (const int threads : {2, 7, 15}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(listing(check(dir.path(), threads)), text);
    }
    const std::set<std::string> codes = codes_of(one);
    for (const char* code :
         {"equal-stamps", "missing-values", "gaps", "extra-fields", "step", "noise-band-small"})
        EXPECT_TRUE(codes.count(code)) << code << "\n" << text;
    // Two days of 1440 minutes plus the first one: 2881.
    EXPECT_NE(text.find("over the first 2881 minutes"), std::string::npos) << text;
}

// ------------------------------------------------------------------ stations as they come

std::string errors_and_warnings(const std::vector<Finding>& found) {
    std::string s;
    for (const Finding& f : found)
        if (f.severity != Severity::note) s += companion::format_text(f);
    return s;
}

TEST(CheckStations, CleanGeneratedStationHasNoErrorOrWarning) {
    TempDir dir;
    companion::synthetic::Config config;
    config.days = 3;
    config.clean = true;
    config.seed = 5;
    // This is the library's writer for a generated station, not the local function of the same
    // name that takes a Station.
    companion::station::write_station(config, dir.path());
    ScopedTZ tz("CET-1");
    EXPECT_EQ(errors_and_warnings(check(dir.path())), "");
}

// The example as the checkout holds it, output/ included (lysiproc does not create it).
TEST(CheckStations, ExampleStationHasNoErrorOrWarning) {
    ScopedTZ tz("CET-1");
    // Reads the checkout itself and no copy, which works because the check leaves its directory as
    // it is; the last test holds it to that.
    EXPECT_EQ(errors_and_warnings(check(fs::path(LYSI_SOURCE_DIR) / "examples" / "station")), "");
}

// ------------------------------------------------------------------ the command

TEST(CheckCommand, ExitStatusesAndForms) {
    TempDir clean, broken;
    write_station(Station{}, clean.path());
    Station bad;
    bad.params["noisethresh"] = "0,1";
    write_station(bad, broken.path());

    // Without a directory argument the command checks the one it is started in. A station with
    // nothing but notes must exit with 0.
    const RunResult ok = run_tool(clean.path(), "CET-1", {"check", "-q"}, LYSI_EXE);
    EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
    // One finding about the whole file: no line number, no fix line; then the summary.
    EXPECT_EQ(ok.out.substr(0, 22), "input/mass.dat: note: ") << ok.out;
    // Takes all text from the code to the end, so an additional fix line or a second finding would
    // show as a difference.
    EXPECT_EQ(ok.out.substr(ok.out.find(" [step]\n")), " [step]\n1 note\n") << ok.out;

    const RunResult bad_run =
        run_tool(clean.path(), "CET-1", {"check", broken.path().string()}, LYSI_EXE);
    EXPECT_EQ(bad_run.status, 1) << bad_run.out;
    EXPECT_EQ(bad_run.out.substr(0, 21), "param.dat:10: error: ") << bad_run.out;
    EXPECT_NE(bad_run.out.find("[param-comma-decimal]\n  fix: "), std::string::npos);
    // Cuts out the last line. The search starts at size() - 2, in front of the closing newline,
    // and so finds the one that ends the line before.
    EXPECT_EQ(bad_run.out.substr(bad_run.out.rfind('\n', bad_run.out.size() - 2) + 1),
              "1 error, 1 note\n");

    const RunResult json =
        run_tool(clean.path(), "CET-1", {"check", "--json", broken.path().string()}, LYSI_EXE);
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.out.substr(0, 3), "[\n ");
    EXPECT_NE(json.out.find("{\"severity\": \"error\", \"file\": \"param.dat\", \"line\": 10, "
                            "\"code\": \"param-comma-decimal\", \"message\": "),
              std::string::npos)
        << json.out;
    // The summary belongs to the text form: in the JSON output it would follow the array and break
    // the parsing.
    EXPECT_EQ(json.out.find("1 error"), std::string::npos);

    // A wrong command line gives 2, apart from the 1 for errors found, and keeps standard output
    // empty so that a script reading it gets no stray text.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"check", "--no-such-option"},
          std::vector<std::string>{"check", "--threads", "0"}}) {
        SCOPED_TRACE(args[1]);
        const RunResult usage = run_tool(clean.path(), "CET-1", args, LYSI_EXE);
        EXPECT_EQ(usage.status, 2) << usage.out << usage.err;
        EXPECT_EQ(usage.out, "");
    }
    // A working directory that is not there is a failure, not a wrong command line.
    const RunResult nowhere = run_tool(clean.path(), "CET-1", {"check", "nowhere"}, LYSI_EXE);
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_EQ(nowhere.out, "");
    EXPECT_EQ(nowhere.err,
              "lysi check: the working directory nowhere does not exist (give the folder that "
              "holds param.dat and input/)\n");
    const RunResult help = run_tool(clean.path(), "CET-1", {"check", "--help"}, LYSI_EXE);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("lysi check examples/station"), std::string::npos);
}

// The working directory, output/ included, is byte for byte the same afterwards, also when the
// check finds errors.
TEST(CheckCommand, WritesNothing) {
    TempDir dir;
    Station s;
    // Puts two stamps out of order, so the run below takes the path that finds errors.
    s.edit_lines = [](auto& l) { std::swap(l[30], l[31]); };
    // An old table has to be in place beforehand, or a check that deleted or rewrote tables could
    // go unnoticed.
    s.edit_dir = [](const fs::path& d) { write_file(d / "output" / "03a_median_sum.dat", "old"); };
    write_station(s, dir.path());
    const auto before = read_tree(dir.path());
    // Collects the names of all entries, directories among them, so a new empty directory would be
    // noticed even if the comparison of contents does not show it.
    const auto entries = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(dir.path()))
            names.insert(e.path().string());
        return names;
    };
    // Taken before the command runs; the lambda is called again afterwards to compare.
    const std::set<std::string> names = entries();
    const RunResult r = run_tool(dir.path(), "UTC0", {"check"}, LYSI_EXE);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(read_tree(dir.path()), before);
    EXPECT_EQ(entries(), names);
}

}  // namespace
}  // namespace lysi::test
