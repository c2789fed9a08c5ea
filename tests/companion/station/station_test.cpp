// Tests of the synthetic station: its parts called in the same process, the working directory
// it writes, and the lysi station command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "companion/station/write.hpp"
#include "companion/synthetic/calendar.hpp"
#include "companion/synthetic/logger.hpp"
#include "companion/synthetic/random.hpp"
#include "companion/synthetic/station.hpp"
#include "support/run_helper.hpp"

namespace lysi::test {
namespace {

using companion::synthetic::Config;
using companion::synthetic::ConfigError;
using companion::synthetic::Separator;
namespace st = companion::synthetic;

// Zone-free seconds of a civil date and time.
std::int64_t seconds_of(int y, int m, int d, int hh = 0, int mm = 0) {
    // Every day counts as 86400 seconds, without time zone or daylight saving, so 2012-06-30 06:30
    // is the midnight of that day plus 6 * 3600 + 30 * 60 = 23400.
    return st::days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) * 86400 +
           hh * 3600 + mm * 60;
}

// Writes the station of c into dir/name in this process and returns its directory.
fs::path write_station(const TempDir& dir, const std::string& name, const Config& c) {
    const fs::path out = dir.path() / name;
    companion::station::write_station(c, out);
    return out;
}

// Lines without their ends; checks that every line ends in the expected line end.
std::vector<std::string> lines_of(const std::string& text, bool crlf) {
    // Line ends are checked as a side effect of splitting, so a test that only wants the lines
    // still fails when the file mixes or swaps its line ends.
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        // A last line without its end is reported but still returned, so the caller's line counts
        // and indices stay usable after the failure.
        if (nl == std::string::npos) {
            ADD_FAILURE() << "last line has no line end";
            lines.push_back(text.substr(pos));
            break;
        }
        std::string line = text.substr(pos, nl - pos);
        // The text is cut at LF, so with CR LF the CR is still the last character here; it is
        // checked against crlf and then removed.
        const bool has_cr = !line.empty() && line.back() == '\r';
        EXPECT_EQ(has_cr, crlf) << "line " << lines.size() + 1 << " has the wrong line end";
        if (has_cr) line.pop_back();
        // Only one CR was removed above, so a CR found now was doubled or stands in the middle of
        // the line.
        EXPECT_EQ(line.find('\r'), std::string::npos) << "CR inside line " << lines.size() + 1;
        lines.push_back(line);
        pos = nl + 1;
    }
    return lines;
}

// Splits at each single separator character and keeps empty fields: "a;;b" gives "a", "" and "b",
// and an empty line gives one empty field. The tests need this, because an empty field is a
// dropout that must keep its column.
std::vector<std::string> split_any(const std::string& line, const std::string& separators) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t k = line.find_first_of(separators, start);
        // When no separator is left, k is npos and k - start is larger than the rest of the line,
        // so substr takes everything up to the end. After a trailing separator start equals the
        // line's length, which substr accepts and answers with an empty field.
        fields.push_back(line.substr(start, k - start));
        if (k == std::string::npos) return fields;
        start = k + 1;
    }
}

std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// Zone-free seconds of "YYYY/MM/DD_hh:mm:ss" (with_seconds) or "YYYY/MM/DD_hh:mm"; -1 if malformed.
// Independent of the station's own calendar: a search over the months.
std::int64_t stamp_seconds(const std::string& s, bool with_seconds = true) {
    // Both patterns are static, so they are compiled once and not for each of the many thousands
    // of stamps that the tests parse.
    static const std::regex full(R"((\d{4})/(\d{2})/(\d{2})_(\d{2}):(\d{2}):(\d{2}))");
    static const std::regex minutes(R"((\d{4})/(\d{2})/(\d{2})_(\d{2}):(\d{2}))");
    std::smatch m;
    // regex_match must consume the whole string, so trailing characters or a stamp of the other
    // length give -1. Callers rely on this and test for t >= 0.
    if (!std::regex_match(s, m, with_seconds ? full : minutes)) return -1;
    auto n = [&m](int i) { return std::stoi(m[i].str()); };
    if (n(2) < 1 || n(2) > 12 || n(3) < 1 || n(3) > 31 || n(4) > 23 || n(5) > 59) return -1;
    static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    std::int64_t days = 0;
    for (int y = 1970; y < n(1); ++y)
        days += (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
    const bool leap = n(1) % 4 == 0 && (n(1) % 100 != 0 || n(1) % 400 == 0);
    // Adds the full months before the given one. For 2012/03/01 that is 31 for January and 28 + 1
    // for February, so 60 days before the day of the month is added.
    for (int mo = 1; mo < n(2); ++mo) days += kMonthDays[mo - 1] + (mo == 2 && leap ? 1 : 0);
    // The day of the month counts from 1, so the first of a month adds nothing.
    days += n(3) - 1;
    return days * 86400 + n(4) * 3600 + n(5) * 60 + (with_seconds ? n(6) : 0);
}

// The inverse of stamp_seconds for times from 1970 on, also written without the station's
// calendar, so both directions can be checked against it. 86459 seconds are day 1 and 59 seconds,
// which gives "1970/01/02_00:00:59".
std::string label_of(std::int64_t seconds) {
    std::int64_t day = seconds / 86400;
    int y = 1970;
    // The loop below takes off whole years while the remaining days still fill one; what is left
    // is the zero-based day within year y.
    auto year_days = [](int year) {
        return (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 366 : 365;
    };
    while (day >= year_days(y)) day -= year_days(y++);
    static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int m = 1;
    // Needs no upper bound: day is already smaller than the length of the year, so the break comes
    // in December at the latest.
    for (;; ++m) {
        const int len = kMonthDays[m - 1] + (m == 2 && year_days(y) == 366 ? 1 : 0);
        if (day < len) break;
        day -= len;
    }
    const std::int64_t sod = seconds % 86400;
    // A label with a four-digit year takes 19 characters and the terminating null, so the buffer
    // has room to spare.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d_%02lld:%02lld:%02lld", y, m,
                  static_cast<int>(day + 1), static_cast<long long>(sod / 3600),
                  static_cast<long long>(sod / 60 % 60), static_cast<long long>(sod % 60));
    return buf;
}

// A table written as the truth: labels and rows of numbers with six decimals.
struct Table {
    // The header includes the title of the label column, but rows do not hold the label. Number k
    // of a row therefore belongs to header[k + 1].
    std::vector<std::string> header;
    std::vector<std::string> labels;
    std::vector<std::vector<double>> rows;
};

// Reads a table and checks its form on the way. It demands CR LF, whatever line end was configured
// for the input files.
Table read_table(const fs::path& path) {
    Table t;
    const auto lines = lines_of(read_file(path), true);
    if (lines.empty()) {
        ADD_FAILURE() << path << " is empty";
        return t;
    }
    // Exactly six decimals are demanded, so a change of the output precision fails here and not as
    // a small numeric difference in a later comparison.
    static const std::regex six_decimals(R"(-?\d+\.\d{6})");
    t.header = split_any(lines[0], "\t");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto f = split_any(lines[i], "\t");
        // EXPECT and not ASSERT, because the fatal assertions of GoogleTest return without a value
        // and so cannot be used in a function that returns a Table.
        EXPECT_EQ(f.size(), t.header.size()) << path << " line " << i + 1;
        t.labels.push_back(f[0]);
        std::vector<double> row;
        for (std::size_t k = 1; k < f.size(); ++k) {
            EXPECT_TRUE(std::regex_match(f[k], six_decimals))
                << path << " line " << i + 1 << ": " << f[k];
            // The value is converted even if the pattern did not match, so rows keep their width;
            // text that is no number at all makes stod throw and ends the test.
            row.push_back(std::stod(f[k]));
        }
        t.rows.push_back(row);
    }
    return t;
}

// The complete set of files of a station without logger files. Tests compare its size with the
// files found on disk, so a file added to or dropped from the writer has to be changed here too.
const std::vector<std::string> kStationFiles = {
    "param.dat",
    "input/mass.dat",
    "input/filterfile_mass.dat",
    "truth/waterbalance.dat",
    "truth/dailyprecipitation.dat",
    "truth/dailywaterbalance.dat",
    "truth/events.dat",
    "truth/waterbalance_end_values.dat",
    "truth/README.txt",
};

// ------------------------------------------------------------------ random numbers, calendar

TEST(StationRandom, StreamsAreIndependentAndDrawsStayInTheirRanges) {
    // a and b share seed and stream and must stay equal draw by draw; the other two generators
    // differ from them in the stream alone or in the seed alone.
    st::Rng a(5, st::kWeatherStream);
    st::Rng b(5, st::kWeatherStream);
    st::Rng other_stream(5, st::kWindStream);
    st::Rng other_seed(6, st::kWeatherStream);
    int same_as_other_stream = 0;
    int same_as_other_seed = 0;
    std::set<std::int64_t> integers;
    for (int i = 0; i < 10000; ++i) {
        const std::uint64_t x = a.next();
        ASSERT_EQ(x, b.next()) << "draw " << i;
        same_as_other_stream += x == other_stream.next() ? 1 : 0;
        same_as_other_seed += x == other_seed.next() ? 1 : 0;
        const double u = a.uniform();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
        // Both ends of the range belong to it, which the set of drawn integers confirms at the end
        // of the test.
        const std::int64_t k = a.integer(-2, 3);
        ASSERT_GE(k, -2);
        ASSERT_LE(k, 3);
        integers.insert(k);
        const double n = a.normal();
        // The normal draws are bounded. A true Gaussian would exceed this limit about five times
        // in 10000 draws, so replacing the method by an unbounded one would fail here.
        ASSERT_LE(std::fabs(n), 3.4642);
        // b repeats the draws that a has made since next(), in the same order. Without them the
        // two generators would be at different places in their sequence and the comparison in the
        // next round would fail.
        b.uniform();
        b.integer(-2, 3);
        b.normal();
    }
    EXPECT_EQ(same_as_other_stream, 0);
    EXPECT_EQ(same_as_other_seed, 0);
    EXPECT_EQ(integers.size(), 6u) << "every integer of -2..3 is drawn";
}

TEST(StationCalendar, StartDatesAndStampsRoundTrip) {
    struct Case {
        // The expected seconds count only for valid texts; for a refused text the test looks at
        // the return value alone.
        std::string text;
        bool valid;
        std::int64_t seconds;
    };
    const std::vector<Case> cases = {
        {"2012-06-01", true, seconds_of(2012, 6, 1)},
        {"2012/06/30_06:30", true, seconds_of(2012, 6, 30, 6, 30)},
        {"2012-02-29T23:59", true, seconds_of(2012, 2, 29, 23, 59)},
        {"2000-02-29 00:01", true, seconds_of(2000, 2, 29, 0, 1)},
        {"2011-02-29", false, 0},
        {"2012-02-30", false, 0},
        {"2012-13-01", false, 0},
        {"2012-06-01_24:00", false, 0},
        {"2012-06-01_12", false, 0},
        {"2012-6-1", false, 0},
        {"2012.06.01", false, 0},
        {"2012-06-01_12:00x", false, 0},
    };
    // Covers three separators between date and time and leap days of 2000 and 2012. The refused
    // texts show that nothing is normalised: 2012-02-30 does not become the first of March, and
    // 24:00 does not become the next day.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts from a value that no valid case expects, so a parser that returns true without
        // setting the result is noticed.
        std::int64_t s = -1;
        EXPECT_EQ(st::parse_start(c.text, s), c.valid);
        if (c.valid) {
            EXPECT_EQ(s, c.seconds);
        }
    }
    // One formatter serves all the stamps, which lie years apart, so anything it keeps from one
    // call must not show up in the next. The 59 and 7 are added because seconds_of has no argument
    // for seconds.
    st::StampFormatter f;
    for (const std::int64_t s :
         {seconds_of(1970, 1, 2), seconds_of(1999, 12, 31, 23, 59) + 59,
          seconds_of(2000, 3, 1, 0, 0), seconds_of(2037, 12, 31, 12, 1) + 7}) {
        SCOPED_TRACE(s);
        EXPECT_EQ(f.text(s), label_of(s));
        EXPECT_EQ(stamp_seconds(f.text(s)), s);
        // The first 16 characters of a label are "YYYY/MM/DD_hh:mm", so the short form must cut
        // the seconds off and not round to the nearest minute.
        EXPECT_EQ(f.text(s, false), label_of(s).substr(0, 16));
    }
}

TEST(StationLogger, ReadingsKeepTheLoggersResolution) {
    struct Case {
        double kg;
        int decimals;
        double shown;
    };
    // The pairs lie just beside a rounding border: 2785.2394 goes down to 2785.239 and 2785.2396
    // up to 2785.240. The last one carries through all its nines, from 49.9995001 to 50.0.
    const std::vector<Case> cases = {
        {2785.2394, 3, 2785.239}, {2785.2396, 3, 2785.240}, {3397.8249, 2, 3397.82},
        {3397.826, 2, 3397.83},   {0.0004, 3, 0.0},         {49.9995001, 3, 50.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kg);
        // Compared exactly, so the reading must be the very double that the decimal literal stands
        // for. The reading in memory can then equal the one parsed from the file.
        EXPECT_EQ(st::logger_reading(c.kg, c.decimals), c.shown);
    }
}

TEST(StationConfig, OutOfRangeOptionsAreRefusedNamingTheOption) {
    struct Case {
        std::string name;
        Config config;
        std::string option;  // expected in the message
    };
    // Each case spoils one limit and leaves the members it does not name at their defaults, so the
    // message can be traced to that option. For the two date limits the message must name the
    // date.
    const std::vector<Case> cases = {
        {"no days", Config{.days = 0}, "--days"},
        {"too many days", Config{.days = 25001}, "--days"},
        {"zero step", Config{.step = 0}, "--step-seconds"},
        {"step over an hour", Config{.step = 3601}, "--step-seconds"},
        {"no lysimeter", Config{.nlys = 0}, "--nlys"},
        {"65 lysimeters", Config{.nlys = 65}, "--nlys"},
        {"three time columns", Config{.ntimecols = 3}, "--ntimecols"},
        {"synchro out of range", Config{.synchro = 1001}, "--synchro"},
        {"record beyond 2037", Config{.days = 5, .start = seconds_of(2037, 12, 30)}, "2037-12-31"},
        {"record before 1970-01-02", Config{.start = seconds_of(1970, 1, 1, 12)}, "1970-01-02"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            st::validate(c.config);
            // Reached only if validate did not throw; without this line an accepted configuration
            // would pass unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError& e) {
            EXPECT_NE(std::string(e.what()).find(c.option), std::string::npos) << e.what();
        }
        // make_station must refuse the configuration by itself, so a caller that skips validate
        // still gets no station.
        EXPECT_THROW(st::make_station(c.config), ConfigError);
    }
    // The borders themselves are allowed: one day from 2037-12-30 ends at 2037-12-31 00:00, and
    // 24000 days from the earliest start end in 2035.
    EXPECT_NO_THROW(st::validate(Config{.days = 1, .start = seconds_of(2037, 12, 30)}));
    EXPECT_NO_THROW(st::validate(Config{.days = 24000, .start = seconds_of(1970, 1, 2)}));
}

// ------------------------------------------------------------------ determinism

TEST(Station, SameConfigGivesTheSameBytesAndAnotherSeedOtherBytes) {
    TempDir tmp;
    // Designated initialisers must follow the order in which Config declares its members, and
    // every member left out keeps its default.
    const Config base{.days = 2, .step = 30, .nlys = 3, .seed = 11, .separator = Separator::kMixed};
    Config other = base;
    other.seed = 12;
    const fs::path a = write_station(tmp, "a", base);
    const fs::path b = write_station(tmp, "b", base);
    const fs::path c = write_station(tmp, "c", other);
    for (const std::string& file : kStationFiles) {
        SCOPED_TRACE(file);
        EXPECT_EQ(read_file(a / file), read_file(b / file));
    }
    // Only these two files are required to change with the seed; the test asks nothing of the
    // other ones.
    EXPECT_NE(read_file(a / "input/mass.dat"), read_file(c / "input/mass.dat"));
    EXPECT_NE(read_file(a / "truth/waterbalance.dat"), read_file(c / "truth/waterbalance.dat"));
    // The output folder has to exist even though the station puts nothing into it.
    EXPECT_TRUE(fs::is_directory(a / "output"));
    EXPECT_TRUE(fs::is_empty(a / "output"));
    // The comparison by name above cannot see an additional file, so the number of files is
    // compared as well. The empty output folder must not add to it.
    const auto all = read_tree(a);
    EXPECT_EQ(all.size(), kStationFiles.size()) << "a file more or less than the station's";
}

// The example station is lysi station with these options, byte for byte.
TEST(Station, WritesTheExampleStationAgain) {
    TempDir tmp;
    // Members not named here come from the defaults of Config, so changing a default that affects
    // the files makes this test fail until the example is written again.
    const fs::path dir =
        write_station(tmp, "s", Config{.days = 3, .start = seconds_of(2012, 7, 10), .seed = 7});
    const fs::path example = fs::path(LYSI_SOURCE_DIR) / "examples" / "station";
    // The example's output/ holds only the placeholder that keeps it in the checkout.
    auto expected = read_tree(example);
    // erase returns the number of entries removed, so this both drops the placeholder from the
    // comparison and fails if it is missing from the example.
    EXPECT_EQ(expected.erase("output/.gitkeep"), 1u);
    const auto written = read_tree(dir);
    // With equal counts and each expected name found below, there can be no file that only one
    // side has.
    ASSERT_EQ(expected.size(), kStationFiles.size());
    for (const auto& [name, bytes] : expected) {
        SCOPED_TRACE(name);
        // Must stop the test, because at() in the next line throws for a name that was not
        // written.
        ASSERT_TRUE(written.count(name));
        // The comparison sits inside EXPECT_TRUE so that a difference reports the file name only;
        // EXPECT_EQ would print both contents, which can be very large.
        EXPECT_TRUE(written.at(name) == bytes) << "differs from examples/station/" << name;
    }
}

// FNV-1a checksums and sizes of the files that the former standalone generator wrote for two
// option sets that the example station does not cover (separators, LF, record numbers, clean).
// param.dat is not among them: its smoothing values are the tuned starting values now.
TEST(Station, KeepsTheBytesOfTheFormerGeneratorForOtherLayouts) {
    struct File {
        const char* name;
        std::uint64_t fnv;
        std::size_t size;
    };
    struct Case {
        std::string name;
        Config config;
        std::vector<File> files;
    };
    // These sums pin the exact bytes. A deliberate change to the random draws, the number format
    // or the layout needs new sums and sizes, and one extra draw early in a stream can shift
    // everything that follows it.
    const std::vector<Case> cases = {
        {"mixed separators, LF, record numbers, 7 s, start 06:30",
         Config{.days = 2,
                .step = 7,
                .nlys = 7,
                .start = seconds_of(2012, 3, 25, 6, 30),
                .seed = 90,
                .lf = true,
                .separator = Separator::kMixed,
                .ntimecols = 2,
                .synchro = 1},
         {{"input/mass.dat", 0x5c5ea80078007d4bULL, 3292375},
          {"input/filterfile_mass.dat", 0x9aaff3d8b54beadeULL, 150},
          {"truth/waterbalance.dat", 0x17c7f6b43dd6691cULL, 807022},
          {"truth/dailyprecipitation.dat", 0x3013eea5e800c478ULL, 160},
          {"truth/dailywaterbalance.dat", 0xaf1bb668f41d757aULL, 629},
          {"truth/events.dat", 0xec304f8b1c3956f1ULL, 88},
          {"truth/waterbalance_end_values.dat", 0x96b0faeb6d74e0a0ULL, 899}}},
        {"clean, commas, 45 s, new year",
         Config{.days = 1,
                .step = 45,
                .nlys = 2,
                .start = seconds_of(2011, 12, 31),
                .seed = 5,
                .separator = Separator::kComma,
                .printinter = 1,
                .clean = true},
         {{"input/mass.dat", 0x466918f2283ee13fULL, 99945},
          {"input/filterfile_mass.dat", 0x0d83264e9a9d975cULL, 93},
          {"truth/waterbalance.dat", 0xa96f3cfd292d09e9ULL, 136982},
          {"truth/dailyprecipitation.dat", 0x85fa478816dd9574ULL, 65},
          {"truth/dailywaterbalance.dat", 0x7743976c12e62f5eULL, 199},
          {"truth/events.dat", 0xeb8a12dcdd490dafULL, 30},
          {"truth/waterbalance_end_values.dat", 0x20bd3f77b9bf5b83ULL, 314}}},
    };
    // The byte is mixed in before the multiplication, and the product wraps modulo 2^64 as
    // unsigned arithmetic does. The cast to unsigned char matters: where char is signed, a byte
    // above 127 would otherwise flip the upper bits too.
    auto fnv1a = [](const std::string& bytes) {
        std::uint64_t h = 0xcbf29ce484222325ULL;
        for (const char ch : bytes) {
            h ^= static_cast<unsigned char>(ch);
            h *= 0x100000001b3ULL;
        }
        return h;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory for each case, so the same name "s" can be used again and no file of
        // the case before is left in it.
        TempDir tmp;
        const fs::path dir = write_station(tmp, "s", c.config);
        for (const File& f : c.files) {
            SCOPED_TRACE(f.name);
            const std::string bytes = read_file(dir / f.name);
            // The size is checked beside the sum because it tells a changed layout or line count
            // from changed digits of the same length.
            EXPECT_EQ(bytes.size(), f.size);
            EXPECT_EQ(fnv1a(bytes), f.fnv);
        }
    }
}

// Both stations share seed, days and start; step, line end, separator, record numbers and noise
// all differ. This holds only while the noise takes no draws from the streams that make the
// weather and the balance.
TEST(Station, TruthDependsNeitherOnTheLoggerNorOnTheNoise) {
    TempDir tmp;
    const fs::path noisy = write_station(tmp, "noisy", Config{.days = 2, .step = 10, .seed = 3});
    const fs::path clean = write_station(tmp, "clean",
                                         Config{.days = 2,
                                                .step = 60,
                                                .seed = 3,
                                                .lf = true,
                                                .separator = Separator::kComma,
                                                .ntimecols = 2,
                                                .clean = true});
    // Compared byte for byte although one station asks for LF, so these truth files must keep
    // their own line end and separator and ignore the logger's options.
    for (const char* file : {"truth/waterbalance.dat", "truth/dailyprecipitation.dat"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(read_file(noisy / file), read_file(clean / file));
    }
    // Shows that the options did change the readings; otherwise equal truth files would prove
    // nothing.
    EXPECT_NE(read_file(noisy / "input/mass.dat"), read_file(clean / "input/mass.dat"));
}

// ------------------------------------------------------------------ the station in memory

// The record in memory is what a reader of input/mass.dat gets, line for line, and the truth in
// memory is truth/waterbalance.dat.
TEST(Station, MemoryHoldsWhatTheFilesSay) {
    struct Case {
        std::string name;
        Config config;
    };
    const std::vector<Case> cases = {
        {"noisy, tab", Config{.days = 3, .step = 20, .nlys = 4, .seed = 17}},
        {"mixed separators, record numbers", Config{.days = 2,
                                                    .step = 30,
                                                    .nlys = 3,
                                                    .seed = 18,
                                                    .separator = Separator::kMixed,
                                                    .ntimecols = 2}},
        {"clean", Config{.days = 2, .step = 60, .nlys = 2, .seed = 19, .clean = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path dir = write_station(tmp, "s", c.config);
        // The station is computed a second time and not taken from the writer, so the comparison
        // also relies on equal configurations giving equal stations.
        const st::Station s = st::make_station(c.config);
        const auto lines = lines_of(read_file(dir / "input/mass.dat"), true);
        // The file has one header line more than the record has data lines, which is why line j of
        // the record is lines[j + 1] here and line j + 2 in the messages.
        ASSERT_EQ(s.record.lines() + 1, lines.size());
        const auto n = static_cast<std::size_t>(c.config.nlys);
        ASSERT_EQ(s.record.sw.size(), n);
        ASSERT_EQ(s.record.lys.size(), n);
        int nan = 0;
        int empty = 0;
        for (std::size_t j = 0; j < s.record.lines(); ++j) {
            // Splitting at all three separators suits every case, including the one whose
            // separator changes within the file.
            const auto f = split_any(lines[j + 1], "\t;,");
            // Index of the time stamp: 0 without record numbers, 1 behind them.
            const auto t0 = static_cast<std::size_t>(c.config.ntimecols - 1);
            ASSERT_EQ(f.size(), t0 + 1 + 2 * n);
            ASSERT_EQ(s.record.stamps[j], stamp_seconds(f[t0])) << "line " << j + 2;
            for (std::size_t i = 0; i < n; ++i) {
                // Each lysimeter has its Sw first and its Lys next to it. With record numbers t0
                // is 1, so the third lysimeter (i = 2) has fields 6 and 7 of the 8 that three
                // lysimeters need.
                for (const auto& [text, value] :
                     {std::pair{f[t0 + 1 + 2 * i], s.record.sw[i][j]},
                      std::pair{f[t0 + 2 + 2 * i], s.record.lys[i][j]}}) {
                    // The two kinds of dropout stay apart in memory: the text NAN becomes a NaN,
                    // which needs isnan because a NaN equals nothing, and an empty field becomes
                    // the fixed number -9.999e14.
                    if (text == "NAN") {
                        ++nan;
                        ASSERT_TRUE(std::isnan(value)) << "line " << j + 2;
                    } else if (text.empty()) {
                        ++empty;
                        ASSERT_EQ(value, -9.999e14) << "line " << j + 2;
                    } else {
                        // Exact equality: the value in memory must be the double that the printed
                        // decimals read back as, not the unrounded mass behind it.
                        ASSERT_EQ(value, std::strtod(text.c_str(), nullptr)) << "line " << j + 2;
                    }
                }
            }
        }
        if (c.config.clean) {
            EXPECT_EQ(nan + empty, 0);
        } else {
            // Without at least one dropout of each kind the branches above would never have run,
            // so the noisy cases have to contain both.
            EXPECT_GT(nan, 0);
            EXPECT_GT(empty, 0);
        }

        const Table wb = read_table(dir / "truth/waterbalance.dat");
        // The truth has one entry for each minute and one for the start, matching the rows of the
        // table.
        ASSERT_EQ(s.truth.minutes(), wb.rows.size());
        EXPECT_EQ(s.truth.first, c.config.start);
        for (std::size_t m = 0; m < wb.rows.size(); ++m)
            for (int i = 0; i < c.config.nlys; ++i) {
                const st::Truth& t = s.truth.at(m, i);
                // Four columns for each lysimeter, in the order ET, P, storage, seepage; the
                // second lysimeter starts at column 4.
                const auto k = static_cast<std::size_t>(4 * i);
                // No tolerance here: mm() must return the same double as the six-decimal text in
                // the file.
                ASSERT_EQ(st::TrueBalance::mm(t.et), wb.rows[m][k]) << "minute " << m;
                ASSERT_EQ(st::TrueBalance::mm(t.p), wb.rows[m][k + 1]) << "minute " << m;
                ASSERT_EQ(st::TrueBalance::mm(t.storage), wb.rows[m][k + 2]) << "minute " << m;
                ASSERT_EQ(st::TrueBalance::mm(t.seepage), wb.rows[m][k + 3]) << "minute " << m;
            }

        const auto events = lines_of(read_file(dir / "truth/events.dat"), true);
        // Pump events are counted by their kind with a tab on both sides, so the word inside
        // another field would not be counted.
        std::size_t pumps = 0;
        for (std::size_t i = 1; i < events.size(); ++i)
            pumps += events[i].find("\tpump\t") != std::string::npos;
        EXPECT_EQ(s.pumps.size(), pumps);
        const auto filter = lines_of(read_file(dir / "input/filterfile_mass.dat"), true);
        // The maintenance lines in memory do not include the header line of the file.
        EXPECT_EQ(s.maintenance.lines.size() + 1, filter.size());
    }
}

// ------------------------------------------------------------------ input/mass.dat

TEST(Station, MassFileHasTheLayoutTheToolReads) {
    struct Case {
        std::string name;
        Config config;
        std::string separators;  // the ones that may appear
    };
    const std::vector<Case> cases = {
        {"defaults: tab, CR LF", Config{.days = 2}, "\t"},
        {"LF line ends", Config{.days = 2, .lf = true}, "\t"},
        {"semicolons", Config{.days = 2, .step = 60, .separator = Separator::kSemicolon}, ";"},
        {"commas, two lysimeters", Config{.days = 2, .nlys = 2, .separator = Separator::kComma},
         ","},
        {"mixed separators", Config{.days = 2, .step = 30, .separator = Separator::kMixed}, "\t;,"},
        {"record numbers",
         Config{.days = 2, .lf = true, .separator = Separator::kSemicolon, .ntimecols = 2}, ";"},
        {"one-second steps, one lysimeter", Config{.days = 1, .step = 1, .nlys = 1}, "\t"},
        {"five-minute steps, eight lysimeters", Config{.days = 3, .step = 300, .nlys = 8}, "\t"},
    };
    static const std::regex mass_number(R"(\d+\.\d{2,3})");
    // Taken by value because seed and start are set below; the table of cases stays const.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        c.config.seed = 21;
        c.config.start = seconds_of(2012, 6, 1);
        const bool crlf = !c.config.lf;
        const int ntimecols = c.config.ntimecols;
        const int nlys = c.config.nlys;
        TempDir tmp;
        const fs::path dir = write_station(tmp, "s", c.config);
        const auto lines = lines_of(read_file(dir / "input/mass.dat"), crlf);
        ASSERT_GT(lines.size(), 2u);
        EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(lines[0][0])))
            << "header: " << lines[0];

        const std::int64_t start = seconds_of(2012, 6, 1);
        // The record includes both ends, so its last stamp is the midnight after the last day; the
        // checks of the first and the last line rely on this.
        const std::int64_t end = start + c.config.days * 86400;
        std::set<char> used;
        std::int64_t previous = -1;
        // Starting from 0 demands that the first record number is at least 1. The numbers must
        // then rise strictly, but gaps between them are allowed.
        long long previous_record = 0;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            for (char ch : line)
                if (ch == '\t' || ch == ';' || ch == ',') used.insert(ch);
            const auto f = split_any(line, "\t;,");
            ASSERT_EQ(f.size(), static_cast<std::size_t>(ntimecols + 2 * nlys))
                << "line " << i + 1 << ": " << line;
            if (ntimecols == 2) {
                ASSERT_TRUE(std::regex_match(f[0], std::regex(R"(\d+)"))) << "line " << i + 1;
                const long long record = std::stoll(f[0]);
                EXPECT_GT(record, previous_record) << "line " << i + 1;
                previous_record = record;
            }
            const std::int64_t t = stamp_seconds(f[static_cast<std::size_t>(ntimecols - 1)]);
            // stamp_seconds returns -1 for a malformed stamp, so this is the check of the format
            // as well.
            ASSERT_GE(t, 0) << "line " << i + 1 << ": " << line;
            // Equal stamps are allowed, since repeated time stamps belong to the disturbances;
            // only going back in time is an error.
            ASSERT_GE(t, previous) << "time stamps decrease at line " << i + 1;
            previous = t;
            if (i == 1) {
                EXPECT_EQ(t, start);
            }
            if (i + 1 == lines.size()) {
                EXPECT_EQ(t, end);
            }
            for (int k = 0; k < 2 * nlys; ++k) {
                const std::string& v = f[static_cast<std::size_t>(ntimecols + k)];
                // The first line must be complete. Other tests take the first readings as the base
                // from which later changes are counted.
                if (i == 1) {
                    EXPECT_FALSE(v.empty() || v == "NAN") << "dropout in the first line";
                }
                // A dropout has no number to check; it has already been counted as a field, so the
                // columns behind it are still in place.
                if (v.empty() || v == "NAN") continue;
                ASSERT_TRUE(std::regex_match(v, mass_number))
                    << "line " << i + 1 << ": '" << v << "'";
                const double kg = std::stod(v);
                // Even k is a tank (Sw) and odd k a lysimeter (Lys), which have very different
                // ranges; two swapped columns would fail at once.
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
        // More than one permitted separator means the mixed case, where a file that uses just one
        // of them would not exercise a reader.
        if (c.separators.size() > 1) {
            EXPECT_GE(used.size(), 2u) << "mixed separators do not vary";
        }
        // Lost and jittered lines may move the count by 5 percent. Three days at 300 s are
        // nominally 864 lines, so 821 to 909 pass; the 2 leaves room for the line at the end of
        // the record.
        const double nominal =
            static_cast<double>(c.config.days) * 86400.0 / static_cast<double>(c.config.step);
        EXPECT_GT(static_cast<double>(lines.size() - 1), 0.95 * nominal);
        EXPECT_LT(static_cast<double>(lines.size() - 1), 1.05 * nominal + 2);

        // the small input files use the same line ends
        EXPECT_FALSE(lines_of(read_file(dir / "param.dat"), crlf).empty());
        EXPECT_FALSE(lines_of(read_file(dir / "input/filterfile_mass.dat"), crlf).empty());
    }
}

TEST(Station, DisturbancesAppearUnlessClean) {
    for (const bool clean : {false, true}) {
        SCOPED_TRACE(clean ? "clean" : "noisy");
        // Works on the station in memory, so ten days can be scanned without writing or parsing a
        // file.
        const st::Station s =
            st::make_station(Config{.days = 10, .step = 30, .seed = 5, .clean = clean});
        int empty = 0;
        int nan = 0;
        int equal = 0;
        int gaps = 0;
        int off_step = 0;
        for (std::size_t j = 0; j < s.record.lines(); ++j) {
            // Both groups of series are scanned with the same code; which of them holds a dropout
            // does not matter here.
            for (const auto* series : {&s.record.sw, &s.record.lys})
                for (const auto& row : *series) {
                    empty += row[j] == -9.999e14 ? 1 : 0;
                    nan += std::isnan(row[j]) ? 1 : 0;
                }
            if (j > 0) {
                const std::int64_t d = s.record.stamps[j] - s.record.stamps[j - 1];
                equal += d == 0 ? 1 : 0;
                // At a step of 30 s, a distance of 90 s means that at least two lines in a row are
                // missing.
                gaps += d >= 90 ? 1 : 0;
                off_step += d != 30 ? 1 : 0;
            }
        }
        if (!clean) {
            EXPECT_GT(empty, 0);
            EXPECT_GT(nan, 0);
            EXPECT_GT(equal, 0) << "no duplicate time stamps";
            EXPECT_GT(gaps, 0) << "no missing minutes";
            // off_step also counts the gaps and the repeated stamps, because 0 and 90 differ from
            // 30 as well. Only a number above their sum shows that some remaining steps are
            // irregular by themselves.
            EXPECT_GT(off_step, gaps + equal) << "no jitter";
            EXPECT_GE(s.maintenance.lines.size(), 1u) << "no maintenance marked";
        } else {
            // None of the counters can be negative, so a sum of 0 means that each of them is 0.
            EXPECT_EQ(empty + nan + equal + gaps + off_step, 0);
            EXPECT_TRUE(s.maintenance.lines.empty());
            EXPECT_TRUE(s.maintenance.spikes.empty());
        }
    }
}

// ------------------------------------------------------------------ param.dat

TEST(Station, ParamFileHoldsEveryKeyWithValuesThatFitTheData) {
    struct Case {
        std::string name;
        Config config;
        std::map<std::string, double> expected;
    };
    // synchro has a default that depends on nlys: 2 for six lysimeters but 0 for five and for 18.
    // A value given in the configuration is kept, as the 2 with four lysimeters and the 1 at
    // five-minute steps show.
    const std::vector<Case> cases = {
        {"defaults at 10 s: the adaptive threshold over five of six lysimeters",
         Config{.days = 1},
         {{"ntimecols", 1},
          {"nlys", 6},
          {"median_n", 15},
          {"runmean_n", 31},
          {"noisethresh", 0.08},
          {"synchro", 2},
          {"verbose", 0},
          {"printinter", 0},
          {"printlog", 0}}},
        {"switches set, 1 s",
         Config{.days = 1,
                .step = 1,
                .nlys = 4,
                .ntimecols = 2,
                .synchro = 2,
                .verbose = 1,
                .printinter = 1,
                .printlog = 1},
         {{"ntimecols", 2},
          {"nlys", 4},
          {"synchro", 2},
          {"verbose", 1},
          {"printinter", 1},
          {"printlog", 1}}},
        {"one-minute steps",
         Config{.days = 1, .step = 60, .printlog = 1},
         {{"printlog", 1}, {"printinter", 0}}},
        {"five-minute steps", Config{.days = 1, .step = 300, .synchro = 1}, {{"synchro", 1}}},
        {"five lysimeters can never agree", Config{.days = 1, .nlys = 5}, {{"synchro", 0}}},
        {"on 18 five nearly always agree", Config{.days = 1, .nlys = 18}, {{"synchro", 0}}},
        {"the fixed band asked for", Config{.days = 1, .synchro = 0}, {{"synchro", 0}}},
    };
    // No key here is part of another one. That has to stay so, because the lookup accepts a key
    // anywhere inside the first word.
    const std::vector<std::string> keys = {
        "ntimecols", "nlys",        "maxSPF",  "minSPF",  "maxLF",      "minLF",   "median_n",
        "runmean_n", "noisethresh", "synchro", "verbose", "printinter", "printlog"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path dir = write_station(tmp, "s", c.config);
        const auto lines = lines_of(read_file(dir / "param.dat"), true);
        // Looked up the tool's way: the key is a substring of a line's first word, the value is the
        // next word; the first such line wins.
        std::map<std::string, double> value;
        std::map<std::string, int> count;
        int other_lines = 0;
        for (const std::string& line : lines) {
            const auto words = words_of(line);
            // Blank lines are skipped; they count neither as a key nor as a comment line.
            if (words.empty()) continue;
            int matched = 0;
            for (const std::string& key : keys) {
                if (words[0].find(key) == std::string::npos) continue;
                ++matched;
                // Only the first match sets the value, but each match is counted, so a repeated
                // key fails below even though the lookup would ignore it.
                if (count[key]++ == 0) {
                    ASSERT_GE(words.size(), 2u) << "no value after " << key;
                    std::size_t used = 0;
                    // stod stops quietly at the first character that does not fit: "15x" gives 15
                    // with used = 2. Comparing used with the length of the word rejects such a
                    // value.
                    value[key] = std::stod(words[1], &used);
                    EXPECT_EQ(used, words[1].size()) << key << " value " << words[1];
                }
            }
            // A title or comment whose first word contains a key would be taken for that key's
            // line, so a first word may match one key at most.
            EXPECT_LE(matched, 1) << "a first word naming two keys: " << line;
            other_lines += matched == 0 ? 1 : 0;
        }
        // This must come before the values are used: value[key] would create a missing key as 0
        // and could satisfy an expected 0.
        for (const std::string& key : keys) EXPECT_EQ(count[key], 1) << key;
        EXPECT_GE(other_lines, 2) << "no title or comment lines";
        for (const auto& [key, v] : c.expected) EXPECT_EQ(value[key], v) << key;

        // Bounds in kg per minute after the division by 1000.
        const double step_minutes = static_cast<double>(c.config.step) / 60.0;
        const double max_lf = value["maxLF"] / 1000;
        const double min_lf = value["minLF"] / 1000;
        const double max_spf = value["maxSPF"] / 1000;
        const double min_spf = value["minSPF"] / 1000;
        // One millimetre of water counts as 0.9982 kg, so 40 mm/h is about 0.665 kg per minute.
        // The limit has to let that pass at any step.
        EXPECT_GE(max_lf, 40.0 * 0.9982 / 60.0) << "rain of 40 mm/h would be cut";
        // 50 kg in one step is 300 kg per minute at 10 s but only 10 at 300 s. The limit must stay
        // below half of that, so 150 and 5.
        EXPECT_LT(max_lf, 50.0 / step_minutes / 2) << "a visitor of 50 kg in one step would pass";
        EXPECT_LT(min_lf, 0.0);
        EXPECT_GT(max_spf, 0.05) << "drainage into the tank would be cut";
        // 20 kg spread over two steps are -60 kg per minute at 10 s and -2 at 300 s; half of it is
        // the border, so the limit must lie above -30 or -1.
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

TEST(Station, FilterFileMarksEveryVisitWithinTheRecord) {
    struct Case {
        std::string name;
        Config config;
    };
    const std::vector<Case> cases = {
        {"six lysimeters, 10 s", Config{.days = 12, .step = 10, .nlys = 6, .seed = 31}},
        {"eight lysimeters, 60 s", Config{.days = 12, .step = 60, .nlys = 8, .seed = 32}},
        {"one lysimeter", Config{.days = 12, .step = 20, .nlys = 1, .seed = 33}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int nlys = c.config.nlys;
        TempDir tmp;
        const fs::path dir = write_station(tmp, "s", c.config);
        // The cases leave start at its default, which therefore has to be 2012-06-01, and the 12
        // days below are those of all three cases.
        const std::int64_t first = seconds_of(2012, 6, 1);
        const std::int64_t last = first + 12 * 86400;

        // lys keeps the numbering of the file, which starts at 1; the loops over the columns below
        // count from 0.
        struct Interval {
            int lys;
            int code;
            std::int64_t start;
            std::int64_t end;
        };
        std::vector<Interval> intervals;
        const auto lines = lines_of(read_file(dir / "input/filterfile_mass.dat"), true);
        ASSERT_GE(lines.size(), 2u);
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const auto w = words_of(lines[i]);
            ASSERT_GE(w.size(), 5u)
                << "line " << i + 1 << " (four fields and a remark): " << lines[i];
            // The filter file gives its stamps without seconds, hence the false; a stamp with
            // seconds would come back as -1 and fail below.
            Interval iv{std::stoi(w[0]), std::stoi(w[1]), stamp_seconds(w[2], false),
                        stamp_seconds(w[3], false)};
            // 7 is accepted whatever the number of lysimeters is, and the coverage check below
            // treats it as applying to each of them.
            EXPECT_TRUE((iv.lys >= 1 && iv.lys <= nlys) || iv.lys == 7) << lines[i];
            EXPECT_TRUE(iv.code >= 0 && iv.code <= 2) << lines[i];
            ASSERT_GE(iv.start, 0) << lines[i];
            ASSERT_GE(iv.end, 0) << lines[i];
            EXPECT_LT(iv.start, iv.end) << lines[i];
            // Strictly inside the record at both ends, so neither the first nor the last data line
            // is blanked.
            EXPECT_GT(iv.start, first) << "covers the first data line: " << lines[i];
            EXPECT_LT(iv.end, last) << "covers the last data line: " << lines[i];
            intervals.push_back(iv);
        }

        // Every jump of a Lys series by more than 30 kg is a visitor: the heavier reading of the
        // pair must lie inside an interval that blanks that lysimeter's Lys.
        const auto data = lines_of(read_file(dir / "input/mass.dat"), true);
        // -1 means that no reading has been seen yet; real masses are positive, so it cannot be
        // confused with one.
        std::vector<double> last_kg(static_cast<std::size_t>(nlys), -1.0);
        std::vector<std::int64_t> last_t(static_cast<std::size_t>(nlys), 0);
        int jumps = 0;
        for (std::size_t i = 1; i < data.size(); ++i) {
            const auto f = split_any(data[i], "\t");
            const std::int64_t t = stamp_seconds(f[0]);
            for (int l = 0; l < nlys; ++l) {
                const std::string& v = f[static_cast<std::size_t>(2 + 2 * l)];
                // A dropout leaves the previous reading in place, so a visitor who steps on during
                // a dropout is still seen as a jump at the next valid reading.
                if (v.empty() || v == "NAN") continue;
                const double kg = std::stod(v);
                const auto li = static_cast<std::size_t>(l);
                if (last_kg[li] >= 0 && std::fabs(kg - last_kg[li]) > 30.0) {
                    ++jumps;
                    // On the way up the new reading carries the visitor, on the way down the
                    // previous one does. From 3000 to 3075 kg the time is t; from 3075 back to
                    // 3000 it is last_t.
                    const std::int64_t heavy = kg > last_kg[li] ? t : last_t[li];
                    const bool covered =
                        std::any_of(intervals.begin(), intervals.end(), [&](const Interval& iv) {
                            // Code 0 is not accepted as cover here, because it does not count as
                            // blanking Lys. Both ends of the interval belong to it.
                            return (iv.lys == l + 1 || iv.lys == 7) &&
                                   (iv.code == 1 || iv.code == 2) && iv.start <= heavy &&
                                   heavy <= iv.end;
                        });
                    EXPECT_TRUE(covered)
                        << "unmarked jump of lysimeter " << l + 1 << " at " << label_of(heavy);
                }
                // Updated after the comparison and only from valid readings, so the next line is
                // compared with the last mass really seen.
                last_kg[li] = kg;
                last_t[li] = t;
            }
        }
        // A visitor gives a jump up and a jump down; without any jump the coverage check would
        // pass on no evidence.
        EXPECT_GE(jumps, 2) << "no visitor in the data";
    }
}

// ------------------------------------------------------------------ truth/

TEST(Station, TruthTablesAreShapedLikeTheToolsAndBalance) {
    struct Case {
        std::string name;
        std::int64_t start;
        int days;
        std::vector<std::string> day_labels;
    };
    // Daily tables list whole days from midnight to midnight only. Two days from 06:30 on 30 June
    // end at 06:30 on 2 July, so 1 July is the only day listed.
    const std::vector<Case> cases = {
        {"starting at midnight",
         seconds_of(2012, 6, 1),
         2,
         {"2012/06/01_00:00:00", "2012/06/02_00:00:00"}},
        {"starting in the morning", seconds_of(2012, 6, 30, 6, 30), 2, {"2012/07/01_00:00:00"}},
        {"new year",
         seconds_of(2011, 12, 31),
         3,
         {"2011/12/31_00:00:00", "2012/01/01_00:00:00", "2012/01/02_00:00:00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path dir = write_station(
            tmp, "s", Config{.days = c.days, .step = 30, .nlys = 2, .start = c.start, .seed = 41});
        const Table wb = read_table(dir / "truth/waterbalance.dat");
        const std::vector<std::string> header = {
            "date",      "ET_L1(mm)", "P_L1(mm)",       "Storage_L1(mm)", "seepage_L1(mm)",
            "ET_L2(mm)", "P_L2(mm)",  "Storage_L2(mm)", "seepage_L2(mm)"};
        EXPECT_EQ(wb.header, header);
        // One row for each minute and one for the start: two days give 2 * 1440 + 1 = 2881 rows.
        ASSERT_EQ(wb.rows.size(), static_cast<std::size_t>(c.days * 1440 + 1));
        for (std::size_t j = 0; j < wb.rows.size(); ++j) {
            ASSERT_EQ(wb.labels[j], label_of(c.start + static_cast<std::int64_t>(j) * 60))
                << "row " << j;
            for (int l = 0; l < 2; ++l) {
                const auto k = static_cast<std::size_t>(4 * l);
                const double et = wb.rows[j][k];
                const double p = wb.rows[j][k + 1];
                const double storage = wb.rows[j][k + 2];
                const double seepage = wb.rows[j][k + 3];
                // The columns are running totals since the start, so the balance must close in
                // every row and not just over the period. The tolerance is one unit of the last
                // printed decimal.
                ASSERT_NEAR(p - et, storage + seepage, 1e-6)
                    << "row " << j << " lysimeter " << l + 1;
                // The totals start from zero, which makes each later row the change since the
                // start of the record.
                if (j == 0) {
                    EXPECT_EQ(et, 0.0);
                    EXPECT_EQ(p, 0.0);
                    EXPECT_EQ(storage, 0.0);
                    EXPECT_EQ(seepage, 0.0);
                } else {
                    // ET, P and seepage are totals that can only grow; storage is left out because
                    // it may fall as well as rise.
                    ASSERT_GE(et, wb.rows[j - 1][k]) << "ET falls in row " << j;
                    ASSERT_GE(p, wb.rows[j - 1][k + 1]) << "P falls in row " << j;
                    ASSERT_GE(seepage, wb.rows[j - 1][k + 3]) << "seepage falls in row " << j;
                    // In one minute there is either precipitation or evapotranspiration, so at
                    // least one of the two totals stands still between neighbouring rows.
                    ASSERT_TRUE(p == wb.rows[j - 1][k + 1] || et == wb.rows[j - 1][k])
                        << "P and ET both grow in row " << j;
                }
            }
        }

        const Table daily = read_table(dir / "truth/dailyprecipitation.dat");
        EXPECT_EQ(daily.header, (std::vector<std::string>{"date", "Precip_L1", "Precip_L2"}));
        EXPECT_EQ(daily.labels, c.day_labels);
        const Table daily_all = read_table(dir / "truth/dailywaterbalance.dat");
        EXPECT_EQ(daily_all.header, header);
        EXPECT_EQ(daily_all.labels, c.day_labels);
        for (std::size_t d = 0; d < daily.rows.size(); ++d) {
            // If the label is not found, find returns the end and first becomes the number of
            // rows, so the assertion below stops the test before any row is read out of range.
            const auto first = static_cast<std::size_t>(
                std::find(wb.labels.begin(), wb.labels.end(), daily.labels[d]) - wb.labels.begin());
            ASSERT_LT(first + 1440, wb.rows.size());
            for (std::size_t l = 0; l < 2; ++l) {
                // A daily amount is the difference of the running totals at two midnights, 1440
                // rows apart; column 4 * l + 1 is the precipitation of lysimeter l.
                EXPECT_NEAR(daily.rows[d][l],
                            wb.rows[first + 1440][4 * l + 1] - wb.rows[first][4 * l + 1], 1e-6);
                for (std::size_t k = 0; k < 4; ++k)
                    EXPECT_NEAR(daily_all.rows[d][4 * l + k],
                                wb.rows[first + 1440][4 * l + k] - wb.rows[first][4 * l + k], 1e-6);
                // summer and winter days of a temperate site, nothing at night
                const double et_day = wb.rows[first + 1440][4 * l] - wb.rows[first][4 * l];
                EXPECT_GT(et_day, 0.1) << daily.labels[d];
                EXPECT_LT(et_day, 6.0) << daily.labels[d];
                // 180 rows are the three hours from midnight. Exactly 0 is expected, so the total
                // may not move by even the last decimal during the night.
                const double et_night = wb.rows[first + 180][4 * l] - wb.rows[first][4 * l];
                EXPECT_EQ(et_night, 0.0) << "ET between 00:00 and 03:00 of " << daily.labels[d];
            }
        }

        const std::string end_values = read_file(dir / "truth/waterbalance_end_values.dat");
        // The heading, a blank line and the first lysimeter's title are compared as raw bytes,
        // which fixes the CR LF line ends of this file too.
        const std::string first_line = "waterbalance for time period from " + label_of(c.start) +
                                       " to " + label_of(c.start + c.days * 86400) +
                                       "\r\n\r\nLysimeter_1:\r\n";
        EXPECT_EQ(end_values.substr(0, first_line.size()), first_line);
        EXPECT_TRUE(fs::is_regular_file(dir / "truth/README.txt"));
    }
}

// The truth is what the masses show without their disturbances: the storage change is the change
// of Lys, the seepage the change of Sw once the pumped water (listed in events.dat) is added back.
TEST(Station, TruthIsWhatTheCleanMassesShow) {
    TempDir tmp;
    // One reading a minute without noise, so that data line j and row j of the truth belong to the
    // same time and can be compared directly.
    const fs::path dir = write_station(
        tmp, "s", Config{.days = 30, .step = 60, .nlys = 6, .seed = 2, .clean = true});
    struct Pump {
        int lys;
        std::int64_t start;
        std::int64_t end;
        double kg;
    };
    std::vector<Pump> pumps;
    const auto events = lines_of(read_file(dir / "truth/events.dat"), true);
    for (std::size_t i = 1; i < events.size(); ++i) {
        const auto f = split_any(events[i], "\t");
        ASSERT_EQ(f.size(), 5u) << events[i];
        // The file lists pumped mass as a negative change; the sign is turned so that kg is the
        // amount to add back. The lysimeter number becomes zero-based like the loop below.
        if (f[1] == "pump")
            pumps.push_back(
                {std::stoi(f[0]) - 1, stamp_seconds(f[2]), stamp_seconds(f[3]), -std::stod(f[4])});
    }
    // Without a pump event the correction of Sw would not be tested at all.
    ASSERT_FALSE(pumps.empty()) << "no pump emptying in 30 days";

    const Table wb = read_table(dir / "truth/waterbalance.dat");
    const auto data = lines_of(read_file(dir / "input/mass.dat"), true);
    ASSERT_EQ(data.size() - 1, wb.rows.size()) << "one data line per minute";
    // The truth starts at zero while the masses start at the weight of the soil and the filled
    // tank, so every reading is taken relative to the first line.
    const auto first = split_any(data[1], "\t");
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
            double pumped = 0.0;
            // The pump is taken to work at an even rate from start to end. Of 20 kg pumped in 120
            // s, 10 kg are added back after 60 s and all 20 from the end on, because min() holds
            // the share at 1.
            for (const Pump& p : pumps)
                if (p.lys == l && t > p.start)
                    pumped += p.kg * std::min(1.0, double(t - p.start) / double(p.end - p.start));
            // Dividing by 0.9982 turns kg into mm. Only the largest deviation is kept, so a
            // mistake gives one failure with its size and not one for each minute.
            worst_lys = std::max(worst_lys, std::fabs(lys / 0.9982 - wb.rows[j][4 * lk + 2]));
            worst_sw =
                std::max(worst_sw, std::fabs((sw + pumped) / 0.9982 - wb.rows[j][4 * lk + 3]));
        }
    }
    // Lys has 2 decimals on even lysimeters, Sw 3 decimals, the pumped amounts 3 decimals
    EXPECT_LT(worst_lys, 0.0102);
    EXPECT_LT(worst_sw, 0.0012 + 0.001 * static_cast<double>(pumps.size()));
}

TEST(Station, ClearsOutputAndLeavesNoTemporaryFiles) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "s";
    write_file(dir / "output" / "waterbalance.dat", "an earlier run\n");
    write_file(dir / "output" / "keep" / "note.txt", "a folder of the user\n");
    // The directory already holds results in output. Files lying directly in that folder must go,
    // so that they are not taken for results of the new data, but a subfolder and its content must
    // survive.
    companion::station::write_station(Config{.days = 1, .step = 60, .nlys = 2}, dir);
    EXPECT_FALSE(fs::exists(dir / "output" / "waterbalance.dat"));
    EXPECT_TRUE(fs::exists(dir / "output" / "keep" / "note.txt"));
    for (const auto& [name, bytes] : read_tree(dir))
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

// A file that cannot be written ends the station with an error naming it, and the place of the
// file is not taken by half of it.
TEST(Station, AFileThatCannotBeWrittenIsAnErrorNamingIt) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "s";
    // A directory under the name of the target makes the write fail on any platform and for any
    // user, which taking away permissions would not do for an administrator.
    fs::create_directories(dir / "truth" / "waterbalance.dat");  // a folder in the file's place
    try {
        companion::station::write_station(Config{.days = 1, .step = 60, .nlys = 2}, dir);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        // The relative path must appear with a forward slash, so the user can tell which of the
        // files failed and not just that one did.
        EXPECT_NE(std::string(e.what()).find("truth/waterbalance.dat"), std::string::npos)
            << e.what();
    }
    // The obstacle must still be there: the failed write neither replaces the folder nor leaves
    // its temporary file beside it.
    EXPECT_TRUE(fs::is_directory(dir / "truth" / "waterbalance.dat"));
    for (const auto& [name, bytes] : read_tree(dir))
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

// ------------------------------------------------------------------ command line

TEST(StationCommand, WritesTheStationOfItsOptions) {
    TempDir tmp;
    // Every option, two of them given twice: the last value counts.
    const std::vector<std::string> args = {"station",
                                           "--out",
                                           "s",
                                           "--days",
                                           "5",
                                           "--step-seconds=30",
                                           "--nlys",
                                           "1",
                                           "--seed",
                                           "11",
                                           "--separator",
                                           "mixed",
                                           "--lf",
                                           "--ntimecols",
                                           "2",
                                           "--start",
                                           "2012/03/25_06:30",
                                           "--synchro",
                                           "2",
                                           "--verbose",
                                           "1",
                                           "--printinter",
                                           "1",
                                           "--printlog",
                                           "1",
                                           "--clean",
                                           "--quiet",
                                           "--nlys=3",
                                           "--days",
                                           "2"};
    // The first --nlys and --days carry values that differ from the last ones (1 and 3, 5 and 2),
    // so taking the first value would give a different station. Both spellings, "--nlys 1" and
    // "--nlys=3", are used.
    const RunResult r = run_tool(tmp.path(), "UTC0", args, LYSI_EXE);
    ASSERT_EQ(r.status, 0) << r.err;
    // With --quiet a successful run prints nothing on standard output.
    EXPECT_EQ(r.out, "");
    // The same options given directly to the writer, with the last value of the repeated ones; a
    // wrong mapping from an option to its member shows up as different files.
    const fs::path in_process = write_station(tmp, "p",
                                              Config{.days = 2,
                                                     .step = 30,
                                                     .nlys = 3,
                                                     .start = seconds_of(2012, 3, 25, 6, 30),
                                                     .seed = 11,
                                                     .lf = true,
                                                     .separator = Separator::kMixed,
                                                     .ntimecols = 2,
                                                     .synchro = 2,
                                                     .verbose = 1,
                                                     .printinter = 1,
                                                     .printlog = 1,
                                                     .clean = true});
    EXPECT_TRUE(read_tree(tmp.path() / "s") == read_tree(in_process));
}

// The logger files are the same record as input/mass.dat, beside an unchanged working directory,
// and lysi import reads them back into as many data lines.
TEST(StationCommand, LoggerFilesBesideTheWorkingDirectory) {
    // The record of two days runs through 00:00 of the third date, which is why daily files come
    // to three. In the import options {n} stands for the number of the lysimeter.
    struct FormatCase {
        const char* name;
        std::vector<std::string> options;
        std::size_t files;
        std::vector<std::string> import_options;
    } cases[] = {
        {"daily TOA5 files",
         {"--format", "toa5", "--daily-files"},
         3,
         {"--sw", "Sw_{n}", "--lys", "Lys_{n}"}},
        {"one CSV export",
         {"--format=csv"},
         1,
         {"--sw", "Tank {n} (kg)", "--lys", "Lysimeter {n} (kg)", "--time", "Date/Time",
          "--time-format", "%d.%m.%Y %H:%M:%S"}},
    };
    TempDir tmp;
    // The run without logger files is the reference; each case repeats it with the same seed and
    // only adds its format options.
    const std::vector<std::string> base = {"station", "--out", "plain",  "--days", "2",
                                           "--seed",  "3",     "--nlys", "2"};
    ASSERT_EQ(run_tool(tmp.path(), "UTC0", base, LYSI_EXE).status, 0);
    const auto plain = read_tree(tmp.path() / "plain");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = base;
        // Replaces the directory behind --out, so the position of that option in base must not
        // change.
        args[2] = "logged";
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = run_tool(tmp.path(), "UTC0", args, LYSI_EXE);
        ASSERT_EQ(r.status, 0) << r.err;
        auto logged = read_tree(tmp.path() / "logged");
        std::vector<std::string> import = {"import", "--out", "imported", "--quiet"};
        import.insert(import.end(), c.import_options.begin(), c.import_options.end());
        std::size_t files = 0;
        for (auto it = logged.begin(); it != logged.end();) {
            // rfind with position 0 can only match at the beginning, so this is a test for the
            // prefix "logger/".
            if (it->first.rfind("logger/", 0) == 0) {
                ++files;
                import.push_back((tmp.path() / "logged" / it->first).string());
                // erase returns the entry after the removed one, so the iterator is advanced here
                // or in the else branch but never twice. What remains must be the plain station.
                it = logged.erase(it);
            } else {
                ++it;
            }
        }
        EXPECT_EQ(files, c.files);
        EXPECT_TRUE(logged == plain) << "the working directory differs";
        const RunResult imported = run_tool(tmp.path(), "UTC0", import, LYSI_EXE);
        ASSERT_EQ(imported.status, 0) << imported.err;
        // Counts line ends only. The header lines count too, which is harmless because both files
        // have one; the content of the imported lines is not compared.
        const auto lines = [](const std::string& text) {
            return std::count(text.begin(), text.end(), '\n');
        };
        EXPECT_EQ(lines(read_file(tmp.path() / "imported" / "input" / "mass.dat")),
                  lines(plain.at("input/mass.dat")));
        // Both directories are used again by the next case; logger files left behind would be
        // counted there as well.
        fs::remove_all(tmp.path() / "logged");
        fs::remove_all(tmp.path() / "imported");
    }
}

TEST(StationCommand, RejectsBadOptionsWithStatus2) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string message;  // expected on standard error
    };
    // Numbers must be plain decimal: "0x10" has to be refused and read neither as 0 nor as 16.
    // Values that are well formed but out of range end with the same status as a syntax error.
    const std::vector<Case> cases = {
        {"unknown separator", {"--out", "x", "--separator", "pipe"}, "--separator"},
        {"three time columns", {"--out", "x", "--ntimecols", "3"}, "--ntimecols"},
        {"no days", {"--out", "x", "--days", "0"}, "--days"},
        {"octal-looking days", {"--out", "x", "--days", "0x10"}, "--days"},
        {"a negative seed", {"--out", "x", "--seed", "-1"}, "--seed"},
        {"no such date", {"--out", "x", "--start", "2012-02-30"}, "--start"},
        {"record beyond 2037", {"--out", "x", "--start", "2037-12-30", "--days", "5"}, "2037"},
        {"no output directory", {"--days", "2"}, "--out"},
        {"unknown option", {"--out", "x", "--wind", "7"}, "--wind"},
        {"a value for a switch", {"--out", "x", "--lf=1"}, "lf"},
    };
    TempDir tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"station"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = run_tool(tmp.path(), "UTC0", args, LYSI_EXE);
        // Status 2 stands for a wrong command line, while a station that fails during writing ends
        // with 1.
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // All the cases share one directory, so a data file written by any of them would be found
        // here; the options must be checked before anything is written.
        EXPECT_FALSE(fs::exists(tmp.path() / "x" / "input" / "mass.dat"));
    }
}

TEST(StationCommand, HelpListsEveryOption) {
    TempDir tmp;
    const RunResult help = run_tool(tmp.path(), "UTC0", {"station", "--help"}, LYSI_EXE);
    EXPECT_EQ(help.status, 0);
    // The names are searched as plain text in the help, so an option added to the command is
    // covered only after it is added to this list.
    for (const char* option : {"--out", "--days", "--step-seconds", "--nlys", "--start", "--seed",
                               "--lf", "--separator", "--ntimecols", "--synchro", "--verbose",
                               "--printinter", "--printlog", "--clean", "--quiet", "Example"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

TEST(StationCommand, AWriteFailureEndsWithStatus1) {
    TempDir tmp;
    // A folder under the name param.dat lets the options pass the check and makes the writing
    // fail, which is the way to reach status 1.
    fs::create_directories(tmp.path() / "s" / "param.dat");
    const RunResult r =
        run_tool(tmp.path(), "UTC0", {"station", "--out", "s", "--days", "1"}, LYSI_EXE);
    EXPECT_EQ(r.status, 1);
    // The message must name the command and the file, so it can be understood in the output of a
    // longer script.
    EXPECT_NE(r.err.find("lysi station: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("param.dat"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace lysi::test
