// lysi_blind_maritime: a synthetic station of weighing lysimeters in a maritime lowland climate,
// autumn and winter. Fronts with embedded bursts, drizzle, dew and fog on calm nights, a small ET
// in the few sunny hours, interception loss after showers, drainage through two linear stores
// into a tank that a pump empties, wind sway that grows with the square of the wind speed.
// It writes a working directory (param.dat, input/, an empty output/) and the true water balance
// (truth/), which holds only the mass changes the weather caused.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/civil.hpp"
#include "common/command_line.hpp"
#include "common/rng.hpp"
#include "common/station_files.hpp"

namespace {

namespace blind = lysi::blind;
namespace fs = std::filesystem;
using blind::day_of_year;
using blind::kKgPerMm;
using blind::Rng;
using blind::stamp;

constexpr double kPi = 3.14159265358979323846;
constexpr int kDayMinutes = 1440;
constexpr double kLatitude = 53.5;    // degrees north
constexpr double kSolarNoon = 12.5;   // wall-clock hour of solar noon
constexpr double kSwayStep = 0.5;     // s, time step of the sway oscillator
constexpr double kNoiseAt12 = 0.3;    // kg, standard deviation of the sway at 12 m/s
constexpr double kTankNoise = 0.002;  // kg, white noise of the tank's load cell
constexpr double kCellNoise = 0.002;  // kg, white noise of the lysimeter's load cell

// Purposes of the random streams.
enum Stream : std::uint64_t {
    kWeather = 1,
    kVessel = 2,
    kEventCatch = 3,
    kSway = 4,
    kVisits = 5,
    kDropouts = 6,
    kPump = 7,
};

// ---------------------------------------------------------------- calendar
// Sunrise and sunset (wall-clock hours) of a day.
struct Sun {
    double rise, set;
};

Sun sun_of(std::int64_t day) {
    const double decl =
        23.44 * kPi / 180.0 * std::sin(2.0 * kPi * (284.0 + day_of_year(day)) / 365.0);
    const double lat = kLatitude * kPi / 180.0;
    const double x = std::clamp(-std::tan(lat) * std::tan(decl), -1.0, 1.0);
    const double half = std::acos(x) * 12.0 / kPi;
    return {kSolarNoon - half, kSolarNoon + half};
}

// ---------------------------------------------------------------- options
using Options = blind::GuardedOptions;

constexpr const char* kUsage =
    "usage: lysi_blind_maritime --out DIR [--seed N] [--days D] [--step-seconds S] [--nlys N]\n"
    "                           [--start YYYY-MM-DD] [--wind F] [--lys-resolution 0.01|0.001]\n"
    "                           [--clean] [--force]\n"
    "\n"
    "Writes a synthetic maritime lowland station (autumn and winter) into DIR: param.dat,\n"
    "input/mass.dat, input/filterfile_mass.dat, an empty output/ and the true water balance in\n"
    "truth/. Defaults: seed 1, 30 days, 10 s, 6 lysimeters, start 2021-10-18, wind 1,\n"
    "lysimeter resolution 0.01 kg.\n"
    "  --wind F      scales the wind that shakes the lysimeters (noise only; the weather and\n"
    "                the truth stay the same); 0 switches the sway off\n"
    "  --clean       no disturbances at all: no sway, no load-cell noise, no visits, no dropouts\n"
    "  --force       write into a DIR that already holds a station (its output/ is emptied)\n"
    "The truth depends only on --seed, --days, --nlys and --start.\n";

constexpr blind::Program kProgram{"lysi_blind_maritime", kUsage, "\n\n"};

Options parse_options(int argc, char** argv) {
    Options o;
    o.start = "2021-10-18";
    o.resolution = 0.01;
    blind::parse_guarded(kProgram, argc, argv, o);
    return o;
}

// ---------------------------------------------------------------- the weather
// Station-wide, per minute of the period (index m = minutes since the first stamp).
struct Weather {
    int minutes = 0;
    std::vector<double> rain;    // mm/h on a gauge of perfect catch
    std::vector<int> event;      // rain event of the minute (-1 none)
    std::vector<double> cap;     // mm, interception capacity of the minute's event
    std::vector<double> dew;     // mm deposited this minute (fog and dew)
    std::vector<char> hold;      // 1: surface water does not evaporate (a dewy night)
    std::vector<double> et;      // mm of ET this minute (before the vessel's factor)
    std::vector<double> wind_h;  // m/s, hourly, at the hour's start
    std::vector<double> gust_m;  // factor per minute on the wind (10-minute fluctuation)
    int events = 0;
    int dew_nights = 0;
    int nights = 0;
};

// Fronts every 2-4 days, 4-20 h of 0.2-2 mm/h with bursts of 3-8 mm/h; drizzle of
// 0.02-0.2 mm/h for 3-12 h; dew and fog on calm dry nights; ET in the sunny hours.
Weather make_weather(std::uint64_t seed, int days, std::int64_t day0) {
    Rng r(seed, kWeather, 0);
    Weather w;
    const int M = days * kDayMinutes;
    w.minutes = M;
    w.rain.assign(static_cast<std::size_t>(M), 0.0);
    w.event.assign(static_cast<std::size_t>(M), -1);
    w.cap.assign(static_cast<std::size_t>(M), 0.0);
    w.dew.assign(static_cast<std::size_t>(M), 0.0);
    w.hold.assign(static_cast<std::size_t>(M), 0);
    w.et.assign(static_cast<std::size_t>(M), 0.0);
    const int hours = days * 24 + 2;
    std::vector<double> boost(static_cast<std::size_t>(hours), 0.0);
    auto at = [](std::vector<double>& v, int i) -> double& {
        return v[static_cast<std::size_t>(i)];
    };

    // Fronts: start to start 2-4 days.
    double t = r.uniform(0.2, 2.0) * kDayMinutes;
    while (t < M) {
        const int ev = w.events++;
        const int begin = static_cast<int>(t);
        const int len = static_cast<int>(r.uniform(4.0, 20.0) * 60.0);
        const double mean = r.log_uniform(0.3, 1.5);
        const double cap = r.uniform(0.1, 0.5);
        int m = begin;
        while (m < begin + len) {
            const int block = static_cast<int>(r.uniform(10.0, 40.0));
            const bool gap = m > begin && r.chance(0.15);
            const double f = std::exp(0.5 * r.normal());
            // Lighter at the leading and trailing edge of the front.
            const double edge = std::sin(kPi * (m - begin + 0.5 * block) / len);
            const double i = std::clamp(mean * f * (0.5 + 0.7 * edge), 0.2, 2.0);
            for (int k = m; k < std::min(m + block, begin + len); ++k) {
                if (k >= M) break;
                const auto ks = static_cast<std::size_t>(k);
                w.rain[ks] = gap ? 0.0 : i;
                w.event[ks] = ev;
                w.cap[ks] = cap;
            }
            m += block;
        }
        const int bursts = r.below(3) + (len > 600 ? 1 : 0);
        for (int b = 0; b < bursts; ++b) {
            const int blen = static_cast<int>(r.uniform(10.0, 30.0));
            const int bstart = begin + static_cast<int>(r.uniform() * std::max(1, len - blen));
            const double i = r.uniform(3.0, 8.0);
            for (int k = bstart; k < bstart + blen && k < M; ++k) {
                w.rain[static_cast<std::size_t>(k)] = i;
                w.event[static_cast<std::size_t>(k)] = ev;
                w.cap[static_cast<std::size_t>(k)] = cap;
            }
        }
        // The wind rises ahead of the front and peaks as it passes.
        const double gain = r.uniform(3.0, 6.5);
        const int h0 = begin / 60 - 4, h1 = (begin + len) / 60 + 2;
        for (int h = std::max(0, h0); h <= h1 && h < hours; ++h) {
            const double x = static_cast<double>(h - h0) / (h1 - h0);
            at(boost, h) = std::max(at(boost, h), gain * std::sin(kPi * x));
        }
        t += r.uniform(2.0, 4.0) * kDayMinutes;
    }

    // Drizzle: long, light, in the dry spells (warm sectors, stratus).
    double td = r.uniform(0.5, 4.0) * kDayMinutes;
    while (td < M) {
        const int begin = static_cast<int>(td);
        const int len = static_cast<int>(r.uniform(3.0, 12.0) * 60.0);
        const double mean = r.log_uniform(0.02, 0.2);
        const int ev = w.events++;
        bool clear = true;
        for (int k = std::max(0, begin - 60); k < std::min(M, begin + len + 60); ++k)
            if (w.event[static_cast<std::size_t>(k)] >= 0) clear = false;
        if (clear) {
            double i = mean;
            for (int k = begin; k < std::min(M, begin + len); ++k) {
                if ((k - begin) % 20 == 0)
                    i = std::clamp(mean * std::exp(0.3 * r.normal()), 0.02, 0.2);
                const auto ks = static_cast<std::size_t>(k);
                w.rain[ks] = i;
                w.event[ks] = ev;
                w.cap[ks] = 0.15;
            }
        }
        td += r.uniform(2.0, 6.0) * kDayMinutes;
    }

    // Wind: a persistent hourly base around 5.5 m/s, a day course, the fronts' boost.
    w.wind_h.assign(static_cast<std::size_t>(hours), 0.0);
    double a = 0.0;
    for (int h = 0; h < hours; ++h) {
        a = 0.95 * a + 0.3 * std::sqrt(1.0 - 0.95 * 0.95) * r.normal();
        const double hod = h % 24;
        const double base =
            5.0 * std::exp(a) * (1.0 + 0.12 * std::sin(2.0 * kPi * (hod - 8.0) / 24.0));
        at(w.wind_h, h) = std::clamp(base + at(boost, h), 3.0, 12.0);
    }

    // Nights: dew or fog on calm nights without rain; the wind drops to 3-4 m/s.
    for (int d = 0; d + 1 <= days; ++d) {
        const Sun s0 = sun_of(day0 + d), s1 = sun_of(day0 + d + 1);
        const int dusk = d * kDayMinutes + static_cast<int>(s0.set * 60.0);
        const int dawn = (d + 1) * kDayMinutes + static_cast<int>(s1.rise * 60.0);
        if (dawn + 120 > M) break;
        ++w.nights;
        // Deposition from a few hours after dusk until about sunrise, on nights without rain in
        // that time and without a strong wind.
        const int from = dusk + static_cast<int>(r.uniform(1.0, 4.0) * 60.0);
        const int to = dawn + static_cast<int>(r.uniform(0.0, 1.0) * 60.0);
        const int dry_from = dawn + static_cast<int>(r.uniform(0.5, 2.0) * 60.0);
        const double amount = r.uniform(0.05, 0.4);
        bool dry = true;
        for (int k = from - 30; k < to; ++k)
            if (w.rain[static_cast<std::size_t>(k)] > 0.0) dry = false;
        const double quiet = 0.5 * (at(w.wind_h, from / 60) + at(w.wind_h, dawn / 60 - 2));
        if (!dry || quiet > 9.0 || !r.chance(0.95)) continue;
        ++w.dew_nights;
        double sum = 0.0;
        for (int k = from; k < to; ++k) sum += std::sin(kPi * (k - from + 0.5) / (to - from));
        for (int k = from; k < to; ++k)
            w.dew[static_cast<std::size_t>(k)] =
                amount * std::sin(kPi * (k - from + 0.5) / (to - from)) / sum;
        for (int k = from; k < std::max(to, dry_from); ++k) w.hold[static_cast<std::size_t>(k)] = 1;
        for (int h = from / 60; h < dawn / 60; ++h)
            at(w.wind_h, h) = std::min(at(w.wind_h, h), r.uniform(3.0, 4.0));
    }

    // Ten-minute fluctuation of the wind.
    w.gust_m.assign(static_cast<std::size_t>(M + 1), 1.0);
    double g = 0.0;
    for (int m = 0; m <= M; ++m) {
        g = 0.9 * g + 0.1 * std::sqrt(1.0 - 0.81) * r.normal();
        w.gust_m[static_cast<std::size_t>(m)] = 1.0 + g;
    }

    // ET: 0.3-1.2 mm on a dry day, near zero on a rainy one, in the sunny spells.
    for (int d = 0; d < days; ++d) {
        const Sun s = sun_of(day0 + d);
        const int rise = d * kDayMinutes + static_cast<int>(s.rise * 60.0);
        const int set = d * kDayMinutes + static_cast<int>(s.set * 60.0);
        int wet = 0;
        for (int k = rise; k < set; ++k)
            if (w.rain[static_cast<std::size_t>(k)] > 0.0) ++wet;
        const double rainy = std::min(1.0, wet / 240.0);
        const double total = r.uniform(0.3, 1.2) * std::max(0.04, 1.0 - rainy);
        const double p_sun = 0.1 + 0.5 * (1.0 - rainy);
        std::vector<double> weight(static_cast<std::size_t>(set - rise), 0.0);
        double sum = 0.0;
        bool sunny = r.chance(p_sun);
        int spell_end = rise + static_cast<int>(r.uniform(20.0, 90.0));
        for (int k = rise; k < set; ++k) {
            if (k >= spell_end) {
                sunny = r.chance(p_sun);
                spell_end = k + static_cast<int>(r.uniform(20.0, 90.0));
            }
            const double elev = std::sin(kPi * (k - rise + 0.5) / (set - rise));
            double x = std::pow(elev, 1.5) * (sunny ? 1.0 : 0.12);
            if (w.rain[static_cast<std::size_t>(k)] > 0.0) x = 0.0;
            weight[static_cast<std::size_t>(k - rise)] = x;
            sum += x;
        }
        if (sum <= 0.0) continue;
        for (int k = rise; k < set; ++k)
            w.et[static_cast<std::size_t>(k)] =
                total * weight[static_cast<std::size_t>(k - rise)] / sum;
    }
    return w;
}

// ---------------------------------------------------------------- one lysimeter's water
struct Vessel {
    double base_kg;    // soil and water at the first stamp
    double catch_f;    // catch of the rain (edge effects)
    double et_f;       // ET relative to the station's
    double dew_f;      // deposition relative to the station's
    double icept_f;    // interception capacity relative to the event's
    double exposure;   // share of the wind load (noise)
    double period;     // s, sway period
    double k1, k2;     // min, time constants of the two drainage stores
    double recharge;   // share of the infiltration that drains
    double q0;         // mm/min, drainage at the start
    double tank0;      // kg in the tank at the start
    double pump_at;    // kg, float switch of the pump
    double pump_rest;  // kg left after pumping
};

Vessel make_vessel(std::uint64_t seed, int lys) {
    Rng r(seed, kVessel, static_cast<std::uint64_t>(lys));
    Vessel v{};
    v.base_kg = r.uniform(2500.0, 3400.0);
    v.catch_f = r.uniform(0.9, 1.1);
    v.et_f = r.uniform(0.8, 1.2);
    v.dew_f = r.uniform(0.8, 1.2);
    v.icept_f = r.uniform(0.8, 1.2);
    v.exposure = r.uniform(0.75, 1.0);
    v.period = r.uniform(2.0, 6.0);
    v.k1 = r.uniform(4.0, 12.0) * 60.0;
    v.k2 = r.uniform(1.5, 3.5) * kDayMinutes;
    v.recharge = r.uniform(0.75, 0.95);
    v.q0 = r.uniform(0.5, 1.5) / kDayMinutes;
    v.tank0 = r.uniform(5.0, 40.0);
    v.pump_at = r.uniform(45.0, 49.0);
    v.pump_rest = r.uniform(1.0, 3.0);
    return v;
}

// Per minute boundary m = 0..M: cumulative P, ET and seepage (mm) and the lysimeter mass (kg).
struct Water {
    std::vector<double> p, et, seep, lys;
};

Water simulate(const Weather& w, const Vessel& v, std::uint64_t seed, int lys) {
    Rng r(seed, kEventCatch, static_cast<std::uint64_t>(lys));
    std::vector<double> jitter(static_cast<std::size_t>(w.events));
    for (auto& j : jitter) j = 1.0 + 0.03 * r.normal();
    const int M = w.minutes;
    Water out;
    for (auto* s : {&out.p, &out.et, &out.seep, &out.lys})
        s->assign(static_cast<std::size_t>(M + 1), 0.0);
    out.lys[0] = v.base_kg;
    double store = 0.0;  // mm on leaves and surface
    double r1 = 0.0, r2 = v.q0 * v.k2;
    const double a1 = 1.0 - std::exp(-1.0 / v.k1), a2 = 1.0 - std::exp(-1.0 / v.k2);
    double p = 0.0, et = 0.0, seep = 0.0, change = 0.0;
    for (int m = 0; m < M; ++m) {
        const auto ms = static_cast<std::size_t>(m);
        const int ev = w.event[ms];
        const double rain =
            w.rain[ms] / 60.0 * v.catch_f * (ev >= 0 ? jitter[static_cast<std::size_t>(ev)] : 1.0);
        const double dew = w.dew[ms] * v.dew_f;
        double soil_in = 0.0;
        if (rain > 0.0) {
            const double fill = std::clamp(w.cap[ms] * v.icept_f - store, 0.0, rain);
            store += fill;
            soil_in += rain - fill;
        }
        store += dew;
        double evap = 0.0;
        // Wet leaves dry once the shower or the drizzle is over (not in the short breaks of a
        // front, when the air is saturated) and, after a dewy night, in the morning.
        if (ev < 0 && dew == 0.0 && !w.hold[ms] && store > 0.0) {
            evap = std::min(store, std::max(store / 30.0, 0.1 / 60.0));
            store -= evap;
        }
        const double transp = w.et[ms] * v.et_f * (store > 0.05 ? 0.3 : 1.0);
        r1 += soil_in * v.recharge;
        const double x = r1 * a1;
        r1 -= x;
        r2 += x;
        const double drain = r2 * a2;
        r2 -= drain;
        const double net = rain + dew - evap - transp;
        if (net > 0.0)
            p += net;
        else
            et -= net;
        seep += drain;
        change += net - drain;
        out.p[ms + 1] = p;
        out.et[ms + 1] = et;
        out.seep[ms + 1] = seep;
        out.lys[ms + 1] = v.base_kg + change * kKgPerMm;
    }
    return out;
}

// ---------------------------------------------------------------- disturbances
struct Pump {
    std::int64_t start, end;  // s since the first stamp
    double kg;
};

// The pump starts within the minute after the tank reaches its float switch and empties it
// to a small rest in 1-2 minutes.
std::vector<Pump> pumps_of(const Water& wa, const Vessel& v, std::uint64_t seed, int lys) {
    Rng r(seed, kPump, static_cast<std::uint64_t>(lys));
    std::vector<Pump> pumps;
    double taken = 0.0;
    std::int64_t busy_until = 0;
    for (std::size_t m = 0; m < wa.seep.size(); ++m) {
        const auto t = static_cast<std::int64_t>(m) * 60;
        if (t < busy_until) continue;
        const double level = v.tank0 + wa.seep[m] * kKgPerMm - taken;
        if (level < v.pump_at || m + 3 >= wa.seep.size()) continue;
        Pump p{t + 1 + r.below(58), 0, 0.0};
        p.end = p.start + 60 + r.below(61);
        p.kg = level - v.pump_rest;
        taken += p.kg;
        busy_until = p.end + 60;
        pumps.push_back(p);
    }
    return pumps;
}

double pumped_by(const std::vector<Pump>& pumps, std::int64_t t) {
    double kg = 0.0;
    for (const Pump& p : pumps) {
        if (t >= p.end)
            kg += p.kg;
        else if (t > p.start)
            kg += p.kg * static_cast<double>(t - p.start) / static_cast<double>(p.end - p.start);
    }
    return kg;
}

struct Visit {
    int lys;  // 0-based
    std::int64_t on, off;
    double kg;    // person on the lysimeter
    double tank;  // kg the tank reads off while its hose is checked (0: not touched)
};

struct VisitMark {
    int lys;                // 1-based, 7 = all
    int code;               // 0 Sw, 1 Lys, 2 both
    std::int64_t from, to;  // s, minute boundaries
    std::string remark;
};

// Maintenance: a round over all lysimeters, and a check of one lysimeter and its tank; about
// one visit a fortnight, on a working day between 9 and 15 h.
void make_visits(std::uint64_t seed, int days, int nlys, std::int64_t day0,
                 std::vector<Visit>& visits, std::vector<VisitMark>& marks) {
    Rng r(seed, kVisits, 0);
    const int n = std::max(1, (days + 7) / 14);
    for (int k = 0; k < n; ++k) {
        int d = (days * k) / n + r.below(std::max(1, days / n));
        for (int tries = 0; tries < 7 && (day0 + d + 3) % 7 >= 5; ++tries) d = (d + 1) % days;
        std::int64_t t = static_cast<std::int64_t>(d) * 86400 + 9 * 3600 + r.below(6 * 3600);
        const std::int64_t first = t;
        if (k % 2 == 0) {
            for (int i = 0; i < nlys; ++i) {
                const std::int64_t stay = 60 + r.below(240);
                visits.push_back({i, t, t + stay, r.uniform(60.0, 100.0), 0.0});
                t += stay + 30 + r.below(90);
            }
            marks.push_back({7, 2, first / 60 * 60 - 60, t / 60 * 60 + 60,
                             "maintenance round, all lysimeters"});
        } else {
            int i = r.below(nlys);
            if (i == 6) i = 5;  // lysimeter 7 would mean all of them in the filter file
            const std::int64_t stay = 120 + r.below(360);
            visits.push_back({i, t, t + stay, r.uniform(60.0, 100.0), -r.uniform(2.0, 6.0)});
            marks.push_back(
                {i + 1, 2, t / 60 * 60 - 60, (t + stay) / 60 * 60 + 60, "tank and hose checked"});
        }
    }
}

// ---------------------------------------------------------------- the sway
// A damped oscillator (AR(2) at 0.5 s) of the vessel's period, driven by noise whose strength
// follows the square of the wind speed, read at the logger's stamps.
class Sway {
  public:
    Sway(double period, std::uint64_t seed, int lys)
        : rng_(seed, kSway, static_cast<std::uint64_t>(lys)) {
        const double omega = 2.0 * kPi * kSwayStep / period;
        const double rr = std::exp(-kSwayStep / (1.5 * period));
        c1_ = 2.0 * rr * std::cos(omega);
        c2_ = -rr * rr;
        const double var = (1.0 - c2_) / ((1.0 + c2_) * ((1.0 - c2_) * (1.0 - c2_) - c1_ * c1_));
        gain_ = 1.0 / std::sqrt(var);
    }
    // Advances to time t (s) with the standard deviation sd (kg) and returns the displacement.
    double at(double t, double sd) {
        while (now_ + kSwayStep <= t) {
            const double x = c1_ * x1_ + c2_ * x2_ + gain_ * sd * rng_.normal();
            x2_ = x1_;
            x1_ = x;
            now_ += kSwayStep;
        }
        return x1_;
    }
    double white() { return rng_.normal(); }
    bool chance(double p) { return rng_.chance(p); }

  private:
    Rng rng_;
    double c1_ = 0.0, c2_ = 0.0, gain_ = 1.0;
    double x1_ = 0.0, x2_ = 0.0;
    double now_ = -60.0;
};

// ---------------------------------------------------------------- files
constexpr const char* kTruthReadme =
    "The true water balance of this maritime lowland station\r\n"
    "=======================================================\r\n"
    "\r\n"
    "Millimetres of water on 1 m^2 (kg / 0.9982), cumulative from the first row.\r\n"
    "\r\n"
    "waterbalance.dat        one row per minute from the first stamp to the last:\r\n"
    "                        ET, P, Storage, seepage per lysimeter.\r\n"
    "  P        every net rise of the total mass (lysimeter + tank) within a minute: rain,\r\n"
    "           drizzle, dew and fog deposition as caught by that vessel.\r\n"
    "  ET       every net fall of the total mass within a minute: transpiration and soil\r\n"
    "           evaporation, the evaporation of intercepted rain and of dew.\r\n"
    "  Storage  change of the lysimeter mass since the first row.\r\n"
    "  seepage  water drained into the tank (the pump's emptying is not in it).\r\n"
    "           P - ET = Storage + seepage in every row.\r\n"
    "dailyprecipitation.dat  P of each whole day, midnight to midnight, labelled with the\r\n"
    "                        midnight that starts it.\r\n"
    "events.dat              what the record holds beside the weather: pump emptyings (kg out\r\n"
    "                        of the tank), people on the lysimeters (kg), tank checks,\r\n"
    "                        logger dropouts.\r\n"
    "\r\n"
    "Not in the truth: wind sway, load-cell noise, visits, pump emptying, dropouts, rounding.\r\n";

std::string events_header() {
    return "kind\tlys\tstart\tend\tamount\tnote\r\n";
}

void run(const Options& o) {
    const std::int64_t day0 = blind::start_day(kProgram, o);
    const fs::path dir(o.out);
    blind::prepare_guarded_dir(kProgram, dir, o.force);

    const int M = o.days * kDayMinutes;
    const std::int64_t t0 = day0 * 86400;
    const std::int64_t t_end = static_cast<std::int64_t>(M) * 60;
    const Weather w = make_weather(o.seed, o.days, day0);
    const auto n = static_cast<std::size_t>(o.nlys);
    std::vector<Vessel> vessels;
    std::vector<Water> water;
    std::vector<std::vector<Pump>> pumps;
    for (int i = 0; i < o.nlys; ++i) {
        vessels.push_back(make_vessel(o.seed, i));
        water.push_back(simulate(w, vessels.back(), o.seed, i));
        pumps.push_back(pumps_of(water.back(), vessels.back(), o.seed, i));
    }
    std::vector<Visit> visits;
    std::vector<VisitMark> marks;
    if (!o.clean) make_visits(o.seed, o.days, o.nlys, day0, visits, marks);

    // Logger outages: runs of 1-60 readings with every mass field empty.
    Rng dr(o.seed, kDropouts, static_cast<std::uint64_t>(o.step));
    std::vector<std::pair<std::int64_t, std::int64_t>> outages;
    if (!o.clean) {
        const int count = std::max(1, o.days / 10);
        for (int k = 0; k < count; ++k) {
            const auto s =
                static_cast<std::int64_t>(dr.uniform(0.05, 0.95) * static_cast<double>(t_end));
            outages.push_back({s, s + o.step * (1 + dr.below(60))});
        }
    }
    std::string events = events_header();

    // ---- input/mass.dat
    {
        blind::FileOut f(dir / "input" / "mass.dat");
        std::string& buf = f.buffer();
        buf = blind::mass_header(n);
        std::vector<Sway> sway;
        for (int i = 0; i < o.nlys; ++i)
            sway.emplace_back(vessels[static_cast<std::size_t>(i)].period, o.seed, i);
        const int decimals = o.resolution < 0.005 ? 3 : 2;
        for (std::int64_t t = 0;; t = std::min(t + o.step, t_end)) {
            buf += stamp(t0 + t);
            const auto m = static_cast<std::size_t>(t / 60);
            const double frac = static_cast<double>(t % 60) / 60.0;
            const std::size_t m1 = std::min(m + 1, static_cast<std::size_t>(M));
            // Wind at this moment: the hour's value towards the next, and the 10-min fluctuation.
            const double hf = static_cast<double>(t % 3600) / 3600.0;
            const auto h = static_cast<std::size_t>(t / 3600);
            const double u =
                (w.wind_h[h] * (1.0 - hf) + w.wind_h[h + 1] * hf) * w.gust_m[m] * o.wind;
            bool out = false;
            for (const auto& [a, b] : outages) out = out || (t >= a && t < b);
            for (std::size_t i = 0; i < n; ++i) {
                const Water& wa = water[i];
                const Vessel& v = vessels[i];
                double lys = wa.lys[m] + frac * (wa.lys[m1] - wa.lys[m]);
                double sw = v.tank0 + (wa.seep[m] + frac * (wa.seep[m1] - wa.seep[m])) * kKgPerMm -
                            pumped_by(pumps[i], t);
                if (!o.clean) {
                    const double sd =
                        std::min(kNoiseAt12, kNoiseAt12 * v.exposure * (u / 12.0) * (u / 12.0));
                    const double s = sway[i].at(static_cast<double>(t), sd);
                    lys += s + kCellNoise * sway[i].white();
                    sw += 0.03 * s + kTankNoise * sway[i].white();
                    for (const Visit& vi : visits)
                        if (vi.lys == static_cast<int>(i) && t >= vi.on && t < vi.off) {
                            lys += vi.kg + 1.5 * sway[i].white();
                            sw += vi.tank;
                        }
                }
                const bool nan_sw = !o.clean && sway[i].chance(2e-5);
                const bool nan_lys = !o.clean && sway[i].chance(2e-5);
                blind::append_reading(buf, out, nan_sw, std::max(sw, 0.001), 3);
                blind::append_reading(buf, out, nan_lys, lys, decimals);
            }
            buf += "\r\n";
            f.maybe_flush();
            if (t == t_end) break;
        }
        f.close();
    }

    // ---- input/filterfile_mass.dat and the events
    {
        std::string s = "LYS\tCODE\tSTART\tEND\tremark\r\n";
        for (const VisitMark& mk : marks)
            s += blind::filter_line(mk.lys, mk.code, t0 + mk.from, t0 + mk.to, mk.remark);
        blind::write_text(dir / "input" / "filterfile_mass.dat", s);
        for (std::size_t i = 0; i < n; ++i)
            for (const Pump& p : pumps[i])
                events +=
                    blind::event_line("pump", std::to_string(i + 1), t0 + p.start, t0 + p.end,
                                      blind::fixed(p.kg, 3), "kg pumped out of the tank", "\r\n");
        for (const Visit& v : visits)
            events += blind::event_line(
                "visit", std::to_string(v.lys + 1), t0 + v.on, t0 + v.off, blind::fixed(v.kg, 1),
                std::string("kg on the lysimeter") + (v.tank != 0.0 ? ", tank hose checked" : ""),
                "\r\n");
        for (const auto& [a, b] : outages)
            events += blind::event_line("dropout", "all", t0 + a, t0 + b - o.step, "-",
                                        "every mass field empty", "\r\n");
        blind::write_text(dir / "truth" / "events.dat", events);
    }

    // ---- param.dat
    blind::write_text(dir / "param.dat",
                      blind::param_text("maritime lowland station", o.seed, o.nlys, o.step, false));

    // ---- the truth
    std::vector<blind::CumulativeMm> cumulative;
    for (const Water& wa : water) cumulative.push_back({&wa.p, &wa.et, &wa.seep});
    blind::write_minute_truth(dir / "truth", t0, M, cumulative);
    blind::write_text(dir / "truth" / "README.txt", kTruthReadme);
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse_options(argc, argv);
    return blind::run_or_fail(kProgram, [&o] { run(o); });
}
