/*
 * Checks the table writers by the exact text they produce. A test fills a SeriesMatrix with one
 * row per series and one column per time step, lets a writer print it to a temporary file, and
 * compares the text read back. The tables come out turned, with one line per time step. Small
 * cases compare with literal text, the long ones with rows built from printf and gmtime or with
 * rates from the oracle.
 */
#include "lysi/data/tables.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string>

#include "support/oracles.hpp"
#include "support/run_helper.hpp"

namespace lysi {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each inner list becomes one matrix row. The first list sets the column count, so there must be
// at least one list, and none may be shorter than the first.
SeriesMatrix matrix(std::vector<std::vector<double>> rows) {
    SeriesMatrix m(static_cast<int>(rows.size()), static_cast<std::int32_t>(rows[0].size()));
    for (int i = 0; i < m.rows(); ++i)
        for (std::int32_t r = 0; r < m.cols(); ++r)
            m.at(i, r) = rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(r)];
    return m;
}

template <class Writer>
std::string written(Writer writer) {
    test::TempDir dir;
    const std::string path = (dir.path() / "t.dat").string();
    OutputFile f(path);
    writer(f);
    // Text still held in the buffer reaches the file only by this close, so it has to come before
    // the read.
    f.close();
    return test::read_file(path);
}

// 2011-01-02 12:00:00 and 2010-12-31 18:00:00 in the tool's time scale.
const TimeVector kTimes = {kDayZero + 86400 + 43200, kDayZero - 6 * 3600, kDayZero + 61};

TEST(Printdatatofile, DayNumberDateAndFiveDecimals) {
    // Day numbers are seconds from kDayZero over 86400: 129600 gives 1.5, -21600 gives -0.25 and
    // 61 gives 0.000706. missingvalue is printed as a plain number, not as NaN.
    const SeriesMatrix m = matrix({{1.5, -2, 0.000001}, {missingvalue, kNaN, 1e15}});
    EXPECT_EQ(written([&](OutputFile& f) { printdatatofile(f, kTimes, m, 2, 3); }),
              "1.500000\t2011/01/02_12:00:00\t1.50000\t-999900000000000.00000\r\n"
              "-0.250000\t2010/12/31_18:00:00\t-2.00000\tnan\r\n"
              "0.000706\t2011/01/01_00:01:01\t0.00000\t1000000000000000.00000\r\n");
}

TEST(PrintdataNN, OnlyPositiveValuesArePrinted) {
    // The value itself decides, not its printed form: 0.000001 passes as positive although it
    // prints as 0.00000. Zeros of either sign, negatives, missingvalue and NaN all become the text
    // NaN.
    const SeriesMatrix m = matrix({{0, -0.5, 0.000001}, {missingvalue, kNaN, -0.0}});
    EXPECT_EQ(written([&](OutputFile& f) { printdataNN(f, kTimes, m, 2, 3); }),
              "1.500000\t2011/01/02_12:00:00\tNaN\tNaN\r\n"
              "-0.250000\t2010/12/31_18:00:00\tNaN\tNaN\r\n"
              "0.000706\t2011/01/01_00:01:01\t0.00000\tNaN\r\n");
}

TEST(Printnonzerotofile, SkipsZeroRowsAndCountsDaysFromTheFirstRow) {
    // Columns 0 and 2 hold only zeros, of either sign, and are left out. Column 1 stays because
    // NaN is unequal to 0. The last time is 90000 s after the first, and 90000 / 86400 gives
    // 1.041667.
    const TimeVector times = {kDayZero, kDayZero + 43200, kDayZero + 86400, kDayZero + 90000};
    const SeriesMatrix m = matrix({{0, 0, -0.0, 2}, {-0.0, kNaN, 0, 0}});
    EXPECT_EQ(written([&](OutputFile& f) { printnonzerotofile(f, times, m, 2, 4); }),
              "0.500000\t2011/01/01_12:00:00\t0.00000\tnan\r\n"
              "1.041667\t2011/01/02_01:00:00\t2.00000\t0.00000\r\n");
}

// The start of a row as printf and gmtime give it: the day number ("%f" of the double quotient
// of seconds by days) and the date.
std::string row_start(double days, std::int32_t t) {
    const std::time_t tt = t;
    std::tm u{};
    gmtime_r(&tt, &u);
    char text[96];
    std::snprintf(text, sizeof text, "%f\t%d/%02d/%02d_%02d:%02d:%02d", days, u.tm_year + 1900,
                  u.tm_mon + 1, u.tm_mday, u.tm_hour, u.tm_min, u.tm_sec);
    return text;
}

// "" for equal texts, else the first line where they differ (a diff of whole tables would take
// gtest longer than the test).
std::string first_difference(const std::string& got, const std::string& want) {
    if (got == want) return "";
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    // The search starts before the mismatch, so a mismatch at a line end still finds the start of
    // its own line. For "a\nbX" against "a\nbY", at is 3, the LF is found at 1 and both excerpts
    // start at 2. The texts agree up to at, so one start serves both.
    const std::size_t line = want.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t from = line == std::string::npos ? 0 : line + 1;
    return "got \"" + got.substr(from, 80) + "\", want \"" + want.substr(from, 80) + "\"";
}

// Every second of some hours around day boundaries (leap days, times before 2011, the end of
// 32-bit times, the halves of a millionth of a day every 54 s), in tables from each writer,
// into a roomy file buffer and into one smaller than a row.
TEST(TableWriters, DayNumbersAndDatesEqualPrintfOnEverySecond) {
    const std::int32_t kHours = 3 * 3600;
    // The starts are 64-bit and narrowed only after k is added. The run beginning at INT32_MAX -
    // kHours + 1 ends exactly on INT32_MAX.
    const std::int64_t starts[] = {
        kDayZero - kHours / 2,                  // 2010-12-31 to 2011-01-01
        kDayZero + 423LL * 86400 - kHours / 2,  // 2012-02-28 to the leap day
        kDayZero + 424LL * 86400 - kHours / 2,  // the leap day to 2012-03-01
        INT32_MAX - kHours + 1,                 // up to 2038-01-19_03:14:07
        INT32_MIN,                              // 1901-12-13
        kDayZero + 5000LL * 86400 + 40000,      // the middle of a day in 2024
    };
    TimeVector times;
    for (const std::int64_t start : starts)
        for (std::int32_t k = 0; k < kHours; ++k)
            times.push_back(static_cast<std::int32_t>(start + k));
    const auto n = static_cast<std::int32_t>(times.size());
    SeriesMatrix m(2, n);
    for (std::int32_t r = 0; r < n; ++r) {
        // Both series are zero when r is a multiple of 15, and those are the rows the nonzero
        // table must drop. Elsewhere at least one value is nonzero or NaN, which keeps the row.
        m.at(0, r) = r % 3 == 0 ? 0.0 : 0.00001 * r - 3;
        m.at(1, r) = r % 5 == 0 ? 0.0 : kNaN;
    }
    const double t0 = static_cast<double>(times[0]);
    std::string plain, positive, nonzero;
    for (std::int32_t r = 0; r < n; ++r) {
        const std::int32_t t = times[static_cast<std::size_t>(r)];
        // The subtraction is done in double because INT32_MIN minus kDayZero does not fit in 32
        // bits.
        const double days = (static_cast<double>(t) - static_cast<double>(kDayZero)) / 86400;
        const double a = m.at(0, r), b = m.at(1, r);
        char values[128];
        std::snprintf(values, sizeof values, "\t%.5f\t%.5f\r\n", a, b);
        plain += row_start(days, t) + values;
        char only_a[64];
        std::snprintf(only_a, sizeof only_a, "\t%.5f", a);
        positive += row_start(days, t) + (a > 0 ? only_a : "\tNaN") + "\tNaN\r\n";  // b <= 0 or NaN
        // Days run from times[0] here, not from kDayZero. Dividing by 3600 and then by 24 can
        // round differently from a single division by 86400.
        if (a != 0 || b != 0)
            nonzero += row_start((static_cast<double>(t) - t0) / 3600 / 24, t) + values;
    }
    // The row starts made once for several tables give the same rows.
    RowStarts made;
    made.assign(times);
    for (const std::size_t buffer : {std::size_t{1} << 20, std::size_t{48}}) {
        SCOPED_TRACE(buffer);
        const auto in_file = [&](auto writer) {
            test::TempDir dir;
            const std::string path = (dir.path() / "t.dat").string();
            OutputFile f(path, path, buffer);
            writer(f);
            f.close();
            return test::read_file(path);
        };
        EXPECT_EQ(first_difference(
                      in_file([&](OutputFile& f) { printdatatofile(f, times, m, 2, n); }), plain),
                  "");
        EXPECT_EQ(first_difference(in_file([&](OutputFile& f) { printdataNN(f, times, m, 2, n); }),
                                   positive),
                  "");
        EXPECT_EQ(
            first_difference(in_file([&](OutputFile& f) { printnonzerotofile(f, times, m, 2, n); }),
                             nonzero),
            "");
        // The shared row starts go only to the two writers whose days count from kDayZero.
        EXPECT_EQ(first_difference(
                      in_file([&](OutputFile& f) { printdatatofile(f, times, m, 2, n, 1, &made); }),
                      plain),
                  "");
        EXPECT_EQ(first_difference(
                      in_file([&](OutputFile& f) { printdataNN(f, times, m, 2, n, 1, &made); }),
                      positive),
                  "");
    }
}

TEST(TableWriters, WriteNothingForNoSteps) {
    // All four writers share one file, so the empty result shows that none of them writes a
    // header, even with a time vector that has no first element.
    const SeriesMatrix m(2, 0);
    const TimeVector none;
    EXPECT_EQ(written([&](OutputFile& f) {
                  printdatatofile(f, none, m, 2, 0);
                  printdataNN(f, none, m, 2, 0);
                  printnonzerotofile(f, none, m, 2, 0);
                  printfluxtofile(f, none, m, 2, 0, 1.0);
              }),
              "");
}

TEST(Printfluxtofile, RatesInMillimetresPerHourAsTheOracleComputesThem) {
    // A rate is the change since the step before, so column 0 gives 0. A rise of 0.9982 times 1000
    // / 998.2 is 1, and over a step length of 1.0 times 60 it gives 60.
    const SeriesMatrix sum = matrix({{100, 100, 100.9982, 99}});
    const SeriesMatrix sw = matrix({{5, 5.9982, 5.9982, kNaN}});
    SeriesMatrix top(1, 4), bottom(1, 4);
    test::oracle::getfluxes(4, 1, sum, sw, 1.0, top, bottom);
    EXPECT_EQ(top.at(0, 0), 0);
    EXPECT_EQ(top.at(0, 1), 0);
    EXPECT_EQ(bottom.at(0, 0), 0);
    EXPECT_DOUBLE_EQ(bottom.at(0, 1), 60);
    EXPECT_EQ(bottom.at(0, 2), 0);
    EXPECT_TRUE(std::isnan(bottom.at(0, 3)));
    EXPECT_EQ(top.at(0, 3), (99 - 100.9982) * 1000 / 998.2 / 1.0 * 60);
    // The flux table prints exactly what the oracle computes.
    const TimeVector times = {kDayZero, kDayZero + 60, kDayZero + 120, kDayZero + 180};
    EXPECT_EQ(written([&](OutputFile& f) { printfluxtofile(f, times, sw, 1, 4, 1.0); }),
              written([&](OutputFile& f) { printdatatofile(f, times, bottom, 1, 4); }));
    EXPECT_EQ(written([&](OutputFile& f) { printfluxtofile(f, times, sum, 1, 4, 1.0); }),
              written([&](OutputFile& f) { printdatatofile(f, times, top, 1, 4); }));
    // Keeps the equalities above from passing on tables without a real rate: the step from 5 to
    // 5.9982 must show as 60.00000.
    EXPECT_NE(written([&](OutputFile& f) {
                  printfluxtofile(f, times, sw, 1, 4, 1.0);
              }).find("\t60.00000\r\n"),
              std::string::npos);
}

TEST(Printfluxtofile, EqualsTheOracleOverSeveralChunksOnAnyThreadCount) {
    // Two full runs of 2048 steps and a rest of 5. The first rate of a later chunk needs the last
    // value of the chunk before it.
    const std::int32_t n = 2 * 2048 + 5;
    SeriesMatrix sum(3, n), sw(3, n);
    TimeVector times(static_cast<std::size_t>(n));
    for (std::int32_t r = 0; r < n; ++r) {
        times[static_cast<std::size_t>(r)] = kDayZero + 60 * r;
        for (int i = 0; i < 3; ++i) {
            sum.at(i, r) = 2500 + i + std::sin(r * 0.37 + i) * 0.05 + r * 1e-5;
            sw.at(i, r) = 10 + std::cos(r * 0.11 * (i + 1)) * 0.002;
        }
    }
    // This NaN follows the first 2048 steps directly and is an operand of the differences for
    // steps 2048 and 2049.
    sum.at(1, 2048) = kNaN;
    sw.at(2, 3000) = missingvalue;
    SeriesMatrix top(3, n), bottom(3, n);
    test::oracle::getfluxes(n, 3, sum, sw, 1.0, top, bottom);
    const std::string want_top =
        written([&](OutputFile& f) { printdatatofile(f, times, top, 3, n); });
    const std::string want_bottom =
        written([&](OutputFile& f) { printdatatofile(f, times, bottom, 3, n); });
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(
            written([&](OutputFile& f) { printfluxtofile(f, times, sum, 3, n, 1.0, threads); }),
            want_top);
        EXPECT_EQ(
            written([&](OutputFile& f) { printfluxtofile(f, times, sw, 3, n, 1.0, threads); }),
            want_bottom);
    }
}

}  // namespace
}  // namespace lysi
