/*
 * Checks the in-place running median, the running mean and the Shell sort under them, first on
 * small worked examples and then against slow reference versions. The references rebuild the
 * window at each position, clip it at the series ends and call the same shellsort, so NaN
 * placement and the signs of zeros must agree too. Random series with NaN, ties and signed zeros
 * go through every window width, and a long drifting series goes through a few chosen widths.
 * Invalid widths must throw and leave the data as it was.
 */
#include "lysi/filters/smoothing.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "lysi/error.hpp"
#include "support/values.hpp"

namespace lysi {
namespace {

using test::kNaN;
using test::same_value;

// Comparison goes through same_value because with == a NaN never equals itself and -0.0 equals
// 0.0. The size assertion guards the indexing below; when it fails it leaves this helper, not the
// calling test.
void expect_series(const std::vector<double>& actual, const std::vector<double>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_TRUE(same_value(actual[i], expected[i]))
            << "position " << i << ": got " << actual[i] << ", expected " << expected[i]
            << (std::signbit(expected[i]) ? " (negative sign)" : "");
}

// One input with its window width m and the two results expected from it, position by position.
struct SmoothingCase {
    std::string name;
    std::vector<double> input;
    int m;
    std::vector<double> median;
    std::vector<double> mean;
};

// An even m reaches one point further after the centre than before it. For m=4 on {1, 5, 2, 8, 3,
// 7}, position 1 sees {1, 5, 2, 8}: the mean is 4 and the median is the lower middle value, 2.
// Position 5 sees just {3, 7}, which gives mean 5 and median 3. The mean divides by the shortened
// count, not by m.
TEST(Smoothing, WindowExamples) {
    const std::vector<SmoothingCase> cases = {
        {"m=1 leaves the series", {1, 5, 2, 8, 3}, 1, {1, 5, 2, 8, 3}, {1, 5, 2, 8, 3}},
        {"m=2 pairs each value with the next",
         {1, 5, 2, 8, 3},
         2,
         {1, 2, 2, 3, 3},
         {3, 3.5, 5, 5.5, 3}},
        {"m=3 shortened at both ends",
         {1, 5, 2, 8, 3},
         3,
         {1, 2, 5, 3, 3},
         {3, 8.0 / 3.0, 5, 13.0 / 3.0, 5.5}},
        {"m=5 on six values",
         {4, 1, 3, 5, 2, 6},
         5,
         {3, 3, 3, 3, 3, 5},
         {8.0 / 3.0, 13.0 / 4.0, 3, 17.0 / 5.0, 4, 13.0 / 3.0}},
        {"m=4 one point more after the centre",
         {1, 5, 2, 8, 3, 7},
         4,
         {2, 2, 3, 3, 7, 3},
         {8.0 / 3.0, 4, 4.5, 5, 6, 5}},
        {"m=n odd, only the middle sees the full window",
         {1, 5, 2, 8, 3},
         5,
         {2, 2, 3, 3, 3},
         {8.0 / 3.0, 4, 19.0 / 5.0, 4.5, 13.0 / 3.0}},
        {"m=n even, the full window sits at n/2-1",
         {4, 1, 3, 2},
         4,
         {3, 2, 2, 2},
         {8.0 / 3.0, 2.5, 2, 2.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both operations overwrite their argument, so each starts from its own copy of the input.
        std::vector<double> median = c.input;
        EXPECT_EQ(runmedian(median, c.m), 0);
        expect_series(median, c.median);
        std::vector<double> mean = c.input;
        EXPECT_EQ(runmean(mean, c.m), 0);
        expect_series(mean, c.mean);
    }
}

// With a NaN the result depends on how the sort moves values, not just on their order. In the
// first case position 3 sees {NaN, 3, 4, 1}: the 1 passes 4 and 3 and stops at the NaN, giving
// {NaN, 1, 3, 4}, and the second element, 1, is picked.
TEST(Smoothing, MedianFollowsTheShellSortOrder) {
    struct Case {
        std::string name;
        std::vector<double> input;
        int m;
        std::vector<double> median;
    };
    const std::vector<Case> cases = {
        // The gap-4 pass carries 1 past the NaN to the front; a plain insertion sort stops at it.
        {"NaN in the window", {5, kNaN, 3, 4, 1}, 5, {kNaN, kNaN, 3, 1, 3}},
        // Equal zeros keep their window order, so the sign of the picked zero follows it.
        {"signed zeros keep their order", {0.0, -0.0, 0.0}, 2, {0.0, -0.0, 0.0}},
        {"negative zeros only", {-0.0, -0.0, -0.0, 1}, 3, {-0.0, -0.0, -0.0, -0.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> series = c.input;
        runmedian(series, c.m);
        expect_series(series, c.median);
    }
}

TEST(Smoothing, MeanSumsEveryWindowAfreshInPositionOrder) {
    // 0 + 1 + 1e16 loses the 1; a running sum or another order gives other values.
    std::vector<double> series = {1, 1e16, -1e16, 1};
    // At 1e16 neighbouring doubles lie 2 apart, so adding 1 changes nothing. Position 1 sums {1,
    // 1e16, -1e16} to 0, while position 2 sums {1e16, -1e16, 1}, cancels first and keeps the 1,
    // which gives 1/3.
    runmean(series, 3);
    expect_series(series, {5e15, 0.0, 1.0 / 3.0, -5e15});
}

// The width is rejected at both ends: below 1, and above the length of the series, here 4 for
// three values. Both operations report the same texts, so the median's message speaks of the
// gliding mean as well.
TEST(Smoothing, InvalidWindowEndsTheRunAndLeavesTheSeries) {
    struct Case {
        std::string name;
        int m;
        std::string message;
    };
    const std::string below =
        "ERROR IN USING GLIDING MEAN. n is not in the valid range. Only values n>=1 are "
        "valid.\n\nABORT";
    const std::string above =
        "ERROR IN USING GLIDING MEAN. n is greater than the number of datapoints\n\nABORT";
    const std::vector<Case> cases = {{"m=0", 0, below}, {"m<0", -3, below}, {"m>n", 4, above}};
    using Operation = int (*)(std::span<double>, int);
    const std::vector<std::pair<std::string, Operation>> operations = {{"runmedian", runmedian},
                                                                       {"runmean", runmean}};
    for (const auto& [op_name, op] : operations) {
        for (const auto& c : cases) {
            SCOPED_TRACE(op_name + " " + c.name);
            std::vector<double> series = {3, 1, 2};
            try {
                op(series, c.m);
                // ADD_FAILURE doesn't leave the test, so the series is still checked and the
                // remaining cases still run.
                ADD_FAILURE() << "no RunError";
            } catch (const RunError& e) {
                EXPECT_EQ(std::string(e.what()), c.message);
                EXPECT_EQ(e.status, 1);
            }
            // Checked after the exception: the width must be refused before the first value is
            // written.
            expect_series(series, {3, 1, 2});
        }
    }
}

// The values occupy indices 1 to n, so index 0 is a spare slot that must keep its content. The 9
// in the reversed case would move to the back if it were sorted along. With fourteen values the
// gap of 13 compares positions 1 and 14 and so exchanges 14 and 1 in a single move.
TEST(Smoothing, ShellSortSortsFromIndexOne) {
    struct Case {
        std::string name;
        std::vector<double> buffer;  // index 0 is not part of the sort
        std::vector<double> sorted;
    };
    const std::vector<Case> cases = {
        {"one value", {9, 4}, {9, 4}},
        {"reversed with gaps 4 and 1", {9, 6, 5, 4, 3, 2, 1}, {9, 1, 2, 3, 4, 5, 6}},
        {"duplicates", {-1, 2, 1, 2, 1, 2}, {-1, 1, 1, 2, 2, 2}},
        {"gap 13 reached at fourteen values",
         {0, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        {"NaN never moves", {0, 3, kNaN, 1}, {0, 3, kNaN, 1}},
        {"gap 4 jumps a NaN", {0, 5, kNaN, 3, 4, 1}, {0, 1, kNaN, 3, 4, 5}},
        {"equal zeros are not swapped", {0, 0.0, -0.0, 1, -0.0}, {0, 0.0, -0.0, -0.0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> buffer = c.buffer;
        // The count leaves out the spare slot at index 0.
        shellsort(static_cast<int>(buffer.size()) - 1, buffer.data());
        expect_series(buffer, c.sorted);
    }
}

// The median of every window taken the slow way: copy the window, Shell-sort it, pick.
std::vector<double> reference_median(const std::vector<double>& v, int m) {
    const int n = static_cast<int>(v.size());
    // p points lie before the centre and q after it, with p + q + 1 = m. An m of 5 gives 2 and 2,
    // an m of 4 gives 1 and 2.
    const int p = m % 2 != 0 ? (m - 1) / 2 : m / 2 - 1;
    const int q = m % 2 != 0 ? (m - 1) / 2 : m / 2;
    std::vector<double> out(v.size());
    // One slot more than m, because shellsort works from index 1.
    std::vector<double> buffer(static_cast<std::size_t>(m) + 1);
    for (int i = 0; i < n; ++i) {
        // The window is clipped to the series, not padded. With n=6 and m=5, position 4 covers
        // indices 2 to 5, so c is 4.
        const int lo = i < p ? 0 : i - p;
        const int hi = i >= n - q ? n - 1 : i + q;
        const int c = hi - lo + 1;
        for (int k = 0; k < c; ++k)
            buffer[static_cast<std::size_t>(k + 1)] = v[static_cast<std::size_t>(lo + k)];
        // Only the first c values are sorted; slots behind them may still hold values of an
        // earlier, longer window and are not read.
        shellsort(c, buffer.data());
        // The pick is always an element of the window, never an average of two. For c=3 it is the
        // second smallest, for c=4 also the second, the lower of the two middle ones.
        out[static_cast<std::size_t>(i)] =
            buffer[static_cast<std::size_t>(c % 2 != 0 ? (c + 1) / 2 : c / 2)];
    }
    return out;
}

// Uses the same clipped window as reference_median. Because the results are compared bit by bit,
// the order of the additions is part of the definition: from left to right, starting at 0.0. A
// window of nothing but negative zeros therefore gives +0.0.
std::vector<double> reference_mean(const std::vector<double>& v, int m) {
    const int n = static_cast<int>(v.size());
    const int p = m % 2 != 0 ? (m - 1) / 2 : m / 2 - 1;
    const int q = m % 2 != 0 ? (m - 1) / 2 : m / 2;
    std::vector<double> out(v.size());
    for (int i = 0; i < n; ++i) {
        const int lo = i < p ? 0 : i - p;
        const int hi = i >= n - q ? n - 1 : i + q;
        double sum = 0.0;
        for (int k = lo; k <= hi; ++k) sum += v[static_cast<std::size_t>(k)];
        out[static_cast<std::size_t>(i)] = sum / static_cast<double>(hi - lo + 1);
    }
    return out;
}

// The recipe for one kind of random series. Both shares are probabilities per value and together
// must not exceed 1.
struct RandomSeries {
    std::string name;
    double nan_share;
    double zero_share;  // half of them negative zeros
    bool few_levels;    // many equal values
};

// The generator comes in by reference and moves on with each call, so the series depend on the
// order in which they are drawn.
std::vector<double> make_series(std::mt19937& rng, std::size_t n, const RandomSeries& kind) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> level(-3, 3);
    std::vector<double> v(n);
    for (auto& x : v) {
        // One draw selects the kind of value by consecutive slices of 0 to 1. For "dense NaN", a
        // draw below 0.4 gives NaN, one from there to 0.5 a zero, and the rest ordinary numbers.
        const double u = unit(rng);
        if (u < kind.nan_share)
            x = kNaN;
        else if (u < kind.nan_share + kind.zero_share)
            x = unit(rng) < 0.5 ? -0.0 : 0.0;
        else if (kind.few_levels)
            x = level(rng);
        else
            x = unit(rng) * 200.0 - 100.0;
    }
    return v;
}

// Runs every width from 1 to n for each length, which makes 190 pairs of length and width per kind
// of series.
TEST(Smoothing, SlidingResultsMatchTheDirectComputation) {
    const std::vector<RandomSeries> kinds = {
        {"plain numbers", 0.0, 0.0, false},
        {"many ties", 0.0, 0.0, true},
        {"signed zeros among ties", 0.0, 0.3, true},
        {"mostly signed zeros", 0.0, 0.8, true},
        {"sparse NaN", 0.03, 0.1, true},
        {"dense NaN", 0.4, 0.1, false},
    };
    const std::vector<std::size_t> lengths = {1, 2, 3, 7, 16, 41, 120};
    // A fixed seed makes a failure repeatable with the same standard library; the distributions
    // may give other values under another one.
    std::mt19937 rng(20240611u);
    for (const auto& kind : kinds) {
        for (const std::size_t n : lengths) {
            const std::vector<double> input = make_series(rng, n, kind);
            for (int m = 1; m <= static_cast<int>(n); ++m) {
                SCOPED_TRACE(kind.name + ", n=" + std::to_string(n) + ", m=" + std::to_string(m));
                std::vector<double> median = input;
                runmedian(median, m);
                const std::vector<double> median_expected = reference_median(input, m);
                std::vector<double> mean = input;
                runmean(mean, m);
                const std::vector<double> mean_expected = reference_mean(input, m);
                for (std::size_t i = 0; i < n; ++i) {
                    // Comparing bit patterns tells -0.0 from 0.0 and lets a NaN match itself,
                    // which comparing doubles can't do.
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(median[i]),
                              std::bit_cast<std::uint64_t>(median_expected[i]))
                        << "median at " << i;
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(mean[i]),
                              std::bit_cast<std::uint64_t>(mean_expected[i]))
                        << "mean at " << i;
                }
            }
        }
    }
}

// Long series that drift down and up with noise and steps, as masses do: the sorted window
// keeps moving through its buffer and the searches start next to the last place.
TEST(Smoothing, DriftingSeriesMatchTheDirectComputation) {
    std::mt19937 rng(7u);
    std::normal_distribution<double> noise(0.0, 0.03);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> input(6000);
    double level = 3000.0, drift = -0.002;
    for (std::size_t r = 0; r < input.size(); ++r) {
        // This also fires at r=0, so the series first climbs by 0.002 per step and turns down at
        // 1500.
        if (r % 1500 == 0) drift = -drift;
        level += drift;
        // A rare upward jump of 0.5 to 1.5, far larger than the noise, forces the median to travel
        // through the window.
        if (unit(rng) < 0.003) level += 0.5 + unit(rng);
        input[r] = unit(rng) < 0.01 ? level : level + noise(rng);  // some exact repeats
    }
    // The widest window, 5999 of 6000 values, fits unclipped at just two positions, 2999 and 3000;
    // elsewhere it is shortened.
    for (int m : {2, 3, 15, 64, 501, 1001, 5999}) {
        SCOPED_TRACE("m=" + std::to_string(m));
        std::vector<double> median = input;
        runmedian(median, m);
        const std::vector<double> expected = reference_median(input, m);
        for (std::size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ(std::bit_cast<std::uint64_t>(median[i]),
                      std::bit_cast<std::uint64_t>(expected[i]))
                << "median at " << i;
    }
}

}  // namespace
}  // namespace lysi
