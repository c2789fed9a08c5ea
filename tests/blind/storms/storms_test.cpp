// The storms generator against the physics of its station: the truth closes, the record carries
// the truth under its noise, the weather has the shape of a continental summer with storms, and
// lysiproc and lysi score take the directory.
#include "common/blind_test.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace blind = lysi::blind::test;
namespace fs = std::filesystem;
using blind::Event;
using blind::filled_lines_of;
using blind::kKgPerMm;
using blind::read_events;
using blind::read_table;
using blind::seconds_of;
using blind::split;
using blind::Table;
using lysi::test::read_file;
using lysi::test::run_tool;
using lysi::test::TempDir;

// Binds the path of the storms generator, so the tests below pass just a target directory and
// options.
void generate(const fs::path& dir, const std::vector<std::string>& args) {
    blind::generate(STORMS_EXE, dir, args);
}

TEST(BlindStorms, TruthBalanceClosesAndDaysAddUp) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "st";
    generate(dir, {"--days", "3", "--seed", "5", "--nlys", "4", "--start", "2016-07-02"});
    const Table wb = read_table(dir / "truth" / "waterbalance.dat");
    const Table day = read_table(dir / "truth" / "dailyprecipitation.dat");
    const auto mass = filled_lines_of(read_file(dir / "input" / "mass.dat"));
    // Three days of 1440 minutes plus the row of the start itself: 4321 rows, one a minute.
    ASSERT_EQ(wb.rows.size(), 3u * 1440 + 1);
    EXPECT_EQ(wb.labels.front(), "2016/07/02_00:00:00");
    // mass[0] is the header line, so mass[1] is the first reading. The truth and the record must
    // begin and end on the same stamps.
    EXPECT_EQ(wb.labels.front(), split(mass[1], '\t')[0]);
    EXPECT_EQ(wb.labels.back(), split(mass.back(), '\t')[0]);
    // A fatal assertion inside the helper leaves just the helper. This wrapper ends the test as
    // well, so the daily sums are not compared against a table that failed.
    ASSERT_NO_FATAL_FAILURE(blind::expect_truth_closes(wb, 4, 3 * 1440));
    blind::expect_daily_precipitation(day, wb, 4, 3, 2e-6);
}

TEST(BlindStorms, SameSeedSameBytesAndTheTruthIgnoresTheLogger) {
    TempDir tmp;
    const std::vector<std::string> base = {"--days", "2", "--nlys", "3"};
    // Runs the generator with the base options plus `extra` into a directory of its own and
    // returns the files as a map from relative path to content, so whole runs compare with ==.
    auto make = [&](const std::string& name, std::vector<std::string> extra) {
        std::vector<std::string> a = base;
        a.insert(a.end(), extra.begin(), extra.end());
        generate(tmp.path() / name, a);
        return lysi::test::read_tree(tmp.path() / name);
    };
    const auto a = make("a", {"--seed", "3"});
    const auto b = make("b", {"--seed", "3"});
    const auto c = make("c", {"--seed", "4"});
    const auto coarse = make("coarse", {"--seed", "3", "--step-seconds", "30"});
    EXPECT_TRUE(a == b);
    EXPECT_NE(a.at("input/mass.dat"), c.at("input/mass.dat"));
    EXPECT_NE(a.at("truth/waterbalance.dat"), c.at("truth/waterbalance.dat"));
    // The logger's step changes the record, not the weather.
    EXPECT_NE(a.at("input/mass.dat"), coarse.at("input/mass.dat"));
    EXPECT_EQ(a.at("truth/waterbalance.dat"), coarse.at("truth/waterbalance.dat"));
    EXPECT_EQ(a.at("truth/dailyprecipitation.dat"), coarse.at("truth/dailyprecipitation.dat"));
    // The working directory a run needs, with CR LF line ends.
    EXPECT_TRUE(fs::is_directory(tmp.path() / "a" / "output"));
    EXPECT_TRUE(fs::is_empty(tmp.path() / "a" / "output"));
    // The blank after the number is part of the search text: without it a value of 30 would match
    // too.
    EXPECT_NE(a.at("param.dat").find("nlys          3 "), std::string::npos);
    EXPECT_NE(a.at("param.dat").find("synchro       0 "), std::string::npos);
    EXPECT_EQ(a.at("input/mass.dat").substr(0, 9), "Date_Time");
    EXPECT_NE(a.at("input/mass.dat").find("\r\n"), std::string::npos);
    EXPECT_NE(a.at("input/filterfile_mass.dat").find("\r\n"), std::string::npos);
}

// Midnight and the small hours are calm: there the record's masses, less the noise, must be
// the truth's storage and seepage (the tank also less what the pump took out).
TEST(BlindStorms, RecordCarriesTheTruthUnderItsNoise) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "st";
    generate(dir, {"--days", "8", "--seed", "11", "--nlys", "6", "--start", "2014-06-10"});
    const Table wb = read_table(dir / "truth" / "waterbalance.dat");
    const Table mass = read_table(dir / "input" / "mass.dat");
    const auto events = read_events(dir / "truth" / "events.dat");
    // Finds the record's row by time stamp, since the record has its own step and its row numbers
    // differ from the minute rows of the truth.
    std::map<std::string, std::size_t> row_of;
    for (std::size_t r = 0; r < mass.labels.size(); ++r) row_of.emplace(mass.labels[r], r);
    std::size_t checked = 0;
    // The truth has a row a minute, so steps of 60 visit whole hours. Row 0 is left out because
    // both changes are measured from it.
    for (std::size_t r = 60; r < wb.rows.size(); r += 60) {
        const long t = seconds_of(wb.labels[r]);
        // Keeps the rows at 00:00, 01:00, 02:00 and 03:00. Eight days from midnight offer 32 of
        // them, and the last one drops out below for want of readings after it.
        const long hour = t / 3600 % 24;
        if (hour > 3) continue;
        bool disturbed = false;
        // An event disturbs from an hour before its start to an hour after its end. Dew is let
        // through, or the nights on which it forms would not be checked.
        for (const Event& e : events)
            if (e.kind != "dew" && seconds_of(e.start) - 3600 < t && t < seconds_of(e.end) + 3600)
                disturbed = true;  // storms, gust fronts, light rain, the pump
        if (disturbed) continue;
        const std::size_t k = row_of.at(wb.labels[r]);
        // The median below reads three rows past k, which must still be in the table.
        if (k + 3 >= mass.rows.size()) continue;
        for (std::size_t i = 0; i < 6; ++i) {
            std::vector<double> lys;
            // A mass row holds two columns a lysimeter: the tank at 2 * i and the lysimeter at 2 *
            // i + 1.
            for (std::size_t j = k - 3; j <= k + 3; ++j) lys.push_back(mass.rows[j][2 * i + 1]);
            // Puts the median of the seven readings at index 3, so a single outlier cannot decide
            // the comparison.
            std::nth_element(lys.begin(), lys.begin() + 3, lys.end());
            const double lys_change = lys[3] - mass.rows[0][2 * i + 1];
            // A truth row holds four columns a lysimeter, in mm since the start: ET,
            // precipitation, storage change and seepage. The factor turns mm into the kg of the
            // scales. The tolerance also has to cover the noise of the single first reading used
            // as base.
            EXPECT_NEAR(lys_change, wb.rows[r][4 * i + 2] * kKgPerMm, 0.03)
                << wb.labels[r] << " L" << i + 1;
            // Adds back what the pump took from this lysimeter's tank up to t. Events number
            // lysimeters from 1, the loop from 0. A pump still at work at t cannot occur here, as
            // such rows were skipped as disturbed.
            double pumped = 0.0;
            for (const Event& e : events)
                if (e.kind == "pump" && e.lys == static_cast<int>(i) + 1 && seconds_of(e.end) <= t)
                    pumped += e.value;
            const double tank_change = mass.rows[k][2 * i] - mass.rows[0][2 * i] + pumped;
            EXPECT_NEAR(tank_change, wb.rows[r][4 * i + 3] * kKgPerMm, 0.01)
                << wb.labels[r] << " L" << i + 1;
        }
        ++checked;
    }
    // Keeps the test from passing emptily when the filters above skip nearly every row.
    EXPECT_GE(checked, 20u);
}

// Storms in the afternoon and evening at convective intensities after a gust front, an ET day
// course that peaks after noon and stops at night, dew on clear nights, hail that makes the
// lysimeters catch differently, calm nights and a breeze by day.
TEST(BlindStorms, WeatherHasTheShapeOfTheDescription) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "st";
    generate(dir, {"--days", "30", "--seed", "2", "--nlys", "6", "--start", "2013-06-25",
                   "--step-seconds", "10"});
    const Table wb = read_table(dir / "truth" / "waterbalance.dat");
    const Table mass = read_table(dir / "input" / "mass.dat");
    const auto events = read_events(dir / "truth" / "events.dat");
    const long t0 = seconds_of(wb.labels[0]);

    std::vector<double> et_hour(24, 0.0);
    double heavy = 0.0, heavy_afternoon = 0.0, max_rate = 0.0;
    for (std::size_t r = 1; r < wb.rows.size(); ++r) {
        // A minute belongs to the hour in which it starts, hence the label of the row before: the
        // gain from 00:59 to 01:00 counts for hour 0.
        const long hour = (seconds_of(wb.labels[r - 1]) - t0) / 3600 % 24;
        et_hour[static_cast<std::size_t>(hour)] += wb.rows[r][0] - wb.rows[r - 1][0];
        const double p = wb.rows[r][1] - wb.rows[r - 1][1];
        // The columns are running totals, so p is the rain of one minute in mm and p * 60 its rate
        // in mm/h. A minute with 0.2 mm is 12 mm/h and counts as heavy below.
        max_rate = std::max(max_rate, p * 60.0);
        if (p * 60.0 > 10.0) {
            heavy += p;
            if (hour >= 12) heavy_afternoon += p;
        }
    }
    const auto peak_hour = std::max_element(et_hour.begin(), et_hour.end()) - et_hour.begin();
    EXPECT_GE(peak_hour, 12);
    EXPECT_LE(peak_hour, 15);
    double night = 0.0, all = 0.0;
    for (int h = 0; h < 24; ++h) {
        all += et_hour[static_cast<std::size_t>(h)];
        // The five hours 22, 23, 0, 1 and 2, which wrap around midnight.
        if (h >= 22 || h < 3) night += et_hour[static_cast<std::size_t>(h)];
    }
    EXPECT_LT(night, 0.03 * all);
    const double et_per_day = wb.rows.back()[0] / 30.0;
    EXPECT_GT(et_per_day, 2.5);
    EXPECT_LT(et_per_day, 7.5);
    EXPECT_GT(heavy, 0.0);
    EXPECT_GT(heavy_afternoon, 0.85 * heavy);
    EXPECT_GT(max_rate, 20.0);
    EXPECT_LT(max_rate, 150.0);

    // Per storm: its duration, a gust front 5-20 min ahead, hail spread across the lysimeters.
    int storms = 0, dews = 0, hail = 0;
    double hail_spread = 0.0, plain_spread = 0.0;
    int plain = 0;
    for (std::size_t k = 0; k < events.size(); ++k) {
        const Event& e = events[k];
        if (e.kind == "dew") {
            const long a = seconds_of(e.start) - t0, b = seconds_of(e.end) - t0;
            if (a == 0) continue;  // the night before the record began
            ++dews;
            // With one row a minute from t0, seconds divided by 60 give the row index.
            const auto ra = static_cast<std::size_t>(a / 60), rb = static_cast<std::size_t>(b / 60);
            if (rb + 1 >= wb.rows.size()) continue;  // cut short by the end of the record
            // All of it formed overnight and is gone again by the event's end.
            const double formed = wb.rows[rb][1] - wb.rows[ra][1];
            // The allowance grows with the amount: for 0.1 mm of dew it is 0.025 + 0.005 = 0.03
            // mm.
            EXPECT_NEAR(formed, e.value, 0.25 * e.value + 0.005) << e.start;
            EXPECT_GE(formed, 0.03);
            EXPECT_LE(formed, 0.25);
            continue;
        }
        if (e.kind != "storm") continue;
        ++storms;
        const long a = seconds_of(e.start) - t0, b = seconds_of(e.end) - t0;
        EXPECT_GE(b - a, 600);
        EXPECT_LE(b - a, 3600);
        // Walks back to the nearest gust front listed before this storm, which then sits at gi -
        // 1. Reaching 0 means there is none, and the assertion below stops the test before that
        // index is used.
        std::size_t gi = k;
        while (gi > 0 && events[gi - 1].kind != "gustfront") --gi;
        ASSERT_GT(gi, 0u) << "no gust front before the storm of " << e.start;
        const Event& g = events[gi - 1];
        const long lead = a - (seconds_of(g.start) - t0);
        EXPECT_GE(lead, 300);
        EXPECT_LE(lead, 1200);
        // The gust front shakes the scales far more than a calm night does.
        const auto gs = static_cast<std::size_t>((seconds_of(g.start) - t0) / 10);
        const auto ge = static_cast<std::size_t>((seconds_of(g.end) - t0) / 10);
        // Needs at least four readings inside the record for a deviation that means something.
        if (ge > gs + 3 && ge < mass.rows.size()) {
            double sum = 0.0, sq = 0.0;
            for (std::size_t j = gs; j < ge; ++j) sum += mass.rows[j][1];
            const double mean = sum / static_cast<double>(ge - gs);
            for (std::size_t j = gs; j < ge; ++j)
                sq += (mass.rows[j][1] - mean) * (mass.rows[j][1] - mean);
            EXPECT_GT(std::sqrt(sq / static_cast<double>(ge - gs)), 0.2) << g.start;
        }
        const auto ra = static_cast<std::size_t>(a / 60);
        // A storm may run past the end of the record, so its end is held to the last row.
        const auto rb = std::min(static_cast<std::size_t>(b / 60), wb.rows.size() - 1);
        double lo = 1e9, hi = 0.0;
        for (std::size_t i = 0; i < 6; ++i) {
            const double p = wb.rows[rb][4 * i + 1] - wb.rows[ra][4 * i + 1];
            lo = std::min(lo, p);
            hi = std::max(hi, p);
        }
        // With little rain the ratio hi / lo swings on tiny differences. Such a storm still counts
        // in `storms` but not in either spread.
        if (lo < 2.0) continue;
        if (e.note.find("hail") != std::string::npos) {
            ++hail;
            hail_spread += hi / lo;
        } else {
            ++plain;
            plain_spread += hi / lo;
        }
    }
    EXPECT_GE(storms, 4);
    EXPECT_LE(storms, 16);
    EXPECT_GE(dews, 5);
    // Fatal, because the means below divide by these counts.
    ASSERT_GT(hail, 0);
    ASSERT_GT(plain, 0);
    EXPECT_GT(hail_spread / hail, 1.2);
    EXPECT_LT(plain_spread / plain, 1.12);

    // Calm nights, a breeze by day: the spread of consecutive readings of lysimeter 1.
    auto spread = [&](int h0, int h1) {
        double sq = 0.0;
        int n = 0;
        for (std::size_t j = 1; j < mass.rows.size(); ++j) {
            const long t = seconds_of(mass.labels[j]) - t0;
            const long h = t / 3600 % 24;
            if (h < h0 || h >= h1) continue;
            bool stormy = false;
            for (const Event& e : events)
                if (e.kind != "dew" && e.kind != "pump" && seconds_of(e.start) - t0 - 3600 < t &&
                    t < seconds_of(e.end) - t0 + 3600)
                    stormy = true;
            if (stormy) continue;
            const double d = mass.rows[j][1] - mass.rows[j - 1][1];
            sq += d * d;
            ++n;
        }
        // The difference of two independent readings has twice the variance of one, hence the 2: a
        // mean square of 0.0008 gives 0.02. If no reading qualified, the result is NaN and the
        // comparisons below fail.
        return std::sqrt(sq / n / 2.0);  // one reading's deviation
    };
    EXPECT_LT(spread(1, 3), 0.02);
    EXPECT_GT(spread(13, 16), 0.02);
    EXPECT_LT(spread(13, 16), 0.12);
}

TEST(BlindStorms, LysiprocRunsAndLysiScoresTheDirectory) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "st";
    // No --nlys here: the score must report the generator's default of 6 lysimeters.
    generate(dir, {"--days", "2", "--seed", "9"});
    const auto r = blind::expect_processed_and_scored(dir, "2 whole days");
    EXPECT_NE(r.score.out.find("6 lysimeters"), std::string::npos) << r.score.out;
}

TEST(BlindStorms, RefusesBadOptions) {
    TempDir tmp;
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"no out", {"--days", "2"}},
        {"days zero", {"--out", (tmp.path() / "x").string(), "--days", "0"}},
        {"step not dividing a minute",
         {"--out", (tmp.path() / "x").string(), "--step-seconds", "7"}},
        {"no such date", {"--out", (tmp.path() / "x").string(), "--start", "2015-02-30"}},
        {"beyond 2037", {"--out", (tmp.path() / "x").string(), "--start", "2037-12-20"}},
        {"unknown option", {"--out", (tmp.path() / "x").string(), "--colour", "red"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls the tool directly, since a refusal with status 2 and the usage text is the result
        // wanted here. The cases that name a directory share x, so a file written by one would
        // also fail those after it.
        const auto r = run_tool(tmp.path(), "UTC0", c.args, STORMS_EXE);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("usage: lysi_blind_storms"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(tmp.path() / "x" / "input" / "mass.dat"));
    }
}

}  // namespace
