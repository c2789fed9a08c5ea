// The maritime station generator: its truth closes, its record is the truth plus disturbances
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

// Binds the shared helper to the program named by BLIND_EXE, so each test passes only a directory
// and its options.
int generate(const fs::path& dir, const std::vector<std::string>& extra) {
    return blind::generate(BLIND_EXE, dir, extra);
}

// These must agree with the "--days" and "--nlys" strings in SetUpTestSuite: the tests size the
// expected rows and columns from the constants, while the generator gets only the strings.
constexpr int kDays = 2;
constexpr int kLys = 6;

// The generator runs twice for the whole suite, because gtest calls SetUpTestSuite once before the
// first test. The two option lists differ only in --clean, which lets tests compare the
// directories value by value. The tests share both directories, so one that changed a file there
// would change what later tests read.
class BlindMaritime : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        noisy_ = new TempDir;
        clean_ = new TempDir;
        const std::vector<std::string> common = {"--seed",         "11", "--days",  "2",
                                                 "--nlys",         "6",  "--start", "2021-11-03",
                                                 "--step-seconds", "10"};
        generate(noisy_->path(), common);
        auto c = common;
        c.push_back("--clean");
        generate(clean_->path(), c);
    }
    static void TearDownTestSuite() {
        delete noisy_;
        delete clean_;
    }
    static TempDir* noisy_;
    static TempDir* clean_;
};
TempDir* BlindMaritime::noisy_ = nullptr;
TempDir* BlindMaritime::clean_ = nullptr;

TEST_F(BlindMaritime, TruthClosesEveryMinuteOverThePeriodOfTheRecord) {
    const Table wb = read_table(noisy_->path() / "truth" / "waterbalance.dat");
    // Both end midnights have a row, hence the extra one: 2 * 1440 + 1 = 2881.
    ASSERT_EQ(wb.rows.size(), static_cast<std::size_t>(kDays * 1440 + 1));
    EXPECT_EQ(wb.labels.front(), "2021/11/03_00:00:00");
    EXPECT_EQ(wb.labels.back(), "2021/11/05_00:00:00");
    EXPECT_EQ(wb.labels[61], "2021/11/03_01:01:00");
    const Table mass = read_table(noisy_->path() / "input" / "mass.dat");
    EXPECT_EQ(mass.labels.front(), wb.labels.front());
    EXPECT_EQ(mass.labels.back(), wb.labels.back());
    // A fatal assertion inside a helper leaves only the helper. The macro ends this test as well,
    // so the column reads below do not go on with a table that failed the check.
    ASSERT_NO_FATAL_FAILURE(blind::expect_truth_closes(wb, kLys, kDays * 1440));
    double p_total = 0.0, et_total = 0.0;
    for (int i = 0; i < kLys; ++i) {
        // Each lysimeter has four columns: ET at 4 * i, P at 4 * i + 1 and seepage at 4 * i + 3.
        // Rows are cumulative, so the last row holds the totals of the record.
        p_total += wb.rows.back()[static_cast<std::size_t>(4 * i + 1)];
        et_total += wb.rows.back()[static_cast<std::size_t>(4 * i)];
    }
    // Seepage flows all the time (a wet soil in autumn drains), ET is small but present.
    for (int i = 0; i < kLys; ++i)
        EXPECT_GT(wb.rows.back()[static_cast<std::size_t>(4 * i + 3)], 0.5);
    EXPECT_GT(et_total / kLys, 0.0);
    EXPECT_LT(et_total / kLys / kDays, 2.0);
    EXPECT_LT(p_total / kLys / kDays, 40.0);
}

TEST_F(BlindMaritime, DailyPrecipitationIsTheCumulativePBetweenMidnights) {
    const Table wb = read_table(noisy_->path() / "truth" / "waterbalance.dat");
    const Table day = read_table(noisy_->path() / "truth" / "dailyprecipitation.dat");
    blind::expect_daily_precipitation(day, wb, kLys, kDays, 1.5e-6);
}

TEST_F(BlindMaritime, CleanRecordIsTheTruthAtTheScalesResolution) {
    blind::expect_clean_record_is_the_truth(clean_->path(), noisy_->path(), kLys, kDays, 0.0101);
}

TEST_F(BlindMaritime, DisturbancesOutsideTheMarkedIntervalsStayBelowAVisitor) {
    blind::expect_disturbances_marked(noisy_->path(), clean_->path(), kLys);
}

TEST_F(BlindMaritime, SameSeedSameBytesOtherSeedOtherStation) {
    blind::expect_same_seed_same_bytes(
        BLIND_EXE, noisy_->path(),
        {"--days", "2", "--nlys", "6", "--start", "2021-11-03", "--step-seconds", "10"});
}

TEST_F(BlindMaritime, LysiprocRunsOnItAndLysiScoreAcceptsTheRun) {
    TempDir dir;
    // --nlys and --step-seconds are left out, so this run takes the generator's own defaults, in a
    // directory apart from the shared ones.
    generate(dir.path(), {"--seed", "11", "--days", "2", "--start", "2021-11-03"});
    blind::expect_processed_and_scored(dir.path(), "2 whole days");
}

TEST(BlindMaritimeStation, CatchDiffersPerVesselAndDrainageLagsTheRain) {
    TempDir dir;
    generate(dir.path(),
             {"--seed", "5", "--days", "24", "--nlys", "4", "--step-seconds", "60", "--clean"});
    const Table wb = read_table(dir.path() / "truth" / "waterbalance.dat");
    std::vector<double> p;
    for (int i = 0; i < 4; ++i) p.push_back(wb.rows.back()[static_cast<std::size_t>(4 * i + 1)]);
    const double mean = (p[0] + p[1] + p[2] + p[3]) / 4.0;
    EXPECT_GT(mean / 24.0, 0.8) << "fronts every 2-4 days give more than a mm a day";
    EXPECT_LT(mean / 24.0, 12.0);
    const auto [lo, hi] = std::minmax_element(p.begin(), p.end());
    EXPECT_GT(*hi - *lo, 0.005 * mean) << "catch differs between vessels";
    EXPECT_LT(*hi - *lo, 0.3 * mean);
    // Hourly P and seepage of lysimeter 1: seepage follows the rain hours later.
    std::vector<double> ph, sh;
    // Differences of the cumulative columns 60 rows apart give hourly sums; 24 days make 576 of
    // them.
    for (std::size_t r = 60; r < wb.rows.size(); r += 60) {
        ph.push_back(wb.rows[r][1] - wb.rows[r - 60][1]);
        sh.push_back(wb.rows[r][3] - wb.rows[r - 60][3]);
    }
    // A plain sum of products, without removing means or dividing by the number of pairs. It
    // serves only to compare lags with each other.
    auto corr = [&](std::size_t lag) {
        double s = 0.0;
        for (std::size_t h = 0; h + lag < ph.size(); ++h) s += ph[h] * sh[h + lag];
        return s;
    };
    std::size_t best = 0;
    for (std::size_t lag = 0; lag < 96; ++lag)
        if (corr(lag) > corr(best)) best = lag;
    // Lags are in hours. The search runs to 95, so a maximum stuck at the far end of the range
    // fails the upper limit of 90.
    EXPECT_GE(best, 2u) << "the drainage peak lags the rain";
    EXPECT_LE(best, 90u);
}

}  // namespace
