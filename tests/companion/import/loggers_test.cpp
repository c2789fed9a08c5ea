// Logger files as the loggers and their programs write them, each small and made for one fault
// a new user met: date and time in two fields, 20 Hz records, fields without a number or
// numbered from 2, damaged bytes, files of other kinds, mixed stamp formats, title and units
// lines, short records and series without a reading. Every refusal writes nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "companion/loggerfiles/logger_files.hpp"
#include "companion/workdir/check.hpp"
#include "support/run_helper.hpp"

namespace lysi::companion::import {
namespace {

using loggerfiles::LoggerFileOptions;
using loggerfiles::LoggerFileResult;
using loggerfiles::write_logger_files;
using lysi::test::read_file;
using lysi::test::RunResult;
using lysi::test::TempDir;
using lysi::test::write_file;
namespace fs = std::filesystem;
using namespace std::string_literals;

// The first six fields of a TOA5 header line, ending in a comma: each file built on it must append
// the table name and a line end of its own, as "\"Mass\"\r\n" below.
const std::string kHead =
    "\"TOA5\",\"EC_tower\",\"CR3000\",\"2741\",\"CR3000.Std.32\",\"CPU:ec.CR3\",";

// Imports files (name -> text) in a fresh directory into w/ with the given options.
struct Imported {
    TempDir tmp;
    RunResult r;
    // The tool is given --out w relative to the temporary directory, so both helpers below look
    // there. written() being false is how the tests prove that a refused import left nothing
    // behind, not even the directory.
    fs::path dir() const { return tmp.path() / "w"; }
    std::string mass() const { return read_file(dir() / "input" / "mass.dat"); }
    bool written() const { return fs::exists(dir()); }
};

// The argument list is taken by value, so a caller's vector stays as it was and can serve several
// imports. The outcome goes into im, whose temporary directory has to outlive the run because the
// tests read the output from it afterwards.
void import_into(Imported& im, const std::vector<std::pair<std::string, std::string>>& files,
                 std::vector<std::string> args) {
    // Put in front so that the command reads import, the fixed options, the options of the test
    // and then the file names.
    args.insert(args.begin(), {"import", "--quiet", "--out", "w"});
    for (const auto& [name, text] : files) {
        write_file(im.tmp.path() / name, text);
        // Names are appended in the order of the list, which makes that order the order of the
        // files on the command line.
        args.push_back(name);
    }
    // The zone is fixed to UTC0, so the stamps expected below do not hang on the zone of the
    // machine that runs the tests.
    im.r = lysi::test::run_tool(im.tmp.path(), "UTC0", args, LYSI_EXE);
}

// Pads to two digits: 7 gives "07" and 12 gives "12". Only 0 to 99 yield two characters, so
// callers reduce larger counts first, as with m / 60 and m % 60.
std::string two(int v) {
    return (v < 10 ? "0" : "") + std::to_string(v);
}

// The body of a mass file: its lines after the header.
std::string body(const std::string& mass) {
    // The header ends at the first line feed. In a text without one, find gives npos, npos + 1
    // wraps to 0 and the whole text comes back, so a comparison then fails with the full content
    // on display.
    return mass.substr(mass.find('\n') + 1);
}

// ------------------------------------------------------------------------------ stamps

// A German export: date and time of day in fields of their own, decimal commas.
std::string german_export(int minutes) {
    // Semicolons part the fields, which leaves the comma free as the decimal sign. Minute 89 gives
    // "01.06.2012;01:29:00;10,89;3080,29".
    std::string t = "Datum;Uhrzeit;Tank 1 (kg);Lysimeter 1 (kg)\r\n";
    for (int m = 0; m < minutes; ++m)
        t += "01.06.2012;" + two(m / 60) + ":" + two(m % 60) + ":00;10," + two(m % 100) +
             ";3080,2" + std::to_string(m % 10) + "\r\n";
    return t;
}

// Both exports hold the same 90 minutes of one day. Read by date alone, the rows cannot be told
// apart and must be refused; read with both fields, each gets a stamp of its own.
TEST(ImportLoggers, DateAndTimeInTwoFieldsAreJoinedAndADateAloneIsRefused) {
    const std::vector<std::string> masses = {"--sw", "Tank {n} (kg)", "--lys", "Lysimeter {n} (kg)",
                                             "--decimal-comma"};
    {
        SCOPED_TRACE("the date field alone");
        Imported im;
        std::vector<std::string> args = masses;
        args.insert(args.end(), {"--time", "Datum", "--time-format", "%d.%m.%Y"});
        import_into(im, {{"export.csv", german_export(90)}}, args);
        EXPECT_EQ(im.r.status, 1);
        EXPECT_NE(im.r.err.find("export.csv:3: 89 of the 90 rows repeat the stamp before them: "
                                "the stamps of \"Datum\" lost their time of day, or many "
                                "readings share one stamp; if the time of day stands in a field "
                                "of its own, give both fields: --time 'Datum,Uhrzeit'"),
                  std::string::npos)
            << im.r.err;
        EXPECT_NE(im.r.err.find("nothing was written"), std::string::npos);
        EXPECT_FALSE(im.written());
    }
    {
        SCOPED_TRACE("both fields");
        Imported im;
        std::vector<std::string> args = masses;
        // No --time-format here, unlike the case above: the import has to find the day-first
        // format of the joined stamp by itself.
        args.insert(args.end(), {"--time", "Datum,Uhrzeit"});
        import_into(im, {{"export.csv", german_export(90)}}, args);
        ASSERT_EQ(im.r.status, 0) << im.r.err;
        const std::string mass = im.mass();
        // The two names are joined by a blank into one column name, and the other names pass
        // unchanged. Tabs and CRLF are the output's form whatever the input used.
        EXPECT_EQ(mass.substr(0, mass.find('\n') + 1),
                  "Datum Uhrzeit\tTank 1 (kg)\tLysimeter 1 (kg)\r\n");
        // The leading line end ties the match to the start of a row. Decimal commas become points
        // while the digits stay as written, so 10,00 is 10.00 and not 10.
        EXPECT_NE(mass.find("\r\n2012/06/01_00:00:00\t10.00\t3080.20\r\n"), std::string::npos);
        // The last row, m = 89: 89 / 60 is 1 and 89 % 60 is 29, hence 01:29, with 10.89 and
        // 3080.29.
        EXPECT_NE(mass.find("\r\n2012/06/01_01:29:00\t10.89\t3080.29\r\n"), std::string::npos);
        EXPECT_NE(im.r.out.find("usual step 60 s"), std::string::npos) << im.r.out;
    }
    {
        SCOPED_TRACE("a US spreadsheet's date and time");
        Imported im;
        std::string t = "date,time,Sw_1,Lys_1\r\n";
        // m stays below 30, so m / 60 is 0 and the hour is 13 throughout; the stamps run from
        // 13:00 to 13:29. An afternoon hour also shows that a 24-hour clock is read beside a
        // month-first date.
        for (int m = 0; m < 30; ++m)
            t +=
                "6/1/2012," + std::to_string(m / 60 + 13) + ":" + two(m % 60) + ",10.5,3080.25\r\n";
        // The blank after the comma in "date, time" is deliberate: a list of fields may be written
        // with blanks between its names.
        import_into(im, {{"sheet.csv", t}},
                    {"--sw", "Sw_{n}", "--lys", "Lys_{n}", "--time", "date, time"});
        ASSERT_EQ(im.r.status, 0) << im.r.err;
        EXPECT_NE(im.mass().find("\r\n2012/06/01_13:29:00\t10.5\t3080.25\r\n"), std::string::npos);
    }
}

// A 20 Hz record of an eddy-covariance logger: fractional seconds, record numbers, NAN.
std::string twenty_hertz(int seconds) {
    std::string t = kHead + "\"ts_data\"\r\n\"TIMESTAMP\",\"RECORD\",\"Sw_1\",\"Lys_1\"\r\n" +
                    "\"TS\",\"RN\",\"kg\",\"kg\"\r\n\"\",\"\",\"Smp\",\"Smp\"\r\n";
    for (int k = 0; k < 20 * seconds; ++k) {
        // Twenty records a second are 50 ms apart: k = 47 gives s = 2 and ms = 350, written as
        // 12:00:02.35.
        const int s = k / 20, ms = 50 * (k % 20);
        std::string stamp = "2012-06-01 12:00:" + two(s);
        // A record on the full second gets no fraction at all, so stamps with and without one
        // stand in the same file and the import has to read both.
        if (ms > 0) {
            stamp += "." + two(ms / 10);
        }
        // Sw: 10.5 and 10.25 in turn, none in second 3; Lys: 3080 + 0.25 (k % 4), and 3081
        // with one NAN in second 5.
        const std::string sw = s == 3 ? "\"NAN\"" : k % 2 == 0 ? "10.5" : "10.25";
        // to_string does not pad, so k % 4 of 0 to 3 gives 3080.0, 3080.25, 3080.50 and 3080.75.
        // Their mean is 3080.375, and a second holds five such rounds.
        const std::string lys =
            s == 5 ? (k % 20 == 7 ? "\"NAN\"" : "3081") : "3080." + std::to_string(25 * (k % 4));
        t += "\"" + stamp + "\"," + std::to_string(k) + "," + sw + "," + lys + "\r\n";
    }
    return t;
}

TEST(ImportLoggers, SubSecondRecordsAreRefusedOrAveraged) {
    {
        SCOPED_TRACE("refused");
        Imported im;
        // Eight seconds at 20 Hz are 160 rows with 159 steps between them, all of 50 ms; 1000 / 50
        // gives the 20 readings that would share a stamp.
        import_into(im, {{"ts.dat", twenty_hertz(8)}}, {"--sw", "Sw_{n}", "--lys", "Lys_{n}"});
        EXPECT_EQ(im.r.status, 1);
        EXPECT_NE(im.r.err.find("ts.dat:5: the stamps are 50 ms apart (the usual step; 159 steps "
                                "are shorter than a second), but lysiproc reads whole seconds: "
                                "about 20 readings would share each stamp; give --average "
                                "SECONDS to write the mean of each interval (e.g. --average 1)"),
                  std::string::npos)
            << im.r.err;
        EXPECT_FALSE(im.written());
    }
    {
        SCOPED_TRACE("means of each second");
        Imported im;
        import_into(im, {{"ts.dat", twenty_hertz(8)}},
                    {"--sw", "Sw_{n}", "--lys", "Lys_{n}", "--average", "1"});
        ASSERT_EQ(im.r.status, 0) << im.r.err;
        std::string expected;
        // Sw alternates between 10.5 and 10.25, so its mean is 10.375, and second 3 without any
        // reading gives NAN. In second 5 the one NAN is left out and the other 19 readings still
        // give 3081. Each mean carries the stamp at which its interval starts.
        for (int s = 0; s < 8; ++s)
            expected += "2012/06/01_12:00:" + two(s) + "\t" + (s == 3 ? "NAN" : "10.375") + "\t" +
                        (s == 5 ? "3081" : "3080.375") + "\r\n";
        // The whole body is compared, so an extra, missing or misplaced row fails as well as a
        // wrong mean.
        EXPECT_EQ(body(im.mass()), expected);
        EXPECT_NE(im.r.out.find("  averaged:    160 rows (usual step 50 ms) into 8 means of 1 s"),
                  std::string::npos)
            << im.r.out;
    }
    {
        SCOPED_TRACE("a 1 s record in 10 s means, from midnight");
        Imported im;
        std::string t = "TIMESTAMP,Sw_1,Lys_1\n";
        // The record starts at second 5 on purpose: intervals counted from midnight differ from
        // intervals counted from the first reading.
        for (int s = 5; s < 35; ++s)
            t += "2012-06-01 00:00:" + two(s) + "," + std::to_string(s) + ",3000\n";
        import_into(im, {{"a.csv", t}}, {"--sw", "Sw_{n}", "--lys", "Lys_{n}", "--average", "10"});
        ASSERT_EQ(im.r.status, 0) << im.r.err;
        // The first interval holds only 5 to 9, mean 7, and the last only 30 to 34, mean 32; those
        // between are full, with means 14.5 and 24.5. Intervals that are partly filled at the ends
        // of the record are written too.
        EXPECT_EQ(body(im.mass()),
                  "2012/06/01_00:00:00\t7\t3000\r\n2012/06/01_00:00:10\t14.5\t3000\r\n"
                  "2012/06/01_00:00:20\t24.5\t3000\r\n2012/06/01_00:00:30\t32\t3000\r\n");
    }
}

// The means are taken after the merge: daily files that overlap give the means of one file.
TEST(ImportLoggers, MeansOfOverlappingDailyFilesAreThoseOfOneFile) {
    TempDir tmp;
    const fs::path st = tmp.path() / "st";
    // A generated two-day station serves as the source for both sets of files. The ASSERT stops
    // the test here if it fails, since everything below reads its mass.dat.
    ASSERT_EQ(lysi::test::run_tool(tmp.path(), "UTC0",
                                   {"station", "--out", st.string(), "--days", "2", "--nlys", "2",
                                    "--seed", "7", "--quiet"},
                                   LYSI_EXE)
                  .status,
              0);
    LoggerFileOptions daily;
    daily.daily = true;
    // The overlap makes the test bite: averaging each file before the merge could produce two
    // different means for an interval that is cut by a file's end.
    daily.overlap_rows = 30;
    daily.dir = tmp.path() / "daily";
    const LoggerFileResult files = write_logger_files(st / "input" / "mass.dat", daily);
    // With fewer than two files nothing would overlap, and the comparison at the end would prove
    // nothing.
    ASSERT_GE(files.files.size(), 2u);
    LoggerFileOptions one;
    one.dir = tmp.path() / "one";
    write_logger_files(st / "input" / "mass.dat", one);
    // Each call imports into a directory of its own, so the two results stand side by side. The
    // status is checked with EXPECT because the ASSERT macros return without a value and cannot be
    // used in a lambda that returns a string.
    const auto means = [&](const std::string& out, const std::vector<fs::path>& inputs) {
        std::vector<std::string> args = {"import", "--quiet", "--out",   out,         "--sw",
                                         "Sw_{n}", "--lys",   "Lys_{n}", "--average", "60"};
        for (const fs::path& f : inputs) args.push_back(f.string());
        const RunResult r = lysi::test::run_tool(tmp.path(), "UTC0", args, LYSI_EXE);
        EXPECT_EQ(r.status, 0) << r.err;
        return read_file(tmp.path() / out / "input" / "mass.dat");
    };
    const std::string from_days = means("a", files.files);
    const std::string from_one = means("b", {one.dir / "station.dat"});
    // Keeps two empty or cut-off outputs from passing as equal. Two days of minutes are 2880
    // lines, and 2000 lines of 20 characters is a floor well below that, as the stamp alone takes
    // 19.
    EXPECT_GT(from_one.size(), 2000u * 20);  // a line of means a minute
    EXPECT_EQ(from_days, from_one);
}

// Files of ISO stamps with one saved again by a US spreadsheet; a file of stamps of its own.
TEST(ImportLoggers, EachFileFindsItsStampFormat) {
    const std::string names =
        "\"TIMESTAMP\",\"RECORD\",\"Sw_1\",\"Lys_1\"\r\n\"TS\",\"RN\",\"kg\","
        "\"kg\"\r\n\"\",\"\",\"Smp\",\"Smp\"\r\n";
    const std::string a = kHead + "\"Mass\"\r\n" + names +
                          "\"2012-06-01 23:58:00\",1,10.5,3080.25\r\n"
                          "\"2012-06-01 23:59:00\",2,10.5,3080.25\r\n";
    // The spreadsheet has dropped the quotes and the seconds and turned the dates month first. Its
    // rows lie between those of a.dat and c.dat, so a misread date would show as a wrong stamp or
    // a wrong order.
    const std::string b =
        "TOA5,EC_tower,CR3000,2741,CR3000.Std.32,CPU:ec.CR3,Mass\r\n"
        "TIMESTAMP,RECORD,Sw_1,Lys_1\r\nTS,RN,kg,kg\r\n,,Smp,Smp\r\n"
        "6/2/2012 0:00,3,10.5,3080.25\r\n6/2/2012 0:01,4,10.5,3080.5\r\n";
    const std::string c =
        kHead + "\"Mass\"\r\n" + names + "\"2012-06-02 00:02:00\",5,10.5,3081\r\n";
    {
        Imported im;
        import_into(im, {{"a.dat", a}, {"b.dat", b}, {"c.dat", c}},
                    {"--sw", "Sw_{n}", "--lys", "Lys_{n}"});
        ASSERT_EQ(im.r.status, 0) << im.r.err;
        // Five rows in one stamp format across midnight: 6/2/2012 0:00 has become
        // 2012/06/02_00:00:00, with the seconds filled in as zero.
        EXPECT_EQ(body(im.mass()),
                  "2012/06/01_23:58:00\t10.5\t3080.25\r\n2012/06/01_23:59:00\t10.5\t3080.25\r\n"
                  "2012/06/02_00:00:00\t10.5\t3080.25\r\n2012/06/02_00:01:00\t10.5\t3080.5\r\n"
                  "2012/06/02_00:02:00\t10.5\t3081\r\n");
    }
    {
        SCOPED_TRACE("a format per group of files");
        Imported im;
        // A point between hour and minute is in none of the formats listed in the message further
        // down, so this file can be read only with the second --time-format; a.dat fits the first.
        const std::string d = "time;Sw_1;Lys_1\n02.06.2012 00.03;10.5;3081\n";
        import_into(im, {{"a.dat", a}, {"d.csv", d}},
                    {"--sw", "Sw_{n}", "--lys", "Lys_{n}", "--time-format", "%Y-%m-%d %H:%M:%S",
                     "--time-format", "%d.%m.%Y %H.%M"});
        ASSERT_EQ(im.r.status, 0) << im.r.err;
        EXPECT_NE(im.mass().find("\r\n2012/06/02_00:03:00\t10.5\t3081\r\n"), std::string::npos);
    }
    {
        SCOPED_TRACE("stamps of no known format");
        Imported im;
        // The stamp names its month in words. One file that cannot be read refuses the whole
        // import, although a.dat beside it is in order.
        import_into(im, {{"a.dat", a}, {"e.csv", "time,Sw_1,Lys_1\nJune 2 2012 00:03,1,2\n"}},
                    {"--sw", "Sw_{n}", "--lys", "Lys_{n}"});
        EXPECT_EQ(im.r.status, 1);
        EXPECT_NE(im.r.err.find("e.csv:2: time stamp \"June 2 2012 00:03\" fits none of the "
                                "formats the import knows (YYYY-MM-DD hh:mm:ss, M/D/YYYY "
                                "H:MM[:SS] or D.M.YYYY H:MM[:SS]); give its format with "
                                "--time-format"),
                  std::string::npos)
            << im.r.err;
        EXPECT_FALSE(im.written());
    }
}

// ------------------------------------------------------------------------------ fields

TEST(ImportLoggers, FieldsByListOrByNumbersOfAnyRange) {
    // A weather station's CR1000X table: array fields numbered from 2, names without numbers.
    const std::string t = kHead +
                          "\"Table1\"\r\n"
                          "\"TIMESTAMP\",\"RECORD\",\"BattV_Min\",\"WS_ms_Avg\",\"AirTC_Avg\","
                          "\"TS_CF(2)\",\"TS_CF(3)\",\"Lys_CF(2)\",\"Lys_CF(3)\"\r\n"
                          "\"TS\",\"RN\",\"Volts\",\"meters/second\",\"Deg C\",\"kg\",\"kg\","
                          "\"kg\",\"kg\"\r\n"
                          "\"\",\"\",\"Min\",\"Avg\",\"Avg\",\"Smp\",\"Smp\",\"Smp\",\"Smp\"\r\n"
                          "\"2012-06-01 00:00:00\",0,12.9,1.25,14.5,10.2,10.3,3080.2,3080.3\r\n";
    // An empty line marks a case that must be refused; the loop below branches on it.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string line;  // the data line written
    };
    // The output holds Sw and Lys side by side for each lysimeter. A pattern takes its numbers as
    // the file has them, so 2 and 3 become the first and second pair. Lists are matched by
    // position, so naming field 3 first puts 10.3 and 3080.3 in front. The last case finds two
    // fields for --sw but one for --lys, which cannot be paired.
    const std::vector<Case> cases = {
        {"a list of one name each",
         {"--sw", "WS_ms_Avg", "--lys", "AirTC_Avg"},
         "2012/06/01_00:00:00\t1.25\t14.5\r\n"},
        {"array fields from 2",
         {"--sw", "TS_CF({n})", "--lys", "Lys_CF({n})"},
         "2012/06/01_00:00:00\t10.2\t3080.2\t10.3\t3080.3\r\n"},
        {"a list in its own order",
         {"--sw", "TS_CF(3),TS_CF(2)", "--lys", "Lys_CF(3), Lys_CF(2)"},
         "2012/06/01_00:00:00\t10.3\t3080.3\t10.2\t3080.2\r\n"},
        {"a pattern with a list", {"--sw", "TS_CF({n})", "--lys", "AirTC_Avg"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Imported im;
        import_into(im, {{"t.dat", t}}, c.args);
        if (c.line.empty()) {
            EXPECT_EQ(im.r.status, 1);
            EXPECT_NE(im.r.err.find("t.dat:2: --sw gives 2 fields, --lys 1: both must give one "
                                    "field per lysimeter"),
                      std::string::npos)
                << im.r.err;
            EXPECT_FALSE(im.written());
            continue;
        }
        ASSERT_EQ(im.r.status, 0) << im.r.err;
        EXPECT_EQ(body(im.mass()), c.line);
    }
}

// ------------------------------------------------------------------------------ messages

std::string wide_toa5_row(int k, const std::string& stamp) {
    // Each row holds 18 fields: the stamp, the record number k and eight pairs, from 10.121 and
    // 3080.211 up to 10.128 and 3080.218.
    std::string row = "\"" + stamp + "\"," + std::to_string(k);
    for (int i = 1; i <= 8; ++i)
        row += ",10.12" + std::to_string(i) + ",3080.21" + std::to_string(i);
    return row + "\r\n";
}

// Row k stands on line k + 5, after four header lines. A damaged_row outside the rows, such as -1,
// gives an undamaged file.
std::string wide_toa5(int rows, int damaged_row, const std::string& damaged_stamp) {
    std::string t = kHead + "\"Mass\"\r\n\"TIMESTAMP\",\"RECORD\"";
    for (int i = 1; i <= 8; ++i)
        t += ",\"Sw_" + std::to_string(i) + "\",\"Lys_" + std::to_string(i) + "\"";
    // The units and processing lines stop after two fields although the rows have 18.
    t += "\r\n\"TS\",\"RN\"\r\n\"\",\"\"\r\n";
    for (int k = 0; k < rows; ++k)
        t +=
            wide_toa5_row(k, k == damaged_row ? damaged_stamp
                                              : "2012-06-01 00:" + two(k / 60) + ":" + two(k % 60));
    return t;
}

TEST(ImportLoggers, MessagesNameWhatTheFileIs) {
    // 96 fields, one of them a near miss of the pattern.
    std::string many = "TIMESTAMP,Lys_1";
    // The fields are TIMESTAMP, Lys_1, 93 of Met and Sw_1_Avg, 96 in all. The near miss comes
    // last, so the message has to search for it rather than show only the first few names.
    for (int i = 1; i <= 93; ++i) many += ",Met_" + std::to_string(i);
    many += ",Sw_1_Avg\n2012-06-01 00:00:00,1,2\n";
    const std::string good_rows = wide_toa5(3, -1, "");
    // Empty args stand for the usual patterns Sw_{n} and Lys_{n}. The message is given without the
    // "lysi import: " that the loop puts before it.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"a NUL byte in a stamp",
         {{"a.dat", wide_toa5(60, 48, "2012-06-01 00:0\0:48"s)}},
         {},
         "a.dat:53: time stamp \"2012-06-01 00:0\\0:48\" cannot be read (expected YYYY-MM-DD "
         "hh:mm:ss, the format of line 5)"},
        {"TOACI1",
         {{"a.dat", "\"TOACI1\",\"CR10X\",\"Mass\"\r\n\"TMSTAMP\",\"RECNBR\",\"Sw_1\"\r\n"}},
         {},
         "a.dat: a TOACI1 file, not TOA5: convert it to TOA5 with the logger's software"},
        {"TOB1",
         {{"a.dat", "\"TOB1\",\"st\",\"CR1000\"\r\n\x01\x02\0\0"s}},
         {},
         "a.dat: a TOB1 file, not TOA5: binary data; convert it to TOA5 with the logger's "
         "software"},
        {"gzip",
         {{"a.dat.gz", "\x1f\x8b\x08\0\0\0\0\0"s}},
         {},
         "a.dat.gz: gzip-compressed data: unpack it first (gunzip)"},
        {"UTF-16",
         {{"a.csv", "\xff\xfeT\0I\0M\0E\0,\0"s}},
         {},
         "a.csv: UTF-16 text: save it as UTF-8 (e.g. iconv -f UTF-16 -t UTF-8)"},
        {"daily files joined with cat",
         {{"all.dat", good_rows + good_rows}},
         {},
         "all.dat:8: a second TOA5 header starts here (files joined into one, e.g. by cat?): "
         "give the files one by one, lysi import merges them"},
        {"a mass as the first field",
         {{"a.csv", "TA_T1_1_1_Avg,TA_T2_1_1_Avg\n10.5,3080\n"}},
         {"--sw", "TA_T1_{n}_1_Avg", "--lys", "TA_T2_{n}_1_Avg"},
         "a.csv:1: the time field \"TA_T1_1_1_Avg\" (the first field, taken as there is no field "
         "TIMESTAMP) is also a mass field of --sw or --lys; name the field of the time stamps "
         "with --time"},
        {"the near miss first",
         {{"a.csv", many}},
         {"--sw", "Sw_{n}", "--lys", "Lys_{n}"},
         "a.csv:1: --sw \"Sw_{n}\" matches no field; the nearest: \"Sw_1_Avg\"; the fields are "
         "\"TIMESTAMP\", \"Lys_1\", \"Met_1\""},
        {"a title line before the names",
         {{"a.csv", "Plot Title: Lysimeter 3\nDate Time,Sw 1,Lys 1\n\"\",kg,kg\n"}},
         {"--sw", "Sw {n}", "--lys", "Lys {n}"},
         "a.csv:1: neither a TOA5 nor a CSV file: the first line holds no field separator "
         "(comma, semicolon or TAB); line 2 holds fields: if the field names stand there, give "
         "--header-line 2"},
        {"a units line before the readings",
         {{"a.csv", "Plot Title: Lysimeter 3\nDate Time,Sw 1,Lys 1\n\"\",kg,kg\n"}},
         {"--sw", "Sw {n}", "--lys", "Lys {n}", "--header-line", "2"},
         "a.csv:3: time stamp \"\" fits none of the formats the import knows (YYYY-MM-DD "
         "hh:mm:ss, M/D/YYYY H:MM[:SS] or D.M.YYYY H:MM[:SS]); give its format with "
         "--time-format, or --data-line N when the readings start on a later line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Imported im;
        std::vector<std::string> args = c.args;
        if (args.empty()) args = {"--sw", "Sw_{n}", "--lys", "Lys_{n}"};
        import_into(im, c.files, args);
        EXPECT_EQ(im.r.status, 1);
        // The prefix is part of the search, so the message must start right behind it, with the
        // name of the file.
        EXPECT_NE(im.r.err.find("lysi import: " + c.message), std::string::npos) << im.r.err;
        EXPECT_FALSE(im.written());
    }
}

TEST(ImportLoggers, TitleUnitsAndCarriageReturnsAloneAreRead) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"a title, the names, units",
         "Plot Title: Lysimeter 3\nDate Time,Sw 1,Lys 1\n\"\",kg,kg\n"
         "2012-06-01 00:00:00,10.5,3080.25\n2012-06-01 00:01:00,10.5,3080.5\n",
         {"--header-line", "2", "--data-line", "4"}},
        {"line ends of CR alone",
         kHead + "\"Mass\"\r\"TIMESTAMP\",\"RECORD\",\"Sw 1\",\"Lys 1\"\r\"TS\",\"RN\"\r\"\"\r"
                 "\"2012-06-01 00:00:00\",0,10.5,3080.25\r\"2012-06-01 00:01:00\",1,10.5,3080.5\r",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Imported im;
        std::vector<std::string> args = {"--sw", "Sw {n}", "--lys", "Lys {n}"};
        // The options of a case come on top of the patterns, which here contain a blank because
        // the field names do.
        args.insert(args.end(), c.args.begin(), c.args.end());
        import_into(im, {{"a.csv", c.text}}, args);
        ASSERT_EQ(im.r.status, 0) << im.r.err;
        // The rows end in CRLF although the inputs end their lines with LF or with CR alone.
        EXPECT_EQ(body(im.mass()),
                  "2012/06/01_00:00:00\t10.5\t3080.25\r\n2012/06/01_00:01:00\t10.5\t3080.5\r\n");
    }
}

// ------------------------------------------------------------------------------ the record

TEST(ImportLoggers, StartingValuesPassTheCheckOfShortRecords) {
    // From three minutes to a full day, 1440 rows, one reading a minute. The settings that the
    // import writes have to suit each length, above all the shortest.
    for (const int minutes : {3, 12, 31, 95, 24 * 60}) {
        SCOPED_TRACE(minutes);
        Imported im;
        std::string t = "TIMESTAMP,Sw_1,Lys_1\n";
        for (int m = 0; m < minutes; ++m)
            t += "2012-06-01 " + two(m / 60) + ":" + two(m % 60) + ":00,10.5,3080.25\n";
        import_into(im, {{"a.csv", t}}, {"--sw", "Sw_{n}", "--lys", "Lys_{n}"});
        ASSERT_EQ(im.r.status, 0) << im.r.err;
        // Runs the check on the directory just written, so the import's starting values are judged
        // by the same check that a user's directory would get.
        const std::vector<Finding> found = check_directory(im.dir().string());
        for (const Finding& f : found) {
            EXPECT_NE(f.code, "window-too-large") << f.message;
            EXPECT_NE(f.code, "window-even") << f.message;
            // Findings below an error are allowed, except for the two window codes above, which
            // fail at any severity.
            EXPECT_NE(f.severity, Severity::error) << f.code << ": " << f.message;
        }
    }
}

TEST(ImportLoggers, ASeriesWithoutAReadingIsNamed) {
    // A broken load cell: every reading of Lys_2 is NAN (or a code).
    std::string t = kHead +
                    "\"Mass\"\r\n\"TIMESTAMP\",\"RECORD\",\"Sw_1\",\"Lys_1\",\"Sw_2\","
                    "\"Lys_2\"\r\n\"TS\",\"RN\"\r\n\"\",\"\"\r\n";
    // Even minutes hold NAN and odd ones -99.8, ten of each. Only if the code counts as missing as
    // well does the series come to 20 missing values.
    for (int m = 0; m < 20; ++m)
        t += "\"2012-06-01 00:" + two(m) + ":00\"," + std::to_string(m) + ",10.5,3080.25,10.5," +
             (m % 2 ? "-99.8" : "\"NAN\"") + "\r\n";
    Imported im;
    // The value is joined to --missing with an equals sign, as it begins with a dash itself.
    import_into(im, {{"a.dat", t}}, {"--sw", "Sw_{n}", "--lys", "Lys_{n}", "--missing=-99.8"});
    // A series without a reading is no reason to refuse: the import succeeds and says so in its
    // report, even with --quiet.
    ASSERT_EQ(im.r.status, 0) << im.r.err;
    EXPECT_NE(im.r.out.find("  warning:     \"Lys_2\" holds no reading: all 20 values are "
                            "missing, so lysiproc gives NAN for lysimeter 2 (a broken sensor, or "
                            "not a mass field?)\n"),
              std::string::npos)
        << im.r.out;
    bool named = false;
    // The check of the written directory must report the same series on its own. Other findings
    // may stand beside it, so the loop gathers with |= and asks only that one fits; find(...) == 0
    // means that the message begins with this text.
    for (const Finding& f : check_directory(im.dir().string()))
        named |= f.code == "series-all-missing" && f.severity == Severity::warning &&
                 f.message.find("lysimeter 2: Lys holds no reading") == 0;
    EXPECT_TRUE(named);
}

}  // namespace
}  // namespace lysi::companion::import
