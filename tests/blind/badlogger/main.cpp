// lysi_blind_badlogger: a weighing-lysimeter station in a temperate summer whose logger is
// troublesome (a slipping clock, bursts of equal stamps, missing readings, lost digits), with a
// tank hose that blocks and visitors on the lysimeters. Writes a working directory (param.dat,
// input/, an empty output/) and the true water balance of the weather (truth/). Standard
// library only; the same options give the same bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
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
using blind::Event;
using blind::kKgPerMm;
using blind::Rng;
using blind::stamp;

constexpr long kDaySeconds = 86400;
constexpr long kDayMinutes = 1440;
constexpr double kPi = 3.14159265358979323846;

// Site: a lowland of north-western central Europe, clocks on UTC+1 standard time.
constexpr double kLatitudeDeg = 52.3;
constexpr double kLongitudeDeg = 9.7;
constexpr double kZoneHours = 1.0;

// ---------------------------------------------------------------- the sun
// Sunrise and sunset of a day in minutes after its midnight (local standard time).
struct SunTimes {
    // The three values can be used with minute indices directly once the day's offset of d * 1440
    // is added.
    double rise, set, noon;
};

// Uses the usual approximations for the equation of time (eot, in minutes) and the declination
// (decl, in radians), both counted from day 81, near the spring equinox.
SunTimes sun_times(long epoch_day) {
    const double doy = day_of_year(epoch_day);
    const double b = 2.0 * kPi * (doy - 81.0) / 364.0;
    const double eot = 9.87 * std::sin(2.0 * b) - 7.53 * std::cos(b) - 1.5 * std::sin(b);
    const double decl = 0.40928 * std::sin(2.0 * kPi * (doy - 81.0) / 365.0);
    const double lat = kLatitudeDeg * kPi / 180.0;
    // Sunrise is counted from the upper edge of the sun with refraction, which puts its centre
    // 0.833 degrees below the horizon.
    const double h0 = -0.833 * kPi / 180.0;
    // Here cosh is the cosine of the hour angle at sunrise, not the hyperbolic cosine. The clamp
    // keeps it inside the range that acos accepts.
    double cosh =
        (std::sin(h0) - std::sin(lat) * std::sin(decl)) / (std::cos(lat) * std::cos(decl));
    cosh = std::clamp(cosh, -0.95, 0.95);
    // The earth turns one degree in 4 minutes, so an hour angle of 90 degrees gives 360 minutes on
    // each side of noon.
    const double half_day = std::acos(cosh) * 180.0 / kPi * 4.0;  // minutes
    // The zone's meridian is 15 degrees east and the site lies 5.3 degrees west of it, so the sun
    // is 21.2 minutes late: noon falls near minute 741, less the equation of time.
    const double noon = 720.0 + (kZoneHours * 15.0 - kLongitudeDeg) * 4.0 - eot;
    return {noon - half_day, noon + half_day, noon};
}

// ---------------------------------------------------------------- options
struct Options : blind::OverwritingOptions {
    double marked = 0.6;
};

const char* const kUsage =
    "usage: lysi_blind_badlogger --out DIR [--seed N] [--days D] [--step-seconds S] [--nlys N]\n"
    "                            [--start YYYY-MM-DD] [--resolution 0.01|0.001] [--wind F]\n"
    "                            [--marked F]\n"
    "  A temperate summer station with a troublesome logger, a blocking tank hose and visitors.\n"
    "  --out DIR          working directory to write (param.dat, input/, output/, truth/);\n"
    "                     an existing one is overwritten and its output/ emptied\n"
    "  --seed N           random seed (default 1)\n"
    "  --days D           whole days of record, 1 to 400 (default 30)\n"
    "  --step-seconds S   logger step, a divisor of 60; the logger is one of 1 or 5 (default 5)\n"
    "  --nlys N           lysimeters, 1 to 24 (default 6)\n"
    "  --start DATE       first day (default 2016-07-01)\n"
    "  --resolution R     lysimeter scale resolution in kg, 0.01 or 0.001 (default 0.001)\n"
    "  --wind F           factor on all wind speeds, 0.2 to 3 (default 1); noise grows with F^2\n"
    "  --marked F         share of the visits written into the filter file, 0 to 1 (default 0.6)\n";

constexpr blind::Program kProgram{"lysi_blind_badlogger", kUsage, "\n"};

// The defaults are set before parsing, so an option on the command line replaces them. The handler
// for --marked writes into o by reference while the shared parser runs, and values outside 0 to 1
// are refused.
Options parse_options(int argc, char** argv) {
    Options o;
    o.step = 5;
    o.start_day = blind::days_from_civil(2016, 7, 1);
    o.lys_decimals = 3;
    blind::parse_overwriting(kProgram, argc, argv, o, {{"--marked", [&o](const std::string& v) {
                                                            o.marked = blind::real_option(
                                                                kProgram, v, "--marked", 0.0, 1.0);
                                                        }}});
    return o;
}

// ---------------------------------------------------------------- the station
struct Lysimeter {
    double soil_kg;       // soil and water at the start
    double tank_kg;       // tank at the start
    double tank_limit;    // the pump starts here
    double tank_residue;  // what the pump leaves
    // Taken as the number of one-second steps in the simulation, so it must stay above zero: the
    // pump rate is divided by it.
    long pump_seconds;    // how long an emptying takes
    double catch_factor;  // edge effects of the vessel
    double et_factor;     // vegetation and exposure
    double dew_factor;
    double canopy_mm;     // interception capacity
    double percolating;   // share of the rain that reaches the drainable store
    // Both k values are time constants in seconds: a store passes on its content divided by k in
    // every second.
    double k_fast_s;      // fast store -> drainable store
    double k_slow_s;      // drainable store -> tank
    double drainable_kg;  // drainable store at the start
    // The sway grows with the square of the wind speed, so at 10 m/s it is four times this value.
    double noise_coeff;   // kg of sway standard deviation at 5 m/s
    double sway_period_s;
};

// All values come from one stream in a fixed order. Inserting, removing or moving a draw changes
// every later value for the same seed, and the hose blocks too, which continue on this stream.
std::vector<Lysimeter> draw_lysimeters(Rng& rng, int nlys) {
    std::vector<Lysimeter> v;
    for (int i = 0; i < nlys; ++i) {
        Lysimeter l{};
        l.soil_kg = rng.uniform(2550.0, 3450.0);
        l.tank_limit = rng.uniform(42.0, 49.0);
        // At least 4 kg remain below the pump's limit, so that no record opens with an emptying.
        l.tank_kg = rng.uniform(3.0, l.tank_limit - 4.0);
        l.tank_residue = rng.uniform(0.3, 2.0);
        l.pump_seconds = rng.integer(60, 120);
        l.catch_factor = rng.uniform(0.95, 1.05);
        l.et_factor = rng.uniform(0.85, 1.15);
        l.dew_factor = rng.uniform(0.8, 1.2);
        l.canopy_mm = rng.uniform(0.2, 0.8);
        l.percolating = rng.uniform(0.2, 0.45);
        l.k_fast_s = rng.uniform(4.0, 12.0) * 3600.0;
        l.k_slow_s = rng.uniform(4.0, 10.0) * kDaySeconds;
        const double base_mm_day = rng.uniform(0.3, 1.0);
        // Fills the store so that its first outflow equals the base rate. With 0.5 mm a day and a
        // time constant of 6 days it holds 0.5 * 0.9982 * 6 = 2.99 kg, and a sixth of that leaves
        // in a day.
        l.drainable_kg = base_mm_day * kKgPerMm * l.k_slow_s / kDaySeconds;
        l.noise_coeff = rng.uniform(0.07, 0.1);
        l.sway_period_s = rng.uniform(2.0, 6.0);
        v.push_back(l);
    }
    return v;
}

// The weather of the whole period, per minute; fluxes in mm per minute per lysimeter.
struct Weather {
    long minutes = 0;                       // flux minutes (days * 1440)
    // One value more than there are flux minutes, because the wind is interpolated between minute
    // m and m + 1.
    std::vector<double> wind;               // m/s, minutes + 1 values
    std::vector<std::vector<double>> p;     // per lysimeter: rain, hail and dew caught
    // Kept apart from p because only rain, not dew, feeds the percolation in run().
    std::vector<std::vector<double>> rain;  // per lysimeter: the rain part of p
    std::vector<std::vector<double>> et;    // per lysimeter
    // Starts with the weather; the visits, the logger and the simulation append theirs later.
    std::vector<Event> events;
};

// A smooth bump of unit sum over n minutes (a half sine).
void add_half_sine(std::vector<double>& into, long start, long n, double total) {
    if (n <= 0 || total == 0.0) return;
    double sum = 0.0;
    for (long k = 0; k < n; ++k)
        sum += std::sin(kPi * (static_cast<double>(k) + 0.5) / static_cast<double>(n));
    for (long k = 0; k < n; ++k) {
        const long m = start + k;
        // Minutes outside the record are dropped and their share is not spread over the others, so
        // a bump cut by the end of the record adds less than total.
        if (m < 0 || m >= static_cast<long>(into.size())) continue;
        into[static_cast<std::size_t>(m)] +=
            total * std::sin(kPi * (static_cast<double>(k) + 0.5) / static_cast<double>(n)) / sum;
    }
}

struct RainEpisode {
    long start, end;  // minutes, end exclusive
    // Left empty when the episode is created and filled in the interception step, once the catch
    // of each lysimeter is known.
    std::vector<double> caught_mm;
};

// The order of the steps matters: fronts change the wind and cloud laid down first, transpiration
// needs the finished rain, and dew needs rain, wind and the mornings with a wet canopy. No draw
// depends on the lysimeters, so the weather stream is the same for every --nlys.
Weather make_weather(Rng& rng, const Options& o, const std::vector<Lysimeter>& lys) {
    Weather w;
    const long days = o.days;
    const long n = days * kDayMinutes;
    const auto nl = lys.size();
    w.minutes = n;
    // This series is an intensity in mm per hour, whereas w.rain holds mm per minute. The division
    // by 60 comes when the catch factor is applied.
    std::vector<double> rain(static_cast<std::size_t>(n), 0.0);  // mm/h, common
    std::vector<double> trans(static_cast<std::size_t>(n), 0.0);
    // A factor on transpiration: 1 is an average sky, lower values are duller.
    std::vector<double> cloud(static_cast<std::size_t>(n), 1.0);
    std::vector<double> dew(static_cast<std::size_t>(n), 0.0);  // mm/min, common
    std::vector<bool> frontal(static_cast<std::size_t>(days + 1), false);
    w.wind.assign(static_cast<std::size_t>(n + 1), 0.0);
    w.p.assign(nl, std::vector<double>(static_cast<std::size_t>(n), 0.0));
    w.rain.assign(nl, std::vector<double>(static_cast<std::size_t>(n), 0.0));
    w.et.assign(nl, std::vector<double>(static_cast<std::size_t>(n), 0.0));
    auto at = [](long m) { return static_cast<std::size_t>(m); };
    auto in_range = [n](long m) { return m >= 0 && m < n; };

    std::vector<SunTimes> sun;
    // The table runs from the day before the record to the day after its end, because dew asks for
    // the previous evening. sun_of shifts the index by one, so day -1 is entry 0.
    for (long d = -1; d <= days + 1; ++d) sun.push_back(sun_times(o.start_day + d));
    auto sun_of = [&sun](long d) { return sun[static_cast<std::size_t>(d + 1)]; };

    // Wind: a breeze by day, lighter but seldom calm nights, slow gustiness.
    double gust = 0.0;
    // Day number days contributes just its first minute, which fills the extra last wind value.
    for (long d = 0; d <= days; ++d) {
        const SunTimes s = sun_of(d);
        const double u_day = rng.uniform(2.0, 6.0);
        const double u_night = rng.uniform(0.8, 2.5);
        for (long k = 0; k < kDayMinutes && d * kDayMinutes + k <= n; ++k) {
            const double t = static_cast<double>(k);
            // The breeze follows the sun with an hour's delay: it rises an hour after sunrise and
            // dies an hour after sunset.
            const double a = s.rise + 60.0, b = s.set + 60.0;
            const double shape = t > a && t < b ? std::sin(kPi * (t - a) / (b - a)) : 0.0;
            // The two weights keep the variance of this slow random walk at 1 whatever the memory
            // of 0.98. The -0.02 in the exponent below is minus half of 0.2 squared, which keeps
            // the mean factor at 1.
            gust = 0.98 * gust + std::sqrt(1.0 - 0.98 * 0.98) * rng.normal();
            const double u = (u_night + (u_day - u_night) * shape) * std::exp(0.2 * gust - 0.02);
            w.wind[at(d * kDayMinutes + k)] = u;
        }
    }

    // Daily ET demand of a temperate summer, with persistence.
    std::vector<double> et_day(static_cast<std::size_t>(days));
    double spell = rng.uniform(-1.0, 1.0);
    for (long d = 0; d < days; ++d) {
        // Six tenths of yesterday's deviation carry over. The limits of -1 and 1 keep the daily
        // demand between 1.5 and 4.5 mm.
        spell = std::clamp(0.6 * spell + 0.65 * rng.normal(), -1.0, 1.0);
        et_day[at(d)] = 3.0 + 1.5 * spell;
    }
    double cu = 0.0;
    for (long m = 0; m < n; ++m) {
        cu = 0.95 * cu + std::sqrt(1.0 - 0.95 * 0.95) * rng.normal();
        cloud[at(m)] = std::clamp(1.0 + 0.2 * cu, 0.4, 1.4);
    }

    std::vector<RainEpisode> episodes;
    // Fronts every 2-6 days: hours of steady rain with embedded heavier cells, wind ahead.
    double next_front = rng.uniform(0.3, 3.0) * kDayMinutes;
    while (next_front < static_cast<double>(n)) {
        const long start = static_cast<long>(next_front);
        const long dur = rng.integer(180, 600);
        double level = rng.uniform(0.3, 2.5);
        double lv = 0.0;
        double total = 0.0;
        std::vector<double> shape(static_cast<std::size_t>(dur), 0.0);
        for (long k = 0; k < dur; ++k) {
            lv = 0.97 * lv + std::sqrt(1.0 - 0.97 * 0.97) * rng.normal();
            // Ramps the rain up and down over the first and last 30 minutes: minute 0 has 1/30 of
            // the level, minute 29 all of it.
            const double edge = std::min(
                1.0, std::min(static_cast<double>(k + 1), static_cast<double>(dur - k)) / 30.0);
            shape[at(k)] = level * edge * std::exp(0.5 * lv - 0.125);
        }
        const long cells = rng.integer(0, 3);
        for (long c = 0; c < cells; ++c) {
            const long len = rng.integer(10, 25);
            // The cell is placed so that it ends within the front. The max covers a front shorter
            // than the cell.
            const long at0 = rng.integer(0, std::max(0L, dur - len));
            const double peak = rng.uniform(4.0, 10.0);
            for (long k = 0; k < len && at0 + k < dur; ++k)
                shape[at(at0 + k)] += peak * std::sin(kPi * (static_cast<double>(k) + 0.5) /
                                                      static_cast<double>(len));
        }
        for (long k = 0; k < dur; ++k) {
            const long m = start + k;
            // A front may run past the end of the record. Only the minutes inside count towards
            // the total, so the event reports what fell within the record.
            if (!in_range(m)) continue;
            rain[at(m)] += shape[at(k)];
            total += shape[at(k)] / 60.0;
        }
        const double front_wind = rng.uniform(4.5, 8.5);
        for (long m = start - 120; m < start + dur + 60; ++m) {
            if (m < 0 || m > n) continue;
            // Share of the front's wind: from 0 two hours ahead to 1 at the first rain, then back
            // to 0 in the hour after it. An hour ahead it is 0.5.
            double f = 1.0;
            if (m < start)
                f = static_cast<double>(m - start + 120) / 120.0;
            else if (m >= start + dur)
                f = 1.0 - static_cast<double>(m - start - dur) / 60.0;
            const double u =
                w.wind[at(m)] + f * (front_wind * rng.uniform(0.8, 1.2) - w.wind[at(m)]);
            // The larger value is kept, so a front can raise the wind but not calm it.
            w.wind[at(m)] = std::max(w.wind[at(m)], u);
        }
        for (long m = start - 180; m < start + dur + 120; ++m) {
            if (!in_range(m)) continue;
            // Cloud factor of the front: it falls from 1 to 0.25 between three hours and one hour
            // ahead, stays there through the rain and recovers to 0.8 two hours after it.
            double f = 0.25;
            if (m < start - 60)
                f = 1.0 - 0.75 * static_cast<double>(m - start + 180) / 120.0;
            else if (m >= start + dur)
                f = 0.25 + 0.55 * static_cast<double>(m - start - dur) / 120.0;
            cloud[at(m)] = std::min(cloud[at(m)], f);
        }
        // Notes the days the front rains on, in hourly steps, for the shower loop below.
        for (long m = start; m < start + dur; m += 60)
            if (in_range(m)) frontal[at(m / kDayMinutes)] = true;
        char note[96];
        std::snprintf(note, sizeof note, "%ld h %ld min, %ld cells", dur / 60, dur % 60, cells);
        // Event times are seconds from the start of the record, and lysimeter 0 stands for the
        // whole station.
        w.events.push_back({"front", 0, start * 60, std::min(start + dur, n) * 60, total, note});
        // The end is cut to the record because the interception step sums the catch up to it
        // without a range check.
        episodes.push_back({start, std::min(start + dur, n), {}});
        // The gap of 2-6 days counts from the end of this front, so two fronts cannot overlap.
        next_front += static_cast<double>(dur) + rng.uniform(2.0, 6.0) * kDayMinutes;
    }

    // Showers on days without a front, late morning to evening.
    for (long d = 0; d < days; ++d) {
        if (frontal[at(d)] || !rng.chance(0.4)) continue;
        const long count = rng.integer(1, 3);
        for (long c = 0; c < count; ++c) {
            // Start hours lie between 10 and 20 with 15 the likeliest. With at most 30 minutes of
            // rain a shower ends by 20:30, inside its own day and so inside the record.
            const long start =
                d * kDayMinutes + static_cast<long>(rng.triangular(10.0, 15.0, 20.0) * 60.0);
            const long dur = rng.integer(5, 30);
            // The power of 1.5 favours weak showers: a draw of 0.5 gives 3 + 22 * 0.354 = 10.8
            // mm/h, and the largest stays below about 25.
            const double peak = 3.0 + 22.0 * std::pow(rng.uniform(), 1.5);
            double total = 0.0;
            bool overlaps = false;
            // A shower within 10 minutes of other rain is dropped, so each one is a separate
            // episode with its own drying time.
            for (long m = start - 10; m < start + dur + 10; ++m)
                if (in_range(m) && rain[at(m)] > 0.0) overlaps = true;
            if (overlaps) continue;
            for (long k = 0; k < dur; ++k) {
                const double x = (static_cast<double>(k) + 0.5) / static_cast<double>(dur);
                // Rises to the peak over the first 30 % of the time, then decays. At the end the
                // decay would reach exp(-2.5) = 0.08, but the floor keeps it at 0.15 of the peak.
                const double i =
                    peak * std::max(0.15, x < 0.3 ? x / 0.3 : std::exp(-2.5 * (x - 0.3) / 0.7)) *
                    rng.uniform(0.8, 1.2);
                const long m = start + k;
                if (!in_range(m)) continue;
                rain[at(m)] += i;
                total += i / 60.0;
            }
            const double squall = rng.uniform(2.0, 4.0);
            for (long m = start - 8; m < start + dur + 10; ++m)
                if (m >= 0 && m <= n) w.wind[at(m)] += squall;
            for (long m = start - 30; m < start + dur + 60; ++m)
                if (in_range(m)) cloud[at(m)] = std::min(cloud[at(m)], m < start + dur ? 0.3 : 0.7);
            char note[96];
            std::snprintf(note, sizeof note, "peak %.0f mm/h, %ld min", peak, dur);
            w.events.push_back({"shower", 0, start * 60, (start + dur) * 60, total, note});
            episodes.push_back({start, start + dur, {}});
        }
    }
    // Showers were appended after all fronts. The interception step looks at the following entry
    // to see whether rain returns, which works only in order of time.
    std::sort(episodes.begin(), episodes.end(),
              [](const RainEpisode& a, const RainEpisode& b) { return a.start < b.start; });

    for (long m = 0; m < n; ++m) {
        if (rain[at(m)] <= 0.0) continue;
        for (std::size_t i = 0; i < nl; ++i)
            w.rain[i][at(m)] = rain[at(m)] / 60.0 * lys[i].catch_factor;
    }

    // Transpiration: a sine-like course from sunrise to sunset, peaking in the afternoon.
    for (long d = 0; d < days; ++d) {
        const SunTimes s = sun_of(d);
        // The peak's place within daylight, 90 minutes after solar noon. With sunrise at 300, noon
        // at 780 and sunset at 1260 it is (870 - 300) / 960 = 0.59.
        const double peak = std::clamp((s.noon + 90.0 - s.rise) / (s.set - s.rise), 0.52, 0.7);
        // Bends the time axis so that the peak lands on the top of the sine: 0.59 raised to gamma
        // is 0.5, and sin(pi / 2) is 1.
        const double gamma = std::log(0.5) / std::log(peak);
        std::vector<double> shape(kDayMinutes, 0.0);
        double sum = 0.0;
        for (long k = 0; k < kDayMinutes; ++k) {
            const double x = (static_cast<double>(k) + 0.5 - s.rise) / (s.set - s.rise);
            if (x <= 0.0 || x >= 1.0) continue;
            shape[at(k)] = std::sin(kPi * std::pow(x, gamma));
            sum += shape[at(k)];
        }
        for (long k = 0; k < kDayMinutes; ++k) {
            const long m = d * kDayMinutes + k;
            // Rain stops transpiration, and the cloud factor comes after the division by sum. Dull
            // or wet days therefore fall short of the day's demand instead of being scaled back up
            // to it.
            const double c = rain[at(m)] > 0.0 ? 0.0 : cloud[at(m)];
            trans[at(m)] = et_day[at(d)] * shape[at(k)] / sum * c;
        }
    }

    // Interception loss: within 1-2 h after rain that ends by day, else the next morning.
    std::vector<bool> wet_night(static_cast<std::size_t>(days + 1), false);
    for (std::size_t e = 0; e < episodes.size(); ++e) {
        RainEpisode& ep = episodes[e];
        ep.caught_mm.assign(nl, 0.0);
        for (long m = ep.start; m < ep.end; ++m)
            for (std::size_t i = 0; i < nl; ++i) ep.caught_mm[i] += w.rain[i][at(m)];
        // A front cut at the end of the record gives day == days. The sun table and wet_night both
        // have an entry for it.
        const long day = ep.end / kDayMinutes;
        const double tod = static_cast<double>(ep.end - day * kDayMinutes);
        const SunTimes s = sun_of(day);
        long from = 0;
        // Rain that ends in daylight, at least 90 minutes before sunset, starts drying 5 minutes
        // later. Otherwise drying waits until 15 minutes after the next sunrise, and that morning
        // is noted as wet so that no dew is laid on it.
        if (tod >= s.rise && tod < s.set - 90.0) {
            from = ep.end + 5;
        } else {
            const long morning = tod >= s.set - 90.0 ? day + 1 : day;
            from = morning * kDayMinutes + static_cast<long>(sun_of(morning).rise) + 15;
            if (morning <= days) wet_night[at(morning)] = true;
        }
        const long len = rng.integer(60, 150);
        // If rain returns before the canopy would be dry, this episode evaporates nothing of its
        // own and its catch stays in the lysimeter.
        if (e + 1 < episodes.size() && episodes[e + 1].start < from + len) continue;
        for (std::size_t i = 0; i < nl; ++i) {
            // The canopy holds at most its capacity and at most half of the catch. With a capacity
            // of 0.5 mm, 0.6 mm of rain loses 0.3 mm and 5 mm loses 0.5 mm.
            const double amount = std::min(lys[i].canopy_mm, 0.5 * ep.caught_mm[i]);
            add_half_sine(w.et[i], from, len, amount);
        }
    }

    // Dew on clear nights with little wind; gone within two hours after sunrise.
    for (long d = 0; d <= days; ++d) {
        const SunTimes s = sun_of(d);
        const SunTimes before = sun_of(d - 1);
        // Dew forms from 90 minutes after the previous sunset until sunrise. For day 0 this begins
        // before the record, hence the range checks below.
        const long form0 = (d - 1) * kDayMinutes + static_cast<long>(before.set) + 90;
        const long form1 = d * kDayMinutes + static_cast<long>(s.rise);
        bool rainy = wet_night[at(d)];
        double wind_sum = 0.0;
        long wind_n = 0;
        // Looks two hours beyond both ends of the forming time for rain, but averages the wind
        // over the forming time alone.
        for (long m = form0 - 120; m < form1 + 120; ++m) {
            if (!in_range(m)) continue;
            if (rain[at(m)] > 0.0) rainy = true;
            if (m >= form0 && m < form1) {
                wind_sum += w.wind[at(m)];
                ++wind_n;
            }
        }
        const bool calm = wind_n == 0 || wind_sum / static_cast<double>(wind_n) < 2.2;
        const double amount = rng.uniform(0.03, 0.15);
        const long evap_len = rng.integer(60, 105);
        if (rainy || !calm || !rng.chance(0.7) || form1 <= 0) continue;
        // The rate grows linearly through the night; dividing by this sum makes the whole night
        // add up to amount.
        double ramp_sum = 0.0;
        for (long m = form0; m < form1; ++m) ramp_sum += static_cast<double>(m - form0) + 0.5;
        double formed = 0.0;
        for (long m = form0; m < form1; ++m) {
            const double r = amount * (static_cast<double>(m - form0) + 0.5) / ramp_sum;
            if (in_range(m)) {
                dew[at(m)] += r;
                // Counts just the dew that forms inside the record. On the first night the part
                // before midnight is missing, and the evaporation then returns only what was laid
                // down.
                formed += r;
            }
        }
        if (formed <= 0.0) continue;
        const long evap0 = form1 + 15;
        // The same dew_factor scales the dew in p further down, so each lysimeter evaporates as
        // much as it received, unless the record ends first.
        for (std::size_t i = 0; i < nl; ++i)
            add_half_sine(w.et[i], evap0, evap_len, formed * lys[i].dew_factor);
        w.events.push_back({"dew", 0, std::max(form0, 0L) * 60, std::min(evap0 + evap_len, n) * 60,
                            formed, "formed overnight, evaporated after sunrise"});
    }

    for (std::size_t i = 0; i < nl; ++i)
        for (long m = 0; m < n; ++m) {
            w.p[i][at(m)] = w.rain[i][at(m)] + dew[at(m)] * lys[i].dew_factor;
            // Added to what is already there, because et holds the interception loss and the
            // evaporated dew by now.
            w.et[i][at(m)] += trans[at(m)] * lys[i].et_factor;
        }
    return w;
}

// ---------------------------------------------------------------- the logger and the visitors
struct Reading {
    long truth;  // true second of the reading
    long stamp;  // what the logger wrote (seconds)
};

// A line that is kOk can still lack the two fields of one lysimeter, which empty_lys records.
enum class Line : unsigned char { kOk, kLeftOut, kAllNan };

struct DigitError {
    std::size_t reading;
    std::size_t lys;
    bool tank;
    double offset;
};

// line and empty_lys run parallel to readings and share its index. digits is a sparse list sorted
// by reading, since the writer steps through it once.
struct LoggerPlan {
    std::vector<Reading> readings;
    std::vector<Line> line;
    std::vector<int> empty_lys;  // the lysimeter whose two fields are empty, or -1
    std::vector<DigitError> digits;
};

// Works in passes that build on each other: stamps from the slipping clock, then the hold, then
// bursts, then gaps, and lost digits last so that they avoid the gaps.
LoggerPlan make_logger(Rng& rng, const Options& o, std::vector<Event>& events) {
    LoggerPlan p;
    const long total = o.days * kDaySeconds;
    auto& rd = p.readings;
    // The clock runs fast or slow by up to 2 s a day and is set right at each midnight.
    for (long d = 0; d < o.days; ++d) {
        const double slip = rng.uniform(-2.0, 2.0);
        const double rate = 1.0 + slip / static_cast<double>(kDaySeconds);
        for (long k = 0;; ++k) {
            const long c = k * o.step;
            // True time at which the clock shows c. With a slip of +1.5 s it shows 86400 at
            // 86398.5 s, so the next midnight's stamp is written before the day is over.
            const double tau = static_cast<double>(c) / rate;
            if (tau >= static_cast<double>(kDaySeconds)) break;
            const long stamp_s = d * kDaySeconds + c;
            if (stamp_s >= total) break;  // the record ends at the last true midnight
            // Cutting tau to whole seconds can put two readings into one true second at a step of
            // 1 s with a fast clock, and can leave a second without one when the clock is slow.
            rd.push_back({d * kDaySeconds + static_cast<long>(tau), stamp_s});
        }
        char note[96];
        if (slip >= 0.0)
            std::snprintf(note, sizeof note, "clock %.2f s ahead, set back: stamps held", slip);
        else
            std::snprintf(note, sizeof note, "clock %.2f s behind, set forward", -slip);
        events.push_back({"clock", 0, (d + 1) * kDaySeconds, (d + 1) * kDaySeconds, slip, note});
    }
    // The closing reading is added by hand, so the record ends exactly on the last midnight
    // whatever the slip of the last day.
    rd.push_back({total, total});
    // A clock set back would write earlier stamps: the logger holds its last stamp instead.
    for (std::size_t j = 1; j < rd.size(); ++j)
        rd[j].stamp = std::max(rd[j].stamp, rd[j - 1].stamp);
    const std::size_t nr = rd.size();
    // Number of readings in 10 minutes, 121 at a step of 5 s. That much is kept free of bursts,
    // gaps and lost digits at both ends.
    const std::size_t guard = static_cast<std::size_t>(600 / o.step) + 1;
    auto pick = [&]() {
        return static_cast<std::size_t>(
            rng.integer(static_cast<long>(guard), static_cast<long>(nr - guard - 1)));
    };
    // Without this the range in pick() could be empty, and the search for places below might not
    // end.
    const bool room = nr > 4 * guard + 400;

    // Bursts of identical stamps: the stamp register stands still for a few readings.
    for (long d = 0; d < o.days && room; ++d) {
        const long count = rng.integer(1, 5);
        for (long c = 0; c < count; ++c) {
            const std::size_t j0 = pick();
            const auto len = static_cast<std::size_t>(rng.integer(3, 20));
            std::size_t j = j0 + 1;
            // Copies the stamp of reading j0 forward, so a burst of len readings alters len - 1 of
            // them. An earlier stamp carried forward keeps the order from falling.
            for (; j < j0 + len && j + guard < nr; ++j) rd[j].stamp = rd[j0].stamp;
            events.push_back({"burst", 0, rd[j0].truth, rd[j - 1].truth,
                              static_cast<double>(j - j0), "readings with one stamp"});
        }
    }

    // Missing readings: 1-5 % of all, in runs of 1-300 s; lines left out, lines of NAN, or the
    // two empty fields of one lysimeter.
    p.line.assign(nr, Line::kOk);
    p.empty_lys.assign(nr, -1);
    // Counted in pairs of fields, reading by lysimeter: a lost line adds nlys and one lysimeter's
    // empty pair adds 1.
    const double target = rng.uniform(0.01, 0.05) * static_cast<double>(nr) * o.nlys;
    double missing = 0.0;
    while (room && missing < target) {
        // The logarithm of the length is uniform between 1 and 300 s, so short runs prevail and
        // half of them last less than about 17 s.
        const double seconds = std::exp(rng.uniform() * std::log(300.0));
        const std::size_t j0 = pick();
        // One draw picks the kind: 45 % lines left out, 25 % lines of NAN, 30 % empty fields of a
        // single lysimeter. For the first two lys is -1.
        const double kind = rng.uniform();
        const long lys = kind >= 0.7 ? rng.integer(0, o.nlys - 1) : -1;
        std::size_t j1 = j0;  // one past the run
        // Takes at least one reading however short the run, and stops before the guarded end of
        // the record.
        while (j1 + guard < nr &&
               (j1 == j0 || static_cast<double>(rd[j1].truth - rd[j0].truth) < seconds))
            ++j1;
        bool clear = true;  // runs stay apart, so that none grows beyond its length
        // Looks one reading beyond each end, so touching runs are rejected as well. A rejected
        // place is simply drawn again by the outer loop.
        for (std::size_t k = j0 - 1; k <= j1 && clear; ++k)
            clear = p.line[k] == Line::kOk && p.empty_lys[k] < 0;
        if (!clear) continue;
        std::size_t j = j0;
        for (; j < j1; ++j) {
            if (kind < 0.45)
                p.line[j] = Line::kLeftOut;
            else if (kind < 0.7)
                p.line[j] = Line::kAllNan;
            else
                p.empty_lys[j] = static_cast<int>(lys);
            missing += lys < 0 ? o.nlys : 1.0;
        }
        const char* note = kind < 0.45  ? "lines left out"
                           : kind < 0.7 ? "NAN in every field"
                                        : "empty Sw and Lys fields";
        // Adding 1 turns -1 into 0, the events' number for all lysimeters.
        events.push_back({"missing", static_cast<int>(lys + 1), rd[j0].truth, rd[j - 1].truth,
                          static_cast<double>(j - j0), note});
    }

    // A digit lost now and then: one reading off by exactly 10, 100 or 1000 kg.
    for (long d = 0; d < o.days && room; ++d) {
        const long count = rng.integer(0, 2);
        for (long c = 0; c < count; ++c) {
            const std::size_t j = pick();
            const auto lys = static_cast<std::size_t>(rng.integer(0, o.nlys - 1));
            const bool tank = rng.chance(0.3);
            const double size = std::pow(10.0, static_cast<double>(rng.integer(1, 3)));
            // Offsets on the tank are only added, since it holds less than 50 kg; on the lysimeter
            // they go either way.
            const double offset = tank || rng.chance(0.5) ? size : -size;
            // A value that is not written cannot show a lost digit, so it gets neither an entry
            // nor an event.
            if (p.line[j] != Line::kOk || p.empty_lys[j] == static_cast<int>(lys)) continue;
            p.digits.push_back({j, lys, tank, offset});
            events.push_back({"digit", static_cast<int>(lys) + 1, rd[j].truth, rd[j].truth, offset,
                              tank ? "Sw" : "Lys"});
        }
    }
    // run() moves through this list with a cursor that does not go back, so it has to follow the
    // order of the readings.
    std::sort(p.digits.begin(), p.digits.end(),
              [](const DigitError& a, const DigitError& b) { return a.reading < b.reading; });
    return p;
}

struct Visit {
    long start, end;  // true seconds
    double kg;
    // Standard deviation in kg of the person's own restlessness, added on top of the wind.
    double sway;
    bool marked;
};

// Maintenance rounds on working days: a person stands on one to three lysimeters in turn.
std::vector<std::vector<Visit>> make_visits(Rng& rng, const Options& o,
                                            std::vector<Event>& events) {
    std::vector<std::vector<Visit>> v(static_cast<std::size_t>(o.nlys));
    for (long d = 0; d < o.days; ++d) {
        // Day 0, 1 January 1970, gives 11 % 7 = 4, a Thursday. Day 16958, 6 June 2016, gives (4 +
        // 11) % 7 = 1, a Monday.
        const long weekday = ((o.start_day + d) % 7 + 11) % 7;  // 0 = Sunday
        const bool workday = weekday >= 1 && weekday <= 5;
        const double kg = rng.uniform(60.0, 100.0);
        const long count = rng.integer(1, std::min(3, o.nlys));
        long t = d * kDaySeconds + rng.integer(8 * 3600, 15 * 3600);
        // The weight, the count and the time are drawn before this test, so days without a round
        // use those draws too.
        if (!workday || !rng.chance(0.45)) continue;
        std::vector<long> order;
        for (long k = 0; k < o.nlys; ++k) order.push_back(k);
        for (long k = 0; k < count; ++k) {
            // A partial shuffle: place k swaps with a random place from k on, so one round does
            // not visit a lysimeter twice. Each lysimeter's list therefore grows in order of time,
            // which run() relies on.
            const long pick = rng.integer(k, o.nlys - 1);
            std::swap(order[static_cast<std::size_t>(k)], order[static_cast<std::size_t>(pick)]);
            const long stand = rng.integer(60, 600);
            // The marking is drawn for each visit with either outcome, and nothing else depends on
            // it. --marked thus changes the filter file and the event note but not the mass.
            Visit visit{t, t + stand, kg, rng.uniform(0.1, 0.4), rng.chance(o.marked)};
            v[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])].push_back(visit);
            events.push_back({"visit", static_cast<int>(order[static_cast<std::size_t>(k)]) + 1,
                              visit.start, visit.end, kg,
                              visit.marked ? "marked in the filter file" : "not marked"});
            // The person needs 1-3 minutes to reach the next lysimeter, so one person is not on
            // two at once.
            t += stand + rng.integer(60, 180);
        }
    }
    return v;
}

struct HoseBlock {
    std::size_t lys;
    long start, end;
    // Time constant with which the held water drains after the block.
    double release_s;
};

// The hose to the tank blocks for hours; the lysimeter keeps the water until it clears.
std::vector<HoseBlock> make_hose_blocks(Rng& rng, const Options& o) {
    std::vector<HoseBlock> v;
    const long total = o.days * kDaySeconds;
    // A one-day record gets no block.
    if (o.days < 2) return v;
    // About one block in 12 days, with at least one: 10 days give 1, 30 days give 3.
    const long count = std::max(1L, (o.days + 6) / 12);
    for (long k = 0; k < count; ++k) {
        HoseBlock b{static_cast<std::size_t>(rng.integer(0, o.nlys - 1)), 0, 0,
                    rng.uniform(600.0, 2400.0)};
        b.start = rng.integer(6 * 3600, total - 8 * 3600);
        // The start lies at least 8 hours before the end of the record and the block stops at
        // least 1 hour before it, so even a shortened block lasts its 2 hours.
        b.end = std::min(b.start + rng.integer(2 * 3600, 12 * 3600), total - 3600);
        bool overlap = false;
        // Blocks of one lysimeter stay 6 hours apart, at least nine time constants of the release,
        // so the hose is nearly empty again before the next. An overlapping one is dropped and not
        // redrawn.
        for (const HoseBlock& x : v)
            if (x.lys == b.lys && b.start < x.end + 6 * 3600 && x.start < b.end + 6 * 3600)
                overlap = true;
        if (!overlap) v.push_back(b);
    }
    return v;
}

// ---------------------------------------------------------------- files
const char* const kTruthReadme =
    "The true water balance of this station (lysi_blind_badlogger)\n"
    "\n"
    "Millimetres of water on 1 m^2 (kg / 0.9982). Written blind from a station description:\n"
    "a station with a troublesome logger, here in a temperate summer.\n"
    "\n"
    "waterbalance.dat  one row per minute of true time from the first time stamp of\n"
    "  input/mass.dat to the last, cumulative from the first row: ET, P, Storage, seepage per\n"
    "  lysimeter. P and ET are the net change of the total mass (Lys + Sw) that the weather made\n"
    "  in each minute: a net rise is P (rain, dew), a net fall is ET (transpiration, evaporation\n"
    "  of dew and of the rain held by the canopy). Storage is the change of the lysimeter mass\n"
    "  (with the water held back by a blocked hose), seepage the water that reached the tank.\n"
    "  P - ET = Storage + seepage. The logger's clock is up to 2 s off its true time before it is\n"
    "  set right at midnight; the truth is on the true time.\n"
    "dailyprecipitation.dat  P of each whole day, labelled with its starting midnight.\n"
    "events.dat  (times are true times) weather: fronts, showers, dew (mm, before the lysimeter\n"
    "  factors); the station: pump emptyings (kg out of the tank), hose blocks (kg held back at\n"
    "  the release), visits (kg on the lysimeter, marked in the filter file or not); the logger:\n"
    "  clock corrections at midnight (slip in s; ahead: the stamps are held, a second written\n"
    "  again; behind: set forward), bursts of one stamp (readings), missing runs (readings; lys 0\n"
    "  = all: lines left out or NAN in every field; otherwise that lysimeter's fields empty),\n"
    "  lost digits (the offset in kg of one reading, Sw or Lys).\n"
    "\n"
    "Not in the truth: wind noise, visitors, the pump, the logger's faults, the scale's rounding.\n"
    "The truth depends on --seed, --days, --nlys and --start only.\n";

// ---------------------------------------------------------------- simulation and writing
struct Sway {
    double re = 0.0, im = 0.0;
    long last = -1;
};

// Draws the whole plan first, then steps through the record second by second, writing the readings
// and the truth from the same state. The events come last, because pump and hose events arise
// during the simulation.
void run(const Options& o) {
    const fs::path dir = o.out;
    blind::prepare_dir(dir);

    // Each subject has its own stream, so a change in the draws of one leaves the others alone.
    // The product may overflow; unsigned arithmetic simply wraps.
    const std::uint64_t base = o.seed * 0x9E3779B97F4A7C15ULL;
    // Enters only the logger and noise streams. Weather, station and visits stay the same for
    // every --step-seconds, and with them the truth.
    const auto step_salt = static_cast<std::uint64_t>(o.step) << 32;
    // Each stream gives normal() values in pairs.
    constexpr auto kPairs = Rng::Pairs::kKeepSecond;
    Rng station_rng(base + 101, kPairs);
    Rng weather_rng(base + 203, kPairs);
    Rng visit_rng(base + 307, kPairs);
    Rng logger_rng(base + 401 + step_salt, kPairs);
    Rng noise_rng(base + 503 + step_salt, kPairs);
    const std::vector<Lysimeter> lys = draw_lysimeters(station_rng, o.nlys);
    const std::vector<HoseBlock> blocks = make_hose_blocks(station_rng, o);
    Weather w = make_weather(weather_rng, o, lys);
    const std::vector<std::vector<Visit>> visits = make_visits(visit_rng, o, w.events);
    const LoggerPlan plan = make_logger(logger_rng, o, w.events);
    const auto nl = lys.size();
    const long t0 = o.start_day * kDaySeconds;

    blind::write_text(dir / "param.dat",
                      blind::param_text("blind badlogger station", o.seed, o.nlys, o.step, true));
    {
        std::string f = "lys code start end remark\r\n";
        for (std::size_t i = 0; i < nl; ++i)
            for (const Visit& v : visits[i]) {
                if (!v.marked) continue;
                // One minute before the starting minute and the end of the last minute: a visit
                // from 10:03:20 to 10:08:45 is listed from 10:02 to 10:09.
                const long a = (v.start / 60 - 1) * 60, b = (v.end / 60 + 1) * 60;
                f += blind::filter_line(static_cast<int>(i + 1), 1, t0 + a, t0 + b,
                                        "visitor on the lysimeter");
            }
        blind::write_text(dir / "input" / "filterfile_mass.dat", f);
    }

    blind::FileOut mass(dir / "input" / "mass.dat");
    blind::SecondTruth truth(dir / "truth", nl, o.days);
    mass.buffer() = blind::mass_header(nl);

    const long total = o.days * kDaySeconds;
    // All in kg. water is the change of the lysimeter mass since the start and drained the
    // cumulative seepage. fast and slow track percolating water that is still part of water.
    std::vector<double> water(nl, 0.0), fast(nl, 0.0), slow(nl), tank(nl), drained(nl, 0.0);
    std::vector<double> hose(nl, 0.0), release(nl, 0.0);
    std::vector<long> pump_left(nl, 0);
    std::vector<double> pump_rate(nl, 0.0), pumped(nl, 0.0);
    std::vector<long> pump_start(nl, 0);
    std::vector<Sway> sway(nl);
    std::vector<std::size_t> visit_at(nl, 0);
    for (std::size_t i = 0; i < nl; ++i) {
        slow[i] = lys[i].drainable_kg;
        tank[i] = lys[i].tank_kg;
    }
    const double res = o.lys_decimals == 2 ? 0.01 : 0.001;
    const auto& rd = plan.readings;
    // Cursors into the readings and the lost digits. Both only move forward, as both lists are in
    // order of time.
    std::size_t next = 0, digit = 0;

    // Each pass first writes the state at second t and then advances it to t + 1. One pass more
    // than there are seconds gives the final row and reading.
    for (long t = 0; t <= total; ++t) {
        if (t % 60 == 0) truth.minute(t / 60, t0 + t, w.p, w.et, water, drained);
        // A loop and not a single test, because a second may hold two readings or none.
        for (; next < rd.size() && rd[next].truth == t; ++next) {
            // A line left out draws no noise, and its lost digits, if there were any, are skipped
            // by the digit cursor.
            if (plan.line[next] == Line::kLeftOut) continue;
            // At the very last second t / 60 equals the number of minutes. The min keeps m on the
            // last one and frac becomes 1, which picks the extra wind value.
            const long m = std::min(t / 60, w.minutes - 1);
            const double frac = static_cast<double>(t - m * 60) / 60.0;
            // --wind is applied here and nowhere else in the simulation, so it alters the noise on
            // the scale and leaves the truth alone.
            const double u = o.wind * (w.wind[static_cast<std::size_t>(m)] * (1.0 - frac) +
                                       w.wind[static_cast<std::size_t>(m + 1)] * frac);
            std::string& mb = mass.buffer();
            mb += stamp(t0 + rd[next].stamp);
            for (std::size_t i = 0; i < nl; ++i) {
                Sway& s = sway[i];
                // The huge first interval makes rho zero, so the amplitude starts from its
                // long-term spread instead of from rest. For two readings in one second dt is 0
                // and the sway stays as it was.
                const double dt = s.last < 0 ? 1e9 : static_cast<double>(t - s.last);
                const double rho = std::exp(-dt / 8.0);
                // Keeps the variance of re and im at one half each for any interval between
                // readings, including the long ones after a gap.
                const double q = std::sqrt((1.0 - rho * rho) / 2.0);
                s.re = rho * s.re + q * noise_rng.normal();
                s.im = rho * s.im + q * noise_rng.normal();
                s.last = t;
                const double om = 2.0 * kPi * static_cast<double>(t) / lys[i].sway_period_s;
                const double sigma = lys[i].noise_coeff * (u / 5.0) * (u / 5.0);
                double noise =
                    sigma * std::sqrt(2.0) * (s.re * std::cos(om) - s.im * std::sin(om)) +
                    0.002 * noise_rng.normal();
                // Visits of one lysimeter do not overlap and are in order, so a single cursor
                // suffices. Second end itself no longer counts as part of the visit.
                const std::vector<Visit>& vs = visits[i];
                while (visit_at[i] < vs.size() && vs[visit_at[i]].end <= t) ++visit_at[i];
                if (visit_at[i] < vs.size() && vs[visit_at[i]].start <= t) {
                    const Visit& v = vs[visit_at[i]];
                    // The weight comes on in thirds over the first seconds, 1/3, 2/3, 1, and goes
                    // off the same way at the end.
                    const double on = std::min({1.0, static_cast<double>(t - v.start + 1) / 3.0,
                                                static_cast<double>(v.end - t) / 3.0});
                    noise += v.kg * on + v.sway * noise_rng.normal();
                }
                double sw = tank[i] + 0.0015 * noise_rng.normal();
                double l = lys[i].soil_kg + water[i] + noise;
                // Drops entries of earlier readings; the entry for the present reading stays so
                // that every lysimeter can look at it.
                for (; digit < plan.digits.size() && plan.digits[digit].reading < next; ++digit) {
                }
                // Several entries may name the same reading, for other lysimeters or the same one,
                // and all that match are added.
                for (std::size_t k = digit;
                     k < plan.digits.size() && plan.digits[k].reading == next; ++k)
                    if (plan.digits[k].lys == i)
                        (plan.digits[k].tank ? sw : l) += plan.digits[k].offset;
                if (plan.line[next] == Line::kAllNan) {
                    mb += "\tNAN\tNAN";
                } else if (plan.empty_lys[next] == static_cast<int>(i)) {
                    // The two separators remain without values, which keeps the number of fields
                    // per line constant.
                    mb += "\t\t";
                } else {
                    mb += '\t';
                    // Values go out as whole units with a decimal point set in. Sw is rounded to 1
                    // g regardless of --resolution, which applies to Lys.
                    blind::append_units(mb, std::llround(sw / 0.001), 3);
                    mb += '\t';
                    blind::append_units(mb, std::llround(l / res), o.lys_decimals);
                }
            }
            mb += "\r\n";
            mass.maybe_flush();
        }
        // The state after the last second is not needed, and the fluxes have no entry for the
        // minute that would follow.
        if (t == total) break;
        const auto m = static_cast<std::size_t>(t / 60);
        for (std::size_t i = 0; i < nl; ++i) {
            const Lysimeter& L = lys[i];
            // Fluxes are mm per minute, the step is one second: 0.06 mm a minute adds 0.06 *
            // 0.9982 / 60, about 1 g.
            water[i] += (w.p[i][m] - w.et[i][m]) * kKgPerMm / 60.0;
            // Dew does not percolate. Moving water between fast and slow leaves the mass
            // untouched, because both lie inside the lysimeter.
            fast[i] += L.percolating * w.rain[i][m] * kKgPerMm / 60.0;
            const double to_slow = fast[i] / L.k_fast_s;
            fast[i] -= to_slow;
            slow[i] += to_slow;
            const double q = slow[i] / L.k_slow_s;
            slow[i] -= q;
            bool blocked = false;
            for (const HoseBlock& b : blocks)
                if (b.lys == i && b.start <= t && t < b.end) {
                    blocked = true;
                    // Remembered during the block, so that the time constant is at hand once the
                    // block is over.
                    release[i] = b.release_s;
                    // Records the event in the last blocked second. This second's outflow q is
                    // added to hose only further down, so it is included here by hand.
                    if (t + 1 == b.end)
                        w.events.push_back({"hoseblock", static_cast<int>(i) + 1, b.start, b.end,
                                            hose[i] + q,
                                            "kg held in the lysimeter, then released"});
                }
            double into_tank = q;
            // The held water collects in hose but is not taken from water, so the scale goes on
            // weighing it.
            if (blocked) {
                hose[i] += q;
                into_tank = 0.0;
            } else if (hose[i] > 0.0) {
                // The held water drains exponentially on top of the normal outflow, starting fast:
                // 1.2 kg with a constant of 600 s gives 2 g in the first second.
                const double r = hose[i] / release[i];
                hose[i] -= r;
                into_tank += r;
            }
            // The same amount leaves the lysimeter and enters both the seepage and the tank. P -
            // ET = Storage + seepage holds through this, so the three lines belong together.
            water[i] -= into_tank;
            drained[i] += into_tank;
            tank[i] += into_tank;
            if (pump_left[i] == 0 && tank[i] >= L.tank_limit) {
                pump_left[i] = L.pump_seconds;
                // The rate is fixed at the start: from 45 kg to a residue of 1 kg in 88 s it is
                // 0.5 kg a second. Water that flows in meanwhile is left on top of the residue.
                pump_rate[i] = (tank[i] - L.tank_residue) / static_cast<double>(L.pump_seconds);
                pump_start[i] = t;
                pumped[i] = 0.0;
            }
            if (pump_left[i] > 0) {
                // The pump lowers the tank only. drained is not touched, so emptyings do not show
                // in the truth.
                tank[i] -= pump_rate[i];
                pumped[i] += pump_rate[i];
                // The event is written when the emptying is complete; one still under way at the
                // end of the record leaves none.
                if (--pump_left[i] == 0)
                    w.events.push_back({"pump", static_cast<int>(i) + 1, pump_start[i], t + 1,
                                        pumped[i], "tank emptied"});
            }
        }
    }
    mass.close();
    truth.close();

    truth.write_daily(t0);
    blind::write_events(dir / "truth" / "events.dat", t0, w.events);
    blind::write_text(dir / "truth" / "README.txt", kTruthReadme);
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse_options(argc, argv);
    return blind::run_or_fail(kProgram, [&o] { run(o); });
}
