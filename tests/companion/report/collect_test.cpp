// The report's sink, shown a made-up record in the same process: levels keep every spike, the
// balance after each stage and the rejections are what the record holds, and the daily values
// are the balance of the final grid at the day boundaries.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "companion/report/collect.hpp"
#include "companion/report/page.hpp"
#include "lysi/run/pipeline.hpp"

namespace lysi::companion::report {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ReportLevel, BucketsHoldTheLeastAndGreatestNumberAndSkipGaps) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> times;
        std::vector<double> values;
        std::int32_t width;
        std::vector<float> min, max;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases = {
        {"a spike inside a bucket stays its greatest value",
         {0, 10, 20, 30, 40, 50},
         {1, 1, 90, 1, 2, 1},
         30,
         {1, 1},
         {90, 2}},
        {"gaps (NaN and the missing value) are no value; an empty bucket is NaN",
         {0, 10, 20, 30, 40, 50, 60},
         {kNaN, 5, missingvalue, kNaN, missingvalue, kNaN, 7},
         30,
         {5, nan, 7},
         {5, nan, 7}},
        {"a single point per bucket is its own least and greatest value",
         {0, 60, 120},
         {3, -4, 5},
         60,
         {3, -4, 5},
         {3, -4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Level l = make_level(c.times, c.values, 0, c.times.back(), c.width);
        ASSERT_EQ(l.min.size(), c.min.size());
        ASSERT_EQ(l.max.size(), c.max.size());
        for (std::size_t k = 0; k < c.min.size(); ++k) {
            SCOPED_TRACE(k);
            if (std::isnan(c.min[k])) {
                EXPECT_TRUE(std::isnan(l.min[k]));
                EXPECT_TRUE(std::isnan(l.max[k]));
            } else {
                EXPECT_EQ(l.min[k], c.min[k]);
                EXPECT_EQ(l.max[k], c.max[k]);
            }
        }
    }
}

TEST(ReportLevel, ExplicitLevelKeepsEveryNumberAtItsTime) {
    const std::vector<std::int32_t> times = {100, 110, 110, 140};
    const std::vector<double> values = {1.5, kNaN, missingvalue, -2.25};
    const Level l = make_level(times, values, 100, 140, 0);
    EXPECT_EQ(l.offset, (std::vector<std::int32_t>{0, 40}));
    EXPECT_EQ(l.min, (std::vector<float>{1.5f, -2.25f}));
}

TEST(ReportLevel, DetailIsTheFullSeriesOnlyWhenItFits) {
    // 3 days at 10 s for 6 lysimeters: about 26,000 stamps, 10 MB in full.
    const std::int64_t span = 3 * 86400, points = span / 10 + 1;
    EXPECT_EQ(choose_detail_width(points, span, 6, 100'000'000), 0);
    const std::int32_t w = choose_detail_width(points, span, 6, 1'000'000);
    EXPECT_GT(w, 0);
    // Four series per lysimeter of two floats per bucket fit into the budget.
    EXPECT_LE(6 * 4 * (span / w + 1) * 2 * 4, 1'000'000);
}

// A record of two lysimeters at 60 s over three days from a midnight, with known events.
struct Record {
    RunParams p;
    RawRecord r;
    static constexpr std::int32_t kN = 3 * 1440;
    static constexpr std::int32_t kSpike = 700;     // L1: a visitor of 20 kg on one reading
    static constexpr std::int32_t kEmptying = 900;  // L2: the pump takes 10 kg from the tank
    static constexpr std::int32_t kGap = 1000;      // L1: a Lys field without a number
    static constexpr std::int32_t kSwGap = 1200;    // L2: an Sw field without a number
};

Record make_record() {
    Record rec;
    RunParams& p = rec.p;
    p.ntimecols = 1;
    p.nlys = 2;
    p.maxSPF = 800;
    p.minSPF = -800;
    p.maxLF = 3200;
    p.minLF = -3200;
    p.median_n = 3;
    p.runmean_n = 5;
    p.noisethresh = 0.02;
    p.synchro = 0;
    RawRecord& r = rec.r;
    const std::int32_t N = Record::kN;
    r.times.resize(N);
    r.sw = SeriesMatrix(2, N);
    r.lys = SeriesMatrix(2, N);
    for (std::int32_t j = 0; j < N; ++j) {
        r.times[static_cast<std::size_t>(j)] = kDayZero + 60 * j;
        const double day = j / 1440.0;
        for (int i = 0; i < 2; ++i) {
            // Rain in the morning of each day, slow drying, drainage into the tank.
            const double phase = std::fmod(day, 1.0);
            const double rain = phase > 0.3 && phase < 0.35 ? 0.004 * (i + 1) : 0.0;
            const double lys_before = j > 0 ? r.lys.at(i, j - 1) : 2800.0 + 100 * i;
            r.lys.at(i, j) = lys_before + rain - 0.0012 - 0.0003;
            r.sw.at(i, j) = 5.0 + 0.0003 * j;
        }
    }
    r.lys.at(0, Record::kSpike) += 20;
    for (std::int32_t j = Record::kEmptying; j < N; ++j) r.sw.at(1, j) -= 10;
    r.lys.at(0, Record::kGap) = missingvalue;
    r.sw.at(1, Record::kSwGap) = missingvalue;
    return rec;
}

// The balance rule written again with plain loops over full matrices: element 0 is 0, then a
// rise of the total mass is P, a fall (or a NaN change) ET; storage and seepage in mm.
void balance_oracle(const SeriesMatrix& sum, const SeriesMatrix& sw, SeriesMatrix& ET,
                    SeriesMatrix& P, SeriesMatrix& St, SeriesMatrix& Sw) {
    for (int i = 0; i < sum.rows(); ++i) {
        ET.at(i, 0) = P.at(i, 0) = St.at(i, 0) = Sw.at(i, 0) = 0;
        for (std::int32_t j = 1; j < sum.cols(); ++j) {
            const double dW = sum.at(i, j) - sum.at(i, j - 1);
            const double dS = sw.at(i, j) - sw.at(i, j - 1);
            St.at(i, j) = St.at(i, j - 1) + (dW - dS) / 0.9982;
            Sw.at(i, j) = Sw.at(i, j - 1) + dS / 0.9982;
            const double w = dW / 0.9982;
            P.at(i, j) = P.at(i, j - 1) + (w >= 0 ? w : 0.0);
            ET.at(i, j) = w >= 0 ? ET.at(i, j - 1) : ET.at(i, j - 1) - w;
        }
    }
}

// Keeps a copy of the final grid for the library's own balance.
struct FinalCopy : StageSink {
    SeriesMatrix sum, sw;
    Labels labels;
    void final(const Grid& g) override {
        sum = g.sum.clone();
        sw = g.sw.clone();
        labels = g.labels;
    }
};

struct Ran {
    ReportData data;
    FinalCopy final;
};

Ran run(Record rec, int threads, Resolution resolution = {}, std::int32_t block = 0) {
    ReportSink sink(rec.p.nlys, threads, resolution);
    Ran ran;
    StageSink* sinks[] = {&sink, &ran.final};
    std::ostringstream out, err;
    run_stages(
        rec.p, std::move(rec.r), [] { return std::optional<std::string>(); }, sinks, out, err,
        threads, block);
    ran.data = std::move(sink.data());
    return ran;
}

TEST(ReportSink, RawBudgetCountsTheRecordAndLeavesOutStepsWithAGap) {
    const Record rec = make_record();
    const Ran ran = run(make_record(), 2);
    const ReportData& d = ran.data;
    ASSERT_EQ(d.stages.size(), 7u);
    const char* names[] = {"raw",    "manual filter", "rate filters",           "grid",
                           "median", "mean",          "noise threshold (final)"};
    for (std::size_t s = 0; s < 7; ++s) EXPECT_EQ(d.stages[s].name, names[s]);
    // Independently: the rule on the raw total mass, skipping the two steps at the gap.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        double P = 0, ET = 0;
        for (std::int32_t j = 1; j < Record::kN; ++j) {
            const std::int32_t gap = i == 0 ? Record::kGap : Record::kSwGap;
            if (j == gap || j == gap + 1) continue;
            const double a = rec.r.sw.at(i, j - 1) + rec.r.lys.at(i, j - 1);
            const double b = rec.r.sw.at(i, j) + rec.r.lys.at(i, j);
            const double w = (b - a) / 0.9982;
            (w >= 0 ? P : ET) += std::abs(w);
        }
        EXPECT_NEAR(d.stages[0].P[static_cast<std::size_t>(i)], P, 1e-6);
        EXPECT_NEAR(d.stages[0].ET[static_cast<std::size_t>(i)], ET, 1e-6);
        EXPECT_EQ(d.stages[0].skipped[static_cast<std::size_t>(i)], 2);
    }
    EXPECT_EQ(d.input.lys_gaps, (std::vector<std::int64_t>{1, 0}));
    EXPECT_EQ(d.input.sw_gaps, (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(d.input.data_lines, Record::kN);
    EXPECT_EQ(d.input.median_step, 60);
}

TEST(ReportSink, RateFiltersTakeTheSpikeAndThePumpEmptying) {
    const Record rec = make_record();
    const Ran ran = run(make_record(), 1);
    const ReportData& d = ran.data;
    // The 20 kg visitor on L1: up and down again, 2 x 20 / 0.9982 mm of P and ET less.
    const double visitor = 20 / 0.9982;
    EXPECT_NEAR(d.stages[1].P[0] - d.stages[2].P[0], visitor, 0.05);
    EXPECT_NEAR(d.stages[1].ET[0] - d.stages[2].ET[0], visitor, 0.05);
    // The emptying of L2's tank: 10 kg less total mass in one step is no ET after the filter.
    EXPECT_NEAR(d.stages[1].ET[1] - d.stages[2].ET[1], 10 / 0.9982, 0.05);

    ASSERT_EQ(d.rejections.size(), 2u);
    // L1: the visitor and the reading whose Lys held no number.
    EXPECT_EQ(d.rejections[0].mass_points, 2);
    EXPECT_EQ(d.rejections[1].mass_points, 0);
    // The emptying, and the steps into and out of the gap, which are no emptying.
    EXPECT_EQ(d.rejections[1].seepage_steps, 3);
    EXPECT_EQ(d.rejections[1].pump_emptyings, 1);
    EXPECT_EQ(d.rejections[0].seepage_steps, 0);

    // The marker of the visitor sits at the mass the filter judged, at its time.
    bool found = false;
    for (const Marker& m : d.rejected[0]) {
        if (m.time != 60 * Record::kSpike) continue;
        found = true;
        const double judged = rec.r.sw.at(0, Record::kSpike) + rec.r.lys.at(0, Record::kSpike);
        EXPECT_NEAR(m.value, judged, 0.01);
    }
    EXPECT_TRUE(found);
    ASSERT_EQ(d.emptyings[1].size(), 1u);
    EXPECT_EQ(d.emptyings[1][0].time, 60 * (Record::kEmptying - 1));
    // Every marker of L1 lies near the record's masses, none at the missing value.
    for (const Marker& m : d.rejected[0]) EXPECT_GT(m.value, 2700);
}

// The sink is shown the raw stages block by block: blocks of a few lines, which end inside the
// gaps, the spike and the emptying, give the data of one block.
TEST(ReportSink, BlocksOfAFewLinesGiveTheDataOfOneBlock) {
    const Ran whole = run(make_record(), 1);
    RunFacts facts;
    const std::string want = report_json(facts, whole.data);
    ASSERT_GT(whole.data.input.data_lines, 10);
    for (const std::int32_t block : {1, 2, 7}) {
        SCOPED_TRACE(block);
        const Ran blocks = run(make_record(), 2, {}, block);
        EXPECT_TRUE(report_json(facts, blocks.data) == want) << "the data differ";
    }
}

TEST(ReportSink, MarkersBeyondTheBoundAreCountedNotKept) {
    Resolution r;
    r.max_markers = 0;
    const Ran ran = run(make_record(), 2, r);
    const ReportData& d = ran.data;
    EXPECT_GE(d.rejections[0].mass_points, 1);
    EXPECT_EQ(d.rejections[1].pump_emptyings, 1);
    EXPECT_TRUE(d.rejected[0].empty());
    EXPECT_TRUE(d.emptyings[1].empty());
    EXPECT_EQ(d.markers_capped, (std::vector<char>{1, 1}));
}

TEST(ReportSink, FinalBalanceAndDailyValuesAreTheBalanceRulesOnTheFinalGrid) {
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        const Ran ran = run(make_record(), threads);
        const ReportData& d = ran.data;
        const FinalCopy& f = ran.final;
        const std::int32_t G = f.sum.cols();
        SeriesMatrix ET(2, G), P(2, G), St(2, G), Sw(2, G);
        balance_oracle(f.sum, f.sw, ET, P, St, Sw);
        ASSERT_EQ(d.end.terms.size(), 2u);
        for (int i = 0; i < 2; ++i) {
            const auto u = static_cast<std::size_t>(i);
            EXPECT_EQ(d.end.terms[u].P, P.at(i, G - 1));
            EXPECT_EQ(d.end.terms[u].ET, ET.at(i, G - 1));
            EXPECT_EQ(d.stages.back().P[u], P.at(i, G - 1));
        }
        // The grid starts at a midnight: whole days from step 0 while the next midnight is on it.
        ASSERT_EQ(d.daily.dates.size(), 2u);
        EXPECT_EQ(d.daily.dates[0], "2011/01/01_00:00:00");
        EXPECT_EQ(d.daily.dates[1], "2011/01/02_00:00:00");
        for (std::size_t k = 0; k < 2; ++k) {
            const auto a = static_cast<std::int32_t>(k * 1440), b = a + 1440;
            for (int i = 0; i < 2; ++i) {
                SCOPED_TRACE(k * 10 + static_cast<std::size_t>(i));
                const auto u = static_cast<std::size_t>(i);
                EXPECT_EQ(d.daily.P[k][u], P.at(i, b) - P.at(i, a));
                EXPECT_EQ(d.daily.ET[k][u], ET.at(i, b) - ET.at(i, a));
                EXPECT_EQ(d.daily.seepage[k][u], Sw.at(i, b) - Sw.at(i, a));
                EXPECT_EQ(d.daily.storage[k][u], St.at(i, b) - St.at(i, a));
            }
        }
        // The cumulative samples end at the last step with the end values.
        EXPECT_EQ(d.cumulative.steps.back(), G - 1);
        EXPECT_EQ(d.cumulative.P[1].back(), static_cast<float>(P.at(1, G - 1)));
    }
}

}  // namespace
}  // namespace lysi::companion::report
