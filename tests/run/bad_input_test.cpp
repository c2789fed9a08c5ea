// Whole runs on bad and awkward working directories. Whatever the tool is fed, it ends with a
// complete run (status 0) or with its message and status 1, and writes only the files it may.
// run_tool fails a test whose run changed param.dat or anything below input/.
#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "support/run_helper.hpp"

namespace lysi::test {
namespace {

// Rows one minute apart from 2012/06/01_12:00:00 with nlys (Sw, Lys) pairs, behind a header.
std::string mass_rows(int nlys, int rows, const std::string& eol = "\r\n") {
    std::string text = "date";
    for (int i = 1; i <= nlys; ++i) text += ";Sw" + std::to_string(i) + ";Lys" + std::to_string(i);
    text += eol;
    // The hour is 12 + r / 60 and is never carried into the next day: row 75 is 13:15, and from
    // row 720 on the hour would be 24. Callers must stay below that.
    for (int r = 0; r < rows; ++r) {
        char line[64];
        std::snprintf(line, sizeof line, "2012/06/01_%02d:%02d:00", 12 + r / 60, r % 60);
        text += line;
        for (int i = 0; i < nlys; ++i) {
            // Each lysimeter and row gets its own values, so mixed-up columns or rows show in the
            // output. With i = 1 and r = 4 the pair is ";2.540;310.100".
            std::snprintf(line, sizeof line, ";%.3f;%.3f", 1.5 + i + 0.01 * r,
                          300 + 10 * i + 0.1 * (r % 3));
            text += line;
        }
        text += eol;
    }
    return text;
}

// The parameter summary of param_text with these values changed.
std::string summary(int ntimecols, const std::string& nlys, int median_n = 1, int runmean_n = 1) {
    // The tool prints this block once the parameters have been read, so its presence in an
    // expected text shows how far a run came. The count nlys is passed as text because the same
    // string also goes into param.dat, and the fixed numbers must agree with the defaults of
    // param_text.
    return "Read parameters:\nntimecols=" + std::to_string(ntimecols) + "\tnlys=" + nlys +
           "\nAutomatic Threshold\n"
           "maxSPF=1000.000000\tminSPF=-1000.000000\nmaxLF=1000.000000\tminLF=-1000.000000\n"
           "Median and moving mean:\nmedian_n=" +
           std::to_string(median_n) + "\nrunmean_n=" + std::to_string(runmean_n) +
           "\nOscillation threshold:\nnoisethresh=0.000000\n";
}

const std::string kSummary = summary(1, "1");
// A missing filter file is no error: a run goes on after this text and can still end with status
// 0.
const std::string kNoFilter =
    "Manual filtering...\n"
    "\n\nDatei input/filterfile_mass.dat kann nicht geöffnet werden!\nSkip manual filtering...\n\n";
const std::string kToGrid = "Thresholdfilter...\nCalculate equal timestep-data...\n";

const std::set<std::string> kNone;
// The raw tables are written after the mass file has been read and before the filter file is. A
// run that stops at the filter, at a window length or at the grid therefore leaves exactly these
// five.
const std::set<std::string> kRaw = {"00_signal_Sw.dat", "00_signal_Lys.dat", "00_signal_sum.dat",
                                    "00_signal_topflux.dat", "00_signal_bottomflux.dat"};
const std::set<std::string> kComplete = {
    "00_signal_Sw.dat",        "00_signal_Lys.dat",           "00_signal_sum.dat",
    "00_signal_topflux.dat",   "00_signal_bottomflux.dat",    "Filtered_01_Sw_mass.dat",
    "Filtered_02_masssum.dat", "Filtered_03_topflux.dat",     "Filtered_04_bottomflux.dat",
    "waterbalance.dat",        "waterbalance_end_values.dat", "dailyprecipitation.dat"};

// The number counts lines of the file from 1 with the header included, here and in the three
// messages that follow.
std::string too_few_fields(int line) {
    return "\n\nLINE " + std::to_string(line) +
           " OF input/mass.dat HAS TOO FEW FIELDS\n\nABORT PROCESS\n\n";
}
std::string no_leading_number(int line) {
    return "\n\nLINE " + std::to_string(line) +
           " OF input/mass.dat HAS NO LEADING NUMBER\n\nABORT PROCESS\n\n";
}
std::string invalid_stamp(int line) {
    return "\n\nINVALID TIME STAMP IN LINE " + std::to_string(line) +
           " OF input/mass.dat (expected year/month/day_hour:minute:second)\n\nABORT PROCESS\n\n";
}
std::string invalid_filter_line(int line) {
    return "\n\nINVALID FILTER LINE " + std::to_string(line) +
           " IN input/filterfile_mass.dat\n\nABORT PROCESS\n\n";
}
const std::string kNoDataLines = "\n\nNO DATA LINES IN input/mass.dat\n\nABORT PROCESS\n\n";
const std::string kNoMemory = "\n\nNOT ENOUGH MEMORY\n\nABORT PROCESS\n\n";

// Bytes of a fixed pseudo-random sequence (the engine's output is the same everywhere); bytes
// for which drop is true are left out.
template <class Drop>
std::string junk(std::uint32_t seed, std::size_t n, Drop drop) {
    // The low byte of the engine is taken directly, because the sequence of std::mt19937 is fixed
    // by the standard while the results of the standard distributions may differ between
    // libraries.
    std::mt19937 engine(seed);
    std::string s;
    // Dropped bytes do not count, so n is the length of the result. A drop that accepts each byte
    // value would make this loop endless.
    while (s.size() < n) {
        const char c = static_cast<char>(engine() & 0xff);
        // The byte goes to drop as unsigned char, since bytes from 0x80 up could be negative as
        // char and std::isspace has undefined behaviour for such values.
        if (!drop(static_cast<unsigned char>(c))) s += c;
    }
    return s;
}

// A working directory; an absent optional is a file that does not exist.
struct Station {
    TempDir dir;
    // An empty string and an absent value are different cases: the first writes an empty file, the
    // second writes none.
    Station(const std::optional<std::string>& param, const std::optional<std::string>& mass,
            const std::optional<std::string>& filter = std::nullopt) {
        if (param) write_file(dir.path() / "param.dat", *param);
        if (mass) write_file(dir.path() / "input" / "mass.dat", *mass);
        if (filter) write_file(dir.path() / "input" / "filterfile_mass.dat", *filter);
        // Both directories must exist even if no file was put into them. For a directory that is
        // already there the call does nothing.
        fs::create_directories(dir.path() / "input");
        fs::create_directories(dir.path() / "output");
    }
    // Only the names are compared here, which is enough to tell at which stage a run stopped.
    // Comparisons of content go through output_bytes.
    std::set<std::string> outputs() const {
        std::set<std::string> names;
        for (const auto& [name, bytes] : read_tree(dir.path() / "output")) names.insert(name);
        return names;
    }
    std::map<std::string, std::string> output_bytes() const {
        return read_tree(dir.path() / "output");
    }
};

struct Case {
    const char* name;
    std::optional<std::string> param;
    std::optional<std::string> mass;
    std::optional<std::string> filter;
    std::string out;  // the whole standard output
    int status;
    std::set<std::string> files;  // the output files that exist afterwards
    // The default lets the tables below leave out the arguments in their braced lists.
    std::vector<std::string> args = {};
};

void run_cases(const std::vector<Case>& cases) {
    // Each case gets a fresh directory, so no output of one run can be taken for that of the next.
    // The checks are EXPECT, so a failed case does not keep the later ones from running, and the
    // trace names the case that failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Station s(c.param, c.mass, c.filter);
        // The time zone is fixed, so the result does not depend on the setting of the machine.
        const RunResult r = run_tool(s.dir.path(), "UTC0", c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(s.outputs(), c.files);
    }
}

// A run without a filter file that must end with status 1, leaving exactly files in output/.
struct Failure {
    const char* name;
    std::string param, mass, out;
};

void run_failures(const std::vector<Failure>& failures, const std::set<std::string>& files) {
    // Each failure becomes a full Case with no filter file and status 1, so that both kinds of
    // table share the checks of run_cases.
    std::vector<Case> cases;
    for (const Failure& f : failures)
        cases.push_back({f.name, f.param, f.mass, std::nullopt, f.out, 1, files});
    run_cases(cases);
}

// The rows and kMass are initialised in the order in which they stand here. A constant built from
// others must stay below them, or it would read strings that are not yet constructed.
const std::string kRow0 = "2012/06/01_12:00:00;1.5;300\r\n";
const std::string kRow1 = "2012/06/01_12:01:00;1.6;300.2\r\n";
const std::string kRow2 = "2012/06/01_12:02:00;1.7;300.1\r\n";
const std::string kMass = "date;Sw1;Lys1\r\n" + kRow0 + kRow1 + kRow2;
// The console text of a complete run on a three-minute record without filter file.
const std::string kCompleteRun =
    kSummary + kNoFilter + kToGrid +
    "Medianfilter...\nRunmean...\nNoisethreshold with fixed value (standard method)...\n"
    "Calculate cumulative waterbalance...\nCalculate daily precipitation...\n"
    "\n\nDAILYPRECIP: KEINE TAGESANFANGSZEIT gefunden! ABBRUCH!\n\n";

TEST(BadInput, MassDataLines) {
    const std::string p = param_text();
    const std::string p2 = param_text({{"ntimecols", "2"}});
    const std::string s = kSummary;
    const std::string s2 = summary(2, "1");
    std::string cr_only, utf16 = "\xff\xfe";
    for (const char c : kMass) {
        if (c != '\n') cr_only += c;
        utf16 += c;
        utf16 += '\0';
    }
    // clang-format off
    run_failures({
        {"empty mass file", p, "", s + kNoDataLines},
        {"mass file of line ends only", p, "\r\n\r\n\n\r\n", s + kNoDataLines},
        {"line ends of CR alone: one header line", p, cr_only, s + kNoDataLines},
        {"data line with too few fields", p,
         "h\r\n" + kRow0 + "2012/06/01_12:01:00;1.6\r\n" + kRow2, s + too_few_fields(3)},
        {"empty line inside the data", p, "h\r\n" + kRow0 + "\r\n" + kRow2, s + too_few_fields(3)},
        {"last line of blanks", p, kMass + "   \r\n", s + too_few_fields(5)},
        {"end-of-file byte on a last line", p, kMass + "\x1a", s + too_few_fields(5)},
        {"a line is never continued into the next", param_text({{"nlys", "2"}}),
         "h\r\n2012/06/01_12:00:00;1;2;3\r\n4\r\n", summary(1, "2") + too_few_fields(2)},
        {"record number missing", p2, "h\r\n#1;2012/06/01_12:00:00;1;2\r\n",
         s2 + no_leading_number(2)},
        {"blank between record number and separator", p2,
         "h\r\n1;2012/06/01_12:00:00;1;2\r\n2 ;2012/06/01_12:01:00;1;2\r\n",
         s2 + no_leading_number(3)},
        {"empty line with a record number column", p2,
         "h\r\n1;2012/06/01_12:00:00;1;2\r\n\r\n3;2012/06/01_12:02:00;1;2\r\n",
         s2 + no_leading_number(3)},
        {"UTF-16 text", p, utf16, s + invalid_stamp(2)},
        {"ISO date", p, "h\r\n2012-06-01 12:00:00;1.5;300\r\n", s + invalid_stamp(2)},
        {"day.month.year date", p, "h\r\n01.06.2012 12:00:00;1.5;300\r\n", s + invalid_stamp(2)},
        {"stamp without seconds", p, "h\r\n2012/06/01_12:00;1.5;300\r\n", s + invalid_stamp(2)},
        {"blank between date and time", p, "h\r\n2012/06/01 12:00:00;1.5;300\r\n",
         s + invalid_stamp(2)},
        {"empty time stamp", p, "h\r\n" + kRow0 + ";1.6;300.2\r\n", s + invalid_stamp(3)},
        {"time stamp after 2038", p, "h\r\n" + kRow0 + "2040/01/01_00:00:00;1.6;300.2\r\n",
         s + invalid_stamp(3)},
        {"time stamp before 1902", p, "h\r\n1900/01/01_00:00:00;1.6;300.2\r\n",
         s + invalid_stamp(2)},
        {"the first faulty line is reported", p,
         "h\r\n2012-06-01 12:00:00;1.5;300\r\n2012/06/01_12:01:00;1.6\r\n", s + invalid_stamp(2)},
        {"fields are checked before the stamp", p, "h\r\n2012-06-01 12:00:00;1.5\r\n",
         s + too_few_fields(2)},
        {"a decrease after an equal pair", p,
         "h\r\n" + kRow0 + kRow1 + kRow1 + "2012/06/01_12:00:30;1;2\r\n",
         s + "\n\nEQUAL TIMESTEPS IN DIFFERENT LINES: (line 3 and 4)\n\nSTAY ALERT\n\n"
             "\n\nTIMES ARE NOT IN RIGHT ORDER (line 4 and 5)\n\nABORT PROCESS\n\n"},
    }, kNone);
    // clang-format on
}

// Missing keys and unreadable values end the run before the summary is printed, while values out
// of range are reported after it. The help request comes between the two: with nlys=0 and -h the
// summary is followed by the usage text, and the status is 0.
TEST(BadInput, ParameterFile) {
    std::string without_printlog = param_text();
    // This cuts from the key to the end of the text, so a case can append its own last line. If
    // param_text no longer held the key, erase would throw std::out_of_range.
    without_printlog.erase(without_printlog.find("printlog"));
    std::string spaced = param_text();
    // The length 6 covers "nlys", the tab and the 1, as the 10 below covers "median_n", its tab
    // and the 1. Both depend on the exact default text of param_text, and replace throws if that
    // text is not found.
    spaced.replace(spaced.find("nlys\t1"), 6, "nlys = 1");
    std::string worded = param_text();
    worded.replace(worded.find("median_n\t1"), 10, "median_n\tfive");
    const auto no_value = [](const std::string& key) {
        return "\n\nKEYWORD " + key + " has no numeric value.\n FILTERING ABORTED!!!\n\n";
    };
    const auto not_valid = [](const std::string& setting) {
        return "\n\nPARAMETER " + setting + " IS NOT VALID\n FILTERING ABORTED!!!\n\n";
    };
    // A file that holds none of the keys is reported by this one key and not by a list.
    const std::string no_ntimecols = "\n\nKEYWORD ntimecols not found.\n FILTERING ABORTED!!!\n\n";
    // clang-format off
    run_failures({
        {"empty param.dat", "", kMass, no_ntimecols},
        {"binary junk", junk(7, 4096, [](unsigned char) { return false; }), kMass, no_ntimecols},
        {"last key missing", without_printlog, kMass,
         "\n\nKEYWORD printlog not found.\n FILTERING ABORTED!!!\n\n"},
        {"key token at the end of the file", without_printlog + "printlog", kMass,
         no_value("printlog")},
        {"key glued to its value at the end of the file", without_printlog + "printlog=0\r\n",
         kMass, no_value("printlog")},
        {"blanks around an equals sign", spaced, kMass, no_value("nlys")},
        {"value written as a word", worded, kMass, no_value("median_n")},
        {"no lysimeters", param_text({{"nlys", "0"}}), kMass,
         summary(1, "0") + not_valid("nlys=0")},
        {"negative number of lysimeters", param_text({{"nlys", "-3"}}), kMass,
         summary(1, "-3") + not_valid("nlys=-3")},
        {"no time columns", param_text({{"ntimecols", "0"}}), kMass,
         summary(0, "1") + not_valid("ntimecols=0")},
    }, kNone);
    // clang-format on
    run_cases({{"the usage case wins over an invalid parameter",
                param_text({{"nlys", "0"}}),
                kMass,
                std::nullopt,
                summary(1, "0") + "\nUSAGE ERROR\n\nUSAGE: ./_lysiproc\n",
                0,
                kNone,
                {"-h"}}});
}

TEST(BadInput, FilterFile) {
    // Six lysimeters leave 9 out of range, while the number 7 in the filter line named all below
    // is still accepted.
    const std::string p = param_text({{"nlys", "6"}});
    const std::string m = mass_rows(6, 5);
    const auto after = [](int counted, int line) {
        return summary(1, "6") +
               "Manual filtering...\n     Filterlines=" + std::to_string(counted) + "\n" +
               invalid_filter_line(line);
    };
    const std::string ok = "1 0 2012/06/01_12:01 2012/06/01_12:02\r\n";
    // A filter stamp has five pieces, without seconds, and start and end may be the same minute.
    // Text behind the end stamp is a remark.
    const std::string all = "7 2 2012/06/01_12:03 2012/06/01_12:03 every lysimeter\r\n";
    const std::string binary =
        junk(11, 300, [](unsigned char c) { return c == '\n'; }) + "\r\n\xff" +
        junk(12, 300, [](unsigned char c) { return std::isspace(c) != 0; }) + "\r\n";
    struct FilterCase {
        const char* name;
        std::string filter, out;
    } filters[] = {
        {"lysimeter 0", "h\r\n0 2 2012/06/01_12:01 2012/06/01_12:02\r\n", after(1, 2)},
        {"lysimeter 9 of 6", "h\r\n" + ok + "9 0 2012/06/01_12:01 2012/06/01_12:02\r\n",
         after(2, 3)},
        {"lysimeter -1", "h\r\n" + ok + all + "-1 1 2012/06/01_12:01 2012/06/01_12:02\r\n",
         after(3, 4)},
        {"stamp of four pieces", "h\r\n1 0 2012/06/01_12 2012/06/01_12:02\r\n", after(1, 2)},
        {"end stamp missing", "h\r\n" + ok + "1 0 2012/06/01_12:01\r\n", after(2, 3)},
        {"empty line among the filter lines", "h\r\n" + ok + "\r\n" + all, after(3, 3)},
        {"number glued to a word", "h\r\n1x 0 2012/06/01_12:01 2012/06/01_12:02\r\n", after(1, 2)},
        {"binary junk", binary, after(1, 2)},
    };
    std::vector<Case> cases;
    // A bad filter line is found only after the mass data was read and its tables were written,
    // hence kRaw and not kNone.
    for (const FilterCase& f : filters) cases.push_back({f.name, p, m, f.filter, f.out, 1, kRaw});
    run_cases(cases);
}

// A window length is checked when its own step begins and not with the other parameters. The
// heading of the step therefore comes before the error, and the raw tables remain.
TEST(BadInput, WindowLengths) {
    const std::string to_median = kNoFilter + kToGrid + "Medianfilter...\n";
    const std::string to_mean = to_median + "Runmean...\n";
    // Both steps use this text, the median too, and it ends without a line feed.
    const std::string below =
        "ERROR IN USING GLIDING MEAN. n is not in the valid range. Only values n>=1 are "
        "valid.\n\nABORT";
    // The limit is the number of grid points, not of lines read. kMass spans 12:00 to 12:02, which
    // is three points at one minute, so a mean window of 4 is the smallest that fails.
    const std::string beyond =
        "ERROR IN USING GLIDING MEAN. n is greater than the number of datapoints\n\nABORT";
    // clang-format off
    run_failures({
        {"median window 0", param_text({{"median_n", "0"}}), kMass,
         summary(1, "1", 0) + to_median + below},
        {"negative median window", param_text({{"median_n", "-1"}}), kMass,
         summary(1, "1", -1) + to_median + below},
        {"mean window 0", param_text({{"runmean_n", "0"}}), kMass,
         summary(1, "1", 1, 0) + to_mean + below},
        {"mean window beyond the grid", param_text({{"runmean_n", "4"}}), kMass,
         summary(1, "1", 1, 4) + to_mean + beyond},
    }, kRaw);
    // clang-format on
}

TEST(BadInput, BinaryJunkInTheMassFile) {
    const std::string p = param_text();
    // These are the line feed and the three field separators. Junk without them is a single field,
    // so the count of the fields is decided by the semicolons that the test adds.
    const auto separator = [](unsigned char c) {
        return c == '\n' || c == '\t' || c == ',' || c == ';';
    };
    // A stamp of junk without digits or stamp separators has no piece that is a number.
    const auto stamp_junk = [&](unsigned char c) {
        return separator(c) || (c >= '0' && c <= '9') || c == '/' || c == '.' || c == ':' ||
               c == '_';
    };
    const std::string header = junk(1, 500, [](unsigned char c) { return c == '\n'; }) + "\n";
    // The first line has one field where three are needed and fails the count. The second has two
    // semicolons, so the count passes and the fault is the stamp.
    run_failures({{"a junk line without separators", p, header + junk(2, 500, separator) + "\r\n",
                   kSummary + too_few_fields(2)},
                  {"junk fields", p,
                   header + junk(3, 40, stamp_junk) + ";" + junk(4, 40, separator) + ";" +
                       junk(5, 40, separator) + "\r\n",
                   kSummary + invalid_stamp(2)}},
                 kNone);
    // The string is built from a count and a character because the literal "\0" would be taken as
    // an empty C string and add nothing.
    const std::string nul(1, '\0');
    // Zero bytes behind a number end neither the field nor the line. The message about the missing
    // start of a day in kCompleteRun is no failure: three minutes around noon contain none, yet
    // the status is 0 and dailyprecipitation.dat is among the files.
    run_cases({{"NUL bytes behind the numbers", p,
                "h\r\n2012/06/01_12:00:00" + nul + nul + ";1.5" + nul + ";300" + nul + "\r\n" +
                    kRow1 + kRow2,
                std::nullopt, kCompleteRun, 0, kComplete}});
}

TEST(BadInput, PathsThatAreDirectories) {
    struct DirCase {
        const char* name;
        const char* directory;  // made a directory in place of the file
        std::string out;
        int status;
        std::set<std::string> files;
    } cases[] = {
        {"param.dat", "param.dat", "\n\nDatei param.dat kann nicht geöffnet werden!\n\n", 1, kNone},
        {"mass file", "input/mass.dat",
         kSummary + "\n\nDatei input/mass.dat kann nicht geöffnet werden!\n\n", 1, kNone},
        // Only a filter file that does not exist means that there is nothing to filter.
        {"filter file", "input/filterfile_mass.dat",
         kSummary + "Manual filtering...\n\n\nDatei input/filterfile_mass.dat kann nicht "
                    "geöffnet werden!\n\n",
         1, kRaw},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path d = c.directory;
        // The file under test is left out here, because a directory cannot be created where a file
        // of that name exists.
        Station s(d == "param.dat" ? std::nullopt : std::optional(param_text()),
                  d == "input/mass.dat" ? std::nullopt : std::optional(kMass));
        // The inner directory creates its parent on the way and keeps it from being empty.
        fs::create_directories(s.dir.path() / d / "inside");
        const RunResult r = run_tool(s.dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(s.outputs(), c.files);
    }
}

// A pipe in place of the mass file can be read once, but the file is read twice (to count its
// lines, then to read them): a clear error, not a wait for a second writer.
TEST(BadInput, MassFileThatIsAPipe) {
    Station s(param_text(), std::nullopt);
    fs::create_directories(s.dir.path() / "input");
    const fs::path pipe = s.dir.path() / "input" / "mass.dat";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // Opening a pipe for writing blocks until a reader opens it, so this must happen in a second
    // thread while the run goes on in this one.
    std::thread writer([&] {
        const int fd = open(pipe.c_str(), O_WRONLY);  // waits for the run (or the release below)
        if (fd < 0) return;
        // The 106 bytes of kMass fit into the pipe at once, so the write does not wait for the
        // tool to read them.
        EXPECT_EQ(write(fd, kMass.data(), kMass.size()), static_cast<ssize_t>(kMass.size()));
        close(fd);
    });
    const RunResult r = run_tool(s.dir.path());
    // If the run never opened the pipe, the writer still hangs in open, and this read end lets it
    // go on. It has to come before join, which would otherwise wait for ever, and must not block
    // itself when the writer is already done. It stays open until the join, so that the released
    // writer has a reader.
    const int release = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);  // a writer still waiting
    writer.join();
    if (release >= 0) close(release);
    EXPECT_EQ(r.status, 1);
    // The umlaut is written as its two UTF-8 bytes. The literal is split behind them because a
    // hexadecimal escape takes in all hex digits that follow, and the ff of the next word would
    // become part of it.
    EXPECT_EQ(r.out, kSummary +
                         "\n\nDatei input/mass.dat kann nicht ge\xc3\xb6"
                         "ffnet werden!\n\n");
    EXPECT_EQ(s.outputs(), kNone);
}

// Forms that real files take and that must give exactly the run of the plain CR LF files.
TEST(AwkwardInput, SameRunAsThePlainFiles) {
    const std::string param = param_text({{"nlys", "2"}, {"printinter", "1"}, {"printlog", "1"}});
    const std::string mass = mass_rows(2, 8);
    const std::string filter =
        "lysimeter code start end\r\n"
        "1 0 2012/06/01_12:02 2012/06/01_12:03 tank emptied\r\n"
        "7 1 2012/06/01_12:05 2012/06/01_12:05\r\n";
    // Dropping the CR bytes turns each CR LF into LF, in the three files alike.
    const auto lf = [](std::string s) {
        std::string t;
        for (char c : s)
            if (c != '\r') t += c;
        return t;
    };
    // The text must end in CR LF, as exactly two bytes are cut.
    const auto without_last_eol = [](std::string s) { return s.substr(0, s.size() - 2); };
    const std::string bom = "\xef\xbb\xbf";
    // The text is cut to start at the first key, so that the byte-order mark touches the key
    // itself and not something in front of it.
    const std::string first_key = param.substr(param.find("ntimecols"));
    std::string tabs_and_commas = mass;
    // The position decides which separator is used, so both kinds occur within one line: the
    // semicolons of the header at 4, 8, 13 and 17 become tab, tab, comma, comma.
    for (std::size_t i = 0; i < tabs_and_commas.size(); ++i) {
        if (tabs_and_commas[i] != ';') continue;
        tabs_and_commas[i] = i % 2 == 0 ? '\t' : ',';
    }
    std::string extra_fields;
    // Each step copies one line without its CR LF and adds two more fields, except to the header
    // at start 0. The last line must end in CR LF too, since the search for it is not checked.
    for (std::size_t start = 0; start < mass.size();) {
        const std::size_t end = mass.find("\r\n", start);
        extra_fields += mass.substr(start, end - start) + (start == 0 ? "" : ";7;remark") + "\r\n";
        start = end + 2;
    }
    struct Form {
        const char* name;
        std::string param, mass, filter;
    } forms[] = {
        {"LF line ends", lf(param), lf(mass), lf(filter)},
        {"byte-order marks", bom + first_key, bom + mass, bom + filter},
        {"trailing empty lines", param + "\r\n\r\n", mass + "\r\n\r\n", filter + "\r\n"},
        {"trailing empty lines, LF", lf(param) + "\n\n", lf(mass) + "\n", lf(filter) + "\n\n"},
        {"last lines without line end", without_last_eol(param), without_last_eol(mass),
         without_last_eol(filter)},
        {"tabs and commas as separators", param, tabs_and_commas, filter},
        {"fields after the last pair", param, extra_fields, filter},
    };

    Station reference(param, mass, filter);
    const RunResult want = run_tool(reference.dir.path(), "CET-1");
    ASSERT_EQ(want.status, 0) << want.out;
    // This shows that the filter lines were really read. Without it the forms could agree merely
    // because the filter was skipped in each run.
    ASSERT_NE(want.out.find("     Filterlines=2\n"), std::string::npos) << want.out;
    const auto want_files = reference.output_bytes();
    // The intermediate tables of printinter and the log raise the number far above the twelve of a
    // plain run. The fixed count keeps the comparison below from passing on a set that has lost
    // files.
    ASSERT_EQ(want_files.size(), 33u);
    for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        Station s(f.param, f.mass, f.filter);
        const RunResult r = run_tool(s.dir.path(), "CET-1");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, want.out);
        EXPECT_EQ(r.err, want.err);
        // The maps are compared inside EXPECT_TRUE, since EXPECT_EQ would print the bytes of the
        // files on a failure.
        EXPECT_TRUE(s.output_bytes() == want_files) << "the output files differ";
    }
}

// Time stamps are read as standard time all year: the nights of the clock changes are plain
// nights, in a zone with daylight saving rules as in one without.
TEST(AwkwardInput, DaylightSavingNightsChangeNothing) {
    struct Night {
        const char* name;
        int month, day;
    } nights[] = {{"spring", 3, 25}, {"autumn", 10, 28}};
    for (const Night& n : nights) {
        SCOPED_TRACE(n.name);
        std::string mass = "date;Sw1;Lys1\r\n";
        // The record runs in steps of ten minutes from 00:00 to 10:00 and so crosses the change.
        // For k = 15 the hour is 15 / 6 = 2 and the minute 15 % 6 * 10 = 30.
        for (int k = 0; k <= 60; ++k) {
            char line[80];
            std::snprintf(line, sizeof line, "2012/%02d/%02d_%02d:%02d:00;%.2f;%.2f\r\n", n.month,
                          n.day, k / 6, k % 6 * 10, 1.0 + 0.01 * k, 300.0 - 0.02 * k);
            mass += line;
        }
        Station plain(param_text({{"printinter", "1"}}), mass);
        Station with_rules(param_text({{"printinter", "1"}}), mass);
        const RunResult a = run_tool(plain.dir.path(), "CET-1");
        // M3.5.0 is the last Sunday of March at 02:00 and M10.5.0/3 the last Sunday of October at
        // 03:00. Apart from these rules the zone is the same as in the first run, so a difference
        // can only come from daylight saving.
        const RunResult b = run_tool(with_rules.dir.path(), "CET-1CEST,M3.5.0,M10.5.0/3");
        ASSERT_EQ(a.status, 0) << a.out;
        EXPECT_EQ(b.status, 0);
        EXPECT_EQ(a.out, b.out);
        // By the rules 02:30 does not exist in the spring night and occurs twice in the autumn
        // one. Finding it in the first run makes the equality below mean that the second run has
        // it too.
        EXPECT_NE(
            read_file(plain.dir.path() / "output" / "00_signal_Sw.dat")
                .find("\t2012/" + std::string(n.month == 3 ? "03/25" : "10/28") + "_02:30:00\t"),
            std::string::npos);
        EXPECT_TRUE(plain.output_bytes() == with_rules.output_bytes()) << "the output files differ";
    }
}

// Unreadable mass fields: the raw table shows what was read, the final products are numbers.
TEST(AwkwardInput, NotANumberAndEmptyFieldsGiveFiniteResults) {
    // The unreadable fields are NAN in both cases of letters, an empty field, a lone blank and a
    // lone minus sign. They count as fields, so the lines pass the layout check.
    const std::string mass =
        "date;Sw1;Lys1;Sw2;Lys2\r\n"
        "2012/06/01_12:00:00;NAN;300.0;2.5;310.0\r\n"
        "2012/06/01_12:01:00;1.5;300.1;2.5;nan\r\n"
        "2012/06/01_12:02:00;;300.2;2.6;310.1\r\n"
        "2012/06/01_12:03:00;1.6; ;2.6;310.2\r\n"
        "2012/06/01_12:04:00;1.6;300.3;-;310.1\r\n"
        "2012/06/01_12:05:00;1.7;300.2;2.7;310.3\r\n";
    Station s(param_text({{"nlys", "2"}}), mass);
    const RunResult r = run_tool(s.dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(s.outputs(), kComplete);
    const std::string raw_sw = read_file(s.dir.path() / "output" / "00_signal_Sw.dat");
    // The empty Sw1 of 12:02 appears as a huge negative number, while its neighbour 2.6 is
    // untouched. The table shows the stamp one hour later than the input.
    EXPECT_NE(raw_sw.find("\t2012/06/01_13:02:00\t-999900000000000.00000\t2.60000\r\n"),
              std::string::npos)
        << raw_sw;
    for (const char* name :
         {"Filtered_01_Sw_mass.dat", "Filtered_02_masssum.dat", "Filtered_03_topflux.dat",
          "Filtered_04_bottomflux.dat", "waterbalance.dat", "waterbalance_end_values.dat"}) {
        SCOPED_TRACE(name);
        const std::string text = read_file(s.dir.path() / "output" / name);
        EXPECT_EQ(text.find("nan"), std::string::npos) << text;
        EXPECT_EQ(text.find("inf"), std::string::npos) << text;
        // The digits are those of the huge number in the raw table. They are searched without the
        // sign and the full length, so a value changed slightly by later steps is still found.
        EXPECT_EQ(text.find("99990000"), std::string::npos) << text;
    }
}

TEST(AwkwardInput, FiftyMegabyteLines) {
    // This is 52428800 bytes, built in memory for each block.
    const std::size_t kLong = 50u << 20;
    {
        SCOPED_TRACE("a mass file of one line without line end holds no data line");
        Station s(param_text(), std::string(kLong, 'x'));
        const RunResult r = run_tool(s.dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kSummary + kNoDataLines);
        EXPECT_EQ(s.outputs(), kNone);
    }
    {
        SCOPED_TRACE("a parameter file of one line without a key");
        Station s(std::string(kLong, 'k'), kMass);
        const RunResult r = run_tool(s.dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "\n\nKEYWORD ntimecols not found.\n FILTERING ABORTED!!!\n\n");
    }
    {
        SCOPED_TRACE("a remark of 50 MB behind a data line");
        Station plain(param_text(), kMass);
        const RunResult want = run_tool(plain.dir.path());
        ASSERT_EQ(want.status, 0);
        std::string mass = "date;Sw1;Lys1\r\n" + kRow0;
        mass.insert(mass.size() - 2, ";" + std::string(kLong, 'r'));
        Station s(param_text(), mass + kRow1 + kRow2);
        const RunResult r = run_tool(s.dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, want.out);
        EXPECT_TRUE(s.output_bytes() == plain.output_bytes()) << "the output files differ";
    }
}

// The child runs under a lowered address-space limit, so that allocations fail for real.
TEST(AwkwardInput, NotEnoughMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit leaves";
#else
    RunOptions limited;
    // The limit is 268435456 bytes and covers the whole address space of the child, not just its
    // data.
    limited.address_space_limit = 256u << 20;
    {
        // The first line has the fields of 100000 lysimeters, so the layout check passes; the
        // two raw series of 200 lines then need 320 MB.
        SCOPED_TRACE("a hundred thousand lysimeters: the raw series cannot be had");
        std::string first = "2012/06/01_12:00:00";
        // The line gets 1 + 2 * 100000 fields, exactly what the layout check of the first data
        // line needs.
        for (int i = 0; i < 100000; ++i) first += ";1;2";
        std::string mass = "h\r\n" + first + "\r\n";
        // These lines only raise the count to 200. They would fail as too short, so the memory
        // message also shows that the series are allocated before the later lines are checked.
        for (int i = 0; i < 199; ++i) mass += "x\r\n";
        Station s(param_text({{"nlys", "100000"}}), mass);
        const RunResult r = run_tool(s.dir.path(), "UTC0", {}, "", limited);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, summary(1, "100000") + kNoMemory);
        EXPECT_EQ(s.outputs(), kNone);
    }
    {
        SCOPED_TRACE("two readings 67 years apart: the one-minute grid cannot be had");
        // The two stamps are 24471 days apart, which makes 35238241 grid points. At 8 bytes each a
        // single series needs about 282 MB, more than the limit, while the raw series hold two
        // readings and fit.
        Station s(param_text(), "h\r\n1971/01/01_00:00:00;1;300\r\n2037/12/31_00:00:00;1;300\r\n");
        const RunResult r = run_tool(s.dir.path(), "UTC0", {}, "", limited);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kSummary + kNoFilter + "Thresholdfilter...\n" + kNoMemory);
        EXPECT_EQ(s.outputs(), kRaw);
        // The raw tables must be complete although the run failed later. The first column counts
        // days from 2011/01/01, with the hour 01:00 as 1/24 = 0.041667, and the sum is 1 + 300.
        EXPECT_EQ(read_file(s.dir.path() / "output" / "00_signal_sum.dat"),
                  "-14609.958333\t1971/01/01_01:00:00\t301.00000\r\n"
                  "9861.041667\t2037/12/31_01:00:00\t301.00000\r\n");
    }
#endif
}

// The layout of the first data line is checked before the series are allocated: an absurd
// lysimeter count ends with that line's fault on every machine, whatever its memory.
TEST(BadInput, AbsurdLysimeterCountEndsWithTheFirstLinesFault) {
    std::string mass = "h\r\n";
    // The minutes run from 10 to 29, so they have two digits without padding.
    for (int i = 0; i < 20; ++i) mass += "2012/06/01_12:" + std::to_string(10 + i) + ":00;1;2\r\n";
    struct CountCase {
        const char* name;
        std::string nlys;
        int ntimecols;
        std::string first_line;
        std::string message;
    } cases[] = {
        {"three hundred million", "300000000", 1, "", too_few_fields(2)},
        {"two billion", "2000000000", 1, "", too_few_fields(2)},
        {"no leading number comes first", "300000000", 2, "x;2012/06/01_12:00:00;1;2\r\n",
         "\n\nLINE 2 OF input/mass.dat HAS NO LEADING NUMBER\n\nABORT PROCESS\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The three bytes skipped are the header "h\r\n", which is put back in front of the
        // special first line.
        const std::string text =
            c.first_line.empty() ? mass : "h\r\n" + c.first_line + mass.substr(3);
        Station s(param_text({{"nlys", c.nlys}, {"ntimecols", std::to_string(c.ntimecols)}}), text);
        const RunResult r = run_tool(s.dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, summary(c.ntimecols, c.nlys) + c.message);
        EXPECT_EQ(s.outputs(), kNone);
    }
}

// The inputs check of run_tool itself: a mass file that is a link to an output table changes
// during the run, and the check must notice.
TEST(AwkwardInput, ChangedInputsAreNoticed) {
    Station s(param_text(), std::nullopt);
    write_file(s.dir.path() / "output" / "00_signal_Sw.dat", kMass);
    // A relative link target is resolved from the directory of the link, so the path starts in
    // input/ and not in the working directory.
    fs::create_symlink("../output/00_signal_Sw.dat", s.dir.path() / "input" / "mass.dat");
    // The macro passes only if the statement gives exactly one non-fatal failure with this text in
    // it. The status and output of the run are left unchecked, since only the check of the inputs
    // matters here.
    EXPECT_NONFATAL_FAILURE(run_tool(s.dir.path()),
                            "the run changed its inputs: input/mass.dat (changed)");
}

}  // namespace
}  // namespace lysi::test
