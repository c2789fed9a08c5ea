// The record's timeline: the usual step, the gap rule, equal and sub-second steps, the shape of
// the stamps, and pieces appended as one record.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "companion/common/timeline.hpp"

namespace lysi::companion {
namespace {

Timeline of_seconds(const std::vector<std::int64_t>& seconds) {
    Timeline t;
    std::int64_t line = 2;
    for (const std::int64_t s : seconds) t.add(s * 1000, line++);
    return t;
}

TEST(Timeline, CountsGapsLongerThanOneAndAHalfUsualSteps) {
    // Steps 10 10 10 70 10 10 1 279: the median positive step is 10 s, gaps are longer than 15 s.
    const Timeline t = of_seconds({0, 10, 20, 30, 100, 110, 120, 121, 400});
    EXPECT_EQ(t.usual_step_ms(), 10000);
    EXPECT_EQ(t.gap_threshold_ms(), 15000);
    EXPECT_EQ(t.gap_count(), 2);
    EXPECT_EQ(t.gap_excess_ms(), (70 - 10 + 279 - 10) * 1000);
    const auto gaps = t.longest_gaps(5);
    ASSERT_EQ(gaps.size(), 2u);
    EXPECT_EQ(gaps[0], (TimelineStep{121000, 400000, 10}));
    EXPECT_EQ(gaps[1], (TimelineStep{30000, 100000, 6}));
    EXPECT_EQ(t.equal_stamps(), 0);
    EXPECT_EQ(t.longest_step().ms(), 279000);
}

TEST(Timeline, JitterIsNoGapAMissingReadingIs) {
    // A 10 s logger whose stamps wander by up to 2 s: steps of 6 to 14 s are no gap; one
    // reading left out (a step of 16 s or more) is.
    std::vector<std::int64_t> s;
    const int jitter[] = {0, 1, -1, 2, -2, 0, 0, 0};
    for (int k = 0; k < 400; ++k) s.push_back(10 * k + jitter[k % 8]);
    s.erase(s.begin() + 201);  // 2000 to 2019: a step of 19 s
    const Timeline t = of_seconds(s);
    EXPECT_EQ(t.usual_step_ms(), 10000);
    EXPECT_EQ(t.gap_count(), 1);
    EXPECT_EQ(t.jitter_ms(), 4000);
    ASSERT_EQ(t.longest_gaps(5).size(), 1u);
    EXPECT_EQ(t.longest_gaps(5)[0].position, 203);  // the line after it
}

TEST(Timeline, StepQuantilesOverThePositiveSteps) {
    const Timeline t = of_seconds({0, 0, 1, 3, 6, 10, 15});  // steps 0 1 2 3 4 5
    EXPECT_EQ(t.step_quantile_ms(0.0), 1000);
    EXPECT_EQ(t.step_quantile_ms(0.5), 3000);  // the lower middle one of 1 2 3 4 5
    EXPECT_EQ(t.step_quantile_ms(1.0), 5000);
    EXPECT_EQ(t.positive_steps(), 5);
    EXPECT_EQ(t.equal_stamps(), 1);
    EXPECT_EQ(t.equal_positions(), (std::vector<std::int64_t>{3}));
}

TEST(Timeline, StampsInOneWholeSecondCountAsEqualAndBackwardStepsApart) {
    Timeline t;
    for (const std::int64_t ms : {10000, 10500, 11000, 11000, 10999, 12000}) t.add(ms);
    EXPECT_EQ(t.equal_stamps(), 2);  // the mass file writes 10 twice and 11 twice
    EXPECT_EQ(t.sub_second_steps(), 2);
    EXPECT_EQ(t.backward_steps(), 1);
    EXPECT_EQ(t.first_backward().from_ms, 11000);
    EXPECT_EQ(t.first_backward().to_ms, 10999);
    // Before 1970 a second still runs from its whole start.
    Timeline before;
    for (const std::int64_t ms : {-2000, -1500, -1000}) before.add(ms);
    EXPECT_EQ(before.equal_stamps(), 1);
}

TEST(Timeline, ShapeTellsALoggerRecordFromSubSecondAndCollapsedStamps) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> ms;
        TimelineShape shape;
    };
    std::vector<Case> cases;
    {
        Case twenty_hertz{"20 Hz with fractions", {}, TimelineShape::sub_second};
        for (int k = 0; k < 200; ++k) twenty_hertz.ms.push_back(50 * k);
        cases.push_back(twenty_hertz);
        Case whole_seconds{"20 Hz stamped in whole seconds", {}, TimelineShape::collapsed};
        for (int k = 0; k < 200; ++k) whole_seconds.ms.push_back(1000 * (k / 20));
        cases.push_back(whole_seconds);
        Case date_only{"a date without its time", {}, TimelineShape::collapsed};
        for (int k = 0; k < 3 * 1440; ++k) date_only.ms.push_back(86400000LL * (k / 1440));
        cases.push_back(date_only);
        Case regular{"10 s with a few repeated rows", {}, TimelineShape::regular};
        for (int k = 0; k < 200; ++k) regular.ms.push_back(10000 * (k - k / 50));
        cases.push_back(regular);
        cases.push_back({"one row", {5000}, TimelineShape::regular});
        cases.push_back({"daily means", {0, 86400000, 172800000}, TimelineShape::regular});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Timeline t;
        for (const std::int64_t ms : c.ms) t.add(ms);
        EXPECT_EQ(t.shape(), c.shape);
    }
}

// A record cut into pieces whose timelines are appended reads as the whole record added stamp
// by stamp: period, steps, gaps (equal ones in their order) and equal stamps alike.
TEST(Timeline, AppendedPiecesReadAsTheWholeRecord) {
    auto regular = [](int rows, int step, std::vector<int> gaps_at) {
        std::vector<std::int64_t> s;
        std::int64_t t = 1000;
        for (int i = 0; i < rows; ++i) {
            const bool gap = std::find(gaps_at.begin(), gaps_at.end(), i) != gaps_at.end();
            t += gap ? 300 : step;
            s.push_back(t * 1000);
        }
        return s;
    };
    std::vector<int> twenty_gaps;
    for (int i = 3; i < 63; i += 3) twenty_gaps.push_back(i);
    const std::vector<std::pair<const char*, std::vector<std::int64_t>>> records = {
        {"one row", {5000}},
        {"equal stamps and fractions",
         {10000, 10500, 11000, 11000, 21250, 31000, 4000000, 4010000, 4009000, 4011000}},
        {"more equal gaps than are kept", regular(70, 10, twenty_gaps)},
        {"gaps of different lengths",
         {0, 10000, 100000, 110000, 400000, 410000, 420000, 9000000, 9010000}},
    };
    auto same = [](const Timeline& a, const Timeline& b, const std::string& what) {
        EXPECT_EQ(a.rows(), b.rows()) << what;
        EXPECT_EQ(a.first_ms(), b.first_ms()) << what;
        EXPECT_EQ(a.last_ms(), b.last_ms()) << what;
        EXPECT_EQ(a.usual_step_ms(), b.usual_step_ms()) << what;
        EXPECT_EQ(a.jitter_ms(), b.jitter_ms()) << what;
        EXPECT_EQ(a.gap_count(), b.gap_count()) << what;
        EXPECT_EQ(a.equal_stamps(), b.equal_stamps()) << what;
        EXPECT_EQ(a.equal_positions(), b.equal_positions()) << what;
        EXPECT_EQ(a.sub_second_steps(), b.sub_second_steps()) << what;
        EXPECT_EQ(a.backward_steps(), b.backward_steps()) << what;
        EXPECT_EQ(a.first_backward(), b.first_backward()) << what;
        EXPECT_EQ(a.longest_gaps(16), b.longest_gaps(16)) << what;
    };
    for (const auto& [name, stamps] : records) {
        Timeline whole;
        for (std::size_t k = 0; k < stamps.size(); ++k)
            whole.add(stamps[k], static_cast<std::int64_t>(k) + 2);
        // Cut at i and j (i <= j): pieces [0, i), [i, j), [j, end), any of them empty.
        for (std::size_t i = 0; i <= stamps.size(); ++i)
            for (std::size_t j = i; j <= stamps.size(); ++j) {
                Timeline pieces[3];
                for (std::size_t k = 0; k < stamps.size(); ++k)
                    pieces[k < i   ? 0
                           : k < j ? 1
                                   : 2]
                        .add(stamps[k], static_cast<std::int64_t>(k) + 2);
                Timeline joined;
                for (const Timeline& p : pieces) joined.append(p);
                Timeline added = pieces[0];  // a piece appended to rows added one by one
                added.append(pieces[1]);
                for (std::size_t k = j; k < stamps.size(); ++k)
                    added.add(stamps[k], static_cast<std::int64_t>(k) + 2);
                const std::string what = std::string(name) + ", cut at " + std::to_string(i) +
                                         " and " + std::to_string(j);
                same(joined, whole, what);
                same(added, whole, what);
            }
    }
}

}  // namespace
}  // namespace lysi::companion
