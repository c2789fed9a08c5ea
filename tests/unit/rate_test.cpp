/*
 * Checks two filters that limit the rate of change of a series, and the filling of an unreadable
 * start, on rows short enough to work out by hand. The first filter adds up the accepted steps
 * between neighbouring input values, so a rejected jump shifts all that follows. The second
 * compares each point with the last accepted one and replaces rejected points on a straight line
 * in time to the next accepted one. Table cases go through run_cases, which runs a filter with and
 * without a log and compares rows with expect_row. The first filter overwrites the log, the second
 * adds to it.
 */
#include "lysi/filters/rate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "lysi/series.hpp"

namespace lysi {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// Relative for values above 1 in size, as expect_row scales it: near 500 it allows about 5e-7.
constexpr double kTol = 1e-9;

// One lysimeter: times, incoming series and log, and what the filter must leave.
struct Case {
    const char* name;
    // In seconds, while the bounds are per minute: with stamps 60 apart a rate equals the
    // difference of the masses, and 0.5 within 1 s is a rate of 30.
    TimeVector times;
    std::vector<double> in;
    double lower;
    double upper;
    std::vector<double> out;
    // Not zero in some cases, to tell a log that is cleared from one that is added to.
    std::vector<double> log_before;
    std::vector<double> log_after;
};

SeriesMatrix single_row(const std::vector<double>& v) {
    SeriesMatrix m(1, static_cast<std::int32_t>(v.size()));
    std::copy(v.begin(), v.end(), m.row(0).begin());
    return m;
}

// Near (relative to the size of the value) for numbers, exact for infinities, NaN equals NaN.
void expect_row(std::span<const double> actual, const std::vector<double>& expected,
                double tolerance) {
    // Leaves only this helper, not the test that called it; it keeps the loop from reading past
    // the end of a shorter row.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE("index " + std::to_string(k));
        // NaN is unequal to itself and the difference of two equal infinities is NaN, so neither
        // would pass EXPECT_NEAR; each has its own branch.
        if (std::isnan(expected[k]))
            EXPECT_TRUE(std::isnan(actual[k])) << actual[k];
        else if (std::isinf(expected[k]))
            EXPECT_EQ(actual[k], expected[k]);
        else
            EXPECT_NEAR(actual[k], expected[k], tolerance * std::max(1.0, std::fabs(expected[k])));
    }
}

using Filter = int (*)(SeriesMatrix&, const TimeVector&, SeriesMatrix&, int, std::int32_t, double,
                       double, int);

// Both filters share one signature, so one runner serves them. Every case is a single row, and the
// filter must return 0.
void run_cases(Filter filter, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeriesMatrix series = single_row(c.in);
        SeriesMatrix log = single_row(c.log_before);
        const auto n = static_cast<std::int32_t>(c.in.size());
        EXPECT_EQ(filter(series, c.times, log, 1, n, c.lower, c.upper, 1), 0);
        // Compared exactly: column 0 has no step before it, so it must come through untouched.
        EXPECT_EQ(series.at(0, 0), c.in[0]) << "the first point is never changed";
        expect_row(series.row(0), c.out, kTol);
        expect_row(log.row(0), c.log_after, 1e-12);

        // Without a log the series come out bit for bit the same.
        SeriesMatrix unlogged = single_row(c.in);
        // A matrix without any rows or columns stands for "no log wanted"; the filter must not
        // index into it.
        SeriesMatrix no_log;
        EXPECT_EQ(filter(unlogged, c.times, no_log, 1, n, c.lower, c.upper, 1), 0);
        // Compares the bits, 8 bytes per double. That is stricter than kTol and also lets equal
        // NaN patterns pass, which == would not.
        EXPECT_EQ(std::memcmp(unlogged.row(0).data(), series.row(0).data(), c.in.size() * 8), 0)
            << "the filter without a log gives other values";
    }
}

// mm of water per hour of a rate in kg per minute.
double mm_per_hour(double rate) {
    // Times 60 for the hour, times 1000 and divided by 998.2: a rate of -10 gives -600000 / 998.2,
    // about -601.08. The order of the operations decides the last bits of the result.
    return ((60 * rate) * 1000) / 998.2;
}

// ---------------------------------------------------------------- seepage filter

TEST(SeepageFilter, RemovesStepsOutsideTheBand) {
    // In the first case 100.5 to 90.5 is a rate of -10 and is dropped, then the step of 0.5 to 91
    // is added to 100.5 and gives 101. An unreadable cell spoils two steps, into it and out of it,
    // and both are logged. With equal stamps the step counts as 0, so the jump to 500 disappears
    // without a log entry. In the uneven case 0.4 in 30 s is 0.8 per minute and 2 in 120 s is 1,
    // just on the bound.
    const double mv = missingvalue;
    // clang-format off
    const std::vector<Case> cases = {
        // name, times, in, lower, upper, out, log before, log after
        {"a jump is removed, the rest is shifted",
         {0, 60, 120, 180}, {100, 100.5, 90.5, 91}, -1, 1,
         {100, 100.5, 100.5, 101}, {5, 5, 5, 5}, {0, mm_per_hour(-10), 0, 0}},
        {"rates equal to a bound are accepted",
         {0, 1, 2, 3}, {0, 0.5, 0, 0.5}, -30, 30,
         {0, 0.5, 0, 0.5}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"a rate just outside a bound is rejected",
         {0, 1, 2}, {0, 0.5, 0.5 - 0.50001}, -30, 30,
         {0, 0.5, 0.5}, {0, 0, 0}, {0, mm_per_hour(-0.50001 * 60), 0}},
        {"equal time stamps give rate 0 whatever the masses",
         {0, 60, 60, 120}, {100, 100.5, 500, 500.5}, -1, 1,
         {100, 100.5, 100.5, 101}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"uneven steps: rates per minute",
         {0, 30, 150}, {10, 10.4, 12.4}, -1, 1,
         {10, 10.4, 12.4}, {0, 0, 0}, {0, 0, 0}},
        {"one unreadable cell: the steps into and out of it are removed",
         {0, 60, 120, 180, 240}, {100, 100.1, mv, 100.3, 100.4}, -1, 1,
         {100, 100.1, 100.1, 100.1, 100.2}, {0, 0, 0, 0, 0},
         {0, mm_per_hour(mv - 100.1), mm_per_hour(100.3 - mv), 0, 0}},
        {"a NaN value: both steps are removed and logged as NaN",
         {0, 60, 120, 180, 240}, {100, 100.1, kNaN, 100.3, 100.4}, -1, 1,
         {100, 100.1, 100.1, 100.1, 100.2}, {0, 0, 0, 0, 0}, {0, kNaN, kNaN, 0, 0}},
        {"an infinite value",
         {0, 60, 120}, {1, kInf, 2}, -1, 1,
         {1, 1, 1}, {0, 0, 0}, {kInf, -kInf, 0}},
        {"a single row",
         {0}, {7}, -1, 1,
         {7}, {3}, {0}},
    };
    // clang-format on
    run_cases(thresholdfilter_vartime, cases);
}

TEST(SeepageFilter, LogValueOfTheJumpIsExact) {
    SeriesMatrix sw = single_row({100, 100.5, 90.5, 91});
    SeriesMatrix log = single_row({0, 0, 0, 0});
    thresholdfilter_vartime(sw, {0, 60, 120, 180}, log, 1, 4, -1, 1);
    // 100.5 and 90.5 are exact in binary, so the step is exactly -10 and the result may differ by
    // rounding in the last places at most, far less than run_cases allows.
    EXPECT_DOUBLE_EQ(log.at(0, 1), -600000.0 / 998.2);
}

TEST(SeepageFilter, ClearsTheWholeLogAndFiltersEveryRow) {
    const TimeVector times{0, 60, 120};
    SeriesMatrix sw(2, 3);
    SeriesMatrix log(2, 3);
    // Row 0 loses its step of 7.5 and stays at 1.5. Row 1 loses the step of -2, stays at 4, and
    // then gains 0.5.
    const double in[2][3] = {{1, 1.5, 9}, {4, 2, 2.5}};
    for (int l = 0; l < 2; ++l)
        for (std::int32_t k = 0; k < 3; ++k) {
            sw.at(l, k) = in[l][k];
            // 42 in every cell, column 0 included, so a cell the filter failed to clear would show
            // up.
            log.at(l, k) = 42;
        }
    thresholdfilter_vartime(sw, times, log, 2, 3, -1, 1);
    expect_row(sw.row(0), {1, 1.5, 1.5}, kTol);
    expect_row(sw.row(1), {4, 4, 4.5}, kTol);
    expect_row(log.row(0), {0, mm_per_hour(7.5), 0}, 1e-6);
    expect_row(log.row(1), {mm_per_hour(-2), 0, 0}, 1e-6);
}

// ---------------------------------------------------------------- total-mass filter

TEST(TotalMassFilter, RejectsPointsAndBridgesThemOverTime) {
    // clang-format off
    const std::vector<Case> cases = {
        // name, times, in, lower, upper, out, log before, log after
        {"a spike is replaced on the line in time",
         {0, 60, 120, 180, 240}, {500, 500.1, 520, 500.2, 500.3}, -1, 1,
         {500, 500.1, 500.15, 500.2, 500.3}, {0, 0, 0, 0, 0}, {0, 0, mm_per_hour(19.9), 0, 0}},
        {"a lasting step becomes a ramp",
         {0, 60, 120, 180, 240, 300, 360}, {0, 5, 5, 5, 5, 5, 5}, -1, 1,
         {0, 1, 2, 3, 4, 5, 5}, {0, 0, 0, 0, 0, 0, 0},
         {0, mm_per_hour(5), mm_per_hour(2.5), mm_per_hour(5.0 / 3), mm_per_hour(1.25), 0, 0}},
        {"the line runs over time, not rows",
         {0, 60, 120, 600}, {10, 10, 50, 19}, -1, 1,
         {10, 10, 11, 19}, {0, 0, 0, 0}, {0, 0, mm_per_hour(40), 0}},
        {"rates equal to a bound are accepted",
         {0, 1, 2, 3}, {0, 0.5, 0, 0.5}, -30, 30,
         {0, 0.5, 0, 0.5}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"equal stamps, different mass: rejected (infinite rate)",
         {0, 60, 60, 120}, {10, 10.5, 11, 11.5}, -2, 2,
         {10, 10.5, 10.5, 11.5}, {0, 0, 0, 0}, {0, 0, kInf, 0}},
        {"equal stamps, equal mass: accepted (0/0)",
         {0, 60, 60, 120}, {10, 10.5, 10.5, 11}, -2, 2,
         {10, 10.5, 10.5, 11}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"a NaN value is rejected and bridged",
         {0, 60, 120, 180}, {10, 10.1, kNaN, 10.3}, -1, 1,
         {10, 10.1, 10.2, 10.3}, {0, 0, 0, 0}, {0, 0, kNaN, 0}},
        {"a run reaching the last row stays flat at the point before it",
         {0, 60, 120, 180}, {10, 10.1, 50, 60}, -1, 1,
         {10, 10.1, 10.1, 10.1}, {0, 0, 0, 0}, {0, 0, mm_per_hour(39.9), mm_per_hour(24.95)}},
        {"a NaN in the last row stays flat too",
         {0, 60, 120}, {10, 10.1, kNaN}, -1, 1,
         {10, 10.1, 10.1}, {0, 0, 0}, {0, 0, kNaN}},
        {"a run between neighbours of one time stamp takes the left value",
         {0, 60, 60, 60, 120}, {10, 10.5, 12, 10.5, 11}, -1, 1,
         {10, 10.5, 10.5, 10.5, 11}, {0, 0, 0, 0, 0}, {0, 0, kInf, 0, 0}},
        {"the log is added to, column 0 is never written",
         {0, 60, 120}, {1, 1.5, 2}, -1, 1,
         {1, 1.5, 2}, {3, 4, 5}, {3, 4, 5}},
    };
    // clang-format on
    run_cases(thresholdfilter2_vartime, cases);
}

TEST(TotalMassFilter, LogValueOfTheSpikeIsExact) {
    SeriesMatrix sum = single_row({500, 500.1, 520, 500.2, 500.3});
    SeriesMatrix log = single_row({0, 0, 0, 0, 0});
    thresholdfilter2_vartime(sum, {0, 60, 120, 180, 240}, log, 1, 5, -1, 1);
    // 19.9 per minute from the reference point 500.1 one minute before.
    const double rate = (520 - 500.1) / 60.0 * 60.0;
    // The order of the operations follows mm_per_hour, as EXPECT_DOUBLE_EQ leaves room for only a
    // few units in the last place.
    EXPECT_DOUBLE_EQ(log.at(0, 2), ((60 * rate) * 1000) / 998.2);
    // The same value written out, 19.9 * 60000 / 998.2, so that the check does not rest on the
    // formula alone.
    EXPECT_NEAR(log.at(0, 2), 1196.15307, 1e-5);
}

TEST(TotalMassFilter, ReferenceStartsAfreshInEveryRow) {
    const TimeVector times{0, 60, 120, 180};
    SeriesMatrix sum(2, 4);
    SeriesMatrix log(2, 4);
    // In row 0 the value 10 is rejected twice against 0.5, at 9.5 and then 9.5 / 2 = 4.75 per
    // minute, and the row ends flat at 0.5. If that reference were carried into row 1, its values
    // near 20 would be rejected as well.
    const double in[2][4] = {{0, 0.5, 10, 10}, {20, 20.5, 21, 21.5}};
    for (int l = 0; l < 2; ++l)
        for (std::int32_t k = 0; k < 4; ++k) {
            sum.at(l, k) = in[l][k];
            log.at(l, k) = 0;
        }
    thresholdfilter2_vartime(sum, times, log, 2, 4, -1, 1);
    expect_row(sum.row(0), {0, 0.5, 0.5, 0.5}, kTol);
    expect_row(sum.row(1), {20, 20.5, 21, 21.5}, kTol);
    // Tolerance 0: a row without rejected points must leave its log exactly as it was.
    expect_row(log.row(1), {0, 0, 0, 0}, 0);
}

// ---------------------------------------------------------------- unreadable start

TEST(FillUnreadableStart, LeadingRunTakesTheFirstReadableValue) {
    const double mv = missingvalue;
    struct FillCase {
        const char* name;
        std::vector<double> in;
        std::vector<double> out;
    };
    // Unreadable means NaN or missingvalue itself; a value 100 away from it counts as a number.
    // Only the run at the start is filled: the NaN behind the first 5 stays, and a row without a
    // readable value is left as it is, for there is nothing to copy.
    const FillCase cases[] = {
        {"NaN and missingvalue mixed", {kNaN, mv, 5, kNaN, 7}, {5, 5, 5, kNaN, 7}},
        {"a readable first value changes nothing", {1, kNaN, mv}, {1, kNaN, mv}},
        {"only unreadable values stay", {mv, kNaN, mv}, {mv, kNaN, mv}},
        {"a value near missingvalue is readable", {mv, mv + 1e2, 3}, {mv + 1e2, mv + 1e2, 3}},
        {"empty row", {}, {}},
    };
    for (const FillCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because the function works in place and the table is const.
        std::vector<double> v = c.in;
        fill_unreadable_start(v);
        ASSERT_EQ(v.size(), c.out.size());
        for (std::size_t k = 0; k < v.size(); ++k) {
            // Numbers are compared exactly below, since filling copies a value and computes
            // nothing.
            if (std::isnan(c.out[k]))
                EXPECT_TRUE(std::isnan(v[k])) << k;
            else
                EXPECT_EQ(v[k], c.out[k]) << k;
        }
    }
}

}  // namespace
}  // namespace lysi
