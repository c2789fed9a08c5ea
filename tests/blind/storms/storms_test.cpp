// The storms generator against the physics of its station: the truth closes, the record carries
// the truth under its noise, the weather has the shape of a continental summer with storms, and
// lysiproc and lysi score take the directory.
#include "support/run_helper.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lysi::test::read_file;
using lysi::test::run_tool;
using lysi::test::TempDir;

constexpr double kKgPerMm = 0.9982;

std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> f;
    std::string cur;
    for (char c : line) {
        if (c == sep) {
            f.push_back(cur);
            cur.clear();
        } else if (c != '\r') {
            cur.push_back(c);
        }
    }
    f.push_back(cur);
    return f;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) v.push_back(line);
    }
    return v;
}

// A TAB table: a header, then a label and numbers per row (empty or NAN fields become NaN).
struct Table {
    std::vector<std::string> header;
    std::vector<std::string> labels;
    std::vector<std::vector<double>> rows;
};

Table read_table(const fs::path& p) {
    Table t;
    const auto lines = lines_of(read_file(p));
    EXPECT_FALSE(lines.empty()) << p;
    if (lines.empty()) return t;
    t.header = split(lines[0], '\t');
    for (std::size_t k = 1; k < lines.size(); ++k) {
        const auto f = split(lines[k], '\t');
        t.labels.push_back(f[0]);
        std::vector<double> v;
        for (std::size_t j = 1; j < f.size(); ++j)
            v.push_back(f[j].empty() || f[j] == "NAN" ? std::nan("")
                                                      : std::strtod(f[j].c_str(), nullptr));
        t.rows.push_back(v);
    }
    return t;
}

// Seconds since 1970-01-01 of a label YYYY/MM/DD_hh:mm:ss (zone-free).
long seconds_of(const std::string& label) {
    long y = std::stol(label.substr(0, 4));
    const long m = std::stol(label.substr(5, 2)), d = std::stol(label.substr(8, 2));
    y -= m <= 2;
    const long era = y / 400, yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    return ((days * 24 + std::stol(label.substr(11, 2))) * 60 + std::stol(label.substr(14, 2))) *
               60 +
           std::stol(label.substr(17, 2));
}

struct Event {
    std::string kind;
    int lys;
    std::string start, end;
    double value;
    std::string note;
};

std::vector<Event> read_events(const fs::path& p) {
    std::vector<Event> v;
    const auto lines = lines_of(read_file(p));
    for (std::size_t k = 1; k < lines.size(); ++k) {
        const auto f = split(lines[k], '\t');
        if (f.size() < 6) continue;
        v.push_back({f[0], std::stoi(f[1]), f[2], f[3], std::strtod(f[4].c_str(), nullptr), f[5]});
    }
    return v;
}

void generate(const fs::path& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"--out", dir.string()});
    const auto r = run_tool(fs::current_path(), "UTC0", args, STORMS_EXE);
    ASSERT_EQ(r.status, 0) << r.err;
}

TEST(BlindStorms, TruthBalanceClosesAndDaysAddUp) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "st";
    generate(dir, {"--days", "3", "--seed", "5", "--nlys", "4", "--start", "2016-07-02"});
    const Table wb = read_table(dir / "truth" / "waterbalance.dat");
    const Table day = read_table(dir / "truth" / "dailyprecipitation.dat");
    const auto mass = lines_of(read_file(dir / "input" / "mass.dat"));
    ASSERT_EQ(wb.rows.size(), 3u * 1440 + 1);
    ASSERT_EQ(wb.header.size(), 1u + 4 * 4);
    EXPECT_EQ(wb.labels.front(), "2016/07/02_00:00:00");
    EXPECT_EQ(wb.labels.front(), split(mass[1], '\t')[0]);
    EXPECT_EQ(wb.labels.back(), split(mass.back(), '\t')[0]);
    for (std::size_t r = 0; r < wb.rows.size(); ++r) {
        EXPECT_EQ(seconds_of(wb.labels[r]) - seconds_of(wb.labels[0]), static_cast<long>(r) * 60);
        for (std::size_t i = 0; i < 4; ++i) {
            const double et = wb.rows[r][4 * i], p = wb.rows[r][4 * i + 1];
            const double storage = wb.rows[r][4 * i + 2], seepage = wb.rows[r][4 * i + 3];
            ASSERT_NEAR(p - et, storage + seepage, 2e-6) << wb.labels[r] << " L" << i + 1;
            if (r == 0) {
                EXPECT_EQ(et, 0.0);
                EXPECT_EQ(p, 0.0);
            } else {
                ASSERT_GE(p, wb.rows[r - 1][4 * i + 1]) << "P falls at " << wb.labels[r];
                ASSERT_GE(et, wb.rows[r - 1][4 * i]) << "ET falls at " << wb.labels[r];
                ASSERT_GE(seepage, wb.rows[r - 1][4 * i + 3]) << "seepage falls";
                // One minute holds P or ET, never both.
                const bool rose = p > wb.rows[r - 1][4 * i + 1];
                const bool fell = et > wb.rows[r - 1][4 * i];
                ASSERT_FALSE(rose && fell) << wb.labels[r];
            }
        }
    }
    ASSERT_EQ(day.rows.size(), 3u);
    for (std::size_t d = 0; d < 3; ++d) {
        EXPECT_EQ(day.labels[d], wb.labels[d * 1440]);
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(day.rows[d][i],
                        wb.rows[(d + 1) * 1440][4 * i + 1] - wb.rows[d * 1440][4 * i + 1], 2e-6);
    }
}

TEST(BlindStorms, SameSeedSameBytesAndTheTruthIgnoresTheLogger) {
    TempDir tmp;
    const std::vector<std::string> base = {"--days", "2", "--nlys", "3"};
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
    std::map<std::string, std::size_t> row_of;
    for (std::size_t r = 0; r < mass.labels.size(); ++r) row_of.emplace(mass.labels[r], r);
    std::size_t checked = 0;
    for (std::size_t r = 60; r < wb.rows.size(); r += 60) {
        const long t = seconds_of(wb.labels[r]);
        const long hour = t / 3600 % 24;
        if (hour > 3) continue;
        bool disturbed = false;
        for (const Event& e : events)
            if (e.kind != "dew" && seconds_of(e.start) - 3600 < t && t < seconds_of(e.end) + 3600)
                disturbed = true;  // storms, gust fronts, light rain, the pump
        if (disturbed) continue;
        const std::size_t k = row_of.at(wb.labels[r]);
        if (k + 3 >= mass.rows.size()) continue;
        for (std::size_t i = 0; i < 6; ++i) {
            std::vector<double> lys;
            for (std::size_t j = k - 3; j <= k + 3; ++j) lys.push_back(mass.rows[j][2 * i + 1]);
            std::nth_element(lys.begin(), lys.begin() + 3, lys.end());
            const double lys_change = lys[3] - mass.rows[0][2 * i + 1];
            EXPECT_NEAR(lys_change, wb.rows[r][4 * i + 2] * kKgPerMm, 0.03)
                << wb.labels[r] << " L" << i + 1;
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
        const long hour = (seconds_of(wb.labels[r - 1]) - t0) / 3600 % 24;
        et_hour[static_cast<std::size_t>(hour)] += wb.rows[r][0] - wb.rows[r - 1][0];
        const double p = wb.rows[r][1] - wb.rows[r - 1][1];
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
            const auto ra = static_cast<std::size_t>(a / 60), rb = static_cast<std::size_t>(b / 60);
            if (rb + 1 >= wb.rows.size()) continue;  // cut short by the end of the record
            // All of it formed overnight and is gone again by the event's end.
            const double formed = wb.rows[rb][1] - wb.rows[ra][1];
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
        if (ge > gs + 3 && ge < mass.rows.size()) {
            double sum = 0.0, sq = 0.0;
            for (std::size_t j = gs; j < ge; ++j) sum += mass.rows[j][1];
            const double mean = sum / static_cast<double>(ge - gs);
            for (std::size_t j = gs; j < ge; ++j)
                sq += (mass.rows[j][1] - mean) * (mass.rows[j][1] - mean);
            EXPECT_GT(std::sqrt(sq / static_cast<double>(ge - gs)), 0.2) << g.start;
        }
        const auto ra = static_cast<std::size_t>(a / 60);
        const auto rb = std::min(static_cast<std::size_t>(b / 60), wb.rows.size() - 1);
        double lo = 1e9, hi = 0.0;
        for (std::size_t i = 0; i < 6; ++i) {
            const double p = wb.rows[rb][4 * i + 1] - wb.rows[ra][4 * i + 1];
            lo = std::min(lo, p);
            hi = std::max(hi, p);
        }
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
        return std::sqrt(sq / n / 2.0);  // one reading's deviation
    };
    EXPECT_LT(spread(1, 3), 0.02);
    EXPECT_GT(spread(13, 16), 0.02);
    EXPECT_LT(spread(13, 16), 0.12);
}

TEST(BlindStorms, LysiprocRunsAndLysiScoresTheDirectory) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "st";
    generate(dir, {"--days", "2", "--seed", "9"});
    const auto run = run_tool(dir, "CET-1");
    ASSERT_EQ(run.status, 0) << run.out;
    const auto score = run_tool(fs::current_path(), "UTC0", {"score", dir.string()}, LYSI_EXE);
    EXPECT_EQ(score.status, 0) << score.out << score.err;
    EXPECT_NE(score.out.find("6 lysimeters"), std::string::npos) << score.out;
    EXPECT_NE(score.out.find("2 whole days"), std::string::npos) << score.out;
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
        const auto r = run_tool(tmp.path(), "UTC0", c.args, STORMS_EXE);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("usage: lysi_blind_storms"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(tmp.path() / "x" / "input" / "mass.dat"));
    }
}

}  // namespace
