#include "lysi/data/output.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "lysi/data/fieldpaths.hpp"
#include "lysi/error.hpp"
#include "lysi/series.hpp"
#include "support/run_helper.hpp"

namespace lysi {
namespace {

std::string printf_fixed(double v, int precision) {
    // The longest text has a sign, 309 digits for the largest double, the point and the 17
    // decimals of the trace label, 328 characters in all, so the buffer cuts nothing off.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", precision, v);
    return buf;
}

std::string written_fixed(double v, int precision) {
    test::TempDir dir;
    const std::string path = (dir.path() / "f").string();
    OutputFile f(path);
    f.put_fixed(v, precision);
    // Closed before reading back, so that output still held in a buffer reaches the file.
    f.close();
    return test::read_file(path);
}

// Values whose digits are easy to get wrong: ties in text and in binary, the edges of the fast
// path, markers, NaN and infinities.
const double kAwkward[] = {0.0,
                           -0.0,
                           0.000005,  // a tie at the fifth decimal in text, not in binary
                           0.125,
                           0.375,
                           2.5e-6,
                           1.000005,
                           -1.000005,
                           0.0000049999999,
                           missingvalue,
                           -9.999e14 + 0.5,
                           1e15,
                           123456789012345.678,
                           1e300,
                           -1e-300,
                           std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::max(),
                           -std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::quiet_NaN(),
                           601.0819475055099,
                           -601.0819475055099,
                           2500.123455,
                           0.5,
                           1.5,
                           2.5,
                           0.25,  // exact ties at one decimal
                           0.75,
                           0.015625,  // exact tie at five decimals
                           -0.015625,
                           0.0078125,  // exact tie at six decimals
                           12345.0000078125,
                           0.4999999999999999,
                           0.2500000000000001,
                           3.999999999999999e15,
                           4.000000000000001e15,
                           1e-250,
                           -1e-320};

TEST(OutputFile, FixedPointEqualsPrintf) {
    for (int precision : {1, 5, 6}) {
        for (double v : kAwkward) {
            SCOPED_TRACE(printf_fixed(v, 17) + " precision " + std::to_string(precision));
            EXPECT_EQ(written_fixed(v, precision), printf_fixed(v, precision));
        }
    }
}

// The tests of put_fixed_fields run on every path that formats fields (scalar, SSE2, AVX2), each
// that this processor has; a path it lacks is skipped.
class FieldsOnEachPath : public testing::TestWithParam<FieldsPath> {
  protected:
    void SetUp() override {
        if (GetParam() > widest_fields_path()) GTEST_SKIP() << "the processor lacks this path";
        before_ = use_fields_path(GetParam());
    }
    void TearDown() override {
        if (GetParam() <= widest_fields_path()) use_fields_path(before_);
    }

  private:
    FieldsPath before_ = FieldsPath::kScalar;
};

INSTANTIATE_TEST_SUITE_P(Paths, FieldsOnEachPath,
                         testing::Values(FieldsPath::kScalar, FieldsPath::kSse2, FieldsPath::kAvx2),
                         [](const testing::TestParamInfo<FieldsPath>& path) {
                             switch (path.param) {
                                 case FieldsPath::kScalar:
                                     return std::string("Scalar");
                                 case FieldsPath::kSse2:
                                     return std::string("Sse2");
                                 case FieldsPath::kAvx2:
                                     return std::string("Avx2");
                             }
                             return std::string("Unknown");
                         });

// On x86-64 Linux the widest path follows the processor's flags as the kernel lists them.
TEST(FieldsPaths, TheWidestIsWhatTheProcessorHas) {
#if defined(__x86_64__) && defined(__linux__)
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
    }
    if (line.empty()) GTEST_SKIP() << "no flags in /proc/cpuinfo";
    const bool avx2 = (line + " ").find(" avx2 ") != std::string::npos;
    EXPECT_EQ(widest_fields_path(), avx2 ? FieldsPath::kAvx2 : FieldsPath::kSse2);
#else
    GTEST_SKIP() << "not x86-64 Linux";
#endif
}

// A row of values in one call gives the fields of printf, in the plain style and in the style
// that prints every value not greater than 0 as NaN; into a roomy buffer and into a file whose
// buffer is too small for the row.
TEST_P(FieldsOnEachPath, RowOfFieldsEqualsPrintfPerField) {
    for (int precision : {1, 5, 6}) {
        for (const bool nan_style : {false, true}) {
            SCOPED_TRACE("precision " + std::to_string(precision) +
                         (nan_style ? ", NaN style" : ""));
            std::string expected;
            for (const double v : kAwkward)
                expected += nan_style && !(v > 0) ? "\tNaN" : "\t" + printf_fixed(v, precision);
            TextBuffer roomy;
            roomy.put_fixed_fields(kAwkward, precision, nan_style);
            EXPECT_EQ(roomy.view(), expected);
            test::TempDir dir;
            const std::string path = (dir.path() / "f").string();
            OutputFile small(path, path, 64);
            small.put_fixed_fields(kAwkward, precision, nan_style);
            small.close();
            EXPECT_EQ(test::read_file(path), expected);
        }
    }
}

// The fields of put_fixed_fields as printf gives them, one by one.
std::string printf_fields(std::span<const double> values, int precision, bool nan_style) {
    std::string s;
    for (const double v : values)
        s += nan_style && !(v > 0) ? "\tNaN" : "\t" + printf_fixed(v, precision);
    return s;
}

// The values v, v one ulp up, two up, ..., and as many down, for each step count in steps.
std::vector<double> around(double v, std::initializer_list<int> steps) {
    std::vector<double> out;
    for (const int n : steps) {
        double up = v, down = v;
        for (int k = 0; k < n; ++k) {
            up = std::nextafter(up, HUGE_VAL);
            down = std::nextafter(down, -HUGE_VAL);
        }
        out.push_back(up);
        out.push_back(-down);  // the negative too
    }
    return out;
}

// Rows where a shortcut for common values (whole parts of a few digits, a scaled product that
// is not a half) must hand over to the exact digits: near and at the halves of 10^-5 and 10^-6,
// whole parts of every length, the largest values such a shortcut may take, zeros, NaN and
// infinities. Each row goes in at every offset, so that every value is written as the first and the
// second of a pair and alone at the end; mixed with typical masses and rates on both sides.
TEST_P(FieldsOnEachPath, RowsOfFieldsEqualPrintfAtTheEdgesOfTheCommonCase) {
    struct Row {
        std::string name;
        std::vector<double> values;
    };
    std::vector<Row> rows;
    const std::initializer_list<int> steps = {0, 1, 2, 8, 15, 16, 17, 18, 40, 5000};
    for (const double whole : {0.0, 7.0, 52.0, 2876.0, 9998.0, 4293.0, 123456.0}) {
        for (const double half : {0.123455, 0.000005, 0.999995, 0.1234565, 0.0000005, 0.9999995})
            rows.push_back({"near " + printf_fixed(whole + half, 7), around(whole + half, steps)});
    }
    // Binary values that are exact halves at 5 and 6 decimals (2^-6 = 0.015625, 2^-7).
    rows.push_back({"exact halves",
                    {0.015625, 0.046875, 2876.015625, 9998.984375, 0.0078125, 52.0078125,
                     4293.9921875, -0.015625, -4293.9921875}});
    std::vector<double> lengths;
    for (int digits = 1; digits <= 17; ++digits) {
        const double p = std::pow(10.0, digits - 1);
        for (const double v : {p, p * 9.87654321, p * 10 - p * 1e-9, p + 0.1234565})
            lengths.push_back(v);
    }
    rows.push_back({"whole parts of every length", lengths});
    rows.push_back({"at the limits",
                    {9999.0, std::nextafter(9999.0, 0.0), 9998.999995, 9998.9999949, 9999.000005,
                     9999.999995, 4294.0, std::nextafter(4294.0, 0.0), 4293.9999995, 4294.967295,
                     4294.9672955, 4294.967296, 4294.99, 99999999.999995, 1e8, 4e15, 4.5e15}});
    rows.push_back(
        {"zeros, NaN and infinities",
         {0.0, -0.0, 1e-300, -1e-300, std::numeric_limits<double>::denorm_min(),
          std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
          std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
          missingvalue, -0.000004, -0.0000004, 0.0000049999}});
    const double typical[] = {2876.12345, -0.00012, 52.0031, 0.0};
    for (const Row& row : rows) {
        std::vector<double> values(std::begin(typical), std::end(typical));
        values.insert(values.end(), row.values.begin(), row.values.end());
        values.insert(values.end(), std::begin(typical), std::end(typical));
        for (const int precision : {5, 6}) {
            for (const bool nan_style : {false, true}) {
                for (std::size_t offset = 0; offset < 3; ++offset) {
                    SCOPED_TRACE(row.name + ", precision " + std::to_string(precision) +
                                 (nan_style ? ", NaN style" : "") + ", offset " +
                                 std::to_string(offset));
                    const auto part = std::span<const double>(values).subspan(offset);
                    TextBuffer text;
                    text.put_fixed_fields(part, precision, nan_style);
                    ASSERT_EQ(text.view(), printf_fields(part, precision, nan_style));
                }
            }
        }
    }
}

// Rows of 1 to 9 values, so that the row is split into every mix of fours, pairs and a single
// value, with one value outside the common case in each place in turn (NaN, an infinity, a
// whole part of five digits, an exact binary half, -0 and a negative value, which the NaN style
// prints as NaN) and the rest common: the others keep their own digits, signs and places. The
// common values differ in length and sign, so that a field taken from the wrong lane shows.
TEST_P(FieldsOnEachPath, RowsOfOneToNineValuesWithOneUncommonValueInEachPlace) {
    const double common[] = {2876.12345, -0.00012, 52.0031, 0.0,     9998.99999,
                             -3.25,      601.0819, 7.5e-05, -4293.12};
    const struct {
        const char* name;
        double value;
    } uncommon[] = {{"none", 1.0},
                    {"NaN", std::numeric_limits<double>::quiet_NaN()},
                    {"-infinity", -std::numeric_limits<double>::infinity()},
                    {"five digits", -12345.678901},
                    {"exact half", 0.015625},
                    {"-0", -0.0},
                    {"negative", -1.5}};
    for (const int precision : {5, 6}) {
        for (const bool nan_style : {false, true}) {
            for (std::size_t n = 1; n <= std::size(common); ++n) {
                for (const auto& u : uncommon) {
                    for (std::size_t at = 0; at < n; ++at) {
                        SCOPED_TRACE(std::string(u.name) + " at " + std::to_string(at) + " of " +
                                     std::to_string(n) + ", precision " +
                                     std::to_string(precision) + (nan_style ? ", NaN style" : ""));
                        std::vector<double> row(common, common + n);
                        row[at] = u.value;
                        TextBuffer text;
                        text.put_fixed_fields(row, precision, nan_style);
                        ASSERT_EQ(text.view(), printf_fields(row, precision, nan_style));
                    }
                }
            }
        }
    }
}

// A batch of rows in one call gives each row's start, the fields of printf and CR LF: starts
// of 0 to 40 characters (the fast copy takes 16 to 32), rows of 1 to 9 values, with one row
// holding a value outside the common case in each place in turn (its row goes the exact way,
// the rows around it stay fast); into a roomy buffer and into a file whose buffer is too small
// for the batch.
TEST_P(FieldsOnEachPath, RowsInOneCallEqualTheirStartsPrintfFieldsAndLineEnds) {
    const double common[] = {2876.12345, -0.00012, 52.0031, 0.0,     9998.99999,
                             -3.25,      601.0819, 7.5e-05, -4293.12};
    const std::string date = "8461.000116\t2034-03-01 00:00:10.123456789";
    for (const int precision : {5, 6}) {
        for (const bool nan_style : {false, true}) {
            for (std::size_t per_row = 1; per_row <= std::size(common); ++per_row) {
                SCOPED_TRACE(std::to_string(per_row) + " values a row, precision " +
                             std::to_string(precision) + (nan_style ? ", NaN style" : ""));
                std::vector<std::string> start_texts;
                std::vector<double> values;
                for (std::size_t length = 0; length <= 40; ++length) {
                    for (std::size_t odd = 0; odd <= per_row; ++odd) {
                        start_texts.push_back(date.substr(0, length));
                        for (std::size_t k = 0; k < per_row; ++k) {
                            // Row odd < per_row has NaN at place odd; the last one none.
                            values.push_back(k == odd ? std::numeric_limits<double>::quiet_NaN()
                                                      : common[(k + length) % std::size(common)]);
                        }
                    }
                }
                const std::vector<std::string_view> starts(start_texts.begin(), start_texts.end());
                std::string expected;
                for (std::size_t r = 0; r < starts.size(); ++r) {
                    expected += start_texts[r] +
                                printf_fields(std::span(values).subspan(r * per_row, per_row),
                                              precision, nan_style) +
                                "\r\n";
                }
                TextBuffer roomy;
                roomy.put_fixed_rows(starts, values, precision, nan_style);
                ASSERT_EQ(roomy.view(), expected);
                test::TempDir dir;
                const std::string path = (dir.path() / "f").string();
                OutputFile small(path, path, 1000);
                small.put_fixed_rows(starts, values, precision, nan_style);
                small.close();
                ASSERT_EQ(test::read_file(path), expected);
            }
        }
    }
}

// A batch with values whose digits are long (10^15 and more), or short only in text (NaN,
// infinities), into a file buffer whose room is what short fields would take: the batch must
// make the room its long fields take, or their digits are cut.
TEST_P(FieldsOnEachPath, RowsWithLongFieldsMakeTheirRoom) {
    const std::string_view starts[] = {"8461.000116\t2034-03-01 00:00:10",
                                       "8461.000231\t2034-03-01 00:00:20"};
    const double inf = std::numeric_limits<double>::infinity();
    const double values[] = {2876.12345, 1e300,  -std::numeric_limits<double>::max(),      1e15,
                             9.99e14,    -1e15,  std::numeric_limits<double>::quiet_NaN(), inf,
                             -inf,       52.0031};
    const std::size_t short_room =
        48 * std::size(values) + 2 * std::size(starts) + starts[0].size() + starts[1].size();
    for (const int precision : {5, 6}) {
        for (const std::size_t spare : {std::size_t{0}, std::size_t{64}}) {
            SCOPED_TRACE("precision " + std::to_string(precision) + ", spare " +
                         std::to_string(spare));
            test::TempDir dir;
            const std::string path = (dir.path() / "f").string();
            const std::string before(100, 'x');
            OutputFile f(path, path, before.size() + short_room + spare);
            f.put(before);
            f.put_fixed_rows(starts, values, precision);
            f.close();
            const auto row = std::span<const double>(values);
            EXPECT_EQ(test::read_file(path), before + std::string(starts[0]) +
                                                 printf_fields(row.first(5), precision, false) +
                                                 "\r\n" + std::string(starts[1]) +
                                                 printf_fields(row.last(5), precision, false) +
                                                 "\r\n");
        }
    }
}

// Random rows of 1 to 7 values like the tables' (masses, signed rates, balance terms, many
// zeros) and arbitrary bit patterns, one after the other into one buffer.
TEST_P(FieldsOnEachPath, RandomRowsOfFieldsEqualPrintf) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<std::uint64_t> bits;
    for (const int precision : {5, 6}) {
        for (const bool nan_style : {false, true}) {
            SCOPED_TRACE("precision " + std::to_string(precision) +
                         (nan_style ? ", NaN style" : ""));
            TextBuffer text;
            std::string expected;
            for (int r = 0; r < 20000; ++r) {
                std::vector<double> row(static_cast<std::size_t>(1 + r % 7));
                for (double& v : row) {
                    switch (bits(rng) % 6) {
                        case 0:
                            v = 2000 + 1500 * unit(rng);
                            break;
                        case 1:
                            v = 60 * unit(rng);
                            break;
                        case 2:
                            v = std::round((unit(rng) - 0.5) * 200) * 0.0036;
                            break;
                        case 3:
                            v = 0.0;
                            break;
                        case 4:
                            v = (unit(rng) - 0.3) *
                                std::pow(10.0, static_cast<double>(bits(rng) % 12) - 3);
                            break;
                        default: {
                            const std::uint64_t b = bits(rng);
                            std::memcpy(&v, &b, sizeof v);
                        }
                    }
                }
                text.put_fixed_fields(row, precision, nan_style);
                expected += printf_fields(row, precision, nan_style);
            }
            EXPECT_EQ(text.view(), expected);
        }
    }
}

// A row that just fits into what is left of a file's buffer is written in place up to the
// buffer's last character (under AddressSanitizer a store past the end fails); one character
// less of room and the buffer is written out first. Either way the file holds every field.
TEST_P(FieldsOnEachPath, RowOfFieldsAtTheEndOfAFullBuffer) {
    const double row[] = {2876.12345, -0.00012, 52.0031, 9998.99999, 0.5, -3.25};
    const std::size_t need = std::size(row) * (kMaxFixedText + 1);
    for (const int precision : {5, 6}) {
        for (const std::size_t spare : {std::size_t{0}, std::size_t{1}}) {
            SCOPED_TRACE("precision " + std::to_string(precision) + ", room " +
                         (spare == 0 ? "exactly the row's" : "one short"));
            test::TempDir dir;
            const std::string path = (dir.path() / "f").string();
            const std::string before(100, 'x');
            OutputFile f(path, path, before.size() + need - spare);
            f.put(before);
            f.put_fixed_fields(row, precision);
            f.close();
            EXPECT_EQ(test::read_file(path), before + printf_fields(row, precision, false));
        }
    }
}

// A batch of rows that just fits into what is left of a file's buffer is written in place up to
// the buffer's last character (the room of each value, its line end and its start, as for
// put_fixed_fields); one character less of room and the buffer is written out first.
TEST_P(FieldsOnEachPath, RowsAtTheEndOfAFullBuffer) {
    const std::string_view starts[] = {"8461.000116\t2034-03-01 00:00:10",
                                       "8461.000231\t2034-03-01 00:00:20"};
    const double values[] = {2876.12345, -0.00012, 52.0031, 9998.99999, 0.5, -3.25};
    const std::size_t need = std::size(values) * (kMaxFixedText + 1) + 2 * std::size(starts) +
                             starts[0].size() + starts[1].size();
    for (const int precision : {5, 6}) {
        for (const std::size_t spare : {std::size_t{0}, std::size_t{1}}) {
            SCOPED_TRACE("precision " + std::to_string(precision) + ", room " +
                         (spare == 0 ? "exactly the batch's" : "one short"));
            test::TempDir dir;
            const std::string path = (dir.path() / "f").string();
            const std::string before(100, 'x');
            OutputFile f(path, path, before.size() + need - spare);
            f.put(before);
            f.put_fixed_rows(starts, values, precision);
            f.close();
            const auto row = std::span<const double>(values);
            EXPECT_EQ(test::read_file(path), before + std::string(starts[0]) +
                                                 printf_fields(row.first(3), precision, false) +
                                                 "\r\n" + std::string(starts[1]) +
                                                 printf_fields(row.last(3), precision, false) +
                                                 "\r\n");
        }
    }
}

TEST(OutputFile, FixedPointEqualsPrintfOnRandomValues) {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> mass(-5000, 5000);
    std::uniform_int_distribution<std::uint64_t> bits;
    test::TempDir dir;
    const std::string path = (dir.path() / "f").string();
    std::string expected;
    {
        OutputFile f(path);
        for (int i = 0; i < 20000; ++i) {
            double v = mass(rng);
            // Rounding to five decimals and adding half a unit of the fifth gives values like
            // 12.345675, where the nearest double lies just above or below the tie and decides the
            // last digit at precision 5.
            if (i % 3 == 0) v = std::round(v * 1e5) / 1e5 + 5e-6;  // near ties
            // Dividing a whole number by a power of two up to 4096 is exact, so true ties occur: 1
            // / 8 = 0.125 lies halfway at two decimals.
            if (i % 5 == 0) v = std::ldexp(static_cast<double>(bits(rng) % 100000000), -(i % 13));
            if (i % 7 == 0) {
                // Random bit patterns reach huge and tiny magnitudes, infinities and NaNs. This
                // choice comes last and replaces the ones before it.
                const std::uint64_t b = bits(rng);
                std::memcpy(&v, &b, sizeof v);
            }
            const int precision = 1 + i % 9;
            f.put_fixed(v, precision);
            f.put('\n');
            // A newline sent through put stays a bare \n; the change to \r\n belongs to text and
            // line_end.
            expected += printf_fixed(v, precision) + "\n";
        }
        f.close();
    }
    EXPECT_EQ(test::read_file(path), expected);
}

// The day number of every second of several days from integer arithmetic equals printf of the
// double quotient, whether the seconds were divided by 86400 or by 3600 and then by 24; the
// integer path leaves exactly the halves of a millionth (and what lies outside its range) to
// the double.
TEST(DayNumberText, EqualsPrintfOfTheQuotientOnEverySecondOfSeveralDays) {
    struct Days {
        const char* name;
        std::int64_t first_day;
        std::int64_t count;
    };
    const Days cases[] = {
        {"2011-01-01", 0, 2},
        {"2012-02-28 to 2012-03-01, a leap day", 423, 3},
        {"2038-01-18 and 19, the end of 32-bit times", 9879, 2},
        {"the day before 2011", -1, 1},
        {"the last day below 2^24 days", (std::int64_t{1} << 24) - 1, 1},
        {"2^24 days", std::int64_t{1} << 24, 1},
    };
    for (const Days& c : cases) {
        SCOPED_TRACE(c.name);
        long halves = 0;
        for (std::int64_t s = c.first_day * 86400; s < (c.first_day + c.count) * 86400; ++s) {
            char text[32];
            const std::size_t n = day_number_text(s, text);
            const bool in_range = s >= 0 && s < (std::int64_t{86400} << 24);
            const bool half = in_range && (s * 1000000) % 86400 == 43200;
            halves += half ? 1 : 0;
            ASSERT_EQ(n == 0, half || !in_range) << s;
            if (n == 0) continue;
            const std::string got(text, n);
            const auto sd = static_cast<double>(s);
            ASSERT_EQ(got, printf_fixed(sd / 86400, 6)) << s;
            ASSERT_EQ(got, printf_fixed(sd / 3600 / 24, 6)) << s;
        }
        // A half every 54 seconds, where 10^6 s / 86400 = 625 s / 54 ends in 27/54.
        if (c.first_day >= 0 && c.first_day < (std::int64_t{1} << 24)) {
            EXPECT_EQ(halves, 86400 / 54 * c.count);
        }
    }
}

TEST(OutputFile, TextWritesCrLf) {
    test::TempDir dir;
    const std::string path = (dir.path() / "f").string();
    OutputFile f(path);
    f.text("a\nb\n\nc");
    f.line_end();
    f.put_int(-42);
    f.close();
    EXPECT_EQ(test::read_file(path), "a\r\nb\r\n\r\nc\r\n-42");
}

TEST(OutputFile, OpenFailureNamesTheShownPath) {
    test::TempDir dir;
    try {
        // The parent directory does not exist, so opening fails; the second argument is the path
        // the message has to show.
        OutputFile f((dir.path() / "missing" / "x.dat").string(), "output/x.dat");
        FAIL() << "opened a file in a missing directory";
    } catch (const RunError& e) {
        EXPECT_STREQ(e.what(), "\n\nDatei output/x.dat kann nicht geöffnet werden!\n\n");
        EXPECT_EQ(e.status, 1);
    }
}

TEST(OutputFile, WriteFailureOnAFullDeviceIsReported) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    // /dev/full can be opened, but writes to it fail for lack of space. Ten bytes may sit in a
    // buffer until close, while 5 MiB may already fail in put, so both calls stand inside the try.
    for (std::size_t size : {std::size_t{10}, std::size_t{5} << 20}) {
        SCOPED_TRACE(size);
        try {
            OutputFile f("/dev/full", "output/full.dat");
            f.put(std::string(size, 'x'));
            f.close();
            FAIL() << "a write to a full device was reported as success";
        } catch (const RunError& e) {
            EXPECT_STREQ(e.what(), "\n\nDatei output/full.dat kann nicht geschrieben werden!\n\n");
            EXPECT_EQ(e.status, 1);
        }
    }
}

}  // namespace
}  // namespace lysi
