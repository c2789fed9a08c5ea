// Tests of the station generator (tools/make-station) and the accuracy score (tools/score),
// run as the built executables in temporary directories.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// LYSI_TOOLS_DIR is a macro that must be defined as a string literal when this file is compiled;
// it names the directory of the built executables.
std::string tool(const std::string& name) {
    return std::string(LYSI_TOOLS_DIR) + "/" + name;
}

// A file that cannot be opened is a non-fatal failure and reads as an empty string, so the calling
// test goes on.
std::string read_file(const fs::path& path) {
    // Binary mode keeps CR LF as two bytes, which the line end checks and the byte comparisons
    // depend on.
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot open " << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole file. ASSERT_TRUE returns from the function it stands in, which therefore has
// to return void; the calling test itself carries on after such a failure.
void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// A fresh directory under the system's temporary directory, removed at the end of the test.
class TempDir {
  public:
    TempDir() {
        static int counter = 0;
        // Null unless a test is running, so a TempDir has to be created inside a test body and not
        // as a global.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process number keeps test programs running side by side apart, and the counter
        // separates the directories of one process, such as those made for each case of a loop.
        std::string name = std::string("lysi_make_station_") + info->name() + "_" +
                           std::to_string(::getpid()) + "_" + std::to_string(++counter);
        // Names of parameterised tests contain slashes, which would turn into extra directory
        // levels.
        std::replace(name.begin(), name.end(), '/', '_');
        path_ = fs::temp_directory_path() / name;
        // Process numbers are reused, so an interrupted earlier run may have left a directory of
        // the same name.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() {
        // The overload with an error code does not throw; an exception leaving a destructor would
        // end the whole test program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& s) const { return path_ / s; }

  private:
    fs::path path_;
};

struct Result {
    // Exit code of the command, or -1 if it did not end by a normal exit, for instance after a
    // signal.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the command through the shell with both output streams sent to files in tmp. The next run
// in the same directory overwrites these files, but their text has been copied into the Result by
// then, so earlier results stay usable.
Result run(const TempDir& tmp, const std::string& command_line) {
    const fs::path out = tmp / "cmd.out";
    const fs::path err = tmp / "cmd.err";
    const std::string full = command_line + " >'" + out.string() + "' 2>'" + err.string() + "'";
    const int raw = std::system(full.c_str());
    Result r;
    // std::system returns a wait status and not the exit code; on Linux an exit code of 2 arrives
    // as 512.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

// Runs make-station into tmp/name and returns the station directory.
fs::path make_station(const TempDir& tmp, const std::string& name, const std::string& options) {
    const fs::path dir = tmp / name;
    const Result r = run(tmp, tool("make-station") + " --out '" + dir.string() + "' " + options);
    // A failed run is reported with its error output but does not stop the test, and the path is
    // returned all the same.
    EXPECT_EQ(r.status, 0) << options << "\n" << r.err;
    return dir;
}

// Lines without their ends; checks that every line ends in the expected line end.
std::vector<std::string> lines_of(const std::string& text, bool crlf) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        // Every line needs its own end, the last one too. "a\nb\n" gives two lines and no empty
        // third one, an empty text gives none, and in "a\nb" the b is still returned, along with a
        // failure.
        if (nl == std::string::npos) {
            ADD_FAILURE() << "last line has no line end";
            lines.push_back(text.substr(pos));
            break;
        }
        std::string line = text.substr(pos, nl - pos);
        const bool has_cr = !line.empty() && line.back() == '\r';
        // A wrong line end is recorded as a failure, yet the CR is removed below in either case,
        // so later checks see the same fields.
        EXPECT_EQ(has_cr, crlf) << "line " << lines.size() + 1 << " has the wrong line end";
        if (has_cr) line.pop_back();
        EXPECT_EQ(line.find('\r'), std::string::npos) << "CR inside line " << lines.size() + 1;
        lines.push_back(line);
        pos = nl + 1;
    }
    return lines;
}

// Each separator ends a field, so dropouts keep their place: "1\t\t3" gives "1", "" and "3". A
// separator at the end adds an empty last field, and an empty line is one empty field.
std::vector<std::string> split_any(const std::string& line, const std::string& separators) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t k = line.find_first_of(separators, start);
        // Without a further separator k is npos, and substr cuts the oversized length down to the
        // rest of the line.
        fields.push_back(line.substr(start, k - start));
        if (k == std::string::npos) return fields;
        start = k + 1;
    }
}

// Cuts at runs of white space and never returns an empty word. It suits text set in columns with
// blanks, but an empty field between tabs would vanish and shift those after it.
std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// Days from 1970/01/01 to the given date in the Gregorian calendar, negative before it. The
// calculation lets the year begin in March, which puts the leap day at its very end, so month
// lengths need no leap year case.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
    // January and February count as months 10 and 11 of the year before.
    y -= m <= 2 ? 1 : 0;
    // Division truncates towards zero, so negative years are moved down by 399 first to land in
    // the 400-year block below.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Days before the month, counted from March: March gives 2 / 5 = 0, April 155 / 5 = 31, May
    // 308 / 5 = 61.
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A block of 400 years has 146097 days, and 719468 days lie between 0000/03/01 and 1970/01/01.
    // For 1970/01/01 the year becomes 1969, with era 4, yoe 369, doy 306 and doe 135080; 4 *
    // 146097 + 135080 - 719468 is 0.
    return era * 146097 + doe - 719468;
}

// Zone-free seconds of "YYYY/MM/DD_hh:mm:ss" (with_seconds) or "YYYY/MM/DD_hh:mm"; -1 if malformed.
std::int64_t stamp_seconds(const std::string& s, bool with_seconds = true) {
    // Static, because building a regex is costly and this runs for every data line of a station.
    static const std::regex full(R"((\d{4})/(\d{2})/(\d{2})_(\d{2}):(\d{2}):(\d{2}))");
    static const std::regex minutes(R"((\d{4})/(\d{2})/(\d{2})_(\d{2}):(\d{2}))");
    std::smatch m;
    if (!std::regex_match(s, m, with_seconds ? full : minutes)) return -1;
    auto n = [&m](int i) { return std::stoi(m[i].str()); };
    // The callers take -1 as the sign of a bad stamp. It cannot be mistaken for a real one in
    // these tests, whose records all begin in 2011 or later.
    if (n(2) < 1 || n(2) > 12 || n(3) < 1 || n(3) > 31 || n(4) > 23 || n(5) > 59) return -1;
    return days_from_civil(n(1), n(2), n(3)) * 86400 + n(4) * 3600 + n(5) * 60 +
           (with_seconds ? n(6) : 0);
}

// On the same scale as stamp_seconds, so the two can be compared and subtracted directly.
std::int64_t seconds_of(int y, int m, int d, int hh = 0, int mm = 0) {
    return days_from_civil(y, m, d) * 86400 + hh * 3600 + mm * 60;
}

// A table written by the tool or as the truth: labels and rows of numbers.
struct Table {
    std::vector<std::string> header;
    std::vector<std::string> labels;
    // Without the label column: rows[j][k] stands under header[k + 1], and rows[j] belongs to
    // labels[j].
    std::vector<std::vector<double>> rows;
};

// Reads a table with tabs and CR LF and checks its form on the way: as many fields in each row as
// in the header, and numbers with exactly six decimals. Such failures are not fatal and the table
// is still returned, so callers that index into it check its size first where it matters.
Table read_table(const fs::path& path) {
    Table t;
    const auto lines = lines_of(read_file(path), true);
    if (lines.empty()) {
        ADD_FAILURE() << path << " is empty";
        return t;
    }
    static const std::regex six_decimals(R"(-?\d+\.\d{6})");
    t.header = split_any(lines[0], "\t");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto f = split_any(lines[i], "\t");
        EXPECT_EQ(f.size(), t.header.size()) << path << " line " << i + 1;
        t.labels.push_back(f[0]);
        std::vector<double> row;
        for (std::size_t k = 1; k < f.size(); ++k) {
            EXPECT_TRUE(std::regex_match(f[k], six_decimals))
                << path << " line " << i + 1 << ": " << f[k];
            // stod throws on a field that does not start with a number, which ends the test with a
            // failure.
            row.push_back(std::stod(f[k]));
        }
        t.rows.push_back(row);
    }
    return t;
}

// The reverse of stamp_seconds for times from 1970 on: 86400 gives "1970/01/02_00:00:00". The
// expected labels are built with it independently of the tools under test.
std::string label_of(std::int64_t seconds) {
    const std::int64_t day = seconds / 86400;
    // civil date by search from the day number (small ranges only)
    int y = 1970;
    while (days_from_civil(y + 1, 1, 1) <= day) ++y;
    // The last month that starts on or before the day; stopping at 12 keeps the search from asking
    // for month 13.
    int m = 1;
    while (m < 12 && days_from_civil(y, m + 1, 1) <= day) ++m;
    // Plus 1 because the first day of a month is day 1 and not day 0.
    const auto d = static_cast<int>(day - days_from_civil(y, m, 1) + 1);
    const std::int64_t sod = seconds % 86400;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d_%02lld:%02lld:%02lld", y, m, d,
                  static_cast<long long>(sod / 3600), static_cast<long long>(sod / 60 % 60),
                  static_cast<long long>(sod % 60));
    return buf;
}

// ------------------------------------------------------------------ determinism

TEST(MakeStation, SameSeedGivesTheSameBytesAndAnotherSeedOtherBytes) {
    TempDir tmp;
    // Mixed separators and the default disturbances are switched on, so their random choices have
    // to repeat as well.
    const std::string options = "--days 2 --step-seconds 30 --nlys 3 --separator mixed";
    const fs::path a = make_station(tmp, "a", options + " --seed 11");
    const fs::path b = make_station(tmp, "b", options + " --seed 11");
    const fs::path c = make_station(tmp, "c", options + " --seed 12");
    for (const char* file :
         {"param.dat", "input/mass.dat", "input/filterfile_mass.dat", "truth/waterbalance.dat",
          "truth/dailyprecipitation.dat", "truth/dailywaterbalance.dat", "truth/events.dat",
          "truth/waterbalance_end_values.dat"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(read_file(a / file), read_file(b / file));
    }
    // Another seed has to change the weather behind the truth and not just the noise on the
    // masses.
    EXPECT_NE(read_file(a / "input/mass.dat"), read_file(c / "input/mass.dat"));
    EXPECT_NE(read_file(a / "truth/waterbalance.dat"), read_file(c / "truth/waterbalance.dat"));
    // The station comes with an output directory that exists but holds nothing; the score tests
    // copy their tables into it.
    EXPECT_TRUE(fs::is_directory(a / "output"));
    EXPECT_TRUE(fs::is_empty(a / "output"));
}

TEST(MakeStation, TruthDependsNeitherOnTheLoggerNorOnTheNoise) {
    TempDir tmp;
    // The two stations share only the number of days and the seed. Their step, noise, separator,
    // line ends and time columns differ, so a generator whose logger settings or noise altered the
    // draws behind the truth would fail here. The byte comparison also shows that --lf leaves the
    // line ends of the truth tables alone.
    const fs::path noisy = make_station(tmp, "noisy", "--days 2 --seed 3 --step-seconds 10");
    const fs::path clean = make_station(
        tmp, "clean",
        "--days 2 --seed 3 --step-seconds 60 --clean --lf --separator comma --ntimecols 2");
    for (const char* file : {"truth/waterbalance.dat", "truth/dailyprecipitation.dat"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(read_file(noisy / file), read_file(clean / file));
    }
    EXPECT_NE(read_file(noisy / "input/mass.dat"), read_file(clean / "input/mass.dat"));
}

// ------------------------------------------------------------------ input/mass.dat

TEST(MakeStation, MassFileHasTheLayoutTheToolReads) {
    struct Case {
        std::string name;
        std::string options;
        bool crlf;
        std::string separators;  // the ones that may appear
        // Number of columns before the masses: 1 for the stamp alone, 2 for a record number
        // followed by the stamp.
        int ntimecols;
        int nlys;
        int step;
        int days;
    };
    const std::vector<Case> cases = {
        {"defaults: tab, CR LF", "", true, "\t", 1, 6, 10, 2},
        {"LF line ends", "--lf", false, "\t", 1, 6, 10, 2},
        {"semicolons", "--separator semicolon --step-seconds 60", true, ";", 1, 6, 60, 2},
        {"commas, two lysimeters", "--separator comma --nlys 2", true, ",", 1, 2, 10, 2},
        {"mixed separators", "--separator mixed --step-seconds 30", true, "\t;,", 1, 6, 30, 2},
        {"record numbers", "--ntimecols 2 --separator semicolon --lf", false, ";", 2, 6, 10, 2},
        {"one-second steps, one lysimeter", "--step-seconds 1 --nlys 1 --days 1", true, "\t", 1, 1,
         1, 1},
        {"five-minute steps, eight lysimeters", "--step-seconds 300 --nlys 8 --days 3", true, "\t",
         1, 8, 300, 3},
    };
    // Masses are written without a sign and with two or three decimals.
    static const std::regex mass_number(R"(\d+\.\d{2,3})");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        std::string options = c.options;
        // Cases that need another length give their own --days; the others get two days, matching
        // their days field.
        if (c.options.find("--days") == std::string::npos) options += " --days 2";
        const fs::path dir = make_station(tmp, "s", options + " --seed 21 --start 2012/06/01");
        const std::string text = read_file(dir / "input/mass.dat");
        const auto lines = lines_of(text, c.crlf);
        ASSERT_GT(lines.size(), 2u);
        EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(lines[0][0])))
            << "header: " << lines[0];

        const std::int64_t start = seconds_of(2012, 6, 1);
        // The record includes both ends: the first data line carries start and the last one end.
        const std::int64_t end = start + c.days * 86400;
        std::set<char> used;
        std::int64_t previous = -1;
        // Record numbers must be above 0 and rise with every line, while time stamps may repeat.
        long long previous_record = 0;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            for (char ch : line)
                if (ch == '\t' || ch == ';' || ch == ',') used.insert(ch);
            // Cut at all three separators in every case, so the field count can be checked even in
            // the mixed file. A separator that does not belong to the case is caught afterwards
            // through the used set.
            const auto f = split_any(line, "\t;,");
            // Each lysimeter has two columns, Sw and then Lys: with two time columns and six
            // lysimeters a line has 2 + 2 * 6 = 14 fields.
            ASSERT_EQ(f.size(), static_cast<std::size_t>(c.ntimecols + 2 * c.nlys))
                << "line " << i + 1 << ": " << line;
            if (c.ntimecols == 2) {
                ASSERT_TRUE(std::regex_match(f[0], std::regex(R"(\d+)"))) << "line " << i + 1;
                const long long record = std::stoll(f[0]);
                EXPECT_GT(record, previous_record) << "line " << i + 1;
                previous_record = record;
            }
            // The stamp is the last of the time columns, so index 0 or 1.
            const std::int64_t t = stamp_seconds(f[static_cast<std::size_t>(c.ntimecols - 1)]);
            ASSERT_GE(t, 0) << "line " << i + 1 << ": " << line;
            ASSERT_GE(t, previous) << "time stamps decrease at line " << i + 1;
            previous = t;
            if (i == 1) {
                EXPECT_EQ(t, start);
            }
            if (i + 1 == lines.size()) {
                EXPECT_EQ(t, end);
            }
            for (int k = 0; k < 2 * c.nlys; ++k) {
                const std::string& v = f[static_cast<std::size_t>(c.ntimecols + k)];
                // Both kinds of dropout are allowed later on, but the first line has to give a
                // reading for every column.
                if (i == 1) {
                    EXPECT_FALSE(v.empty() || v == "NAN") << "dropout in the first data line";
                }
                if (v.empty() || v == "NAN") continue;
                ASSERT_TRUE(std::regex_match(v, mass_number))
                    << "line " << i + 1 << ": '" << v << "'";
                const double kg = std::stod(v);
                // Even positions after the time columns are Sw and odd ones Lys, each with its own
                // range of masses in kg.
                if (k % 2 == 0) {
                    EXPECT_GE(kg, 0.0) << "Sw, line " << i + 1;
                    EXPECT_LE(kg, 50.5) << "Sw, line " << i + 1;
                } else {
                    EXPECT_GE(kg, 2450.0) << "Lys, line " << i + 1;
                    EXPECT_LE(kg, 3650.0) << "Lys, line " << i + 1;
                }
            }
        }
        for (char ch : used)
            EXPECT_NE(c.separators.find(ch), std::string::npos) << "separator " << int(ch);
        // Only the mixed case lists more than one separator, and there at least two of them have
        // to turn up in the file.
        if (c.separators.size() > 1) {
            EXPECT_GE(used.size(), 2u) << "mixed separators do not vary";
        }
        // Lost and repeated lines may move the count by up to 5 percent. Two days at 10 s are
        // nominally 17280 lines, so more than 16416 and fewer than 18146 pass; the extra 2 leaves
        // room for the line at the end of the record when steps are long.
        const double nominal = static_cast<double>(c.days) * 86400.0 / c.step;
        EXPECT_GT(static_cast<double>(lines.size() - 1), 0.95 * nominal);
        EXPECT_LT(static_cast<double>(lines.size() - 1), 1.05 * nominal + 2);

        // the small input files use the same line ends
        EXPECT_FALSE(lines_of(read_file(dir / "param.dat"), c.crlf).empty());
        EXPECT_FALSE(lines_of(read_file(dir / "input/filterfile_mass.dat"), c.crlf).empty());
    }
}

TEST(MakeStation, DisturbancesAppearUnlessClean) {
    struct Case {
        std::string name;
        std::string options;
        bool disturbed;
    };
    const std::vector<Case> cases = {
        {"noisy", "", true},
        {"clean", "--clean", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path dir =
            make_station(tmp, "s", "--days 10 --step-seconds 30 --seed 5 " + c.options);
        const auto lines = lines_of(read_file(dir / "input/mass.dat"), true);
        int empty = 0;
        int nan = 0;
        int equal = 0;
        int gaps = 0;
        int off_step = 0;
        // No earlier line yet, so the first data line takes no part in the differences.
        std::int64_t previous = -1;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const auto f = split_any(lines[i], "\t");
            // Starts at 1 to leave out the time stamp.
            for (std::size_t k = 1; k < f.size(); ++k) {
                empty += f[k].empty() ? 1 : 0;
                nan += f[k] == "NAN" ? 1 : 0;
            }
            const std::int64_t t = stamp_seconds(f[0]);
            if (previous >= 0) {
                equal += t == previous ? 1 : 0;
                // Three steps of 30 s or more count as a gap, so one line that is merely late does
                // not.
                gaps += t - previous >= 90 ? 1 : 0;
                // Counts every irregular step, including those already in equal and gaps: a
                // difference of 0 adds to equal and here, 120 to gaps and here, 31 only here.
                off_step += t - previous != 30 ? 1 : 0;
            }
            previous = t;
        }
        const auto filter_lines = lines_of(read_file(dir / "input/filterfile_mass.dat"), true);
        if (c.disturbed) {
            EXPECT_GT(empty, 0);
            EXPECT_GT(nan, 0);
            EXPECT_GT(equal, 0) << "no duplicate time stamps";
            EXPECT_GT(gaps, 0) << "no missing minutes";
            // Repeated stamps and gaps are part of off_step too, so only a larger number proves
            // that there are small shifts besides.
            EXPECT_GT(off_step, gaps + equal) << "no jitter";
            // The header and at least one marked interval.
            EXPECT_GE(filter_lines.size(), 2u) << "no maintenance marked";
        } else {
            // None of the counts can be negative, so a sum of 0 means that each of them is 0.
            EXPECT_EQ(empty + nan + equal + gaps + off_step, 0);
            EXPECT_EQ(filter_lines.size(), 1u) << "only the header";
        }
    }
}

// ------------------------------------------------------------------ param.dat

TEST(MakeStation, ParamFileHoldsEveryKeyWithValuesThatFitTheData) {
    struct Case {
        std::string name;
        std::string options;
        int step;
        // Only the values fixed by the options or by their defaults; the thresholds and window
        // widths are checked against limits further down.
        std::map<std::string, double> expected;
    };
    const std::vector<Case> cases = {
        {"defaults at 10 s",
         "--step-seconds 10",
         10,
         {{"ntimecols", 1},
          {"nlys", 6},
          {"synchro", 0},
          {"verbose", 0},
          {"printinter", 0},
          {"printlog", 0}}},
        {"switches set, 1 s",
         "--step-seconds 1 --ntimecols 2 --nlys 4 --synchro 2 --verbose 1 --printinter 1 "
         "--printlog 1",
         1,
         {{"ntimecols", 2},
          {"nlys", 4},
          {"synchro", 2},
          {"verbose", 1},
          {"printinter", 1},
          {"printlog", 1}}},
        {"one-minute steps",
         "--step-seconds 60 --printlog 1",
         60,
         {{"printlog", 1}, {"printinter", 0}}},
        {"five-minute steps", "--step-seconds 300 --synchro 1", 300, {{"synchro", 1}}},
    };
    const std::vector<std::string> keys = {
        "ntimecols", "nlys",        "maxSPF",  "minSPF",  "maxLF",      "minLF",   "median_n",
        "runmean_n", "noisethresh", "synchro", "verbose", "printinter", "printlog"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path dir = make_station(tmp, "s", "--days 1 " + c.options);
        const auto lines = lines_of(read_file(dir / "param.dat"), true);
        // Looked up the tool's way: the key is a substring of a line's first word, the value is the
        // next word; the first such line wins.
        std::map<std::string, double> value;
        std::map<std::string, int> count;
        int other_lines = 0;
        for (const std::string& line : lines) {
            const auto words = words_of(line);
            if (words.empty()) continue;
            int matched = 0;
            for (const std::string& key : keys) {
                // A substring is enough for a match, so no key may be contained in the first word
                // of a title or comment line, where it would be taken for the setting.
                if (words[0].find(key) == std::string::npos) continue;
                ++matched;
                // The first match sets the value, but later ones are still counted, so the check
                // after the loop finds a key that occurs twice.
                if (count[key]++ == 0) {
                    ASSERT_GE(words.size(), 2u) << "no value after " << key;
                    std::size_t used = 0;
                    // stod stops without an error at the first character that does not fit.
                    // Comparing the number of characters used with the length of the word rejects
                    // a value such as "5kg", where only 1 of 3 is read.
                    value[key] = std::stod(words[1], &used);
                    EXPECT_EQ(used, words[1].size()) << key << " value " << words[1];
                }
            }
            // With two keys in one word, a single line would set both of them to the same value.
            EXPECT_LE(matched, 1) << "a first word naming two keys: " << line;
            other_lines += matched == 0 ? 1 : 0;
        }
        for (const std::string& key : keys) EXPECT_EQ(count[key], 1) << key;
        EXPECT_GE(other_lines, 2) << "no title or comment lines";
        for (const auto& [key, v] : c.expected) EXPECT_EQ(value[key], v) << key;

        // Bounds in kg per minute after the division by 1000.
        const double step_minutes = c.step / 60.0;
        const double max_lf = value["maxLF"] / 1000;
        const double min_lf = value["minLF"] / 1000;
        const double max_spf = value["maxSPF"] / 1000;
        const double min_spf = value["minSPF"] / 1000;
        // A millimetre of water weighs 0.9982 kg here, so 40 mm/h is 40 * 0.9982 / 60 = 0.665 kg
        // per minute, and the upper limit must not lie below that.
        EXPECT_GE(max_lf, 40.0 * 0.9982 / 60.0) << "rain of 40 mm/h would be cut";
        // 50 kg within a step of 10 s is a rate of 300 kg per minute, and the limit has to stay
        // below half of it, 150. With steps of 300 s the same weight is only 10 per minute, so the
        // limit has to stay below 5.
        EXPECT_LT(max_lf, 50.0 / step_minutes / 2) << "a visitor of 50 kg in one step would pass";
        EXPECT_LT(min_lf, 0.0);
        EXPECT_GT(max_spf, 0.05) << "drainage into the tank would be cut";
        // The same with the sign turned: 20 kg pumped in two steps of 60 s is -10 kg per minute,
        // and the lower limit has to stay above half of that, -5.
        EXPECT_GT(min_spf, -20.0 / (2 * step_minutes) / 2)
            << "pumping 20 kg in two steps would pass";
        EXPECT_LT(min_spf, -0.05);
        EXPECT_GE(value["median_n"], 3);
        EXPECT_LE(value["median_n"], 31);
        EXPECT_GE(value["runmean_n"], 3);
        EXPECT_LE(value["runmean_n"], 31);
        EXPECT_GT(value["noisethresh"], 0.0);
        EXPECT_LE(value["noisethresh"], 0.3);
    }
}

// ------------------------------------------------------------------ input/filterfile_mass.dat

TEST(MakeStation, FilterFileMarksEveryVisitWithinTheRecord) {
    struct Case {
        std::string name;
        std::string options;
        int nlys;
    };
    const std::vector<Case> cases = {
        {"six lysimeters, 10 s", "--nlys 6 --step-seconds 10 --seed 31", 6},
        {"eight lysimeters, 60 s", "--nlys 8 --step-seconds 60 --seed 32", 8},
        {"one lysimeter", "--nlys 1 --step-seconds 20 --seed 33", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        // The start is written with hyphens here, while other tests use slashes; the generator
        // takes both.
        const fs::path dir = make_station(tmp, "s", "--days 12 --start 2012-06-01 " + c.options);
        const std::int64_t first = seconds_of(2012, 6, 1);
        const std::int64_t last = first + 12 * 86400;

        struct Interval {
            // Counted from 1, as in the file. The value 7 is accepted whatever the number of
            // lysimeters, and the search for jumps below lets it cover all of them.
            int lys;
            // Of the codes 0 to 2, the search below takes 1 and 2 as blanking the Lys series.
            int code;
            std::int64_t start;
            std::int64_t end;
        };
        std::vector<Interval> intervals;
        const auto lines = lines_of(read_file(dir / "input/filterfile_mass.dat"), true);
        ASSERT_GE(lines.size(), 2u);
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const auto w = words_of(lines[i]);
            // The remark may have several words, so five is the least and not the exact number.
            ASSERT_GE(w.size(), 5u)
                << "line " << i + 1 << " (four fields and a remark): " << lines[i];
            // Stamps in this file have no seconds, hence the false; a stamp of any other form
            // becomes -1 and fails the checks below.
            Interval iv{std::stoi(w[0]), std::stoi(w[1]), stamp_seconds(w[2], false),
                        stamp_seconds(w[3], false)};
            EXPECT_TRUE((iv.lys >= 1 && iv.lys <= c.nlys) || iv.lys == 7) << lines[i];
            EXPECT_TRUE(iv.code >= 0 && iv.code <= 2) << lines[i];
            ASSERT_GE(iv.start, 0) << lines[i];
            ASSERT_GE(iv.end, 0) << lines[i];
            EXPECT_LT(iv.start, iv.end) << lines[i];
            // Strictly inside the record at both ends, so the first and last readings of the
            // series are never blanked.
            EXPECT_GT(iv.start, first) << "covers the first data line: " << lines[i];
            EXPECT_LT(iv.end, last) << "covers the last data line: " << lines[i];
            intervals.push_back(iv);
        }

        // Every jump of a Lys series by more than 30 kg is a visitor: the heavier reading of the
        // pair must lie inside an interval that blanks that lysimeter's Lys.
        const auto data = lines_of(read_file(dir / "input/mass.dat"), true);
        // A negative mass stands for no reading so far, as real readings are never below 0.
        std::vector<double> last_kg(static_cast<std::size_t>(c.nlys), -1.0);
        int jumps = 0;
        std::vector<std::int64_t> last_t(static_cast<std::size_t>(c.nlys), 0);
        for (std::size_t i = 1; i < data.size(); ++i) {
            const auto f = split_any(data[i], "\t");
            const std::int64_t t = stamp_seconds(f[0]);
            for (int l = 0; l < c.nlys; ++l) {
                // After the stamp come Sw and Lys in turn, so Lys of lysimeter 0 is field 2 and
                // that of lysimeter 1 field 4.
                const std::string& v = f[static_cast<std::size_t>(2 + 2 * l)];
                // A dropout leaves last_kg and last_t alone, so the next valid reading is compared
                // with the last valid one and a jump across the dropout still shows.
                if (v.empty() || v == "NAN") continue;
                const double kg = std::stod(v);
                const auto li = static_cast<std::size_t>(l);
                if (last_kg[li] >= 0 && std::fabs(kg - last_kg[li]) > 30.0) {
                    ++jumps;
                    // When the weight arrives, the present reading is the heavy one; when it
                    // leaves, the one before it is. From 3000 to 3080 kg the present time has to
                    // be covered, from 3080 back to 3000 the time of the previous reading.
                    const std::int64_t heavy = kg > last_kg[li] ? t : last_t[li];
                    const bool covered =
                        std::any_of(intervals.begin(), intervals.end(), [&](const Interval& iv) {
                            return (iv.lys == l + 1 || iv.lys == 7) &&
                                   (iv.code == 1 || iv.code == 2) && iv.start <= heavy &&
                                   heavy <= iv.end;
                        });
                    EXPECT_TRUE(covered)
                        << "unmarked jump of lysimeter " << l + 1 << " at " << label_of(heavy);
                }
                last_kg[li] = kg;
                last_t[li] = t;
            }
        }
        // One visit makes two jumps, one stepping on and one stepping off.
        EXPECT_GE(jumps, 2) << "no visitor in the data";
    }
}

// ------------------------------------------------------------------ truth/

TEST(MakeStation, TruthTablesAreShapedLikeTheToolsAndBalance) {
    struct Case {
        std::string name;
        std::string start_option;
        std::int64_t start;
        int days;
        // Only days that lie wholly within the record get a row. Two days from 06/30 06:30 end on
        // 07/02 06:30, which leaves 07/01 alone.
        std::vector<std::string> day_labels;
    };
    const std::vector<Case> cases = {
        {"starting at midnight",
         "2012-06-01",
         seconds_of(2012, 6, 1),
         2,
         {"2012/06/01_00:00:00", "2012/06/02_00:00:00"}},
        {"starting in the morning",
         "2012/06/30_06:30",
         seconds_of(2012, 6, 30, 6, 30),
         2,
         {"2012/07/01_00:00:00"}},
        {"new year",
         "2011-12-31",
         seconds_of(2011, 12, 31),
         3,
         {"2011/12/31_00:00:00", "2012/01/01_00:00:00", "2012/01/02_00:00:00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path dir =
            make_station(tmp, "s",
                         "--nlys 2 --step-seconds 30 --seed 41 --days " + std::to_string(c.days) +
                             " --start " + c.start_option);
        const Table wb = read_table(dir / "truth/waterbalance.dat");
        const std::vector<std::string> header = {
            "date",      "ET_L1(mm)", "P_L1(mm)",       "Storage_L1(mm)", "seepage_L1(mm)",
            "ET_L2(mm)", "P_L2(mm)",  "Storage_L2(mm)", "seepage_L2(mm)"};
        EXPECT_EQ(wb.header, header);
        // One row per minute including both ends: two days make 2 * 1440 + 1 = 2881 rows. The
        // check is fatal because the loops below index by it.
        ASSERT_EQ(wb.rows.size(), static_cast<std::size_t>(c.days * 1440 + 1));
        for (std::size_t j = 0; j < wb.rows.size(); ++j) {
            ASSERT_EQ(wb.labels[j], label_of(c.start + static_cast<std::int64_t>(j) * 60))
                << "row " << j;
            for (int l = 0; l < 2; ++l) {
                // Four columns for each lysimeter in the order ET, P, storage and seepage. The
                // rows hold no label, so lysimeter 0 starts at index 0 and lysimeter 1 at 4.
                const auto k = static_cast<std::size_t>(4 * l);
                const double et = wb.rows[j][k];
                const double p = wb.rows[j][k + 1];
                const double storage = wb.rows[j][k + 2];
                const double seepage = wb.rows[j][k + 3];
                // The balance has to close in every row: rain less evaporation is what the soil
                // has gained plus what has drained out of it.
                ASSERT_NEAR(p - et, storage + seepage, 1e-6)
                    << "row " << j << " lysimeter " << l + 1;
                // All columns are sums since the start of the record, so the first row is exactly
                // 0.
                if (j == 0) {
                    EXPECT_EQ(et, 0.0);
                    EXPECT_EQ(p, 0.0);
                    EXPECT_EQ(storage, 0.0);
                    EXPECT_EQ(seepage, 0.0);
                } else {
                    // ET, P and seepage are running sums and may only stay or rise. Storage is
                    // left out, since it can move both ways.
                    ASSERT_GE(et, wb.rows[j - 1][k]) << "ET falls in row " << j;
                    ASSERT_GE(p, wb.rows[j - 1][k + 1]) << "P falls in row " << j;
                    ASSERT_GE(seepage, wb.rows[j - 1][k + 3]) << "seepage falls in row " << j;
                    // Within one minute either rain or evaporation may add to its sum, but not
                    // both.
                    ASSERT_TRUE(p == wb.rows[j - 1][k + 1] || et == wb.rows[j - 1][k])
                        << "P and ET both grow in row " << j;
                }
            }
        }

        const Table daily = read_table(dir / "truth/dailyprecipitation.dat");
        EXPECT_EQ(daily.header, (std::vector<std::string>{"date", "Precip_L1", "Precip_L2"}));
        EXPECT_EQ(daily.labels, c.day_labels);
        for (std::size_t d = 0; d < daily.rows.size(); ++d) {
            // Row of the midnight at which the day begins. A label that is not found gives the
            // number of rows, which the next check refuses.
            const auto first = static_cast<std::size_t>(
                std::find(wb.labels.begin(), wb.labels.end(), daily.labels[d]) - wb.labels.begin());
            ASSERT_LT(first + 1440, wb.rows.size());
            for (std::size_t l = 0; l < 2; ++l) {
                // A day's rain is the running sum at the next midnight, 1440 rows on, less that at
                // its own midnight.
                EXPECT_NEAR(daily.rows[d][l],
                            wb.rows[first + 1440][4 * l + 1] - wb.rows[first][4 * l + 1], 1e-6);
                // summer and winter days of a temperate site, nothing at night
                const double et_day = wb.rows[first + 1440][4 * l] - wb.rows[first][4 * l];
                EXPECT_GT(et_day, 0.1) << daily.labels[d];
                EXPECT_LT(et_day, 6.0) << daily.labels[d];
                // 180 rows after midnight is 03:00.
                const double et_night = wb.rows[first + 180][4 * l] - wb.rows[first][4 * l];
                EXPECT_EQ(et_night, 0.0) << "ET between 00:00 and 03:00 of " << daily.labels[d];
            }
        }

        const std::string end_values = read_file(dir / "truth/waterbalance_end_values.dat");
        const std::string first_line = "waterbalance for time period from " + label_of(c.start) +
                                       " to " + label_of(c.start + c.days * 86400) +
                                       "\r\n\r\nLysimeter_1:\r\n";
        // Only the opening is compared: the period with both of its ends, a blank line and the
        // heading of the first lysimeter.
        EXPECT_EQ(end_values.substr(0, first_line.size()), first_line);
        EXPECT_TRUE(fs::is_regular_file(dir / "truth/README.txt"));
    }
}

// The truth is what the masses show without their disturbances: the storage change is the change
// of Lys, the seepage the change of Sw once the pumped water (listed in events.dat) is added back.
TEST(MakeStation, TruthIsWhatTheCleanMassesShow) {
    TempDir tmp;
    const fs::path dir =
        make_station(tmp, "s", "--clean --days 30 --step-seconds 60 --nlys 6 --seed 2");
    struct Pump {
        // Counted from 0, one less than in events.dat, so it can be compared with the loop index.
        int lys;
        std::int64_t start;
        std::int64_t end;
        // Kept positive: events.dat lists pumped water as a negative change of mass, and the sign
        // is turned on reading.
        double kg;
    };
    std::vector<Pump> pumps;
    const auto events = lines_of(read_file(dir / "truth/events.dat"), true);
    for (std::size_t i = 1; i < events.size(); ++i) {
        // The fields are lysimeter, kind of event, start, end and mass in kg; only events of the
        // kind "pump" are kept.
        const auto f = split_any(events[i], "\t");
        ASSERT_EQ(f.size(), 5u) << events[i];
        if (f[1] == "pump")
            pumps.push_back(
                {std::stoi(f[0]) - 1, stamp_seconds(f[2]), stamp_seconds(f[3]), -std::stod(f[4])});
    }
    // Without any pumping the correction of Sw below would not be tested at all.
    ASSERT_FALSE(pumps.empty()) << "no pump emptying in 30 days";

    const Table wb = read_table(dir / "truth/waterbalance.dat");
    const auto data = lines_of(read_file(dir / "input/mass.dat"), true);
    // Clean data in steps of 60 s have one line for each row of the truth, so row j pairs with
    // data[j + 1], the header being data[0].
    ASSERT_EQ(data.size() - 1, wb.rows.size()) << "one data line per minute";
    // The truth starts at 0 while the balances start at some mass, so changes are taken against
    // the first data line.
    const auto first = split_any(data[1], "\t");
    // Largest deviation in mm over all rows. For Lys the limit follows from the rounding: two
    // readings, each off by up to 0.005 kg, can differ by 0.01 kg, and divided by 0.9982 that is
    // 0.01002 mm, just under the 0.0102 allowed.
    double worst_lys = 0.0;
    double worst_sw = 0.0;
    for (std::size_t j = 0; j < wb.rows.size(); ++j) {
        const auto f = split_any(data[j + 1], "\t");
        ASSERT_EQ(f[0], wb.labels[j]);
        const std::int64_t t = stamp_seconds(f[0]);
        for (int l = 0; l < 6; ++l) {
            const auto lk = static_cast<std::size_t>(l);
            const double lys = std::stod(f[2 + 2 * lk]) - std::stod(first[2 + 2 * lk]);
            const double sw = std::stod(f[1 + 2 * lk]) - std::stod(first[1 + 2 * lk]);
            // Water pumped out of this tank up to t, growing evenly while the pump runs. With 20
            // kg over 120 s it is 10 kg after 60 s and stays at 20 from 120 s on.
            double pumped = 0.0;
            for (const Pump& p : pumps)
                if (p.lys == l && t > p.start)
                    pumped += p.kg * std::min(1.0, double(t - p.start) / double(p.end - p.start));
            // Dividing by 0.9982 turns kg into mm of water, the unit of the truth: 9.982 kg is 10
            // mm.
            worst_lys = std::max(worst_lys, std::fabs(lys / 0.9982 - wb.rows[j][4 * lk + 2]));
            worst_sw =
                std::max(worst_sw, std::fabs((sw + pumped) / 0.9982 - wb.rows[j][4 * lk + 3]));
        }
    }
    // Lys has 2 decimals on even lysimeters, Sw 3 decimals, the pumped amounts 3 decimals
    EXPECT_LT(worst_lys, 0.0102);
    // Each listed pump amount is rounded too, so the limit grows by 0.001 mm with every event.
    EXPECT_LT(worst_sw, 0.0012 + 0.001 * static_cast<double>(pumps.size()));
}

// ------------------------------------------------------------------ command line

TEST(MakeStation, RejectsBadOptions) {
    struct Case {
        std::string name;
        std::string args;
    };
    const std::vector<Case> cases = {
        {"unknown separator", "--out X --separator pipe"},
        {"three time columns", "--out X --ntimecols 3"},
        {"no days", "--out X --days 0"},
        {"no such date", "--out X --start 2012-02-30"},
        {"record beyond 2037", "--out X --start 2037-12-30 --days 5"},
        {"no output directory", "--days 2"},
        {"unknown option", "--out X --wind 7"},
    };
    TempDir tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string args = c.args;
        // Puts a path inside the temporary directory in place of the X, 7 being the length of
        // "--out X". Nothing can then land in the working directory, and the check below knows
        // where to look. The case without an output directory runs unchanged.
        if (const auto x = args.find("--out X"); x != std::string::npos)
            args.replace(x, 7, "--out '" + (tmp / "x").string() + "'");
        const Result r = run(tmp, tool("make-station") + " " + args);
        // Bad options end with 2, the same code that score gives when it is called without a
        // directory.
        EXPECT_EQ(r.status, 2);
        // rfind with position 0 tries only the start of the text, so this asks whether the message
        // begins with the program's name.
        EXPECT_EQ(r.err.rfind("make-station: ", 0), 0u) << r.err;
        // The options must be refused before any data file is written.
        EXPECT_FALSE(fs::exists(tmp / "x" / "input" / "mass.dat"));
    }
    // Help that was asked for is no error: it goes to standard output and the exit code is 0.
    const Result help = run(tmp, tool("make-station") + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: make-station --out DIR", 0), 0u);
    for (const char* option :
         {"--days", "--step-seconds", "--nlys", "--start", "--seed", "--lf", "--separator",
          "--ntimecols", "--synchro", "--verbose", "--printinter", "--printlog", "--clean"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

// ------------------------------------------------------------------ score

// Score's tables: the rows of a section, as words, by their first word (L1 ... total).
std::map<std::string, std::vector<std::string>> section_rows(const std::string& out,
                                                             const std::string& heading) {
    std::map<std::string, std::vector<std::string>> rows;
    const std::size_t at = out.find(heading);
    // A missing heading is reported together with the whole output, and the empty map then fails
    // the size checks of the callers.
    if (at == std::string::npos) {
        ADD_FAILURE() << "no section '" << heading << "' in:\n" << out;
        return rows;
    }
    std::istringstream in(out.substr(at));
    std::string line;
    // Drops the heading line itself; the section then runs to the first empty line.
    std::getline(in, line);
    while (std::getline(in, line) && !line.empty()) {
        const auto w = words_of(line);
        // Only "total" or an L followed by a digit counts as a row, so column titles are passed
        // over even if they begin with an L.
        if (!w.empty() && (w[0] == "total" || (w[0].size() > 1 && w[0][0] == 'L' &&
                                               std::isdigit(static_cast<unsigned char>(w[0][1])))))
            rows[w[0]] = w;
    }
    return rows;
}

// Adds delta to one column of a table file from the row with the given label on.
void add_to_column(const fs::path& path, std::size_t column, const std::string& from_label,
                   double delta) {
    // Here column counts the label as 0, unlike the rows of a Table: the same value has an index
    // one higher than in rows.
    const auto lines = lines_of(read_file(path), true);
    std::string text = lines[0] + "\r\n";
    bool on = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto f = split_any(lines[i], "\t");
        // Once the label is found, all later rows change as well, which suits running sums. If the
        // label does not occur, no value is altered.
        on = on || f[0] == from_label;
        if (on) {
            char buf[64];
            // %f writes six decimals, the form that read_table requires.
            std::snprintf(buf, sizeof buf, "%f", std::stod(f[column]) + delta);
            f[column] = buf;
        }
        for (std::size_t k = 0; k < f.size(); ++k) text += (k ? "\t" : "") + f[k];
        text += "\r\n";
    }
    write_file(path, text);
}

TEST(Score, ReportsNoErrorWhenTheOutputIsTheTruth) {
    TempDir tmp;
    const fs::path dir = make_station(tmp, "s", "--days 2 --nlys 3 --step-seconds 60 --seed 8");
    // The true tables take the place of the tool's results, so each error that score reports has
    // to be 0.
    fs::copy_file(dir / "truth/waterbalance.dat", dir / "output/waterbalance.dat");
    fs::copy_file(dir / "truth/dailyprecipitation.dat", dir / "output/dailyprecipitation.dat");
    const Result r = run(tmp, tool("score") + " '" + dir.string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("3 lysimeters, 2012/06/01_00:00:00 to 2012/06/03_00:00:00 (2880 minutes), "
                         "2 whole days"),
              std::string::npos)
        << r.out;
    const auto period = section_rows(r.out, "Over the period");
    // Three lysimeters and the total. The check is fatal so that a missing row is not passed over
    // by the loop.
    ASSERT_EQ(period.size(), 4u) << r.out;
    for (const auto& [name, w] : period) {
        SCOPED_TRACE(name);
        ASSERT_EQ(w.size(), 9u);
        // After the name come four words for P, namely truth, tool, difference and percentage, and
        // then the same four for ET.
        EXPECT_EQ(w[1], w[2]) << "P truth and tool";
        EXPECT_EQ(w[3], "+0.000");
        EXPECT_TRUE(w[4] == "+0.00%" || w[4] == "n/a") << w[4];
        EXPECT_EQ(w[5], w[6]) << "ET truth and tool";
        EXPECT_EQ(w[7], "+0.000");
        EXPECT_EQ(w[8], "+0.00%");
    }
    const auto daily = section_rows(r.out, "Per day");
    ASSERT_EQ(daily.size(), 4u) << r.out;
    for (const auto& [name, w] : daily) {
        SCOPED_TRACE(name);
        // After the name come three words for P, the mean error, the worst day and the error on
        // it, and then three for ET. The days, w[2] and w[5], are not checked: with no error
        // anywhere no day is worse than another.
        ASSERT_EQ(w.size(), 7u);
        EXPECT_EQ(w[1], "0.000");
        EXPECT_EQ(w[3], "+0.000");
        EXPECT_EQ(w[4], "0.000");
        EXPECT_EQ(w[6], "+0.000");
    }
}

TEST(Score, ReportsAKnownErrorOnItsDayAndLysimeter) {
    TempDir tmp;
    const fs::path dir = make_station(tmp, "s", "--days 2 --nlys 3 --step-seconds 60 --seed 8");
    fs::copy_file(dir / "truth/waterbalance.dat", dir / "output/waterbalance.dat");
    fs::copy_file(dir / "truth/dailyprecipitation.dat", dir / "output/dailyprecipitation.dat");
    // 1.5 mm too much rain on lysimeter 2 on the second day: its cumulative P is higher from that
    // day's midnight on (a rise in the first minute after it), and so is its daily total.
    add_to_column(dir / "output/waterbalance.dat", 6, "2012/06/02_00:01:00", 1.5);
    // In the daily table column 2 is lysimeter 2. The second day is the last row, so this one
    // value changes.
    add_to_column(dir / "output/dailyprecipitation.dat", 2, "2012/06/02_00:00:00", 1.5);
    const Table truth = read_table(dir / "truth/waterbalance.dat");
    // Index 5 is the P column raised above, column 6 in the file, since rows leaves out the label.
    // The last row holds the rain of the whole period.
    const double true_p2 = truth.rows.back()[5];

    const Result r = run(tmp, tool("score") + " '" + dir.string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto period = section_rows(r.out, "Over the period");
    ASSERT_EQ(period.size(), 4u) << r.out;
    char percent[32];
    std::snprintf(percent, sizeof percent, "%+.2f%%", 1.5 / true_p2 * 100.0);
    EXPECT_EQ(period.at("L1")[3], "+0.000");
    EXPECT_EQ(period.at("L2")[3], "+1.500");
    EXPECT_EQ(period.at("L2")[4], percent);
    EXPECT_EQ(period.at("L3")[3], "+0.000");
    // The total adds up the lysimeters, two of which have no error.
    EXPECT_EQ(period.at("total")[3], "+1.500");
    // Only P was altered, so ET must stay without error for every lysimeter.
    for (const auto& [name, w] : period) EXPECT_EQ(w[7], "+0.000") << name << " ET";

    const auto daily = section_rows(r.out, "Per day");
    ASSERT_EQ(daily.size(), 4u) << r.out;
    EXPECT_EQ(daily.at("L1")[1], "0.000");
    EXPECT_EQ(daily.at("L2")[1], "0.750");  // 1.5 mm on one of two days
    EXPECT_EQ(daily.at("L2")[2], "2012/06/02");
    EXPECT_EQ(daily.at("L2")[3], "+1.500");
    EXPECT_EQ(daily.at("total")[1], "0.250");  // over six lysimeter-days
    // For the total, the worst day has to name its lysimeter as well.
    EXPECT_EQ(daily.at("total")[2], "2012/06/02:L2");
    EXPECT_EQ(daily.at("total")[3], "+1.500");
    for (const auto& [name, w] : daily) EXPECT_EQ(w[4], "0.000") << name << " ET";
}

TEST(Score, FailsNamingTheFileAndLine) {
    struct Case {
        std::string name;
        std::string file;  // changed or removed, relative to the station
        int line;          // 0: remove the file; else replace this line
        std::string replacement;
        // Field numbers also start at 1 and include the label, so 'abc' is field 3. The header has
        // 13 fields, the date and four for each of three lysimeters.
        std::string message;  // expected in the error output
    };
    const std::vector<Case> cases = {
        {"no tool output", "output/waterbalance.dat", 0, "", "cannot open "},
        {"no true daily table", "truth/dailyprecipitation.dat", 0, "", "cannot open "},
        {"a short row", "output/waterbalance.dat", 7, "2012/06/01_00:05:00\t0.1\t0.2",
         "output/waterbalance.dat line 7: 3 fields where the header has 13"},
        {"a word for a number", "output/dailyprecipitation.dat", 3,
         "2012/06/02_00:00:00\t0.5\tabc\t0.1",
         "output/dailyprecipitation.dat line 3: field 3 ('abc') is not a number"},
        {"another header", "output/waterbalance.dat", 1, "date\tP\tET",
         "output/waterbalance.dat line 1: not the header of a water balance table"},
        {"rows that do not line up", "output/waterbalance.dat", 2,
         "2012/06/01_00:00:30\t0.0\t0.0\t0.0\t0.0\t0.0\t0.0\t0.0\t0.0\t0.0\t0.0\t0.0\t0.0",
         "output/waterbalance.dat line 2: row 2012/06/01_00:00:30 where "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path dir = make_station(tmp, "s", "--days 2 --nlys 3 --step-seconds 60 --seed 9");
        // Both tables start out correct, so the one change made below is the only cause for a
        // failure.
        fs::copy_file(dir / "truth/waterbalance.dat", dir / "output/waterbalance.dat");
        fs::copy_file(dir / "truth/dailyprecipitation.dat", dir / "output/dailyprecipitation.dat");
        if (c.line == 0) {
            fs::remove(dir / c.file);
        } else {
            auto lines = lines_of(read_file(dir / c.file), true);
            lines[static_cast<std::size_t>(c.line - 1)] = c.replacement;
            std::string text;
            for (const auto& l : lines) text += l + "\r\n";
            write_file(dir / c.file, text);
        }
        const Result r = run(tmp, tool("score") + " '" + dir.string() + "'");
        // Unusable data end with 1, a wrong call with 2.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("score: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Needed for the removed files, whose expected message stops before the path.
        EXPECT_NE(r.err.find(c.file), std::string::npos) << r.err;
    }
    TempDir tmp;
    // Called without a directory, score has to print its usage to the error output.
    const Result usage = run(tmp, tool("score"));
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("usage: score DIR"), std::string::npos) << usage.err;
}

}  // namespace
