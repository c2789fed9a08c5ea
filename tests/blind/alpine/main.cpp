// lysi_blind_alpine: a synthetic station of weighing lysimeters in an alpine winter with snow.
// Snowfall events, rain on the snow in mild spells, sublimation, melt that goes into the soil and
// only later to the tank, snow drifting onto and off the vessels in windy hours, load cells that
// drift with the daily temperature cycle (the same on every lysimeter of a row), wind sway with
// heavy-tailed gusts. It writes a working directory (param.dat, input/, an empty output/) and the
// true water balance (truth/), which holds only the mass changes the weather caused.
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
constexpr double kLatitude = 47.0;    // degrees north
constexpr double kSolarNoon = 12.5;   // wall-clock hour of solar noon
constexpr double kSwayStep = 0.5;     // s, time step of the sway oscillator
constexpr double kNoiseAt20 = 0.5;    // kg, standard deviation of the sway at 20 m/s
constexpr double kTankNoise = 0.002;  // kg, white noise of the tank's load cell
constexpr double kCellNoise = 0.001;  // kg, white noise of the lysimeter's load cell

// Purposes of the random streams.
enum Stream : std::uint64_t {
    kWeather = 1,
    kVessel = 2,
    kEventCatch = 3,
    kSway = 4,
    kVisits = 5,
    kDropouts = 6,
    kPump = 7,
    kCell = 8,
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
struct Options : blind::GuardedOptions {
    int row = 3;
};

constexpr const char* kUsage =
    "usage: lysi_blind_alpine --out DIR [--seed N] [--days D] [--step-seconds S] [--nlys N]\n"
    "                         [--start YYYY-MM-DD] [--wind F] [--lys-resolution 0.01|0.001]\n"
    "                         [--row-size R] [--clean] [--force]\n"
    "\n"
    "Writes a synthetic alpine winter station with snow into DIR: param.dat, input/mass.dat,\n"
    "input/filterfile_mass.dat, an empty output/ and the true water balance in truth/.\n"
    "Defaults: seed 1, 30 days, 10 s, 6 lysimeters, start 2022-01-10, wind 1, lysimeter\n"
    "resolution 0.001 kg, rows of 3 lysimeters.\n"
    "  --wind F      scales the wind that shakes the lysimeters (noise only; the weather and\n"
    "                the truth stay the same); 0 switches the sway off\n"
    "  --row-size R  lysimeters per row; the load cells of a row drift together with the daily\n"
    "                temperature cycle\n"
    "  --clean       no disturbances at all: no sway, no load-cell noise or drift, no visits, no\n"
    "                dropouts\n"
    "  --force       write into a DIR that already holds a station (its output/ is emptied)\n"
    "The truth depends only on --seed, --days, --nlys and --start.\n";

constexpr blind::Program kProgram{"lysi_blind_alpine", kUsage, "\n\n"};

Options parse_options(int argc, char** argv) {
    Options o;
    o.start = "2022-01-10";
    o.resolution = 0.001;
    blind::parse_guarded(kProgram, argc, argv, o,
                         {{"--row-size", [&o](const std::string& v) {
                               long long n = 0;
                               if (!blind::parse_int(v, 1, 60, n))
                                   blind::usage_error(kProgram, "--row-size: a whole number 1..60");
                               o.row = static_cast<int>(n);
                           }}});
    return o;
}

// ---------------------------------------------------------------- the weather
// A windy period that blows loose snow about: minutes [from, to) and the weight of each minute.
struct DriftEpisode {
    int from, to;
    std::vector<double> weight;  // sums to 1
};

// Station-wide, per minute of the period (index m = minutes since the first stamp).
struct Weather {
    int minutes = 0;
    std::vector<double> precip;     // mm/h water equivalent on a gauge of perfect catch
    std::vector<char> snow;         // 1: the precipitation falls as snow
    std::vector<int> event;         // precipitation event of the minute (-1 none)
    std::vector<double> temp;       // air temperature, deg C
    std::vector<double> cycle;      // the daily cycle of the air temperature, K
    std::vector<double> amplitude;  // K, amplitude of that cycle
    std::vector<double> subl;       // mm sublimated or evaporated this minute
    std::vector<double> hoar;       // mm of hoar frost deposited this minute
    std::vector<double> wind_h;     // m/s, hourly, at the hour's start
    std::vector<DriftEpisode> drift;
    double swe0 = 0.0;  // mm, snow on the ground at the start
    int events = 0;
};

double hour_value(const std::vector<double>& v, int m) {
    const auto h = static_cast<std::size_t>(m / 60);
    const double f = (m % 60) / 60.0;
    return v[h] * (1.0 - f) + v[h + 1] * f;
}

// Snowfall of 0.2-2 mm/h for 2-24 h every 1.5-5 days, mild spells with rain on the snow and
// foehn, a daily temperature cycle that is large on clear days, sublimation of 0.05-0.5 mm/day,
// hoar frost on clear calm nights, drift in windy hours after snowfall.
Weather make_weather(std::uint64_t seed, int days, std::int64_t day0) {
    Rng r(seed, kWeather, 0);
    Weather w;
    const int M = days * kDayMinutes;
    w.minutes = M;
    const auto Ms = static_cast<std::size_t>(M);
    w.precip.assign(Ms, 0.0);
    w.snow.assign(Ms, 1);
    w.event.assign(Ms, -1);
    w.temp.assign(Ms, 0.0);
    w.cycle.assign(Ms, 0.0);
    w.amplitude.assign(Ms, 0.0);
    w.subl.assign(Ms, 0.0);
    w.hoar.assign(Ms, 0.0);
    w.swe0 = r.uniform(60.0, 180.0);
    const int hours = days * 24 + 2;
    auto at = [](std::vector<double>& v, int i) -> double& {
        return v[static_cast<std::size_t>(i)];
    };

    // Daily mean temperature, persistent around -5 deg C; mild spells of 1-3 days above zero.
    std::vector<double> mean(static_cast<std::size_t>(days + 2));
    std::vector<char> mild(static_cast<std::size_t>(days + 2), 0);
    double x = 2.0 * r.normal();
    for (auto& t : mean) {
        x = 0.75 * x + 3.0 * std::sqrt(1.0 - 0.75 * 0.75) * r.normal();
        t = -6.0 + x;
    }
    std::vector<std::pair<int, int>> spells;  // minutes
    for (double d = r.uniform(3.0, 16.0); d < days; d += r.uniform(10.0, 20.0)) {
        const int len = 1 + r.below(2);
        for (int k = static_cast<int>(d); k < static_cast<int>(d) + len && k < days + 2; ++k) {
            mean[static_cast<std::size_t>(k)] = r.uniform(2.0, 6.0);
            mild[static_cast<std::size_t>(k)] = 1;
        }
        spells.push_back({static_cast<int>(d) * kDayMinutes,
                          std::min(M, (static_cast<int>(d) + len) * kDayMinutes)});
    }

    // Snowfall events, start to start 1.5-5 days.
    for (double t = r.uniform(0.2, 2.5) * kDayMinutes; t < M;
         t += r.uniform(1.5, 5.0) * kDayMinutes) {
        const int ev = w.events++;
        const int begin = static_cast<int>(t);
        const int len = static_cast<int>(r.uniform(2.0, 24.0) * 60.0);
        const double level = r.log_uniform(0.3, 1.4);
        for (int m = begin; m < begin + len && m < M;) {
            const int block = static_cast<int>(r.uniform(15.0, 60.0));
            const bool gap = m > begin && r.chance(0.1);
            const double i = std::clamp(level * std::exp(0.4 * r.normal()), 0.2, 2.0);
            for (int k = m; k < std::min({m + block, begin + len, M}); ++k) {
                w.precip[static_cast<std::size_t>(k)] = gap ? 0.0 : i;
                w.event[static_cast<std::size_t>(k)] = ev;
            }
            m += block;
        }
    }
    // Rain in each mild spell: 3-10 h of 0.3-2.5 mm/h.
    for (const auto& [a, b] : spells) {
        if (b - a < 360) continue;
        const int ev = w.events++;
        const int len = static_cast<int>(r.uniform(3.0, 10.0) * 60.0);
        const int begin = a + static_cast<int>(r.uniform() * std::max(1, b - a - len));
        const double level = r.log_uniform(0.3, 2.5);
        for (int k = begin; k < std::min(M, begin + len); ++k) {
            if ((k - begin) % 30 == 0) x = std::clamp(level * std::exp(0.3 * r.normal()), 0.2, 3.0);
            w.precip[static_cast<std::size_t>(k)] = x;
            w.event[static_cast<std::size_t>(k)] = ev;
        }
    }

    // Clear days have a large daily temperature cycle, days with snowfall a small one.
    std::vector<double> amp(static_cast<std::size_t>(days + 2));
    std::vector<char> clear(static_cast<std::size_t>(days + 2), 0);
    for (int d = 0; d < days + 2; ++d) {
        int wet = 0;
        for (int k = d * kDayMinutes; k < std::min(M, (d + 1) * kDayMinutes); ++k)
            if (w.precip[static_cast<std::size_t>(k)] > 0.0) ++wet;
        clear[static_cast<std::size_t>(d)] = wet == 0 && r.chance(0.6);
        amp[static_cast<std::size_t>(d)] =
            clear[static_cast<std::size_t>(d)] ? r.uniform(4.0, 7.0) : r.uniform(1.5, 3.0);
    }
    for (int m = 0; m < M; ++m) {
        const double day = std::max(0.0, (m - 720) / static_cast<double>(kDayMinutes));
        const auto d = static_cast<std::size_t>(std::max(0.0, std::floor(day)));
        const double f = std::clamp(day - std::floor(day), 0.0, 1.0);
        const auto d1 = std::min(d + 1, mean.size() - 1);
        const double a = amp[d] * (1.0 - f) + amp[d1] * f;
        const double hod = (m % kDayMinutes) / 60.0;
        const double c = a * std::cos(2.0 * kPi * (hod - 14.5) / 24.0);
        const auto ms = static_cast<std::size_t>(m);
        w.amplitude[ms] = a;
        w.cycle[ms] = c;
        w.temp[ms] = mean[d] * (1.0 - f) + mean[d1] * f + c;
        // Above 1.5 deg C it rains; in a mild spell the rain falls on the snow.
        w.snow[ms] = w.temp[ms] <= 1.5 ? 1 : 0;
    }

    // Wind: light and persistent, stronger in the afternoon; snow storms and foehn.
    w.wind_h.assign(static_cast<std::size_t>(hours), 0.0);
    double a = 0.0;
    for (int h = 0; h < hours; ++h) {
        a = 0.9 * a + 0.6 * std::sqrt(1.0 - 0.81) * r.normal();
        const double hod = h % 24;
        at(w.wind_h, h) =
            2.5 * std::exp(a) * (1.0 + 0.25 * std::sin(2.0 * kPi * (hod - 8.0) / 24.0));
    }
    auto gust_period = [&](int from_h, int to_h, double peak) {
        for (int h = std::max(0, from_h); h <= to_h && h < hours; ++h) {
            const double s = std::sin(kPi * (h - from_h + 0.5) / (to_h - from_h + 1));
            at(w.wind_h, h) = std::max(at(w.wind_h, h), peak * std::sqrt(s));
        }
    };
    for (int m = 1; m < M; ++m) {
        const auto ms = static_cast<std::size_t>(m);
        // At the end of a snowfall: a storm in half of them, into the hours after.
        if (w.event[ms - 1] >= 0 && w.event[ms] != w.event[ms - 1] && r.chance(0.5))
            gust_period(m / 60 - static_cast<int>(r.uniform(2.0, 6.0)),
                        m / 60 + static_cast<int>(r.uniform(3.0, 12.0)), r.uniform(8.0, 17.0));
    }
    for (const auto& [s0, s1] : spells)
        if (r.chance(0.7)) {
            const int from = s0 / 60 + r.below(std::max(1, (s1 - s0) / 60 - 6));
            gust_period(from, from + static_cast<int>(r.uniform(6.0, 24.0)), r.uniform(10.0, 20.0));
        }
    for (auto& u : w.wind_h) u = std::clamp(u, 0.0, 20.0);

    // Sublimation and evaporation: 0.05-0.5 mm a day, most of it in the sunny hours, some of it
    // in the wind at night; hoar frost on clear calm nights.
    for (int d = 0; d < days; ++d) {
        const Sun s = sun_of(day0 + d);
        const int d0 = d * kDayMinutes;
        const int rise = d0 + static_cast<int>(s.rise * 60.0);
        const int set = d0 + static_cast<int>(s.set * 60.0);
        int wet = 0;
        double wind = 0.0;
        for (int k = d0; k < d0 + kDayMinutes; ++k) {
            if (w.precip[static_cast<std::size_t>(k)] > 0.0) ++wet;
            wind += hour_value(w.wind_h, k) / kDayMinutes;
        }
        const auto ds = static_cast<std::size_t>(d);
        double total = clear[ds] ? r.uniform(0.15, 0.4) : r.uniform(0.05, 0.2);
        if (mild[ds]) total = r.uniform(0.2, 0.5);
        total = std::clamp(total + 0.015 * wind, 0.05, 0.5);
        if (wet > 240) total = r.uniform(0.05, 0.08);
        std::vector<double> weight(static_cast<std::size_t>(kDayMinutes), 0.0);
        double day_sum = 0.0, all_sum = 0.0;
        for (int k = d0; k < d0 + kDayMinutes; ++k) {
            if (w.precip[static_cast<std::size_t>(k)] > 0.0) continue;
            const double u = hour_value(w.wind_h, k);
            if (k >= rise && k < set) {
                weight[static_cast<std::size_t>(k - d0)] =
                    std::pow(std::sin(kPi * (k - rise + 0.5) / (set - rise)), 1.5);
                day_sum += weight[static_cast<std::size_t>(k - d0)];
            }
            all_sum += u;
        }
        for (int k = d0; k < d0 + kDayMinutes; ++k) {
            const auto ks = static_cast<std::size_t>(k);
            if (w.precip[ks] > 0.0) continue;
            double e = 0.0;
            if (day_sum > 0.0)
                e += 0.8 * total * weight[static_cast<std::size_t>(k - d0)] / day_sum;
            if (all_sum > 0.0) e += 0.2 * total * hour_value(w.wind_h, k) / all_sum;
            w.subl[ks] = e;
        }
        // Hoar frost in the night after a clear day, when the wind is light.
        if (d + 1 < days && clear[ds]) {
            const Sun s1 = sun_of(day0 + d + 1);
            const int from = set + 120,
                      to = (d + 1) * kDayMinutes + static_cast<int>(s1.rise * 60.0);
            double night_wind = 0.0;
            bool dry = true;
            for (int k = from; k < to; ++k) {
                night_wind += hour_value(w.wind_h, k) / (to - from);
                if (w.precip[static_cast<std::size_t>(k)] > 0.0) dry = false;
            }
            if (!dry || night_wind > 3.5) continue;
            const double amount = r.uniform(0.02, 0.08);
            for (int k = from; k < to; ++k) {
                const auto ks = static_cast<std::size_t>(k);
                w.hoar[ks] = amount * 0.5 * kPi / (to - from) *
                             std::sin(kPi * (k - from + 0.5) / (to - from));
                w.subl[ks] = 0.0;
            }
        }
    }

    // Drift: windy hours below zero, with snow fallen in the last 36 h.
    int last_snow = -100000;
    int open = -1;
    for (int m = 0; m <= M; ++m) {
        bool drifting = false;
        if (m < M) {
            const auto ms = static_cast<std::size_t>(m);
            if (w.precip[ms] > 0.0 && w.snow[ms]) last_snow = m;
            // It starts at 7 m/s and goes on down to 5.5 m/s.
            drifting = hour_value(w.wind_h, m) >= (open >= 0 ? 5.5 : 7.0) && w.temp[ms] < 0.0 &&
                       m - last_snow < 36 * 60;
        }
        if (drifting && open < 0) open = m;
        if (!drifting && open >= 0) {
            if (m - open >= 120) {
                DriftEpisode e{open, m, {}};
                double sum = 0.0;
                for (int k = open; k < m; ++k) {
                    const double u = hour_value(w.wind_h, k) - 5.0;
                    e.weight.push_back(u * u * u);
                    sum += u * u * u;
                }
                for (auto& v : e.weight) v /= sum;
                w.drift.push_back(std::move(e));
            }
            open = -1;
        }
    }
    return w;
}

// ---------------------------------------------------------------- one lysimeter's water
struct Vessel {
    double base_kg;    // soil, water and snow at the first stamp
    double swe0;       // mm of snow on it at the first stamp
    double catch_f;    // catch of the precipitation
    double subl_f;     // sublimation relative to the station's
    double gain_p;     // chance that a drift episode brings snow rather than takes it
    double ddf;        // mm per K and day, melt of the snow
    double ground;     // mm/min, melt at the base of the snow from the soil's heat
    double exposure;   // share of the wind load (noise)
    double period;     // s, sway period
    double k1, k2;     // min, time constants of the two drainage stores
    double q0;         // mm/min, drainage at the start
    double tank0;      // kg in the tank at the start
    double pump_at;    // kg, float switch of the pump
    double pump_rest;  // kg left after pumping
};

Vessel make_vessel(std::uint64_t seed, int lys, double swe0) {
    Rng r(seed, kVessel, static_cast<std::uint64_t>(lys));
    Vessel v{};
    v.base_kg = r.uniform(2500.0, 3400.0);
    v.swe0 = swe0 * r.uniform(0.9, 1.1);
    v.catch_f = r.uniform(0.95, 1.05);
    v.subl_f = r.uniform(0.85, 1.15);
    v.gain_p = r.uniform(0.25, 0.75);
    v.ddf = r.uniform(2.5, 4.0);
    v.ground = r.uniform(0.1, 0.3) / kDayMinutes;
    v.exposure = r.uniform(0.75, 1.0);
    v.period = r.uniform(2.0, 6.0);
    v.k1 = r.uniform(12.0, 36.0) * 60.0;
    v.k2 = r.uniform(3.0, 8.0) * kDayMinutes;
    v.q0 = r.uniform(0.2, 0.6) / kDayMinutes;
    v.tank0 = r.uniform(5.0, 45.0);
    v.pump_at = r.uniform(45.0, 49.0);
    v.pump_rest = r.uniform(1.0, 3.0);
    return v;
}

// Per minute boundary m = 0..M: cumulative P, ET and seepage (mm) and the lysimeter mass (kg);
// and the drift booked on this vessel per episode (mm, + blown on).
struct Water {
    std::vector<double> p, et, seep, lys;
    std::vector<double> drift;
};

Water simulate(const Weather& w, const Vessel& v, std::uint64_t seed, int lys) {
    Rng r(seed, kEventCatch, static_cast<std::uint64_t>(lys));
    std::vector<double> jitter(static_cast<std::size_t>(w.events));
    for (auto& j : jitter) j = 1.0 + 0.03 * r.normal();
    const int M = w.minutes;
    // Drift rate of this vessel per minute (mm, + on, - off), before the snow limits it.
    std::vector<double> drift(static_cast<std::size_t>(M), 0.0);
    std::vector<int> episode(static_cast<std::size_t>(M), -1);
    for (std::size_t e = 0; e < w.drift.size(); ++e) {
        const DriftEpisode& de = w.drift[e];
        const double amount = r.uniform(0.5, 3.0) * (r.chance(v.gain_p) ? 1.0 : -1.0);
        for (int k = de.from; k < de.to; ++k) {
            drift[static_cast<std::size_t>(k)] =
                amount * de.weight[static_cast<std::size_t>(k - de.from)];
            episode[static_cast<std::size_t>(k)] = static_cast<int>(e);
        }
    }
    Water out;
    for (auto* s : {&out.p, &out.et, &out.seep, &out.lys})
        s->assign(static_cast<std::size_t>(M + 1), 0.0);
    out.drift.assign(w.drift.size(), 0.0);
    out.lys[0] = v.base_kg;
    double swe = v.swe0, liquid = 0.0;
    double r1 = 0.0, r2 = v.q0 * v.k2;
    const double a1 = 1.0 - std::exp(-1.0 / v.k1), a2 = 1.0 - std::exp(-1.0 / v.k2);
    double p = 0.0, et = 0.0, seep = 0.0, change = 0.0;
    for (int m = 0; m < M; ++m) {
        const auto ms = static_cast<std::size_t>(m);
        const int ev = w.event[ms];
        const double fall = w.precip[ms] / 60.0 * v.catch_f *
                            (ev >= 0 ? jitter[static_cast<std::size_t>(ev)] : 1.0);
        double soil_in = 0.0;
        if (fall > 0.0) {
            if (w.snow[ms])
                swe += fall;
            else if (swe > 0.0)
                liquid += fall;  // rain on snow soaks into the pack
            else
                soil_in += fall;
        }
        swe += w.hoar[ms];
        double blown = drift[ms];
        if (blown < 0.0) blown = -std::min(-blown, swe);
        swe += blown;
        if (episode[ms] >= 0) out.drift[static_cast<std::size_t>(episode[ms])] += blown;
        const double subl = w.subl[ms] * v.subl_f;
        swe -= std::min(swe, subl);  // without snow it is the soil that evaporates
        const double t = w.temp[ms];
        if (t > 0.0 && swe > 0.0) {
            const double melt = std::min(swe, v.ddf * t / kDayMinutes);
            swe -= melt;
            liquid += melt;
        } else if (t < 0.0 && liquid > 0.0) {
            const double refreeze = std::min(liquid, 0.5 * -t / kDayMinutes);
            liquid -= refreeze;
            swe += refreeze;
        }
        const double base_melt = std::min(swe, v.ground);
        swe -= base_melt;
        soil_in += base_melt;
        const double hold = 0.06 * swe;
        if (liquid > hold) {
            soil_in += liquid - hold;
            liquid = hold;
        }
        r1 += soil_in;
        const double x = r1 * a1;
        r1 -= x;
        r2 += x;
        const double drain = r2 * a2;
        r2 -= drain;
        const double net = fall + w.hoar[ms] + blown - subl;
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
// A damped oscillator (AR(2) at 0.5 s) of the vessel's period, driven by gusts: the wind at the
// vessel is the mean wind times (1 + G), G a short-lived gust of heavy tails, and the drive has
// the standard deviation of the square of that wind; the innovations are Student-t of 3 degrees
// of freedom (scaled to unit variance), so that single gusts now and then shake it hard.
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
    // Advances to time t (s) in the mean wind u (m/s) and returns the displacement (kg).
    double at(double t, double u, double exposure) {
        while (now_ + kSwayStep <= t) {
            gust_ = kGustKeep * gust_ + kGustSd * std::sqrt(1.0 - kGustKeep * kGustKeep) * t3();
            const double ui = u * std::max(0.0, 1.0 + gust_) / 20.0;
            const double sd = std::min(2.0 * kNoiseAt20, kNoiseAt20 * exposure * ui * ui);
            const double x = c1_ * x1_ + c2_ * x2_ + gain_ * sd * t3();
            x2_ = x1_;
            x1_ = x;
            now_ += kSwayStep;
        }
        return x1_;
    }
    double white() { return rng_.normal(); }
    bool chance(double p) { return rng_.chance(p); }

  private:
    static constexpr double kGustKeep = 0.8;  // 0.5 s steps: gusts of a few seconds
    static constexpr double kGustSd = 0.3;    // gust factor's standard deviation
    // Student-t with 3 degrees of freedom, divided by sqrt(3) to unit variance.
    // (Bailey's polar method.)
    double t3() {
        for (;;) {
            const double u = 2.0 * rng_.uniform() - 1.0;
            const double v = 2.0 * rng_.uniform() - 1.0;
            const double w = u * u + v * v;
            if (w > 0.0 && w < 1.0) return u * std::sqrt((std::pow(w, -2.0 / 3.0) - 1.0) / w);
        }
    }
    Rng rng_;
    double c1_ = 0.0, c2_ = 0.0, gain_ = 1.0;
    double x1_ = 0.0, x2_ = 0.0, gust_ = 0.0;
    double now_ = -60.0;
};

// ---------------------------------------------------------------- files
constexpr const char* kTruthReadme =
    "The true water balance of this alpine winter station\r\n"
    "====================================================\r\n"
    "\r\n"
    "Millimetres of water on 1 m^2 (kg / 0.9982), cumulative from the first row.\r\n"
    "\r\n"
    "waterbalance.dat        one row per minute from the first stamp to the last:\r\n"
    "                        ET, P, Storage, seepage per lysimeter.\r\n"
    "  P        every net rise of the total mass (lysimeter + tank) within a minute: snow,\r\n"
    "           rain, hoar frost, and snow blown onto the vessel, as the scale sees them.\r\n"
    "  ET       every net fall of the total mass within a minute: sublimation, evaporation,\r\n"
    "           and snow blown off the vessel.\r\n"
    "  Storage  change of the lysimeter mass since the first row (snow and soil water).\r\n"
    "           Melt stays in it: it moves from the snow into the soil, and later drains.\r\n"
    "  seepage  water drained into the tank (the pump's emptying is not in it).\r\n"
    "           P - ET = Storage + seepage in every row.\r\n"
    "dailyprecipitation.dat  P of each whole day, midnight to midnight, labelled with the\r\n"
    "                        midnight that starts it.\r\n"
    "events.dat              beside the weather: pump emptyings (kg out of the tank), people\r\n"
    "                        on the lysimeters (kg), tank checks, logger dropouts, the\r\n"
    "                        load-cell drift of each row (kg per K of the daily temperature\r\n"
    "                        cycle); and the drift of snow per vessel and episode (mm, + blown\r\n"
    "                        on, booked as P; - blown off, booked as ET).\r\n"
    "\r\n"
    "Not in the truth: wind sway, load-cell noise and drift, visits, pump emptying, dropouts,\r\n"
    "rounding.\r\n";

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
    // Load cells: kg per K of the daily temperature cycle, one value per row, so that the
    // daily drift is 0.02-0.1 kg.
    std::vector<double> cell;
    {
        Rng cr(o.seed, kCell, 0);
        for (int k = 0; k < (o.nlys + o.row - 1) / o.row; ++k)
            cell.push_back(cr.uniform(0.011, 0.016));
    }
    const auto n = static_cast<std::size_t>(o.nlys);
    std::vector<Vessel> vessels;
    std::vector<Water> water;
    std::vector<std::vector<Pump>> pumps;
    for (int i = 0; i < o.nlys; ++i) {
        vessels.push_back(make_vessel(o.seed, i, w.swe0));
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
            // Mean wind at this moment: the hour's value towards the next.
            const double hf = static_cast<double>(t % 3600) / 3600.0;
            const auto h = static_cast<std::size_t>(t / 3600);
            const double u = (w.wind_h[h] * (1.0 - hf) + w.wind_h[h + 1] * hf) * o.wind;
            const std::size_t mc = std::min(m, static_cast<std::size_t>(M - 1));
            bool out = false;
            for (const auto& [a, b] : outages) out = out || (t >= a && t < b);
            for (std::size_t i = 0; i < n; ++i) {
                const Water& wa = water[i];
                const Vessel& v = vessels[i];
                double lys = wa.lys[m] + frac * (wa.lys[m1] - wa.lys[m]);
                double sw = v.tank0 + (wa.seep[m] + frac * (wa.seep[m1] - wa.seep[m])) * kKgPerMm -
                            pumped_by(pumps[i], t);
                if (!o.clean) {
                    const double s = sway[i].at(static_cast<double>(t), u, v.exposure);
                    const double c = cell[i / static_cast<std::size_t>(o.row)];
                    const double a = std::max(w.amplitude[mc], 0.1);
                    lys += s + kCellNoise * sway[i].white() +
                           w.cycle[mc] * std::clamp(c * a, 0.02, 0.1) / a;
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
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t e = 0; e < w.drift.size(); ++e)
                events +=
                    blind::event_line("drift", std::to_string(i + 1),
                                      t0 + static_cast<std::int64_t>(w.drift[e].from) * 60,
                                      t0 + static_cast<std::int64_t>(w.drift[e].to) * 60,
                                      blind::fixed(water[i].drift[e], 6, true),
                                      "mm of snow blown on (+, in P) or off (-, in ET)", "\r\n");
        if (!o.clean)
            for (std::size_t k = 0; k < cell.size(); ++k) {
                const int first = static_cast<int>(k) * o.row + 1;
                const int last = std::min(o.nlys, first + o.row - 1);
                events += blind::event_line(
                    "loadcell", std::to_string(first) + "-" + std::to_string(last), t0, t0 + t_end,
                    blind::fixed(cell[k], 4),
                    "kg per K of the daily temperature cycle (0.02-0.1 kg a day)", "\r\n");
            }
        for (const auto& [a, b] : outages)
            events += blind::event_line("dropout", "all", t0 + a, t0 + b - o.step, "-",
                                        "every mass field empty", "\r\n");
        blind::write_text(dir / "truth" / "events.dat", events);
    }

    // ---- param.dat
    blind::write_text(dir / "param.dat",
                      blind::param_text("alpine winter station", o.seed, o.nlys, o.step, false));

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
