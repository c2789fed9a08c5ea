/*
 * Runs noisethreshold in place on short series and compares each value with a result worked out by
 * hand. A band starts at an anchor and lasts while values stay closer to it than x; the values
 * inside are then replaced by the straight line from the anchor to the band's last value.
 */
#include "lysi/filters/noise.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/values.hpp"

namespace lysi {
namespace {

using test::kNaN;
using test::same_value;

TEST(NoiseThreshold, FlattensBandsAroundEachAnchor) {
    struct Case {
        std::string name;
        std::vector<double> input;
        double x;
        std::vector<double> expected;
    };
    // In the first case 3 is the first value at least 1 away from the anchor 0, so the band ends
    // at 0.8, three steps on, and the line rises by 0.8 / 3 a step. The next band starts at 3 and
    // has only two values, with nothing between them to change.
    const std::vector<Case> cases = {
        {"first band 0..3, second band too short to change",
         {0, 0.5, 0.2, 0.8, 3, 3.1},
         1.0,
         {0, 0.8 / 3.0, 1.6 / 3.0, 0.8, 3, 3.1}},
        {"one band over the whole series", {1, 1.2, 0.9, 1.1, 1.0}, 0.5, {1, 1, 1, 1, 1}},
        {"x = 0 leaves every value", {1, 1, 2, 2, 1.5}, 0.0, {1, 1, 2, 2, 1.5}},
        {"negative x leaves every value", {1, 1, 2}, -1.0, {1, 1, 2}},
        {"one value", {5}, 10.0, {5}},
        {"two values", {5, 6}, 10.0, {5, 6}},
        {"a value exactly x away ends the band",
         {0, 0.5, 1, 0.25, 0.5},
         1.0,
         {0, 0.5, 1, 0.75, 0.5}},
        {"distance from the anchor, not from the neighbour",
         {0, 0.5, 0.75, 0.9, 1.2, 1.3},
         1.0,
         {0, 0.9 / 3.0, 1.8 / 3.0, 0.9, 1.2, 1.3}},
        {"neighbouring bands keep the band end and the next anchor",
         {0, 0.75, 0.5, 2, 2.75, 2.5, 5},
         1.0,
         {0, 0.25, 0.5, 2, 2.25, 2.5, 5}},
        {"a NaN never ends a band", {0, kNaN, 0.5, 0.25}, 1.0, {0, 0.25 / 3.0, 0.5 / 3.0, 0.25}},
        {"a NaN band end spreads over the line", {0, 0.5, 0.25, kNaN}, 1.0, {0, kNaN, kNaN, kNaN}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> series = c.input;
        noisethreshold(series, c.x);
        ASSERT_EQ(series.size(), c.expected.size());
        for (std::size_t i = 0; i < series.size(); ++i)
            EXPECT_TRUE(same_value(series[i], c.expected[i]))
                << "position " << i << ": got " << series[i] << ", expected " << c.expected[i];
    }
}

}  // namespace
}  // namespace lysi
