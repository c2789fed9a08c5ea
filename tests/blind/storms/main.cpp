// lysi_blind_storms: a weighing-lysimeter station in a continental summer with convective
// storms. Writes a working directory (param.dat, input/, an empty output/) and the true water
// balance of the weather (truth/). Standard library only; the same options give the same bytes.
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

// Weather is indexed in minutes and the simulation steps in seconds; both count from the first
// midnight of the record.
constexpr long kDaySeconds = 86400;
constexpr long kDayMinutes = 1440;
constexpr double kPi = 3.14159265358979323846;

// Site: a plain in central Europe, clocks on UTC+1 standard time.
constexpr double kLatitudeDeg = 48.3;
constexpr double kLongitudeDeg = 16.5;
constexpr double kZoneHours = 1.0;

// ---------------------------------------------------------------- the sun
// Sunrise and sunset of a day in minutes after its midnight (local standard time).
struct SunTimes {
    double rise, set, noon;
};

// Solves the sunrise equation for the site. The equation of time (minutes) and the declination
// (radians) come from the day of the year, and the half day follows from the hour angle at which
// the sun's centre stands 0.833 degrees below the horizon, the usual allowance for refraction and
// the solar radius.
SunTimes sun_times(long epoch_day) {
    const double doy = day_of_year(epoch_day);
    const double b = 2.0 * kPi * (doy - 81.0) / 364.0;
    const double eot = 9.87 * std::sin(2.0 * b) - 7.53 * std::cos(b) - 1.5 * std::sin(b);
    const double decl = 0.40928 * std::sin(2.0 * kPi * (doy - 81.0) / 365.0);
    const double lat = kLatitudeDeg * kPi / 180.0;
    const double h0 = -0.833 * kPi / 180.0;
    // The cosine of the hour angle, not the hyperbolic function. The clamp keeps acos defined and
    // leaves every day with both a night and a daylight span, which the divisions by set - rise
    // rely on.
    double cosh =
        (std::sin(h0) - std::sin(lat) * std::sin(decl)) / (std::cos(lat) * std::cos(decl));
    cosh = std::clamp(cosh, -0.95, 0.95);
    // The earth turns one degree in 4 minutes, so an hour angle of 120 degrees is a half day of
    // 480 minutes.
    const double half_day = std::acos(cosh) * 180.0 / kPi * 4.0;  // minutes
    // The zone meridian is 15 degrees east and the site lies at 16.5, so the sun is 1.5 * 4 = 6
    // minutes early: noon is 714 minutes minus the equation of time.
    const double noon = 720.0 + (kZoneHours * 15.0 - kLongitudeDeg) * 4.0 - eot;
    return {noon - half_day, noon + half_day, noon};
}

// ---------------------------------------------------------------- options
using Options = blind::OverwritingOptions;

const char* const kUsage =
    "usage: lysi_blind_storms --out DIR [--seed N] [--days D] [--step-seconds S] [--nlys N]\n"
    "                         [--start YYYY-MM-DD] [--resolution 0.01|0.001] [--wind F]\n"
    "  A continental summer station with afternoon storms, gust fronts, hail and dew.\n"
    "  --out DIR          working directory to write (param.dat, input/, output/, truth/);\n"
    "                     an existing one is overwritten and its output/ emptied\n"
    "  --seed N           random seed (default 1)\n"
    "  --days D           whole days of record, 1 to 400 (default 30)\n"
    "  --step-seconds S   logger step, a divisor of 60 (default 10)\n"
    "  --nlys N           lysimeters, 1 to 24 (default 6)\n"
    "  --start DATE       first day (default 2015-06-20)\n"
    "  --resolution R     lysimeter scale resolution in kg, 0.01 or 0.001 (default 0.01)\n"
    "  --wind F           factor on all wind speeds, 0.2 to 3 (default 1); noise grows with F^2\n";

constexpr blind::Program kProgram{"lysi_blind_storms", kUsage, "\n"};

// The defaults go in before parsing, so that options on the command line replace them. The usage
// text repeats them by hand; change both together.
Options parse_options(int argc, char** argv) {
    Options o;
    o.step = 10;
    o.start_day = blind::days_from_civil(2015, 6, 20);
    o.lys_decimals = 2;
    blind::parse_overwriting(kProgram, argc, argv, o);
    return o;
}

// ---------------------------------------------------------------- the station
struct Lysimeter {
    double soil_kg;       // soil and water at the start
    double tank_kg;       // tank at the start
    double tank_limit;    // the pump starts here
    double tank_residue;  // what the pump leaves
    long pump_seconds;    // how long an emptying takes
    double catch_factor;  // edge effects of the vessel
    double et_factor;     // vegetation and exposure
    double dew_factor;
    double canopy_mm;     // interception capacity
    double percolating;   // share of the rain that reaches the drainable store
    double k_fast_s;      // fast store -> drainable store
    double k_slow_s;      // drainable store -> tank
    double drainable_kg;  // drainable store at the start
    double noise_coeff;   // kg of sway standard deviation at 5 m/s
    double sway_period_s;
};

// The order of the draws is part of the output: a draw added or moved changes every value after it
// for the same seed. Each vessel takes its draws in one block, so the first vessels stay the same
// when --nlys grows.
std::vector<Lysimeter> draw_lysimeters(Rng& rng, int nlys) {
    std::vector<Lysimeter> v;
    for (int i = 0; i < nlys; ++i) {
        Lysimeter l{};
        l.soil_kg = rng.uniform(2550.0, 3450.0);
        l.tank_limit = rng.uniform(42.0, 49.0);
        // Starts at least 4 kg below the limit, so that the pump does not run in the first second.
        l.tank_kg = rng.uniform(3.0, l.tank_limit - 4.0);
        l.tank_residue = rng.uniform(0.3, 2.0);
        l.pump_seconds = rng.integer(60, 120);
        l.catch_factor = rng.uniform(0.95, 1.05);
        l.et_factor = rng.uniform(0.85, 1.15);
        l.dew_factor = rng.uniform(0.8, 1.2);
        l.canopy_mm = rng.uniform(0.2, 0.8);
        l.percolating = rng.uniform(0.1, 0.3);
        l.k_fast_s = rng.uniform(4.0, 12.0) * 3600.0;
        l.k_slow_s = rng.uniform(4.0, 10.0) * kDaySeconds;
        const double base_mm_day = rng.uniform(0.1, 0.6);
        // Chosen so that the store at first drains base_mm_day per day, since run() lets out slow
        // / k_slow_s each second. With 0.4 mm a day and a constant of 5 days the store holds 2 mm,
        // and 2 / 5 gives 0.4 back.
        l.drainable_kg = base_mm_day * kKgPerMm * l.k_slow_s / kDaySeconds;
        l.noise_coeff = rng.uniform(0.085, 0.115);
        l.sway_period_s = rng.uniform(2.0, 6.0);
        v.push_back(l);
    }
    return v;
}

// The weather of the whole period, per minute; fluxes in mm per minute per lysimeter.
struct Weather {
    long minutes = 0;                       // flux minutes (days * 1440)
    // One value more than the fluxes have, because run() interpolates between minute m and m + 1.
    std::vector<double> wind;               // m/s, minutes + 1 values
    std::vector<std::vector<double>> p;     // per lysimeter: rain, hail and dew caught
    std::vector<std::vector<double>> rain;  // per lysimeter: the rain part of p
    std::vector<std::vector<double>> et;    // per lysimeter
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
        if (m < 0 || m >= static_cast<long>(into.size())) continue;
        into[static_cast<std::size_t>(m)] +=
            total * std::sin(kPi * (static_cast<double>(k) + 0.5) / static_cast<double>(n)) / sum;
    }
}

struct RainEpisode {
    long start, end;  // minutes, end exclusive
    std::vector<double> caught_mm;
};

// Builds the weather in dependent steps: wind and cloud first, then rain episodes that modify
// both, then the water caught per vessel, transpiration, canopy evaporation and dew, which need
// the finished rain. All draws come from one stream, so reordering steps changes the weather of a
// given seed. Hail draws one factor per vessel, so the weather after the first hail also depends
// on the number of lysimeters.
Weather make_weather(Rng& rng, const Options& o, const std::vector<Lysimeter>& lys) {
    Weather w;
    const long days = o.days;
    const long n = days * kDayMinutes;
    const auto nl = lys.size();
    w.minutes = n;
    std::vector<double> rain(static_cast<std::size_t>(n), 0.0);  // mm/h, common
    std::vector<int> storm_of(static_cast<std::size_t>(n), -1);
    std::vector<std::vector<double>> storm_catch;  // per storm, per lysimeter (hail)
    std::vector<double> trans(static_cast<std::size_t>(n), 0.0);
    std::vector<double> cloud(static_cast<std::size_t>(n), 1.0);
    std::vector<double> dew(static_cast<std::size_t>(n), 0.0);  // mm/min, common
    w.wind.assign(static_cast<std::size_t>(n + 1), 0.0);
    w.p.assign(nl, std::vector<double>(static_cast<std::size_t>(n), 0.0));
    w.rain.assign(nl, std::vector<double>(static_cast<std::size_t>(n), 0.0));
    w.et.assign(nl, std::vector<double>(static_cast<std::size_t>(n), 0.0));
    auto at = [](long m) { return static_cast<std::size_t>(m); };
    auto in_range = [n](long m) { return m >= 0 && m < n; };

    std::vector<SunTimes> sun;
    // One day extra before the record and after it, because dew looks at the sunset before day 0
    // and evaporation at the morning after the last day. sun_of shifts the index by one, so day -1
    // is element 0.
    for (long d = -1; d <= days + 1; ++d) sun.push_back(sun_times(o.start_day + d));
    auto sun_of = [&sun](long d) { return sun[static_cast<std::size_t>(d + 1)]; };

    // Wind: calm nights, a day course from after sunrise to after sunset, slow gustiness.
    double gust = 0.0;
    for (long d = 0; d <= days; ++d) {
        const SunTimes s = sun_of(d);
        const double u_day = rng.uniform(2.3, 5.0);
        const double u_night = rng.uniform(0.3, 1.2);
        // Day index "days" contributes a single value, minute n, the closing end point of the wind
        // series.
        for (long k = 0; k < kDayMinutes && d * kDayMinutes + k <= n; ++k) {
            const double t = static_cast<double>(k);
            const double a = s.rise + 60.0, b = s.set + 60.0;
            const double shape = t > a && t < b ? std::sin(kPi * (t - a) / (b - a)) : 0.0;
            // A first-order autoregression; the square root factor holds the variance at one in
            // the long run, with a memory of about 66 minutes.
            gust = 0.985 * gust + std::sqrt(1.0 - 0.985 * 0.985) * rng.normal();
            // The offset 0.016 is about 0.18 * 0.18 / 2, which brings the mean of the lognormal
            // factor back to one, so gustiness does not raise the mean wind.
            const double u = (u_night + (u_day - u_night) * shape) * std::exp(0.18 * gust - 0.016);
            w.wind[at(d * kDayMinutes + k)] = u;
        }
    }

    // Daily ET demand with some persistence (warm spells).
    std::vector<double> et_day(static_cast<std::size_t>(days));
    double spell = rng.uniform(-1.0, 1.0);
    for (long d = 0; d < days; ++d) {
        spell = std::clamp(0.7 * spell + 0.55 * rng.normal(), -1.0, 1.0);
        // The spell is clamped to -1 to 1, so the demand stays between 3 and 7 mm a day before
        // cloud and vessel factors.
        et_day[at(d)] = 5.0 + 2.0 * spell;
    }
    // Passing cumulus by day.
    double cu = 0.0;
    for (long m = 0; m < n; ++m) {
        cu = 0.93 * cu + std::sqrt(1.0 - 0.93 * 0.93) * rng.normal();
        cloud[at(m)] = std::clamp(1.0 + 0.1 * cu, 0.6, 1.3);
    }

    std::vector<RainEpisode> episodes;
    // Storms: on about one day in three, in the afternoon and evening; now and then a second.
    for (long d = 0; d < days; ++d) {
        if (!rng.chance(1.0 / 3.0)) continue;
        const int count = rng.chance(0.2) ? 2 : 1;
        double next_start = rng.triangular(13.0, 17.0, 22.0) * 60.0;
        for (int c = 0; c < count; ++c) {
            const long start = d * kDayMinutes + static_cast<long>(next_start);
            const long dur = rng.integer(10, 60);
            // The exponent favours weaker storms: a draw of 0.5 gives 10 + 70 * 0.33 = 33 mm/h,
            // not the middle value of 45.
            const double peak = 10.0 + 70.0 * std::pow(rng.uniform(), 1.6);
            const double peak_at = rng.uniform(0.15, 0.4);
            // The chance of hail grows with the peak, from 0.08 at 10 mm/h to 0.43 at 80 mm/h.
            const bool hail = rng.chance(0.08 + 0.35 * (peak - 10.0) / 70.0);
            // Without hail the factors stay at one, and only the fixed catch_factor separates the
            // vessels.
            std::vector<double> catch_f(nl, 1.0);
            if (hail)
                for (auto& f : catch_f) f = rng.uniform(0.7, 1.3);
            const int id = static_cast<int>(storm_catch.size());
            storm_catch.push_back(catch_f);
            double total = 0.0;
            for (long k = 0; k < dur; ++k) {
                const double x = (static_cast<double>(k) + 0.5) / static_cast<double>(dur);
                // Rises with power 1.5 to the peak and then decays towards exp(-3), about 0.05;
                // the floor of 0.15 below keeps both ends raining. The random factor comes on top,
                // so single minutes can exceed the noted peak by up to a quarter.
                const double smooth = x < peak_at
                                          ? std::pow(x / peak_at, 1.5)
                                          : std::exp(-3.0 * (x - peak_at) / (1.0 - peak_at));
                const double i = peak * std::max(0.15, smooth) * rng.uniform(0.75, 1.25);
                const long m = start + k;
                if (!in_range(m)) continue;
                rain[at(m)] += i;
                storm_of[at(m)] = id;
                // Intensity is in mm/h and a step is one minute, hence the division by 60. The
                // total is taken before any vessel factor.
                total += i / 60.0;
            }
            // The gust front runs ahead of the rain; strong wind stays through the storm.
            const long lead = rng.integer(5, 20);
            const long gdur = rng.integer(1, 5);
            const double gpeak = rng.uniform(11.0, 27.0);
            const double storm_wind = rng.uniform(5.0, 9.0);
            const long g0 = start - lead;
            for (long m = g0; m < start + dur + 30; ++m) {
                // Minute n is allowed here, unlike for rain, because the wind has n + 1 values.
                if (m < 0 || m > n) continue;
                double u;
                if (m < g0 + gdur)
                    u = gpeak * rng.uniform(0.85, 1.0);
                else if (m < start + dur)
                    u = storm_wind * rng.uniform(0.8, 1.2);
                else
                    u = storm_wind +
                        (w.wind[at(m)] - storm_wind) * static_cast<double>(m - start - dur) / 30.0;
                // Taking the maximum means a storm can raise the wind but never calm it. After the
                // rain the value fades over 30 minutes to the background, halfway at 15 minutes.
                w.wind[at(m)] = std::max(w.wind[at(m)], u);
            }
            // Clouds: the sun fades before the storm and comes back only in part.
            for (long m = start - 60; m < (d + 1) * kDayMinutes; ++m) {
                if (!in_range(m)) continue;
                double f = 0.65;
                if (m < start)
                    f = 1.0 - 0.5 * static_cast<double>(m - start + 60) / 60.0;
                else if (m < start + dur)
                    f = 0.0;
                else if (m < start + dur + 60)
                    f = 0.65 * static_cast<double>(m - start - dur) / 60.0;
                cloud[at(m)] = std::min(cloud[at(m)], f);
            }
            char note[96];
            std::snprintf(note, sizeof note, "peak %.0f mm/h, %ld min%s", peak, dur,
                          hail ? ", hail" : "");
            w.events.push_back({"storm", 0, start * 60, (start + dur) * 60, total, note});
            std::snprintf(note, sizeof note, "wind %.1f m/s", gpeak);
            // Event times are seconds from the start of the record, and the second field is 0 for
            // the whole station; run() puts a lysimeter number there for pump events. The amount
            // is a wind speed here, but millimetres for storms, light rain and dew.
            w.events.push_back({"gustfront", 0, g0 * 60, (g0 + gdur) * 60, gpeak, note});
            episodes.push_back({start, start + dur, {}});
            // The pause of 60 to 180 minutes counts from the end of the rain, so two storms of a
            // day do not overlap. A second one that would start after 23:30 is dropped.
            next_start += static_cast<double>(dur) + rng.uniform(60.0, 180.0);
            if (next_start > 23.5 * 60.0) break;
        }
    }
    // Light rain is rare in this climate.
    for (long d = 0; d < days; ++d) {
        if (!rng.chance(0.08)) continue;
        const long start = d * kDayMinutes + rng.integer(0, kDayMinutes - 1);
        const long dur = rng.integer(60, 240);
        const double level = rng.uniform(0.2, 1.5);
        double total = 0.0;
        for (long m = start; m < start + dur && m < n; ++m) {
            const double i = level * rng.uniform(0.5, 1.5);
            rain[at(m)] += i;
            total += i / 60.0;
            cloud[at(m)] = 0.0;
        }
        w.events.push_back(
            {"lightrain", 0, start * 60, std::min(start + dur, n) * 60, total, "stratiform"});
        episodes.push_back({start, std::min(start + dur, n), {}});
    }
    // The canopy step compares each episode with the one after it in the list, which works only in
    // order of start.
    std::sort(episodes.begin(), episodes.end(),
              [](const RainEpisode& a, const RainEpisode& b) { return a.start < b.start; });

    // Rain caught per lysimeter; no transpiration while it rains.
    for (long m = 0; m < n; ++m) {
        if (rain[at(m)] <= 0.0) continue;
        for (std::size_t i = 0; i < nl; ++i) {
            double f = lys[i].catch_factor;
            // The hail factor multiplies the permanent catch factor. It applies to all rain of a
            // storm minute, including light rain that happens to fall in it.
            if (storm_of[at(m)] >= 0)
                f *= storm_catch[static_cast<std::size_t>(storm_of[at(m)])][i];
            w.rain[i][at(m)] = rain[at(m)] / 60.0 * f;
        }
    }

    // Transpiration: a sine-like course from sunrise to sunset, peaking in the afternoon.
    for (long d = 0; d < days; ++d) {
        const SunTimes s = sun_of(d);
        // The peak as a share of daylight, 90 minutes after solar noon. With 960 minutes of
        // daylight it is 0.5 + 90 / 960 = 0.594.
        const double peak = std::clamp((s.noon + 90.0 - s.rise) / (s.set - s.rise), 0.52, 0.7);
        // Solves peak ^ gamma = 0.5, so that the sine below reaches its top exactly at the peak.
        // For 0.594 gamma is about 1.33.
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
            const double c = rain[at(m)] > 0.0 ? 0.0 : cloud[at(m)];
            // The shape is normalised over the whole day before cloud and rain act on it. What
            // they take away is therefore lost to the day's total and not made up in other
            // minutes.
            trans[at(m)] = et_day[at(d)] * shape[at(k)] / sum * c;
        }
    }

    // The canopy holds part of each rain and gives it back to the air: within 1-2 h when the
    // rain ends by day, the next morning when it ends in the evening or at night.
    std::vector<bool> wet_night(static_cast<std::size_t>(days + 1), false);
    for (std::size_t e = 0; e < episodes.size(); ++e) {
        RainEpisode& ep = episodes[e];
        ep.caught_mm.assign(nl, 0.0);
        for (long m = ep.start; m < ep.end; ++m)
            for (std::size_t i = 0; i < nl; ++i) ep.caught_mm[i] += w.rain[i][at(m)];
        const long day = ep.end / kDayMinutes;
        const double tod = static_cast<double>(ep.end - day * kDayMinutes);
        const SunTimes s = sun_of(day);
        long from = 0;
        // Rain that ends before 90 minutes ahead of sunset evaporates from 5 minutes after its
        // end. With the longest span of 150 minutes this is over 65 minutes after sunset, before
        // dew can begin to form at 90.
        if (tod >= s.rise && tod < s.set - 90.0) {
            from = ep.end + 5;
        } else {
            const long morning = tod >= s.set - 90.0 ? day + 1 : day;
            from = morning * kDayMinutes + static_cast<long>(sun_of(morning).rise) + 15;
            // Set before the check that may skip the evaporation, so the night counts as wet and
            // gets no dew in either case.
            if (morning <= days) wet_night[at(morning)] = true;
        }
        const long len = rng.integer(60, 150);
        // When the next rain starts before the canopy would be dry, this episode gives nothing
        // back and the evaporation is left to a later one.
        if (e + 1 < episodes.size() && episodes[e + 1].start < from + len) continue;
        for (std::size_t i = 0; i < nl; ++i) {
            // At most half of the caught rain is held, up to the capacity: with 0.4 mm of canopy,
            // 0.5 mm of rain gives 0.25 and 10 mm gives 0.4.
            const double amount = std::min(lys[i].canopy_mm, 0.5 * ep.caught_mm[i]);
            add_half_sine(w.et[i], from, len, amount);
        }
    }

    // Dew on clear, calm nights; it is gone within two hours after sunrise.
    for (long d = 0; d <= days; ++d) {  // the night that ends on the morning of day d
        const SunTimes s = sun_of(d);
        const SunTimes before = sun_of(d - 1);
        const long form0 = (d - 1) * kDayMinutes + static_cast<long>(before.set) + 90;
        const long form1 = d * kDayMinutes + static_cast<long>(s.rise);
        bool rainy = wet_night[at(d)];
        // Looks from 120 minutes before dew could form to 120 minutes after sunrise. The second
        // margin equals the latest end of evaporation, 15 + 105 minutes, so dew never dries off in
        // the rain.
        for (long m = form0 - 120; m < form1 + 120 && !rainy; ++m)
            if (in_range(m) && rain[at(m)] > 0.0) rainy = true;
        const double amount = rng.uniform(0.05, 0.2);
        const long evap_len = rng.integer(60, 105);
        if (rainy || !rng.chance(0.75) || form1 <= 0) continue;
        double ramp_sum = 0.0;
        // Dew forms at a rate that grows linearly through the night; the sum scales the ramp to
        // the drawn amount.
        for (long m = form0; m < form1; ++m) ramp_sum += static_cast<double>(m - form0) + 0.5;
        double formed = 0.0;  // within the record
        for (long m = form0; m < form1; ++m) {
            const double r = amount * (static_cast<double>(m - form0) + 0.5) / ramp_sum;
            // Only minutes of the record count. If the first night runs from minute -150 to 300, a
            // third of its length lies before the start but only a ninth of the ramp, so 8/9 of
            // the amount forms. Evaporation uses this reduced value.
            if (in_range(m)) {
                dew[at(m)] += r;
                formed += r;
            }
        }
        if (formed <= 0.0) continue;
        const long evap0 = form1 + 15;
        for (std::size_t i = 0; i < nl; ++i)
            add_half_sine(w.et[i], evap0, evap_len, formed * lys[i].dew_factor);
        w.events.push_back({"dew", 0, std::max(form0, 0L) * 60, std::min(evap0 + evap_len, n) * 60,
                            formed, "formed overnight, evaporated after sunrise"});
    }

    for (std::size_t i = 0; i < nl; ++i)
        for (long m = 0; m < n; ++m) {
            // The rain already carries the catch factors, while dew is still common to all
            // vessels. ET is added to, not assigned, because canopy and dew evaporation are in it
            // already.
            w.p[i][at(m)] = w.rain[i][at(m)] + dew[at(m)] * lys[i].dew_factor;
            w.et[i][at(m)] += trans[at(m)] * lys[i].et_factor;
        }
    // A dew event that straddles the end of the record keeps only what fell inside; the same
    // for evaporation windows that run past the end (add_half_sine drops those minutes).
    std::sort(w.events.begin(), w.events.end(),
              [](const Event& a, const Event& b) { return a.start < b.start; });
    return w;
}

// ---------------------------------------------------------------- files
const char* const kTruthReadme =
    "The true water balance of this station (lysi_blind_storms)\n"
    "\n"
    "Millimetres of water on 1 m^2 (kg / 0.9982). Written blind from a station description:\n"
    "a continental summer with afternoon and evening storms.\n"
    "\n"
    "waterbalance.dat  one row per minute from the first time stamp of input/mass.dat to the\n"
    "  last, cumulative from the first row: ET, P, Storage, seepage per lysimeter. P and ET are\n"
    "  the net change of the total mass (Lys + Sw) that the weather made in each minute: a net\n"
    "  rise is P (rain, hail, dew), a net fall is ET (transpiration, evaporation of dew and of\n"
    "  the rain held by the canopy). Storage is the change of the lysimeter mass, seepage the\n"
    "  water drained into the tank. P - ET = Storage + seepage.\n"
    "dailyprecipitation.dat  P of each whole day, labelled with its starting midnight.\n"
    "events.dat  storms (mean P in mm, peak, hail), gust fronts (peak wind), light rain, dew\n"
    "  nights (mm formed before the lysimeter factors) and pump emptyings (kg taken out of the\n"
    "  tank, which leave the system and are no part of the balance).\n"
    "\n"
    "Not in the truth: wind noise (gust fronts included), the pump, the scale's rounding.\n"
    "The truth depends on --seed, --days, --nlys and --start only.\n";

// ---------------------------------------------------------------- simulation and writing
struct Sway {
    // The slowly varying amplitude of the swaying vessel, as two parts in quadrature. A negative
    // last marks a vessel not sampled yet.
    double re = 0.0, im = 0.0;
    long last = -1;
};

// Steps the water balance second by second and writes a record row every o.step seconds. The
// balance never reads the step, the wind or the noise, so the truth is the same for any logger
// step, wind factor or resolution.
void run(const Options& o) {
    const fs::path dir = o.out;
    blind::prepare_dir(dir);

    // Each stream gives normal() values in pairs.
    constexpr auto kPairs = Rng::Pairs::kKeepSecond;
    // Three separate streams, so that more noise draws cannot shift the station or the weather.
    // Only the noise seed contains the step. The multiplication wraps modulo 2^64, which is well
    // defined for unsigned values.
    Rng station_rng(o.seed * 0x9E3779B97F4A7C15ULL + 11, kPairs);
    Rng weather_rng(o.seed * 0x9E3779B97F4A7C15ULL + 23, kPairs);
    Rng noise_rng(o.seed * 0x9E3779B97F4A7C15ULL + 37 + static_cast<std::uint64_t>(o.step), kPairs);
    const std::vector<Lysimeter> lys = draw_lysimeters(station_rng, o.nlys);
    // Not const, because the pump events are added to its list during the simulation.
    Weather w = make_weather(weather_rng, o, lys);
    const auto nl = lys.size();

    blind::write_text(dir / "param.dat",
                      blind::param_text("blind storms station", o.seed, o.nlys, o.step, true));
    blind::write_text(dir / "input" / "filterfile_mass.dat", "lys code start end remark\r\n");

    blind::FileOut mass(dir / "input" / "mass.dat");
    blind::SecondTruth truth(dir / "truth", nl, o.days);
    mass.buffer() = blind::mass_header(nl);

    const long t0 = o.start_day * kDaySeconds;
    const long total = o.days * kDaySeconds;
    // All in kg. water is the change of the vessel's mass since the start, and drained the seepage
    // since then. fast and slow are not extra mass: they track the part of the vessel's water that
    // is on its way down.
    std::vector<double> water(nl, 0.0), fast(nl, 0.0), slow(nl), tank(nl), drained(nl, 0.0);
    std::vector<long> pump_left(nl, 0);
    std::vector<double> pump_rate(nl, 0.0), pumped(nl, 0.0);
    std::vector<long> pump_start(nl, 0);
    std::vector<Sway> sway(nl);
    for (std::size_t i = 0; i < nl; ++i) {
        slow[i] = lys[i].drainable_kg;
        tank[i] = lys[i].tank_kg;
    }
    const double res = o.lys_decimals == 2 ? 0.01 : 0.001;

    // Each pass writes the state at second t first and then applies the fluxes from t to t + 1, so
    // the first row shows the initial state and the last one the closing midnight.
    for (long t = 0; t <= total; ++t) {
        if (t % 60 == 0) truth.minute(t / 60, t0 + t, w.p, w.et, water, drained);
        if (t % o.step == 0) {
            // At t == total the minute index would equal w.minutes; the limit keeps m + 1 inside
            // the wind vector.
            const long m = std::min(t / 60, w.minutes - 1);
            const double frac = static_cast<double>(t % 60) / 60.0;
            const double u = o.wind * (w.wind[static_cast<std::size_t>(m)] * (1.0 - frac) +
                                       w.wind[static_cast<std::size_t>(m + 1)] * frac);
            std::string& mb = mass.buffer();
            mb += stamp(t0 + t);
            for (std::size_t i = 0; i < nl; ++i) {
                Sway& s = sway[i];
                // The huge first interval makes rho zero, so the sway starts at its full spread
                // instead of growing from nothing.
                const double dt = s.last < 0 ? 1e9 : static_cast<double>(t - s.last);
                const double rho = std::exp(-dt / 8.0);
                // Gives re and im a variance of one half each at any step. With a 10 s step rho is
                // exp(-1.25) = 0.29, with 60 s it is practically zero.
                const double q = std::sqrt((1.0 - rho * rho) / 2.0);
                s.re = rho * s.re + q * noise_rng.normal();
                s.im = rho * s.im + q * noise_rng.normal();
                s.last = t;
                const double om = 2.0 * kPi * static_cast<double>(t) / lys[i].sway_period_s;
                // Sway grows with the square of the wind: a coefficient of 0.1 kg at 5 m/s becomes
                // 0.9 kg at 15 m/s.
                const double sigma = lys[i].noise_coeff * (u / 5.0) * (u / 5.0);
                const double noise =
                    sigma * std::sqrt(2.0) * (s.re * std::cos(om) - s.im * std::sin(om)) +
                    0.002 * noise_rng.normal();
                const double sw = tank[i] + 0.0015 * noise_rng.normal();
                const double l = lys[i].soil_kg + water[i] + noise;
                mb += '\t';
                blind::append_units(mb, std::llround(sw / 0.001), 3);
                mb += '\t';
                // The rounding unit and the number of decimals must agree: res is 0.01 for two
                // decimals and 0.001 otherwise. The tank above is always written to 0.001 kg.
                blind::append_units(mb, std::llround(l / res), o.lys_decimals);
            }
            mb += "\r\n";
            mass.maybe_flush();
        }
        // Stops before the fluxes are read, since minute total / 60 lies past their end.
        if (t == total) break;
        const auto m = static_cast<std::size_t>(t / 60);
        for (std::size_t i = 0; i < nl; ++i) {
            const Lysimeter& L = lys[i];
            water[i] += (w.p[i][m] - w.et[i][m]) * kKgPerMm / 60.0;
            // Only rain feeds the fast store, not dew. The share stays part of water until it
            // drains, so nothing is subtracted here.
            fast[i] += L.percolating * w.rain[i][m] * kKgPerMm / 60.0;
            const double to_slow = fast[i] / L.k_fast_s;
            fast[i] -= to_slow;
            slow[i] += to_slow;
            // What drains leaves the vessel and enters the tank in the same second. Taking one q
            // through all four sums is what keeps P - ET = Storage + seepage.
            const double q = slow[i] / L.k_slow_s;
            slow[i] -= q;
            water[i] -= q;
            drained[i] += q;
            tank[i] += q;
            if (pump_left[i] == 0 && tank[i] >= L.tank_limit) {
                pump_left[i] = L.pump_seconds;
                // The rate is fixed at the start: 45 kg with a residue of 1 kg over 88 s gives 0.5
                // kg/s. Drainage continues meanwhile, so the tank ends slightly above the residue.
                // The pump changes neither water nor drained and so stays out of the truth.
                pump_rate[i] = (tank[i] - L.tank_residue) / static_cast<double>(L.pump_seconds);
                pump_start[i] = t;
                pumped[i] = 0.0;
            }
            if (pump_left[i] > 0) {
                tank[i] -= pump_rate[i];
                pumped[i] += pump_rate[i];
                // An emptying is listed once its last second is done, with an exclusive end: a
                // start at 100 and 60 s of pumping end at 160.
                if (--pump_left[i] == 0)
                    w.events.push_back({"pump", static_cast<int>(i) + 1, pump_start[i], t + 1,
                                        pumped[i], "tank emptied"});
            }
        }
    }
    mass.close();
    truth.close();

    truth.write_daily(t0);
    // Must follow the loop, which adds the pump events.
    blind::write_events(dir / "truth" / "events.dat", t0, w.events);
    blind::write_text(dir / "truth" / "README.txt", kTruthReadme);
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse_options(argc, argv);
    // The options are parsed outside the wrapper, and only the run itself is handed to it.
    return blind::run_or_fail(kProgram, [&o] { run(o); });
}
