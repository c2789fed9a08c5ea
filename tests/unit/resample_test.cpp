/*
 * Feeds short hand-made series to equaltimestep through one helper and compares the resulting
 * 60-second grid with expected times and values. The helper sets the second matrix to the negated
 * first, so one expected column checks both. The remaining tests pin the console text, which
 * depends on the verbosity, and the labels getdate renders in UTC.
 */
#include "lysi/run/resample.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace lysi {
namespace {

struct Raw {
    TimeVector t;
    std::vector<double> v;
};

// raw.v must hold at least as many values as raw.t, because the loop runs over the time stamps.
// The console text is handed out only when a target string is given.
Grid resample(const Raw& raw, int verbose, std::string* console = nullptr) {
    const auto n = static_cast<std::int32_t>(raw.t.size());
    SeriesMatrix sum(1, n), sw(1, n);
    for (std::int32_t r = 0; r < n; ++r) {
        sum.at(0, r) = raw.v[static_cast<std::size_t>(r)];
        sw.at(0, r) = -raw.v[static_cast<std::size_t>(r)];
    }
    std::ostringstream out;
    Grid g = equaltimestep(raw.t, n, sum, sw, 1, verbose, out);
    if (console != nullptr) *console = out.str();
    return g;
}

TEST(Equaltimestep, InterpolatesOntoTheMinuteGrid) {
    const std::int32_t t0 = 1293840000;
    // In the last case, minute 1 lies between the runs at 30 s and 90 s. The value comes from the
    // last reading of the earlier run and the first of the later one: 2 + (60 - 30) / (90 - 30) *
    // (8 - 2) = 5.
    struct Case {
        const char* name;
        Raw raw;
        std::vector<double> grid;
    } cases[] = {
        {"one reading", {{t0}, {7}}, {7}},
        {"90 s apart", {{t0, t0 + 90}, {0, 90}}, {0, 60}},
        {"span of 150 s gives three steps", {{t0, t0 + 150}, {0, 150}}, {0, 60, 120}},
        {"hits copy, longer intervals interpolate",
         {{t0, t0 + 60, t0 + 240}, {1, 2, 5}},
         {1, 2, 3, 4, 5}},
        {"equal stamps: the first reading of the run",
         {{t0, t0 + 60, t0 + 60, t0 + 120}, {0, 10, 20, 30}},
         {0, 10, 30}},
        {"between runs of equal stamps",
         {{t0, t0 + 30, t0 + 30, t0 + 90, t0 + 90, t0 + 120}, {0, 1, 2, 8, 9, 10}},
         {0, 5, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Grid g = resample(c.raw, 0);
        ASSERT_EQ(g.G, static_cast<std::int32_t>(c.grid.size()));
        for (std::int32_t i = 0; i < g.G; ++i) {
            EXPECT_EQ(g.times[static_cast<std::size_t>(i)], t0 + 60 * i);
            EXPECT_DOUBLE_EQ(g.sum.at(0, i), c.grid[static_cast<std::size_t>(i)]);
            EXPECT_DOUBLE_EQ(g.sw.at(0, i), -c.grid[static_cast<std::size_t>(i)]);
        }
    }
}

TEST(Equaltimestep, ConsoleLinesAndLabels) {
    std::string console;
    const Grid g = resample({{0, 120}, {0, 1}}, 1, &console);
    EXPECT_EQ(console, "\nCalculated datapoints: 3\n\nCalculate equal timestep-data...\n");
    EXPECT_STREQ(g.labels[0].data(), "1970/01/01_00:00:00");
    EXPECT_STREQ(g.labels[2].data(), "1970/01/01_00:02:00");
    resample({{0, 120}, {0, 1}}, 0, &console);
    EXPECT_EQ(console, "Calculate equal timestep-data...\n");
}

TEST(Getdate, RendersTheUtcBreakdown) {
    // These are an ordinary date, the second before the epoch and the largest 32-bit time.
    const TimeVector t = {981173106, -1, 2147483647};
    Labels labels(3);
    getdate(3, t, labels);
    EXPECT_STREQ(labels[0].data(), "2001/02/03_04:05:06");
    EXPECT_STREQ(labels[1].data(), "1969/12/31_23:59:59");
    EXPECT_STREQ(labels[2].data(), "2038/01/19_03:14:07");
}

}  // namespace
}  // namespace lysi
