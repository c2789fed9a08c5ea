// Whole imports through the built lysi: logger files made from generated stations, imported,
// and run with the built lysiproc; bad input ends with the file and line and leaves nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "companion/loggerfiles/logger_files.hpp"
#include "lysi/run/params.hpp"
#include "support/run_helper.hpp"

namespace lysi::companion::import {
namespace {

using loggerfiles::LoggerFileOptions;
using loggerfiles::LoggerFileResult;
using loggerfiles::LoggerFormat;
using loggerfiles::write_logger_files;
using lysi::test::read_file;
using lysi::test::read_tree;
using lysi::test::RunResult;
using lysi::test::TempDir;
using lysi::test::write_file;
namespace fs = std::filesystem;

// Paths in args may be relative to dir: the tests pass names such as a.csv or w and then look for
// them under the same directory.
RunResult lysi_cli(const fs::path& dir, std::vector<std::string> args) {
    return lysi::test::run_tool(dir, "UTC0", args, LYSI_EXE);
}

// Puts the subcommand and --quiet in front of the caller's words. args is a copy, so a test can
// reuse its own list for a second import, as the --force test does.
RunResult import_files(const fs::path& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"import", "--quiet"});
    return lysi_cli(dir, args);
}

// A generated station in dir/station.
fs::path make_station(const fs::path& dir, const std::string& days, const std::string& nlys,
                      const std::string& seed) {
    const fs::path station = dir / "station";
    const RunResult r = lysi_cli(dir, {"station", "--out", station.string(), "--days", days,
                                       "--nlys", nlys, "--seed", seed, "--quiet"});
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns a path. After a failure the path is still returned and
    // the caller goes on.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return station;
}

// The station's mass file with every failed reading written as NAN, the way an import writes
// it: the same readings as the logger files hold.
std::string readings_as_imported(const std::string& mass) {
    std::string out;
    std::size_t pos = 0;
    while (pos < mass.size()) {
        const std::size_t lf = mass.find('\n', pos);
        std::string line = mass.substr(pos, lf - pos + 1);
        pos = lf == std::string::npos ? mass.size() : lf + 1;
        // An empty out marks the first line, the column names, which is copied as it stands.
        if (out.empty()) {
            out += line;
            continue;
        }
        std::string fixed;
        std::size_t start = 0;
        // Runs one past the last character so that a field with no tab or carriage return behind
        // it is closed as well.
        for (std::size_t i = 0; i <= line.size(); ++i) {
            if (i == line.size() || line[i] == '\t' || line[i] == '\r') {
                const std::string field = line.substr(start, i - start);
                // An empty field becomes NAN unless it starts the line, where the time stamp
                // stands. A line of "t", tab, tab, "5" turns into "t", tab, "NAN", tab, "5": the
                // second field is empty and starts at position 2.
                fixed += start > 0 && field.empty() ? "NAN" : field;
                if (i < line.size()) fixed += line[i];
                start = i + 1;
                // The carriage return ends the last field. The rest of the line, its line feed, is
                // added here and the loop left; going on would take the line feed for one more
                // field and write it twice.
                if (i < line.size() && line[i] == '\r') {
                    fixed += line.substr(i + 1);
                    break;
                }
            }
        }
        out += fixed;
    }
    return out;
}

// Drops the line of column names, which differs between the station and the imports, so that only
// the rows are compared. Text without a line feed comes back whole, since npos + 1 is 0.
std::string body(const std::string& mass) {
    return mass.substr(mass.find('\n') + 1);
}

// What an import reports about the record (equal stamps, NAN per column, period, gaps), with
// the counts of NAN but not the field names they stand behind.
std::string record_summary(const std::string& out) {
    // Works as a switch over the lines of the report: copying starts at the equal stamps or NAN
    // line, whichever comes first, and stops at "  wrote:". Output with neither starting line
    // gives an empty summary.
    std::string summary;
    bool in = false;
    std::size_t pos = 0;
    while (pos < out.size()) {
        const std::size_t lf = out.find('\n', pos);
        std::string line = out.substr(pos, lf == std::string::npos ? lf : lf - pos);
        pos = lf == std::string::npos ? out.size() : lf + 1;
        if (line.starts_with("  equal stamps") || line.starts_with("  turned into NAN")) in = true;
        if (line.starts_with("  wrote:")) in = false;
        if (!in) continue;
        // Lines indented by four blanks list counts per column, except those going on with a 2,
        // which are kept whole. The names must go because the same column is Sw_1 in one logger
        // format and Tank 1 (kg) in another.
        if (line.starts_with("    ") && !line.starts_with("    2")) {  // "    Sw_1: 3, Lys_1: 4"
            std::string counts;
            // Takes what stands between each ": " and the next comma, or the end of the line. "
            // Sw_1: 3, Lys_1: 4" gives "3 4 ", so the order of the columns still counts.
            for (std::size_t c = line.find(": "); c != std::string::npos;
                 c = line.find(": ", c + 1)) {
                const std::size_t comma = line.find(',', c);
                counts += line.substr(c + 2, comma == std::string::npos ? comma : comma - c - 2);
                counts += ' ';
            }
            line = counts;
        }
        summary += line + "\n";
    }
    return summary;
}

// The command line takes strings, while write_logger_files returns paths.
std::vector<std::string> names(const std::vector<fs::path>& files) {
    std::vector<std::string> out;
    for (const fs::path& p : files) out.push_back(p.string());
    return out;
}

// One run of lysiproc as expect_same_run compares it: exit status and printed text in result, and
// the contents of the output directory by name in files.
struct RunOutput {
    RunResult result;
    std::map<std::string, std::string> files;
};

// The output directory is read after the run has ended, so dir must already hold param.dat and the
// input files when this is called.
RunOutput run_lysiproc(const fs::path& dir) {
    RunOutput o;
    o.result = lysi::test::run_tool(dir, "CET-1");
    o.files = read_tree(dir / "output");
    return o;
}

// Equal counts together with every wanted name being present mean that both runs wrote the same
// set of files. The fatal assertions leave only this helper; the calling test goes on.
void expect_same_run(const RunOutput& want, const RunOutput& got) {
    EXPECT_EQ(got.result.status, want.result.status);
    EXPECT_EQ(got.result.out, want.result.out);
    ASSERT_EQ(got.files.size(), want.files.size());
    for (const auto& [name, bytes] : want.files) {
        SCOPED_TRACE(name);
        // Has to be fatal: at() in the next check throws when the name is missing.
        ASSERT_TRUE(got.files.count(name));
        // Comparing inside EXPECT_TRUE keeps the contents of whole output files out of the failure
        // message; the file's name is enough to find the difference.
        EXPECT_TRUE(got.files.at(name) == bytes) << "output/" << name << " differs";
    }
}

// One station takes three ways through logger files and import, and each imported directory must
// make lysiproc print and write the same as a reference directory that went through no import.
TEST(ImportRoundTrip, LoggerFilesOfAStationGiveTheSameRun) {
    TempDir tmp;
    const fs::path station = make_station(tmp.path(), "3", "3", "11");
    const std::string mass = read_file(station / "input" / "mass.dat");

    // The reference: the station with its failed readings written as NAN.
    const fs::path ref = tmp.path() / "ref";
    write_file(ref / "param.dat", read_file(station / "param.dat"));
    write_file(ref / "input" / "mass.dat", readings_as_imported(mass));
    write_file(ref / "input" / "filterfile_mass.dat",
               read_file(station / "input" / "filterfile_mass.dat"));
    // The reference is put together by hand and so needs its output directory made here; an import
    // creates its own.
    fs::create_directory(ref / "output");
    const RunOutput want = run_lysiproc(ref);
    ASSERT_EQ(want.result.status, 0) << want.result.out;
    // Guards the comparisons below: two runs that wrote next to nothing would also be equal.
    ASSERT_GT(want.files.size(), 5u);

    // Daily TOA5 files overlapping by 40 rows, failed readings as NAN and error codes, every
    // third file saved again by a spreadsheet; the same without the overlap; and one CSV
    // export with empty fields.
    LoggerFileOptions toa5;
    toa5.daily = true;
    toa5.dir = tmp.path() / "toa5";
    toa5.overlap_rows = 40;
    // The three numeric codes have to be named again in --missing of the two TOA5 cases. NAN is
    // not listed there and is still taken as a failed reading.
    toa5.error_codes = {"NAN", "-99.8", "999.8", "-991"};
    toa5.resaved_every = 3;
    toa5.first_record = 5000;
    const LoggerFileResult daily = write_logger_files(station / "input" / "mass.dat", toa5);
    ASSERT_GE(daily.files.size(), 3u);  // one per day the record touches
    // More failed readings than there are codes in the list above.
    ASSERT_GT(daily.failed_readings, 4);
    LoggerFileOptions apart = toa5;
    // A directory of its own keeps these files from replacing the overlapping ones, which are
    // imported later.
    apart.dir = tmp.path() / "apart";
    apart.overlap_rows = 0;
    const LoggerFileResult days = write_logger_files(station / "input" / "mass.dat", apart);
    ASSERT_EQ(days.files.size(), daily.files.size());
    LoggerFileOptions csv;
    csv.format = LoggerFormat::csv;
    csv.dir = tmp.path() / "csv";
    const LoggerFileResult single = write_logger_files(station / "input" / "mass.dat", csv);
    ASSERT_EQ(single.files.size(), 1u);

    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    // The daily files are handed over latest first, yet the imported rows must come out in the
    // station's order, so the order of the arguments must not matter.
    std::vector<std::string> reversed = names(daily.files);
    std::reverse(reversed.begin(), reversed.end());
    std::vector<Case> cases = {
        {"toa5", {"--sw", "Sw_{n}", "--lys", "Lys_{n}", "--missing=-99.8,999.8,-991"}},
        {"toa5 apart", {"--sw", "Sw_{n}", "--lys", "Lys_{n}", "--missing=-99.8,999.8,-991"}},
        {"csv",
         {"--sw", "Tank {n} (kg)", "--lys", "Lysimeter {n} (kg)", "--time", "Date/Time",
          "--time-format", "%d.%m.%Y %H:%M:%S", single.files.front().string()}},
    };
    // The file lists are added by index, so cases[0] must stay the overlapping set and cases[1]
    // the one without overlap.
    cases[0].args.insert(cases[0].args.end(), reversed.begin(), reversed.end());
    for (const std::string& f : names(days.files)) cases[1].args.push_back(f);
    // Overlapping files are merged row by row, the others written whole: the same record.
    std::vector<std::string> summaries;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For toa5 and csv this is also the folder the logger files were written to, so the import
        // sets up its directory around its own sources.
        const fs::path dir = tmp.path() / c.name;
        // Put in place before the import, which must keep it: lysiproc then runs with the same
        // parameters as the reference.
        write_file(dir / "param.dat", read_file(station / "param.dat"));
        write_file(dir / "input" / "filterfile_mass.dat",
                   read_file(station / "input" / "filterfile_mass.dat"));
        std::vector<std::string> args = {"--out", dir.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = import_files(tmp.path(), args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // Only the overlapping files hold rows twice. The case is recognised by its name, so
        // renaming it in the list would make this expect 0.
        const std::int64_t repeated = std::string(c.name) == "toa5" ? daily.repeated_rows : 0;
        EXPECT_NE(r.out.find("rows kept:   " + std::to_string(daily.rows) + "\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("duplicates:  " + std::to_string(repeated) + " dropped"),
                  std::string::npos)
            << r.out;
        // The readings with the digits they had, in the station's order.
        EXPECT_TRUE(body(read_file(dir / "input" / "mass.dat")) ==
                    body(readings_as_imported(mass)));
        // The import must leave a parameter file it finds byte for byte as it was.
        EXPECT_EQ(read_file(dir / "param.dat"), read_file(station / "param.dat"));
        expect_same_run(want, run_lysiproc(dir));
        summaries.push_back(record_summary(r.out));
        // Makes sure the summary holds something: if the report's wording changed and
        // record_summary found no start, all summaries would be empty and equal.
        EXPECT_NE(summaries.back().find("  period:"), std::string::npos) << r.out;
        // The first case is compared with itself; the check starts to tell something with the
        // second.
        EXPECT_EQ(summaries.back(), summaries.front());
    }
}

// Where there is no param.dat, the import has to write one that is complete, explained by comments
// and good enough to run lysiproc without any edit.
TEST(ImportParams, AFreshDirectoryGetsAParamFileThatLysiprocRuns) {
    TempDir tmp;
    const fs::path station = make_station(tmp.path(), "1", "2", "3");
    LoggerFileOptions o;
    o.dir = tmp.path() / "logger";
    const LoggerFileResult files = write_logger_files(station / "input" / "mass.dat", o);
    // Neither new nor site exists yet, so the import has to create both levels.
    const fs::path dir = tmp.path() / "new" / "site";
    std::vector<std::string> args = {"--out", dir.string(), "--sw", "Sw_{n}", "--lys", "Lys_{n}"};
    args.push_back(files.files.front().string());
    const RunResult r = import_files(tmp.path(), args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("rows kept:   " + std::to_string(files.rows) + "\n"), std::string::npos)
        << r.out;

    const std::string params = read_file(dir / "param.dat");
    const auto entries = lysi::locate_params(params);
    // Fatal, because entries[0] and entries[1] are read below.
    ASSERT_EQ(entries.size(), 13u) << params;
    for (const auto& e : entries) {
        SCOPED_TRACE(e.key);
        EXPECT_FALSE(e.value_word.empty());
        // Finds the start of the line that holds the first mention of the key. On the very first
        // line rfind returns npos, and adding 1 gives 0. A key named in an earlier comment would
        // lead to that comment's line instead.
        const auto start = params.rfind('\n', params.find(e.key)) + 1;
        const std::string line = params.substr(start, params.find('\n', start) - start);
        // A line must be longer than key, value and 10 more characters. For nlys with the value 2
        // that is 4 + 1 + 10 = 15, so 16 characters are the least that pass.
        EXPECT_GT(line.size(), e.key.size() + e.value_word.size() + 10) << "no comment: " << line;
    }
    EXPECT_EQ(entries[0].value_word, "1");  // ntimecols
    // Follows from the two lysimeters the station was generated with.
    EXPECT_EQ(entries[1].value_word, "2");  // nlys
    EXPECT_NE(params.find("lysi check"), std::string::npos);
    EXPECT_NE(params.find("lysi tune"), std::string::npos);
    // Looked at before lysiproc runs, so the directory must come from the import.
    EXPECT_TRUE(fs::is_directory(dir / "output"));

    const RunResult run = lysi::test::run_tool(dir, "CET-1");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_FALSE(read_tree(dir / "output").empty());
}

// A parameter file that does not fit the imported columns brings a warning, not a failure: the
// mass file is still imported with status 0 and the parameters stay untouched.
TEST(ImportParams, AKeptParamFileIsCheckedAgainstTheImport) {
    TempDir tmp;
    // Two lysimeters and one time column. The import is given neither --time nor --time-format
    // here and has to find and read the time column by itself.
    write_file(tmp.path() / "a.csv", "time,Sw_1,Lys_1,Sw_2,Lys_2\n2012-06-01 00:00:00,1,2,3,4\n");
    struct Case {
        const char* name;
        // Entries handed to param_text for this case. In the last case nlys fits, so only
        // ntimecols can cause the warning.
        std::map<std::string, std::string> params;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"fits", {{"nlys", "2"}}, "(nlys 2 and ntimecols 1 fit)"},
        {"fewer lysimeters",
         {{"nlys", "1"}},
         "warning:     lysiproc will not run as intended: nlys is 1, the imported mass file "
         "holds 2 lysimeters"},
        {"more lysimeters",
         {{"nlys", "3"}},
         "warning:     lysiproc will not run as intended: nlys is 3, the imported mass file "
         "holds 2 lysimeters"},
        {"two time columns", {{"nlys", "2"}, {"ntimecols", "2"}}, "warning:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = tmp.path() / c.name;
        const std::string params = lysi::test::param_text(c.params);
        write_file(dir / "param.dat", params);
        const RunResult r = import_files(
            tmp.path(), {"--out", dir.string(), "--sw", "Sw_{n}", "--lys", "Lys_{n}", "a.csv"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
        EXPECT_EQ(read_file(dir / "param.dat"), params);
    }
}

// Scaling must keep clean decimals: 21995 times 0.001 is written as 21.995 and 3080221,5 as
// 3080.2215. The missing value is given with a point, though the file writes it as -99,8, and it
// is matched before scaling; afterwards it would be -0.0998.
TEST(ImportValues, ScaledGramsAndDecimalCommas) {
    TempDir tmp;
    write_file(tmp.path() / "g.csv",
               "Zeit;Sw 1 [g];Lys 1 [g]\r\n01.06.2012 00:00:00;21995;3080221,5\r\n"
               "01.06.2012 00:00:10;-99,8;3080177\r\n");
    const RunResult r = import_files(
        tmp.path(), {"--out", "w", "--sw", "Sw {n} [g]", "--lys", "Lys {n} [g]", "--time-format",
                     "%d.%m.%Y %H:%M:%S", "--decimal-comma", "--missing=-99.8", "--scale-sw",
                     "0.001", "--scale-lys", "0.001", "g.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(tmp.path() / "w" / "input" / "mass.dat"),
              "Zeit\tSw 1 [g]\tLys 1 [g]\r\n2012/06/01_00:00:00\t21.995\t3080.2215\r\n"
              "2012/06/01_00:00:10\tNAN\t3080.177\r\n");
}

const std::string kToa5Head =
    "\"TOA5\",\"st\",\"CR1000\",\"1\",\"os\",\"prog\",\"7\",\"Mass\"\r\n"
    "\"TIMESTAMP\",\"RECORD\",\"Sw_1\",\"Lys_1\",\"Sw_2\",\"Lys_2\"\r\n"
    "\"TS\",\"RN\",\"kg\",\"kg\",\"kg\",\"kg\"\r\n\"\",\"\",\"Smp\",\"Smp\",\"Smp\",\"Smp\"\r\n";

// Only the time of day varies; the date is fixed. The values are put in unchecked, so a test can
// pass too few fields or a malformed number.
std::string toa5_row(const std::string& time, int record, const std::string& values) {
    return "\"2012-06-01 " + time + "\"," + std::to_string(record) + "," + values + "\r\n";
}

TEST(ImportBadInput, EndsWithFileAndLineAndWritesNothing) {
    const std::string good = kToa5Head + toa5_row("00:00:00", 1, "1.5,100.25,2.5,200.5") +
                             toa5_row("00:00:10", 2, "1.5,100.26,2.5,200.5");
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> args;
        std::string where;  // "file:line:" in the message
    };
    const std::vector<Case> cases = {
        {"neither toa5 nor csv",
         {{"x.dat", "some notes about the station\r\nand more\r\n"}},
         {},
         "x.dat:1:"},
        {"binary", {{"x.dat", std::string("BIN\0\0\x01\x02", 7)}}, {}, "x.dat:"},
        {"pattern matches nothing", {{"a.dat", good}}, {"--sw", "Tank {n}"}, "a.dat:2:"},
        {"a number without its partner",
         {{"a.dat",
           "\"TOA5\",\"st\"\r\n\"TIMESTAMP\",\"RECORD\",\"Sw_1\",\"Lys_1\",\"Sw_2\",\"Sw_3\","
           "\"Lys_3\"\r\n\"TS\"\r\n\"\"\r\n"}},
         {},
         "a.dat:2:"},
        {"unreadable stamp",
         {{"a.dat", good + "\"2012-06-01 00:00:2O\",3,1.5,100.27,2.5,200.5\r\n"}},
         {},
         "a.dat:7:"},
        {"too few fields",
         {{"a.dat", good + toa5_row("00:00:20", 3, "1.5,100.27,2.5")}},
         {},
         "a.dat:7:"},
        {"stamp going back",
         {{"a.dat", good + toa5_row("00:00:05", 3, "1.5,100.27,2.5,200.5")}},
         {},
         "a.dat:7:"},
        {"no number",
         {{"a.dat", good + toa5_row("00:00:20", 3, "1.5,1OO.27,2.5,200.5")}},
         {},
         "a.dat:7:"},
        {"conflicting duplicate",
         {{"a.dat", good}, {"b.dat", kToa5Head + toa5_row("00:00:10", 2, "1.5,100.99,2.5,200.5")}},
         {},
         "b.dat:5: time stamp 2012/06/01_00:00:10 holds other values than on a.dat:6"},
        {"lysimeter counts differ",
         {{"a.dat", good},
          {"b.dat",
           "\"TOA5\",\"st\"\r\n\"TIMESTAMP\",\"RECORD\",\"Sw_1\",\"Lys_1\"\r\n\"TS\"\r\n\"\"\r\n" +
               toa5_row("00:00:20", 3, "1.5,100.27")}},
         {},
         "b.dat:2:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, as the cases reuse the file names a.dat and b.dat and
        // each needs to start without w.
        TempDir tmp;
        std::vector<std::string> args = {"--out", "w"};
        // A case without arguments of its own gets the usual pattern; one that brings arguments
        // replaces it and must supply --sw itself.
        if (c.args.empty()) args.insert(args.end(), {"--sw", "Sw_{n}"});
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--lys", "Lys_{n}"});
        for (const auto& [name, text] : c.files) {
            write_file(tmp.path() / name, text);
            args.push_back(name);
        }
        const RunResult r = import_files(tmp.path(), args);
        // Status 1 stands for bad input; wrong options end with 2, as the usage test expects.
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.where), std::string::npos) << r.err;
        // Even the directory itself must be absent, so the input has to be found good before
        // anything is created.
        EXPECT_FALSE(fs::exists(tmp.path() / "w")) << "something was written";
    }
}

TEST(ImportBadInput, APipeOrAFolderInPlaceOfAFileIsRefusedWithoutAWait) {
    TempDir tmp;
    // Opening a pipe for reading normally blocks until someone opens it for writing, and nobody
    // does here. An import that opened it before looking at its type would hang the test.
    ASSERT_EQ(::mkfifo((tmp.path() / "pipe.dat").c_str(), 0600), 0);
    fs::create_directory(tmp.path() / "folder.dat");
    for (const char* name : {"pipe.dat", "folder.dat"}) {
        SCOPED_TRACE(name);
        const RunResult r =
            import_files(tmp.path(), {"--out", "w", "--sw", "Sw_{n}", "--lys", "Lys_{n}", name});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(std::string(name) + ": cannot be read: not a regular file"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(tmp.path() / "w"));
    }
}

TEST(ImportBadInput, AnExistingDirectoryIsLeftAsItWas) {
    TempDir tmp;
    write_file(tmp.path() / "w" / "param.dat", "my own parameters\n");
    write_file(tmp.path() / "a.dat", kToa5Head + toa5_row("00:00:00", 1, "1.5,100.25,2.5"));
    const RunResult r =
        import_files(tmp.path(), {"--out", "w", "--sw", "Sw_{n}", "--lys", "Lys_{n}", "a.dat"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("a.dat:5:"), std::string::npos) << r.err;
    const auto tree = read_tree(tmp.path() / "w");
    EXPECT_EQ(tree.size(), 1u);
    EXPECT_EQ(read_file(tmp.path() / "w" / "param.dat"), "my own parameters\n");
    // Checked besides the file count so that an empty folder left behind is noticed too.
    EXPECT_FALSE(fs::exists(tmp.path() / "w" / "input"));
    EXPECT_FALSE(fs::exists(tmp.path() / "w" / "output"));
}

// The two files share only the stamp 00:00:10, with 100.26 in a.dat and 100.99 in b.dat. All other
// rows must be merged whichever file is chosen.
TEST(ImportConflicts, OnConflictKeepsTheChosenFile) {
    TempDir tmp;
    write_file(tmp.path() / "a.dat", kToa5Head + toa5_row("00:00:00", 1, "1.5,100.25,2.5,200.5") +
                                         toa5_row("00:00:10", 2, "1.5,100.26,2.5,200.5"));
    write_file(tmp.path() / "b.dat", kToa5Head + toa5_row("00:00:10", 2, "1.5,100.99,2.5,200.5") +
                                         toa5_row("00:00:20", 3, "1.5,100.27,2.5,200.5"));
    struct Case {
        const char* choice;
        std::string row10;
    };
    // b.dat comes first on the command line, yet "first" must keep the value of a.dat, whose
    // record begins earlier. The choice does not follow the order of the arguments.
    for (const Case& c : {Case{"first", "100.26"}, Case{"last", "100.99"}}) {
        SCOPED_TRACE(c.choice);
        // Each choice writes to its own directory; a second import into the same one would be
        // refused without --force.
        const std::string out = std::string("w_") + c.choice;
        const RunResult r =
            import_files(tmp.path(), {"--out", out, "--sw", "Sw_{n}", "--lys", "Lys_{n}",
                                      "--on-conflict", c.choice, "b.dat", "a.dat"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("conflicts:   1 "), std::string::npos) << r.out;
        EXPECT_EQ(body(read_file(tmp.path() / out / "input" / "mass.dat")),
                  "2012/06/01_00:00:00\t1.5\t100.25\t2.5\t200.5\r\n"
                  "2012/06/01_00:00:10\t1.5\t" +
                      c.row10 +
                      "\t2.5\t200.5\r\n"
                      "2012/06/01_00:00:20\t1.5\t100.27\t2.5\t200.5\r\n");
    }
}

// The same import is run twice: it is refused while mass.dat exists and leaves the file alone,
// then replaces it once --force is added.
TEST(ImportOverwrite, AnExistingMassFileNeedsForce) {
    TempDir tmp;
    write_file(tmp.path() / "w" / "input" / "mass.dat", "mine\r\n");
    write_file(tmp.path() / "a.dat", kToa5Head + toa5_row("00:00:00", 1, "1.5,100.25,2.5,200.5"));
    const std::vector<std::string> args = {"--out", "w",       "--sw", "Sw_{n}",
                                           "--lys", "Lys_{n}", "a.dat"};
    RunResult r = import_files(tmp.path(), args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(tmp.path() / "w" / "input" / "mass.dat"), "mine\r\n");
    std::vector<std::string> forced = args;
    forced.push_back("--force");
    r = import_files(tmp.path(), forced);
    EXPECT_EQ(r.status, 0) << r.err;
    // The old content is gone entirely, and the RECORD column of the logger file is not carried
    // over.
    EXPECT_EQ(
        read_file(tmp.path() / "w" / "input" / "mass.dat"),
        "TIMESTAMP\tSw_1\tLys_1\tSw_2\tLys_2\r\n2012/06/01_00:00:00\t1.5\t100.25\t2.5\t200.5\r\n");
}

// Each list breaks one rule of the command line, such as {n} twice in a pattern, two Sw columns
// for one Lys, a scale of 0, a time format without a date, or no --out or input file at all.
TEST(ImportUsage, BadOptionsAreUsageErrors) {
    TempDir tmp;
    write_file(tmp.path() / "a.dat", kToa5Head);
    const std::vector<std::vector<std::string>> cases = {
        {"--out", "w", "--sw", "Sw_{n}_{n}", "--lys", "Lys_{n}", "a.dat"},
        {"--out", "w", "--sw", "Sw_1,Sw_2", "--lys", "Lys_1", "a.dat"},
        {"--out", "w", "--sw", "Sw_{n}", "--lys", "Lys_{n}", "--time", "a,b,c", "a.dat"},
        {"--out", "w", "--sw", "Sw_{n}", "--lys", "Lys_{n}", "--average", "0", "a.dat"},
        {"--out", "w", "--sw", "Sw_{n}", "--lys", "Lys_{n}", "--average", "0.5", "a.dat"},
        {"--out", "w", "--sw", "Sw_{n}", "--lys", "Lys_{n}", "--header-line", "3", "--data-line",
         "2", "a.dat"},
        {"--out", "w", "--sw", "Sw_{n}", "--lys", "Lys_{n}", "--scale-sw", "0", "a.dat"},
        {"--out", "w", "--sw", "Sw_{n}", "--lys", "Lys_{n}", "--on-conflict", "newest", "a.dat"},
        {"--out", "w", "--sw", "Sw_{n}", "--lys", "Lys_{n}", "--time-format", "%H:%M", "a.dat"},
        {"--out", "w", "--sw", "Sw_{n}", "--lys", "Lys_{n}", "--missing=x", "a.dat"},
        {"--sw", "Sw_{n}", "--lys", "Lys_{n}", "a.dat"},
        {"--out", "w", "--sw", "Sw_{n}", "--lys", "Lys_{n}"},
    };
    for (const auto& args : cases) {
        // Labels the case by its sixth and last words. The list without --out has only five words,
        // so args[5] would be out of range and its first word is used.
        SCOPED_TRACE(args.size() > 5 ? args[5] + " " + args.back() : args.front());
        const RunResult r = import_files(tmp.path(), args);
        // 2 sets a wrong command line apart from the 1 of bad input. Since a.dat holds only a
        // header, a status of 1 would show that the import got as far as its contents.
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_FALSE(fs::exists(tmp.path() / "w"));
    }
}

}  // namespace
}  // namespace lysi::companion::import
