/*
 * Checks the reading of mass data at three levels: single number fields, single time stamps, and
 * whole texts of lines. Number fields are compared with strtod and stamps with mktime-based times,
 * so the expected values come from a second way of computing them. The whole-text tests go through
 * read_text, which skips a header line, counts the data lines, sizes the result and fills it;
 * error_of wraps it to turn a RunError into its message. Expected times depend on the time zone,
 * so each test that reads stamps sets its zone first.
 */
#include "lysi/data/massdata.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "lysi/data/civiltime.hpp"
#include "lysi/error.hpp"
#include "support/run_helper.hpp"

namespace lysi {
namespace {

// Compares the bytes and not the values, because == would take -0 for 0 and would never match a
// NaN with itself. With it, "-0" has to come back with its sign and "-nan" with the same bits
// strtod gives.
bool same_bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(MassField, ReadsLikeStrtod) {
    // Besides plain decimals the list holds overflow (1e400 becomes infinity), underflow (1e-400
    // becomes 0), denormals, hexadecimal, and numbers followed by text. strtod stops at the first
    // character that does not fit, so "1e+" reads as 1 and "12.5kg" as 12.5.
    const char* fields[] = {"12.5",
                            "345",
                            "-0",
                            "0",
                            "-12.5e3",
                            ".5",
                            "-.5",
                            "5.",
                            "1e",
                            "1e+",
                            "1e400",
                            "-1e400",
                            "1e-400",
                            "4.9e-324",
                            "2.4e-320",
                            "0x1p3",
                            "-0x1.8p1",
                            "0X10",
                            "inf",
                            "-Infinity",
                            "nan",
                            "-nan",
                            "NAN",
                            "nan(123)",
                            " 7",
                            "\t8",
                            "+9",
                            "12.5kg",
                            "12.5 kg",
                            "1,5",
                            "2500.123456789012345678901234567890",
                            "0.1e-5",
                            "00012",
                            "123456789012345678901234567890"};
    for (const char* field : fields) {
        SCOPED_TRACE(field);
        char* end = nullptr;
        const double expected = std::strtod(field, &end);
        // Keeps out fields in which strtod finds no number: it returns 0 for those, while
        // read_mass_field gives missingvalue, so the comparison below would not apply.
        ASSERT_NE(end, field);
        EXPECT_TRUE(same_bits(read_mass_field(field), expected))
            << read_mass_field(field) << " vs " << expected;
    }
}

TEST(MassField, RandomDecimalsReadLikeStrtod) {
    // The fixed seed gives the same fields in every run, so a failure can be repeated.
    std::mt19937_64 rng(17);
    std::uniform_int_distribution<int> len(1, 18), point(0, 18), sign(0, 3), digit(0, 9);
    for (int i = 0; i < 200000; ++i) {
        std::string field = sign(rng) == 0 ? "-" : "";
        // The point goes before digit number at, counted from 0, and is left out when at is not
        // below n. With n = 3 the digits 407 become ".407" for at = 0, "4.07" for at = 1 and "407"
        // for at = 5. At least one digit is written, so strtod finds a number in every field.
        const int n = len(rng), at = point(rng);
        for (int k = 0; k < n; ++k) {
            if (k == at) field += '.';
            field += static_cast<char>('0' + digit(rng));
        }
        if (i % 11 == 0) field += "kg";
        const double expected = std::strtod(field.c_str(), nullptr);
        ASSERT_TRUE(same_bits(read_mass_field(field), expected)) << field;
    }
}

TEST(MassField, NoNumberIsTheMissingValue) {
    // None of these holds a digit that strtod could reach: a second sign, a letter or an exponent
    // without digits before it ends the reading at once. The result must be missingvalue and not
    // strtod's 0, which would pass for a real mass.
    for (const char* field : {"", " ", "-", ".", "x12", "--1", "+", "e5", "\r"}) {
        SCOPED_TRACE(field);
        EXPECT_EQ(read_mass_field(field), missingvalue);
    }
}

// The usual stamp is read apart from the general splitting; both must give the same time.
TEST(Readtime, TheUsualStampReadsAsItsPieces) {
    test::ScopedTZ tz("CET-1");
    LocalStandardClock clock;
    // Mixes stamps of the usual width with near misses: other separators, numbers beyond their
    // calendar range, a letter as the last digit, a blank or a doubled separator, and a trailing
    // one.
    for (const char* stamp : {"2012/06/01_12:00:00", "2012.06.01:12,00_00", "1999_12_31_23_59_59",
                              "2012/13/40_25:61:61", "0000/00/00_00:00:00", "2012/06/01_12:00:0x",
                              "2012/06/01 12:00:00", "2012//06/01_12:00:00", " 012/06/01_12:00:00",
                              "2012/06/01_12:00:00/"}) {
        SCOPED_TRACE(stamp);
        std::int64_t p[6];
        const bool six = split_time_pieces(stamp, p, 6) == 6;
        const auto t = readtime(stamp, clock);
        ASSERT_EQ(t.has_value(), six);
        // The pieces are used only when all six were found; otherwise p may hold unset values, and
        // readtime must have returned no time.
        if (six) {
            EXPECT_EQ(*t, clock.to_seconds(CivilFields{p[0], p[1], p[2], p[3], p[4], p[5]}));
        }
    }
}

// Stamps read one after another by one clock, which keeps the minute before: every value is
// mktime's for the stamp's pieces, across a minute's end, seconds 60 and beyond, a day's end,
// other forms of stamp between usual ones, and a day whose standard offset changes at 03:00.
TEST(Readtime, AStampClockReadsEveryStampAsMktime) {
    // The order of the stamps is part of the test, since the clock carries its minute from one to
    // the next. Seconds may run past the minute: 12:00:99 is 12:01:39, and the following 12:00:20
    // must still count from 12:00. Likewise 24:00:05 is five seconds into the next day and June 31
    // is July 1.
    const char* const stamps[] = {
        "2012/06/01_12:00:00", "2012/06/01_12:00:10",  "2012/06/01_12:00:59", "2012/06/01_12:00:60",
        "2012/06/01_12:00:99", "2012/06/01_12:00:20",  "2012/06/01_12:01:05", "2012/06/01_23:59:50",
        "2012/06/01_23:59:75", "2012/06/02_00:00:05",  "2012.06.02_00:00:07", "2012/06/02_00:00:0x",
        "2012/06/02_00:00:7",  "2012/06/02_00:00:07 ", "2012/06/02_00:00:08", "2012/06/02_24:00:05",
        "2012/06/02_24:00:06", "2012/06/31_10:00:00",  "2012/06/31_10:00:30", "2012/06/02_00:00",
        "2012/06/02_00:00:09", "2007/12/09_02:59:50",  "2007/12/09_02:59:59", "2007/12/09_03:00:00",
        "2007/12/09_03:00:01", "2007/12/09_12:00:00",  "2007/12/09_12:00:30", "2007/12/10_12:00:30",
        "2007/12/10_12:00:31"};
    // The first two zones have a fixed offset; Caracas brings the change of offset on 2007/12/09.
    for (const char* zone : {"UTC0", "CET-1", "America/Caracas"}) {
        SCOPED_TRACE(zone);
        test::ScopedTZ tz(zone);
        // A new clock for each zone, because a minute kept under one zone would give wrong seconds
        // under the next.
        StampClock clock;
        for (const char* stamp : stamps) {
            SCOPED_TRACE(stamp);
            std::int64_t p[6];
            const bool six = split_time_pieces(stamp, p, 6) == 6;
            const auto t = clock.read(stamp);
            ASSERT_EQ(t.has_value(), six);
            if (six) {
                EXPECT_EQ(*t, mktime_standard(CivilFields{p[0], p[1], p[2], p[3], p[4], p[5]}));
            }
        }
    }
}

struct Read {
    TimeVector times;
    SeriesMatrix sw, lys;
};

// Reads a whole text as a mass file: the first line is dropped as header, and the count of data
// lines fixes the length of the times and the second dimension of both matrices, which are indexed
// by lysimeter first and line second.
Read read_text(const std::string& text, int nlys, int ntimecols) {
    TextCursor f{text, 0};
    nextline(f);
    const std::int32_t n = datalines(f);
    Read r{TimeVector(static_cast<std::size_t>(n)), SeriesMatrix(nlys, n), SeriesMatrix(nlys, n)};
    // The call takes lys before sw, the reverse of the order within a pair in the text, where the
    // sw value comes first. Both have the same type, so the compiler would not notice a swap.
    readmassdata(f, n, nlys, ntimecols, r.times, r.lys, r.sw);
    return r;
}

// Returns the message of the RunError that reading the text raises. A text that reads without
// error gives "no error", which equals none of the expected messages, so the comparison at the
// caller fails.
std::string error_of(const std::string& text, int nlys, int ntimecols) {
    try {
        read_text(text, nlys, ntimecols);
    } catch (const RunError& e) {
        EXPECT_EQ(e.status, 1);
        return e.what();
    }
    return "no error";
}

// Whole lines of random fields, most of them plain decimals of every length (the reader's quick
// path), read as strtod reads each field.
TEST(Readmassdata, RandomFieldsReadLikeStrtod) {
    test::ScopedTZ tz("CET-1");
    std::mt19937_64 rng(29);
    std::uniform_int_distribution<int> len(0, 18), point(-1, 18), kind(0, 19), digit(0, 9);
    const char* odd[] = {"",   "-",    ".",     "NAN", "1e5", "+3",
                         " 4", "0x10", "5.5.5", "-.5", "7.",  "12kg"};
    const char* seps[] = {"\t", ";", ","};
    constexpr int kNlys = 7, kLines = 400;
    std::string text = "header\r\n";
    std::vector<std::string> fields;
    for (int r = 0; r < kLines; ++r) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "2012/06/01_%02d:%02d:%02d", r / 3600, r / 60 % 60,
                      r % 60);
        text += stamp;
        for (int k = 0; k < 2 * kNlys; ++k) {
            std::string f;
            // About one field in twenty comes from the odd forms; the others are decimals, a
            // quarter of them negative.
            if (kind(rng) == 0) {
                f = odd[static_cast<std::size_t>(digit(rng)) % std::size(odd)];
            } else {
                if (kind(rng) < 5) f = "-";
                const int n = len(rng), at = point(rng);
                for (int j = 0; j < n; ++j) {
                    if (j == at) f += '.';
                    f += static_cast<char>('0' + digit(rng));
                }
                // With n = 0 no digit was added. The 0 makes the field "0" or "-0", so this branch
                // yields numbers only, and fields without one come from the odd list.
                if (f.empty() || f == "-") f += '0';
            }
            fields.push_back(f);
            text += seps[static_cast<std::size_t>(digit(rng)) % 3] + f;
        }
        // Alternates the two kinds of line end, so that both must be kept out of the last field.
        text += r % 2 == 0 ? "\r\n" : "\n";
    }
    const Read got = read_text(text, kNlys, 1);
    for (int r = 0; r < kLines; ++r)
        for (int i = 0; i < kNlys; ++i)
            for (const bool lys : {false, true}) {
                // Each line holds 14 fields in pairs of sw and lys. For line r = 1, lysimeter i =
                // 2 and lys, the index is 14 + 4 + 1 = 19.
                const std::string& f =
                    fields[static_cast<std::size_t>(r * 2 * kNlys + 2 * i + (lys ? 1 : 0))];
                const double expected = f.empty() ? missingvalue : [&] {
                    char* end = nullptr;
                    const double v = std::strtod(f.c_str(), &end);
                    return end == f.c_str() ? missingvalue : v;
                }();
                const double v = lys ? got.lys.at(i, r) : got.sw.at(i, r);
                ASSERT_TRUE(same_bits(v, expected) || (std::isnan(v) && std::isnan(expected)))
                    << "line " << r + 2 << " field '" << f << "': " << v << " vs " << expected;
            }
}

TEST(Readmassdata, ReadsFieldsWithAnySeparator) {
    test::ScopedTZ tz("CET-1");
    // Separators may change within a line, and stamp numbers may have one digit. A lone minus,
    // blanks or an empty field give missingvalue, a unit after the number is ignored, and so are
    // fields beyond the pairs asked for.
    const Read r = read_text(
        "header\r\n"
        "2012/06/01_12:00:00;12.5;345\r\n"
        "2012/06/01_12:01:00\t12.5,345\r\n"
        "2012.6.1_12.2.0;-;  \r\n"
        "2012/06/01_12:03:00;12.5 kg;;extra;fields\r\n",
        1, 1);
    ASSERT_EQ(r.times.size(), 4u);
    EXPECT_EQ(r.times[0], 1338552000);  // the stamp read as UTC
    EXPECT_EQ(r.times[1] - r.times[0], 60);
    EXPECT_EQ(r.times[2] - r.times[0], 120);
    EXPECT_EQ(r.sw.at(0, 0), 12.5);
    EXPECT_EQ(r.lys.at(0, 0), 345);
    EXPECT_EQ(r.sw.at(0, 1), 12.5);
    EXPECT_EQ(r.lys.at(0, 1), 345);
    EXPECT_EQ(r.sw.at(0, 2), missingvalue);
    EXPECT_EQ(r.lys.at(0, 2), missingvalue);
    EXPECT_EQ(r.sw.at(0, 3), 12.5);
    EXPECT_EQ(r.lys.at(0, 3), missingvalue);
}

TEST(Readmassdata, PairsPerLysimeterAndTheLeadingNumber) {
    test::ScopedTZ tz("UTC0");
    // With two time columns a number stands before the stamp. Each line then holds two pairs, so
    // the empty third field of the first line is the sw value of lysimeter 1.
    const Read r = read_text(
        "h\n"
        " 17;2011/01/01_00:00:00;1;2;;4\n"
        "18\t2011/01/01_00:00:60\tNAN\t20\t30\t40\n",
        2, 2);
    // Midnight of 2011-01-01 in UTC is 1293840000; the time read is 3600 more. In CET-1 this hour
    // cancels the zone's offset, which is why the stamps there come out as if read in UTC.
    EXPECT_EQ(r.times[0], 1293843600);
    EXPECT_EQ(r.times[1], 1293843660);  // second 60 is the next minute
    EXPECT_EQ(r.sw.at(0, 0), 1);
    EXPECT_EQ(r.lys.at(0, 0), 2);
    EXPECT_EQ(r.sw.at(1, 0), missingvalue);
    EXPECT_EQ(r.lys.at(1, 0), 4);
    EXPECT_TRUE(std::isnan(r.sw.at(0, 1)));
    EXPECT_EQ(r.lys.at(1, 1), 40);
}

TEST(Readmassdata, FaultyLinesAreReportedFirstInFileOrder) {
    test::ScopedTZ tz("UTC0");
    const std::string too_few2 =
        "\n\nLINE 2 OF input/mass.dat HAS TOO FEW FIELDS\n\nABORT PROCESS\n\n";
    const std::string too_few3 =
        "\n\nLINE 3 OF input/mass.dat HAS TOO FEW FIELDS\n\nABORT PROCESS\n\n";
    const std::string no_number2 =
        "\n\nLINE 2 OF input/mass.dat HAS NO LEADING NUMBER\n\nABORT PROCESS\n\n";
    const std::string bad_time3 =
        "\n\nINVALID TIME STAMP IN LINE 3 OF input/mass.dat (expected "
        "year/month/day_hour:minute:second)\n\nABORT PROCESS\n\n";
    const std::string ok = "2012/06/01_12:00:00;1;2\r\n";
    struct Case {
        const char* name;
        std::string text;
        int nlys, ntimecols;
        std::string message;
    } cases[] = {
        {"one pair short", "h\r\n2012/06/01_12:00:00;1;2\r\n", 2, 1, too_few2},
        {"line end after the stamp", "h\r\n2012/06/01_12:00:00\r\n" + ok, 1, 1, too_few2},
        {"empty line inside the data", "h\r\n" + ok + "\r\n" + ok, 1, 1, too_few3},
        {"not continued into the next line", "h\r\n" + ok + "2012/06/01_12:01:00;1\r\n3\r\n", 1, 1,
         too_few3},
        {"last line without line end", "h\r\n" + ok + "2012/06/01_12:01:00;1", 1, 1, too_few3},
        {"no leading number", "h\r\n2012/06/01_12:00:00;1;2\r\n", 1, 2, no_number2},
        {"number not directly before the separator", "h\r\n5 ;2012/06/01_12:00:00;1;2\r\n", 1, 2,
         no_number2},
        {"empty line with a leading number expected", "h\r\n\r\n1;" + ok, 1, 2, no_number2},
        {"leading number before fields", "h\r\nx;2012\r\n", 1, 2, no_number2},
        {"iso date", "h\r\n" + ok + "2012-06-01 12:01:00;1;2\r\n", 1, 1, bad_time3},
        {"blank between date and time", "h\r\n" + ok + "2012/06/01 12:01:00;1;2\r\n", 1, 1,
         bad_time3},
        {"empty stamp", "h\r\n" + ok + ";1;2\r\n", 1, 1, bad_time3},
        {"beyond the 32-bit range", "h\r\n" + ok + "2038/01/19_03:14:08;1;2\r\n", 1, 1, bad_time3},
        {"fields checked before the stamp", "h\r\n" + ok + "2012-06-01;1\r\n", 1, 1, too_few3},
        {"first faulty line wins", "h\r\n" + ok + "x;1;2\r\n2012;1\r\n", 1, 1, bad_time3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of(c.text, c.nlys, c.ntimecols), c.message);
    }
}

TEST(Readmassdata, EndOfTheRangeStillFits) {
    test::ScopedTZ tz("CET-1");
    // This stamp gives 2^31 - 1, the largest 32-bit time, which must be accepted and not taken for
    // an overflow.
    const Read r = read_text("h\r\n2038/01/19_03:14:07;1;2\r\n", 1, 1);
    EXPECT_EQ(r.times[0], 2147483647);
}

TEST(Readmassdata, LongFieldsAreReadWhole) {
    test::ScopedTZ tz("UTC0");
    // The number has 303 characters, and its value of about 1e300 still fits a double. If the
    // field were cut at some fixed length, zeros would be lost and the value would be smaller by
    // powers of ten.
    const std::string longnum = "1" + std::string(300, '0') + ".5";
    // The 100 extra separators add no seventh piece, so the stamp stays valid. The last field
    // likewise has its digit only after 1000 blanks.
    const std::string stamp = "2012/06/01_12:00:00" + std::string(100, '/');
    const Read r =
        read_text("h\r\n" + stamp + ";" + longnum + ";" + std::string(1000, ' ') + "3\r\n", 1, 1);
    EXPECT_EQ(r.sw.at(0, 0), std::strtod(longnum.c_str(), nullptr));
    EXPECT_EQ(r.lys.at(0, 0), 3);
}

}  // namespace
}  // namespace lysi
