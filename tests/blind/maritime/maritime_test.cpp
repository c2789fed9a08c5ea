// The maritime station generator: its truth closes, its record is the truth plus disturbances
// that are marked or listed, it is reproducible, and lysiproc and lysi score take it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_helper.hpp"

namespace {

using lysi::test::read_file;
using lysi::test::run_tool;
using lysi::test::TempDir;
namespace fs = std::filesystem;

std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> f;
    std::string cur;
    for (char c : line) {
        if (c == sep) {
            f.push_back(cur);
            cur.clear();
        } else if (c != '\r') {
            cur += c;
        }
    }
    f.push_back(cur);
    return f;
}

// Lines of a file without their line ends; the header is line 0.
std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> out;
    std::istringstream in(read_file(p));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

struct Table {
    std::vector<std::string> labels;
    std::vector<std::vector<double>> rows;
    std::vector<std::vector<std::string>> raw;  // the fields after the label as written
};

Table read_table(const fs::path& p) {
    Table t;
    const auto lines = lines_of(p);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        auto f = split(lines[i], '\t');
        t.labels.push_back(f[0]);
        std::vector<double> v;
        std::vector<std::string> r;
        for (std::size_t k = 1; k < f.size(); ++k) {
            r.push_back(f[k]);
            v.push_back(f[k].empty() || f[k] == "NAN" ? std::nan("")
                                                      : std::strtod(f[k].c_str(), nullptr));
        }
        t.rows.push_back(v);
        t.raw.push_back(r);
    }
    return t;
}

int generate(const fs::path& dir, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--out", dir.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = run_tool(fs::current_path(), "UTC0", args, BLIND_EXE);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status;
}

constexpr int kDays = 2;
constexpr int kLys = 6;
constexpr double kKgPerMm = 0.9982;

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
    ASSERT_EQ(wb.rows.size(), static_cast<std::size_t>(kDays * 1440 + 1));
    EXPECT_EQ(wb.labels.front(), "2021/11/03_00:00:00");
    EXPECT_EQ(wb.labels.back(), "2021/11/05_00:00:00");
    EXPECT_EQ(wb.labels[61], "2021/11/03_01:01:00");
    const Table mass = read_table(noisy_->path() / "input" / "mass.dat");
    EXPECT_EQ(mass.labels.front(), wb.labels.front());
    EXPECT_EQ(mass.labels.back(), wb.labels.back());
    for (double v : wb.rows.front()) EXPECT_EQ(v, 0.0);
    double p_total = 0.0, et_total = 0.0;
    for (std::size_t r = 0; r < wb.rows.size(); ++r) {
        ASSERT_EQ(wb.rows[r].size(), static_cast<std::size_t>(4 * kLys));
        for (int i = 0; i < kLys; ++i) {
            const auto& row = wb.rows[r];
            const auto k = static_cast<std::size_t>(4 * i);
            const double err = row[k + 1] - row[k] - row[k + 2] - row[k + 3];
            ASSERT_NEAR(err, 0.0, 2e-6) << "row " << r << " lysimeter " << i + 1;
            if (r > 0) {
                // Cumulative P, ET and seepage never fall.
                ASSERT_GE(row[k], wb.rows[r - 1][k]) << "ET, row " << r;
                ASSERT_GE(row[k + 1], wb.rows[r - 1][k + 1]) << "P, row " << r;
                ASSERT_GE(row[k + 3], wb.rows[r - 1][k + 3]) << "seepage, row " << r;
            }
        }
        if (r + 1 == wb.rows.size())
            for (int i = 0; i < kLys; ++i) {
                p_total += wb.rows[r][static_cast<std::size_t>(4 * i + 1)];
                et_total += wb.rows[r][static_cast<std::size_t>(4 * i)];
            }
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
    ASSERT_EQ(day.rows.size(), static_cast<std::size_t>(kDays));
    for (std::size_t d = 0; d < day.rows.size(); ++d) {
        SCOPED_TRACE(day.labels[d]);
        EXPECT_EQ(day.labels[d], wb.labels[d * 1440]);
        for (int i = 0; i < kLys; ++i) {
            const auto k = static_cast<std::size_t>(4 * i + 1);
            EXPECT_NEAR(day.rows[d][static_cast<std::size_t>(i)],
                        wb.rows[(d + 1) * 1440][k] - wb.rows[d * 1440][k], 1.5e-6);
        }
    }
}

// Pumped kg of lysimeter lys (1-based) up to the stamp, from events.dat; false inside a pumping.
bool pumped_until(const Table& events, int lys, const std::string& stamp, double& kg) {
    kg = 0.0;
    for (std::size_t r = 0; r < events.labels.size(); ++r) {
        if (events.labels[r] != "pump" || events.raw[r][0] != std::to_string(lys)) continue;
        if (stamp >= events.raw[r][2])
            kg += events.rows[r][3];
        else if (stamp >= events.raw[r][1])
            return false;
    }
    return true;
}

TEST_F(BlindMaritime, CleanRecordIsTheTruthAtTheScalesResolution) {
    EXPECT_EQ(read_file(clean_->path() / "truth" / "waterbalance.dat"),
              read_file(noisy_->path() / "truth" / "waterbalance.dat"));
    const Table wb = read_table(clean_->path() / "truth" / "waterbalance.dat");
    const Table mass = read_table(clean_->path() / "input" / "mass.dat");
    const Table events = read_table(clean_->path() / "truth" / "events.dat");
    ASSERT_EQ(mass.rows.size(), static_cast<std::size_t>(kDays * 8640 + 1));
    for (std::size_t r = 0; r < mass.rows.size(); r += 6) {
        const std::size_t minute = r / 6;
        ASSERT_EQ(mass.labels[r], wb.labels[minute]);
        for (int i = 0; i < kLys; ++i) {
            SCOPED_TRACE("lysimeter " + std::to_string(i + 1) + " at " + mass.labels[r]);
            const auto c = static_cast<std::size_t>(2 * i);
            const auto k = static_cast<std::size_t>(4 * i);
            const double storage = (mass.rows[r][c + 1] - mass.rows[0][c + 1]) / kKgPerMm;
            ASSERT_NEAR(storage, wb.rows[minute][k + 2], 0.0101 / kKgPerMm);
            double pumped = 0.0;
            if (!pumped_until(events, i + 1, mass.labels[r], pumped)) continue;
            const double seepage = (mass.rows[r][c] + pumped - mass.rows[0][c]) / kKgPerMm;
            ASSERT_NEAR(seepage, wb.rows[minute][k + 3], 0.0011 / kKgPerMm + 1e-6);
            ASSERT_LE(mass.rows[r][c], 50.0);
            ASSERT_GT(mass.rows[r][c], 0.0);
        }
    }
}

TEST_F(BlindMaritime, DisturbancesOutsideTheMarkedIntervalsStayBelowAVisitor) {
    const Table noisy = read_table(noisy_->path() / "input" / "mass.dat");
    const Table clean = read_table(clean_->path() / "input" / "mass.dat");
    ASSERT_EQ(noisy.rows.size(), clean.rows.size());
    const auto marks = lines_of(noisy_->path() / "input" / "filterfile_mass.dat");
    ASSERT_GE(marks.size(), 2u) << "a maintenance visit is marked";
    struct Mark {
        int lys;
        std::string from, to;
    };
    std::vector<Mark> m;
    for (std::size_t i = 1; i < marks.size(); ++i) {
        const auto f = split(marks[i], '\t');
        ASSERT_GE(f.size(), 4u) << marks[i];
        ASSERT_EQ(f[1], "2") << "visits are marked for Sw and Lys";
        m.push_back({std::atoi(f[0].c_str()), f[2], f[3] + ":59"});
    }
    int visited = 0, missing = 0;
    double largest_sway = 0.0;
    for (std::size_t r = 0; r < noisy.rows.size(); ++r) {
        for (int i = 0; i < kLys; ++i) {
            const auto c = static_cast<std::size_t>(2 * i + 1);
            const double d = noisy.rows[r][c] - clean.rows[r][c];
            if (std::isnan(d)) {
                ++missing;
                continue;
            }
            bool marked = false;
            for (const Mark& k : m)
                marked = marked || ((k.lys == 7 || k.lys == i + 1) && noisy.labels[r] >= k.from &&
                                    noisy.labels[r] <= k.to);
            if (marked && d > 55.0) ++visited;
            if (!marked) {
                ASSERT_LT(std::fabs(d), 3.0)
                    << "unmarked disturbance at " << noisy.labels[r] << " on lysimeter " << i + 1;
                largest_sway = std::max(largest_sway, std::fabs(d));
            }
        }
    }
    EXPECT_GT(visited, 6) << "someone stood on the lysimeters inside the marked intervals";
    EXPECT_GT(missing, 0) << "the logger lost a few readings";
    EXPECT_GT(largest_sway, 0.02) << "the wind shakes the lysimeters";
}

TEST_F(BlindMaritime, SameSeedSameBytesOtherSeedOtherStation) {
    TempDir again, other;
    const std::vector<std::string> common = {"--days",  "2",          "--nlys",         "6",
                                             "--start", "2021-11-03", "--step-seconds", "10"};
    auto a = common;
    a.insert(a.end(), {"--seed", "11"});
    auto b = common;
    b.insert(b.end(), {"--seed", "12"});
    generate(again.path(), a);
    generate(other.path(), b);
    EXPECT_TRUE(lysi::test::read_tree(again.path()) == lysi::test::read_tree(noisy_->path()));
    for (const char* f : {"input/mass.dat", "truth/waterbalance.dat"}) {
        SCOPED_TRACE(f);
        EXPECT_NE(read_file(other.path() / f), read_file(noisy_->path() / f));
    }
}

TEST_F(BlindMaritime, LysiprocRunsOnItAndLysiScoreAcceptsTheRun) {
    TempDir dir;
    generate(dir.path(), {"--seed", "11", "--days", "2", "--start", "2021-11-03"});
    const auto run = run_tool(dir.path(), "CET-1");
    EXPECT_EQ(run.status, 0) << run.out;
    const auto score =
        run_tool(fs::current_path(), "UTC0", {"score", dir.path().string()}, LYSI_EXE);
    EXPECT_EQ(score.status, 0) << score.err;
    EXPECT_NE(score.out.find("2 whole days"), std::string::npos) << score.out;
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
    for (std::size_t r = 60; r < wb.rows.size(); r += 60) {
        ph.push_back(wb.rows[r][1] - wb.rows[r - 60][1]);
        sh.push_back(wb.rows[r][3] - wb.rows[r - 60][3]);
    }
    auto corr = [&](std::size_t lag) {
        double s = 0.0;
        for (std::size_t h = 0; h + lag < ph.size(); ++h) s += ph[h] * sh[h + lag];
        return s;
    };
    std::size_t best = 0;
    for (std::size_t lag = 0; lag < 96; ++lag)
        if (corr(lag) > corr(best)) best = lag;
    EXPECT_GE(best, 2u) << "the drainage peak lags the rain";
    EXPECT_LE(best, 90u);
}

}  // namespace
