// The alpine station generator: its truth closes, its record is the truth plus disturbances
// that are marked or listed, it is reproducible, and lysiproc and lysi score take it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/blind_test.hpp"

namespace {

namespace blind = lysi::blind::test;
namespace fs = std::filesystem;
using blind::read_table;
using blind::Table;
using lysi::test::TempDir;

int generate(const fs::path& dir, const std::vector<std::string>& extra) {
    return blind::generate(BLIND_EXE, dir, extra);
}

// Both must agree with the --days and --nlys strings in SetUpTestSuite; row counts and column
// positions are computed from them.
constexpr int kDays = 2;
constexpr int kLys = 6;

// Generates three stations once for the whole suite, with the same seed, period and step. They
// differ only in their disturbances, so subtracting one mass record from another, row by row,
// isolates what was added. The tests share the directories, so a test that changes files needs its
// own, as the lysiproc run below has.
class BlindAlpine : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        noisy_ = new TempDir;
        clean_ = new TempDir;
        calm_ = new TempDir;
        const std::vector<std::string> common = {"--seed",         "11", "--days",  "2",
                                                 "--nlys",         "6",  "--start", "2022-01-20",
                                                 "--step-seconds", "10"};
        generate(noisy_->path(), common);
        auto c = common;
        c.push_back("--clean");
        generate(clean_->path(), c);
        auto k = common;
        // Zero wind stops the sway but leaves load-cell drift, cell noise, visits and dropouts in
        // the record.
        k.insert(k.end(), {"--wind", "0"});
        generate(calm_->path(), k);
    }
    static void TearDownTestSuite() {
        delete noisy_;
        delete clean_;
        delete calm_;
    }
    static TempDir* noisy_;
    static TempDir* clean_;
    static TempDir* calm_;  // without wind: the load cells' drift stands out
};
TempDir* BlindAlpine::calm_ = nullptr;
TempDir* BlindAlpine::noisy_ = nullptr;
TempDir* BlindAlpine::clean_ = nullptr;

TEST_F(BlindAlpine, TruthClosesEveryMinuteOverThePeriodOfTheRecord) {
    const Table wb = read_table(noisy_->path() / "truth" / "waterbalance.dat");
    // Both ends of the period have a row: 2 * 1440 + 1 = 2881. Row 61 is then 61 minutes after
    // midnight, 01:01.
    ASSERT_EQ(wb.rows.size(), static_cast<std::size_t>(kDays * 1440 + 1));
    EXPECT_EQ(wb.labels.front(), "2022/01/20_00:00:00");
    EXPECT_EQ(wb.labels.back(), "2022/01/22_00:00:00");
    EXPECT_EQ(wb.labels[61], "2022/01/20_01:01:00");
    const Table mass = read_table(noisy_->path() / "input" / "mass.dat");
    EXPECT_EQ(mass.labels.front(), wb.labels.front());
    EXPECT_EQ(mass.labels.back(), wb.labels.back());
    ASSERT_NO_FATAL_FAILURE(blind::expect_truth_closes(wb, kLys, kDays * 1440));
    double p_total = 0.0, et_total = 0.0;
    for (int i = 0; i < kLys; ++i) {
        // Each lysimeter has four columns: ET, P, Storage, seepage. For i = 2, ET is column 8 and
        // P column 9. The last row holds the totals, since the columns are cumulative.
        p_total += wb.rows.back()[static_cast<std::size_t>(4 * i + 1)];
        et_total += wb.rows.back()[static_cast<std::size_t>(4 * i)];
    }
    // The soil drains on under the snow; sublimation is small but present.
    for (int i = 0; i < kLys; ++i)
        EXPECT_GT(wb.rows.back()[static_cast<std::size_t>(4 * i + 3)], 0.2);
    EXPECT_GT(et_total / kLys, 0.0);
    // Sublimation alone stays below 0.6 mm a day; the limit is wider because snow blown off a
    // vessel is booked as ET too.
    EXPECT_LT(et_total / kLys / kDays, 2.0);
    EXPECT_LT(p_total / kLys / kDays, 40.0);
}

TEST_F(BlindAlpine, DailyPrecipitationIsTheCumulativePBetweenMidnights) {
    const Table wb = read_table(noisy_->path() / "truth" / "waterbalance.dat");
    const Table day = read_table(noisy_->path() / "truth" / "dailyprecipitation.dat");
    // The tolerance leaves room for three roundings at six decimals, 0.5e-6 each: two cumulative
    // values and the daily one.
    blind::expect_daily_precipitation(day, wb, kLys, kDays, 1.5e-6);
}

TEST_F(BlindAlpine, CleanRecordIsTheTruthAtTheScalesResolution) {
    blind::expect_clean_record_is_the_truth(clean_->path(), noisy_->path(), kLys, kDays, 0.0011);
}

TEST_F(BlindAlpine, DisturbancesOutsideTheMarkedIntervalsStayBelowAVisitor) {
    // The disturbed station comes first here, whereas the clean one comes first in the test above.
    blind::expect_disturbances_marked(noisy_->path(), clean_->path(), kLys);
}

TEST_F(BlindAlpine, SameSeedSameBytesOtherSeedOtherStation) {
    blind::expect_same_seed_same_bytes(
        BLIND_EXE, noisy_->path(),
        {"--days", "2", "--nlys", "6", "--start", "2022-01-20", "--step-seconds", "10"});
}

TEST_F(BlindAlpine, LysiprocRunsOnItAndLysiScoreAcceptsTheRun) {
    TempDir dir;
    // Uses a directory of its own because lysiproc writes its results under output/ there.
    // Lysimeter count and step are left to the generator's defaults.
    generate(dir.path(), {"--seed", "11", "--days", "2", "--start", "2022-01-20"});
    blind::expect_processed_and_scored(dir.path(), "2 whole days");
}

TEST_F(BlindAlpine, LoadCellsOfARowDriftTogetherWithTheDailyTemperature) {
    const Table calm = read_table(calm_->path() / "input" / "mass.dat");
    const Table clean = read_table(clean_->path() / "input" / "mass.dat");
    // The rows are compared by index, so both records must have the same stamps.
    ASSERT_EQ(calm.rows.size(), clean.rows.size());
    // The drift of lysimeter i at each reading, NaN where a reading is missing or disturbed.
    auto drift = [&](std::size_t r, int i) {
        // The tank reading comes before the lysimeter's in each pair, so i = 3 reads column 7.
        const auto c = static_cast<std::size_t>(2 * i + 1);
        const double d = calm.rows[r][c] - clean.rows[r][c];
        // Drift is held to 0.1 kg and a visitor weighs at least 60 kg, so 1 kg separates them. A
        // difference that is already NaN fails the comparison and is returned as it is.
        return std::fabs(d) > 1.0 ? std::nan("") : d;
    };
    double afternoon = 0.0, night = 0.0, largest = 0.0, row_gap = 0.0;
    int n_afternoon = 0, n_night = 0;
    for (std::size_t r = 0; r < calm.rows.size(); ++r) {
        // In "2022/01/20_13:05:00" the hour is the two characters from position 11.
        const int hour = std::atoi(calm.labels[r].substr(11, 2).c_str());
        for (int i = 0; i < kLys; ++i) {
            const double d = drift(r, i);
            if (std::isnan(d)) continue;
            largest = std::max(largest, std::fabs(d));
            // The temperature cycle peaks at 14:30 and is lowest at 02:30; the two three-hour
            // windows are centred on these times.
            if (hour >= 13 && hour < 16) {
                afternoon += d;
                ++n_afternoon;
            }
            if (hour >= 1 && hour < 4) {
                night += d;
                ++n_night;
            }
            // Rows of three: 1-3 and 4-6 drift alike within the cells' noise and the rounding.
            const int first = i < 3 ? 0 : 3;
            const double lead = drift(r, first);
            if (!std::isnan(lead)) {
                // Four rounded readings can contribute 0.002 kg; the rest is for the noise of two
                // cells, 0.001 kg standard deviation each.
                ASSERT_NEAR(d, lead, 0.008) << "lysimeter " << i + 1 << " at " << calm.labels[r];
            }
        }
        // Lysimeters 1 and 4 lead the two rows, so their difference shows the rows' separate drift
        // factors.
        const double a = drift(r, 0), b = drift(r, 3);
        if (!std::isnan(a) && !std::isnan(b)) row_gap = std::max(row_gap, std::fabs(a - b));
    }
    // Without readings in a window the means below would divide by zero.
    ASSERT_GT(n_afternoon, 0);
    ASSERT_GT(n_night, 0);
    EXPECT_GT(afternoon / n_afternoon, 0.01) << "warm afternoons read heavy";
    EXPECT_LT(night / n_night, -0.01) << "cold nights read light";
    // The generator's 0.1 kg cap plus 0.01 kg for cell noise and rounding.
    EXPECT_LT(largest, 0.11) << "the daily drift stays within 0.1 kg";
    EXPECT_GT(row_gap, 0.004) << "each row has its own load-cell drift";
}

TEST(BlindAlpineStation, SnowDriftIsBookedInTheTruthAndListedApart) {
    TempDir dir;
    generate(dir.path(),
             {"--seed", "4", "--days", "20", "--nlys", "4", "--step-seconds", "60", "--clean"});
    const Table wb = read_table(dir.path() / "truth" / "waterbalance.dat");
    const Table events = read_table(dir.path() / "truth" / "events.dat");
    // Finds the truth row of an event time. Drift starts and ends on whole minutes, so both times
    // have a row.
    auto row_of = [&](const std::string& label) {
        const auto it = std::find(wb.labels.begin(), wb.labels.end(), label);
        EXPECT_NE(it, wb.labels.end()) << label;
        return static_cast<std::size_t>(it - wb.labels.begin());
    };
    struct Episode {
        std::size_t from, to;
        std::vector<double> drift;
    };
    std::vector<Episode> episodes;
    for (std::size_t r = 0; r < events.labels.size(); ++r) {
        // Pump emptyings are listed even with --clean, so the kind has to be checked.
        if (events.labels[r] != "drift") continue;
        const int lys = std::atoi(events.raw[r][0].c_str());
        const double mm = events.rows[r][3];
        // Amounts are drawn from 0.5 to 3 mm, and removal is further limited by the snow present;
        // the margin covers rounding.
        EXPECT_LE(std::fabs(mm), 3.0 + 1e-6) << "drift of " << events.raw[r][1];
        // Lysimeter 1 opens the episodes, and each line then adds its amount to the episode with
        // the same start. This relies on the generator listing all of lysimeter 1's drift before
        // that of the others, and it leaves drift[i] in lysimeter order.
        if (lys == 1) episodes.push_back({row_of(events.raw[r][1]), row_of(events.raw[r][2]), {}});
        for (auto& e : episodes)
            if (e.from == row_of(events.raw[r][1])) e.drift.push_back(mm);
    }
    ASSERT_GE(episodes.size(), 2u) << "windy hours after snowfall blow the snow about";
    // Over an episode the vessels differ by their drift; without it only by their catch of the
    // snow that falls meanwhile and by their sublimation.
    double spread_with = 0.0, spread_without = 0.0;
    for (const auto& e : episodes) {
        ASSERT_EQ(e.drift.size(), 4u);
        std::vector<double> with, without;
        for (int i = 0; i < 4; ++i) {
            const auto k = static_cast<std::size_t>(4 * i);
            // Change of P minus change of ET. Drift is netted with snowfall and sublimation within
            // a minute before booking, so neither column alone shows it. With P up 2.5 mm and ET
            // up 1.0 mm the gain is 1.5 mm; taking out a drift of -0.8 mm leaves 2.3 mm.
            const double gain = (wb.rows[e.to][k + 1] - wb.rows[e.from][k + 1]) -
                                (wb.rows[e.to][k] - wb.rows[e.from][k]);
            with.push_back(gain);
            without.push_back(gain - e.drift[static_cast<std::size_t>(i)]);
        }
        spread_with += *std::max_element(with.begin(), with.end()) -
                       *std::min_element(with.begin(), with.end());
        spread_without += *std::max_element(without.begin(), without.end()) -
                          *std::min_element(without.begin(), without.end());
    }
    // Requires a visible spread first, so that the ratio below means something: a spread of 4 mm
    // must shrink to under 1 mm once the listed drift is removed.
    EXPECT_GT(spread_with, 1.0);
    EXPECT_LT(spread_without, 0.25 * spread_with);
}

}  // namespace
