/*
 * Checks the per-step hold filter and the two threshold iterations built on it, first against
 * tables worked by hand and then against slow reference versions on random rows. The reference
 * filter, held_and_bridged, is also the inner step of the reference iteration, plain_thresholds,
 * so a change to the hold rule reaches both kinds of random test. The functions under test change
 * their rows in place, so each check passes in a copy or a newly built matrix and keeps the input
 * for the reference. Values are compared bit for bit, because the iteration's thresholds depend on
 * accumulated rounding.
 */
#include "lysi/filters/adaptive.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lysi/series.hpp"
#include "support/oracles.hpp"

namespace lysi {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Fills the difference buffers before a call, so that a write to element 0, which has no change
// leading into it, shows up in the comparison.
constexpr double kSentinel = -123.0;

// Comparing the bits keeps 0.0 and -0.0 apart, which == would not. NaN is handled first, since its
// bit patterns may differ without the difference mattering here.
bool same_value(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The size is asserted before the loop so that no index runs past the shorter row. A failed ASSERT
// leaves only this helper; the calling test goes on with its next check.
void expect_values(const std::vector<double>& actual, const std::vector<double>& expected,
                   const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_TRUE(same_value(actual[i], expected[i]))
            << what << " at " << i << ": got " << actual[i] << ", expected " << expected[i];
}

TEST(PerStepFilter, HoldsSmallChangesAndBridgesThem) {
    struct Case {
        std::string name;
        std::vector<double> input;
        std::vector<double> thresholds;
        std::vector<double> expected;
        std::vector<double> differences;  // element 0 is never written
    };
    // In the first case 10.5 and 10.4 lie 0.5 and 0.4 from the carried 10, below the threshold 1,
    // so both are held. In the third, 10.75 is held but 11.5 is 1.5 away from 10 and free;
    // bridging then puts (10 + 11.5) / 2 = 10.75 back, so the row looks untouched. In the fifth,
    // the 5 at index 0 plays no part, and the 0 at index 1 lets the change of 0.5 through.
    const std::vector<Case> cases = {
        {"held stretch at the end stays at the carried value",
         {10, 10.5, 10.4},
         {1, 1, 1},
         {10, 10, 10},
         {kSentinel, 0, 0}},
        {"a change equal to the threshold is not held",
         {10, 11, 11.5},
         {1, 1, 1},
         {10, 11, 11},
         {kSentinel, 1, 0}},
        {"each change is compared with the carried value",
         {10, 10.75, 11.5, 20},
         {1, 1, 1, 1},
         {10, 10.75, 11.5, 20},
         {kSentinel, 0.75, 0.75, 8.5}},
        {"a NaN change does not hold, the NaN is bridged",
         {10, kNaN, 10.5, 10.75},
         {1, 1, 1, 1},
         {10, 10.25, 10.5, 10.5},
         {kSentinel, 0.25, 0.25, 0}},
        {"the threshold of step i belongs to the change into i",
         {10, 10.5, 10.25, 10.5},
         {5, 0, 1, 1},
         {10, 10.5, 10.5, 10.5},
         {kSentinel, 0.5, 0, 0}},
        {"one value", {7}, {1}, {7}, {kSentinel}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> series = c.input;
        std::vector<double> differences(series.size(), kSentinel);
        // The call rewrites series and fills differences from the bridged result, not from the
        // input: in the NaN case both changes around the gap come out as 0.25.
        noisethreshold_variabel(series, c.thresholds, differences);
        expect_values(series, c.expected, "series");
        expect_values(differences, c.differences, "differences");
    }
}

// The two held values lie between 10 and the free 15, so the change of 5 is spread over three
// equal steps. Thirds have no exact binary form, hence the tolerance for the inner values and
// exact equality for the ends.
TEST(PerStepFilter, HeldStretchBetweenTwoFreeStepsBecomesALine) {
    std::vector<double> series = {10, 10.5, 10.4, 15};
    const std::vector<double> thresholds = {1, 1, 1, 1};
    std::vector<double> differences(4, kSentinel);
    noisethreshold_variabel(series, thresholds, differences);
    EXPECT_EQ(series[0], 10.0);
    EXPECT_NEAR(series[1], 10.0 + 5.0 / 3.0, 1e-12);
    EXPECT_NEAR(series[2], 10.0 + 10.0 / 3.0, 1e-12);
    EXPECT_EQ(series[3], 15.0);
    EXPECT_EQ(differences[0], kSentinel);
    for (std::size_t i = 1; i < 4; ++i) EXPECT_NEAR(differences[i], 5.0 / 3.0, 1e-12) << i;
}

// The filter the plain way: the hold pass over the whole row, then every run of NaN bridged by
// the step rule (a run at the start takes the first number after it, one at the end keeps the
// last number before it).
std::vector<double> held_and_bridged(std::vector<double> v, const std::vector<double>& thresholds) {
    // The row must hold at least one value, because v[0] is read without a check.
    const std::size_t n = v.size();
    double carried = v[0];
    for (std::size_t i = 1; i < n; ++i) {
        // The comparison is false when either side is NaN, so a NaN in the row is not held and
        // becomes the carried value; the number after it is then free as well. A hold therefore
        // implies that carried is a number, and a held last value can take it directly.
        if (thresholds[i] > std::fabs(v[i] - carried))
            v[i] = i + 1 < n ? kNaN : carried;
        else
            carried = v[i];
    }
    return test::oracle::bridged_plainly(std::move(v));
}

// Random rows, NaN of the row among the held steps, at its start and at its end: bit for bit
// the plain hold pass and bridging, and the differences of the result.
TEST(PerStepFilter, RandomRowsMatchThePlainHoldAndBridge) {
    // The name goes into the failure trace. nan_share is the chance that a single value is
    // replaced by NaN, and the two flags force NaN onto the ends, where bridging has a neighbour
    // on one side only.
    struct Kind {
        const char* name;
        double nan_share;
        bool nan_at_start, nan_at_end;
        double threshold;  // against steps of up to 1
    };
    const Kind kinds[] = {
        {"mostly held", 0.0, false, false, 0.9},    {"half held", 0.0, false, false, 0.5},
        {"NaN inside", 0.1, false, false, 0.5},     {"NaN at the start", 0.05, true, false, 0.5},
        {"NaN at the end", 0.05, false, true, 0.7}, {"NaN almost everywhere", 0.9, true, true, 0.5},
    };
    // One generator with a fixed seed serves all kinds and lengths in turn, so adding, removing or
    // reordering a kind changes the rows of those after it.
    std::mt19937 rng(99u);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (const Kind& kind : kinds) {
        // Length 1 has no step, length 2 has a single step that is also the last one, and length 3
        // is the shortest row in which a held value can have neighbours on both sides.
        for (const std::size_t n :
             {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{17}, std::size_t{5000}}) {
            SCOPED_TRACE(std::string(kind.name) + ", n=" + std::to_string(n));
            std::vector<double> input(n), thresholds(n);
            double level = 100.0;
            for (std::size_t i = 0; i < n; ++i) {
                // The level moves by at most 0.5 per step, also under a NaN, so the row goes on
                // from a shifted value after a gap.
                level += unit(rng) - 0.5;
                input[i] = unit(rng) < kind.nan_share ? kNaN : level;
                // The factor runs from 0.5 to 1.5: a kind with 0.9 gets thresholds from 0.45 to
                // 1.35, so nearly every single step is small enough to be held, until the distance
                // from the carried value has grown.
                thresholds[i] = kind.threshold * (0.5 + unit(rng));
            }
            if (kind.nan_at_start) input[0] = kNaN;
            if (kind.nan_at_end) input[n - 1] = kNaN;
            const std::vector<double> expected = held_and_bridged(input, thresholds);
            std::vector<double> series = input;
            std::vector<double> differences(n, kSentinel);
            noisethreshold_variabel(series, thresholds, differences);
            expect_values(series, expected, "series");
            for (std::size_t i = 1; i < n; ++i)
                ASSERT_TRUE(same_value(differences[i], expected[i] - expected[i - 1])) << i;
        }
    }
}

// Selects the function under test: kOpposite calls synchrothreshold, kFiveLysimeters calls
// synchrothreshold_fiveLysimeters.
enum class Variant { kOpposite, kFiveLysimeters };

// One input and the complete state expected after the call: rows and filtered are indexed by
// lysimeter, then by time step, and thresholds has one entry per time step, shared by all
// lysimeters.
struct AdaptiveCase {
    std::string name;
    Variant variant;
    std::vector<std::vector<double>> rows;
    int iterations;                  // thresh lines printed
    std::vector<double> thresholds;  // final buffer
    std::vector<std::vector<double>> filtered;
};

// The width comes from the first row, so there must be at least one row and none may be longer
// than the first.
SeriesMatrix make_rows(const std::vector<std::vector<double>>& rows) {
    SeriesMatrix m(static_cast<int>(rows.size()), static_cast<std::int32_t>(rows.front().size()));
    for (std::size_t l = 0; l < rows.size(); ++l)
        for (std::size_t r = 0; r < rows[l].size(); ++r)
            m.at(static_cast<int>(l), static_cast<std::int32_t>(r)) = rows[l][r];
    return m;
}

// The thresh lines of the first `count` iterations; the trial threshold is a sum of 0.01 steps.
std::string thresh_lines(int count) {
    // Twenty entries cover the longest iteration, that of variant 1; count must not exceed 20, as
    // the lookup is unchecked.
    const std::vector<std::string> values = {
        "0.010000", "0.020000", "0.030000", "0.040000", "0.050000", "0.060000", "0.070000",
        "0.080000", "0.090000", "0.100000", "0.110000", "0.120000", "0.130000", "0.140000",
        "0.150000", "0.160000", "0.170000", "0.180000", "0.190000", "0.200000"};
    std::string out;
    for (int i = 0; i < count; ++i) out += "thresh=" + values[static_cast<std::size_t>(i)] + "\n";
    return out;
}

// Accumulated trial thresholds, written out: the 10th and the 20th differ from 0.1 and 0.2.
constexpr double kTrial5 = 0.05;
// Just below 0.1 but above 0.099, so variant 2 stops after its tenth trial. Writing 0.1 here would
// fail the bitwise comparison.
constexpr double kTrial10 = 0.09999999999999999;
// The first trial value that reaches 0.2, which ends variant 1 after twenty trials.
constexpr double kTrial20 = 0.20000000000000004;

TEST(AdaptiveThreshold, IteratesUntilTheLysimetersAgree) {
    // In the case with changes of 0.045 and -0.045, trials 1 to 5 find the step free and raise its
    // threshold to 0.01, 0.02 and so on up to 0.05. The sixth filters with 0.05, holds both
    // changes and finds agreement, so six lines are printed and 0.05 stays. In the case of fresh
    // copies, the final threshold just below 0.1 holds 0.03, 0.06 and 0.09 of the original row,
    // and the line from 0 to 1 gives 0.25, 0.5 and 0.75.
    const std::vector<AdaptiveCase> cases = {
        {"variant 1, one lysimeter never disagrees",
         Variant::kOpposite,
         {{10, 10.005, 10.5}},
         1,
         {0.01, 0.01, 0.01},
         {{10, 10.25, 10.5}}},
        {"variant 1, +1 and -1 disagree up to the ceiling",
         Variant::kOpposite,
         {{0, 1}, {0, -1}},
         20,
         {0.01, kTrial20},
         {{0, 1}, {0, -1}}},
        {"variant 1, only the disagreeing step is raised",
         Variant::kOpposite,
         {{0, 1, 1.05}, {0, -1, -0.95}},
         20,
         {0.01, kTrial20, 0.01},
         {{0, 1, 1.05}, {0, -1, -0.95}}},
        {"variant 1, +1 and 0 agree",
         Variant::kOpposite,
         {{0, 1}, {0, 0}},
         1,
         {0.01, 0.01},
         {{0, 1}, {0, 0}}},
        {"variant 1, -1 and 0 agree",
         Variant::kOpposite,
         {{0, -1}, {0, 0}},
         1,
         {0.01, 0.01},
         {{0, -1}, {0, 0}}},
        {"variant 1, a raised threshold holds the step in the next iteration",
         Variant::kOpposite,
         {{0, 0.045}, {0, -0.045}},
         6,
         {0.01, kTrial5},
         {{0, 0}, {0, 0}}},
        {"variant 1, the ratio decides: -1 against an infinite rise agrees",
         Variant::kOpposite,
         {{0, kInf}, {0, -1}},
         1,
         {0.01, 0.01},
         {{0, kInf}, {0, -1}}},
        {"variant 1, the bounds start from the first lysimeter's change",
         Variant::kOpposite,
         {{kNaN, kNaN}, {0, 1}, {0, -1}},
         1,
         {0.01, 0.01},
         {{kNaN, kNaN}, {0, 1}, {0, -1}}},
        {"variant 1, n = 1", Variant::kOpposite, {{3}, {4}}, 1, {0.01}, {{3}, {4}}},
        {"variant 2, at most four counted lysimeters never agree",
         Variant::kFiveLysimeters,
         {{0, 0.05, 1, 1}, {0, 0, 0, 0}, {5, 5.5, 6, 6.5}},
         10,
         {0.01, kTrial10, kTrial10, kTrial10},
         {{0, 0.5, 1, 1}, {0, 0, 0, 0}, {5, 5.5, 6, 6.5}}},
        {"variant 2, every iteration filters fresh copies of the rows",
         Variant::kFiveLysimeters,
         {{0, 0.03, 0.06, 0.09, 1}},
         10,
         {0.01, kTrial10, kTrial10, kTrial10, kTrial10},
         {{0, 0.25, 0.5, 0.75, 1}}},
        {"variant 2, five rising counted lysimeters agree",
         Variant::kFiveLysimeters,
         {{0, -5}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}},
         1,
         {0.01, 0.01},
         {{0, -5}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}}},
        {"variant 2, four rising and one falling disagree",
         Variant::kFiveLysimeters,
         {{0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, -1}},
         10,
         {0.01, kTrial10},
         {{0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, -1}}},
        {"variant 2, a zero change counts as falling",
         Variant::kFiveLysimeters,
         {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, -1}},
         1,
         {0.01, 0.01},
         {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, -1}}},
        {"variant 2, a zero change counts as rising",
         Variant::kFiveLysimeters,
         {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 1}},
         1,
         {0.01, 0.01},
         {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 1}}},
        {"variant 2, a NaN change counts on neither side",
         Variant::kFiveLysimeters,
         {{0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {kNaN, kNaN}},
         10,
         {0.01, kTrial10},
         {{0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {kNaN, kNaN}}},
        {"variant 2, n = 1", Variant::kFiveLysimeters, {{3}}, 1, {0.01}, {{3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SeriesMatrix rows = make_rows(c.rows);
        // The buffer starts at 0.0, not at 0.01, so the expected 0.01 entries show that the
        // function sets the starting thresholds itself.
        std::vector<double> thresholds(c.thresholds.size(), 0.0);
        std::ostringstream err;
        if (c.variant == Variant::kOpposite)
            synchrothreshold(rows, thresholds, err);
        else
            synchrothreshold_fiveLysimeters(rows, thresholds, err);
        // The whole text is compared, so a missing trial, an extra one or any other output fails.
        EXPECT_EQ(err.str(), thresh_lines(c.iterations));
        expect_values(thresholds, c.thresholds, "thresholds");
        for (std::size_t l = 0; l < c.filtered.size(); ++l) {
            const auto row = rows.row(static_cast<int>(l));
            expect_values(std::vector<double>(row.begin(), row.end()), c.filtered[l],
                          "row " + std::to_string(l));
        }
    }
}

// The iteration the plain way: every trial filters fresh copies with the plain hold and
// bridge, then judges each step across the lysimeters on its own.
std::vector<double> plain_thresholds(const std::vector<std::vector<double>>& rows, Variant variant,
                                     int& iterations) {
    // Expects at least one row, with all rows as long as the first. The number of trials is handed
    // back through iterations.
    const std::size_t n = rows.front().size();
    // Entry 0 keeps this starting value to the end, since the steps are judged from index 1.
    std::vector<double> thresholds(n, 0.01);
    double trial = 0.0;
    iterations = 0;
    for (;;) {
        // The trial value must be summed, not computed as iterations * 0.01: the rounding of the
        // sum decides the last bits of the stored thresholds.
        trial += 0.01;
        ++iterations;
        std::vector<std::vector<double>> d;
        for (const auto& row : rows) {
            // Filters with the thresholds left by the previous trial; those raised further down
            // take effect only in the next one.
            const std::vector<double> s = held_and_bridged(row, thresholds);
            std::vector<double> diff(n, 0.0);
            for (std::size_t i = 1; i < n; ++i) diff[i] = s[i] - s[i - 1];
            d.push_back(diff);
        }
        bool disagreed = false;
        for (std::size_t j = 1; j < n; ++j) {
            bool agrees = false;
            if (variant == Variant::kOpposite) {
                // Both bounds start from lysimeter 0. If its change is NaN, no comparison replaces
                // it, the ratio below is NaN and the step counts as agreeing, whatever the others
                // do.
                double lowest = d[0][j], highest = d[0][j];
                for (std::size_t l = 1; l < d.size(); ++l) {
                    if (d[l][j] < lowest) lowest = d[l][j];
                    if (d[l][j] > highest) highest = d[l][j];
                }
                // Testing highest first settles steps without any rise and keeps a zero out of the
                // divisor. Changes of 1 and -1 give the ratio -1 and disagree; -1 against infinity
                // gives -0.0, which is not below zero, and agrees.
                agrees = highest <= 0.0 || !(lowest / highest < 0.0);
            } else {
                // Lysimeter 0 is left out of the count, so agreement needs at least six rows. A
                // zero change counts on both sides and a NaN on neither.
                int rising = 0, falling = 0;
                for (std::size_t l = 1; l < d.size(); ++l) {
                    if (d[l][j] >= 0.0) ++rising;
                    if (d[l][j] <= 0.0) ++falling;
                }
                agrees = rising > 4 || falling > 4;
            }
            if (!agrees) {
                // The step gets the current trial value, not its old threshold plus 0.01, so a
                // step that first disagrees in a late trial jumps straight to that trial's value.
                thresholds[j] = trial;
                disagreed = true;
            }
        }
        // The ceiling is tested after the raise, so the last trial value stays in the thresholds
        // even though no further trial judges it.
        if (!disagreed || (variant == Variant::kOpposite ? trial >= 0.2 : trial > 0.099)) break;
    }
    return thresholds;
}

// Long noisy rows, the steps judged in blocks across several pieces: the thresholds and the
// filtered rows of the plain iteration, bit for bit, in both variants; NaN and zero changes
// among them.
TEST(AdaptiveThreshold, LongRowsMatchThePlainIteration) {
    const std::size_t n = 40000;
    std::mt19937 rng(5u);
    std::normal_distribution<double> noise(0.0, 0.04);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (const Variant variant : {Variant::kOpposite, Variant::kFiveLysimeters}) {
        SCOPED_TRACE(variant == Variant::kOpposite ? "variant 1" : "variant 2");
        // Six rows give variant 2 the five counted lysimeters without which no step could agree.
        std::vector<std::vector<double>> input(variant == Variant::kOpposite ? 3 : 6,
                                               std::vector<double>(n));
        for (auto& row : input) {
            double level = 3000.0;
            for (std::size_t r = 0; r < n; ++r) {
                // A single draw decides both: below 0.3 the level moves, above 0.999 the value is
                // NaN, and in between it repeats exactly.
                const double u = unit(rng);
                if (u < 0.3) level += noise(rng);  // else the value repeats: a zero change
                row[r] = u > 0.999 ? kNaN : level;
            }
        }
        int iterations = 0;
        const std::vector<double> expected = plain_thresholds(input, variant, iterations);
        SeriesMatrix rows = make_rows(input);
        std::vector<double> thresholds(n, 0.0);
        std::ostringstream err;
        if (variant == Variant::kOpposite)
            synchrothreshold(rows, thresholds, err, 3);
        else
            synchrothreshold_fiveLysimeters(rows, thresholds, err, 3);
        EXPECT_EQ(err.str(), thresh_lines(iterations));
        expect_values(thresholds, expected, "thresholds");
        // The rows must end up as the original input filtered once with the final thresholds, not
        // as the result of filtering trial after trial on top of each other.
        for (std::size_t l = 0; l < input.size(); ++l) {
            const auto row = rows.row(static_cast<int>(l));
            expect_values(std::vector<double>(row.begin(), row.end()),
                          held_and_bridged(input[l], expected), "row " + std::to_string(l));
        }
    }
}

}  // namespace
}  // namespace lysi
