/*
 * Builds a noise-free station record and its truth from one seed, stepping through the record
 * minute by minute. The rain of the whole record and the lysimeters' properties are drawn first,
 * then each new calendar day draws its evapotranspiration and dew. All draws share one generator,
 * so adding, removing or reordering one changes everything drawn after it. Within a minute the
 * truth is taken from the running totals, the rates are fixed, the lines are interpolated from
 * both, and only then do the totals advance.
 */
#include "companion/synthetic/pulses.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "companion/synthetic/calendar.hpp"
#include "companion/synthetic/random.hpp"
#include "companion/synthetic/weather.hpp"
#include "lysi/series.hpp"

namespace lysi::companion::synthetic {

namespace {

constexpr std::uint64_t kPulseStream = 40;

struct Spell {
    std::int64_t start, end;  // minutes from the first stamp
    double mm_h;
};

// Inverts the exponential distribution. uniform() can return 0 but never 1, so the logarithm's
// argument stays above 0.
double exponential(Rng& rng, double mean) {
    return -std::log(1.0 - rng.uniform()) * mean;
}

std::int64_t poisson(Rng& rng, double mean) {
    // Knuth's product of uniforms; means here are small.
    const double limit = std::exp(-mean);
    std::int64_t k = 0;
    // With mean 3 the limit is about 0.0498; draws of 0.5, 0.3 and 0.2 give products 0.5, 0.15 and
    // 0.03, so the count is 2. The cap of 1000 bounds the loop.
    double prod = rng.uniform();
    while (prod > limit && k < 1000) {
        ++k;
        prod *= rng.uniform();
    }
    return k;
}

// The minute-by-minute rain of the record (mm/h), and whether a minute is wet with drizzle.
struct PulseRain {
    std::vector<double> mm_h;  // per minute
    std::vector<char> wet;     // rain or drizzle in the minute
};

PulseRain make_rain(const PulseStation& s, Rng& rng) {
    const PulseWeather& w = s.weather;
    const std::int64_t minutes = s.days * 1440;
    // One entry more than there are minutes: the loop in make_pulse_station also reads the closing
    // minute, which add() never fills, so it stays dry.
    PulseRain r{std::vector<double>(static_cast<std::size_t>(minutes + 1), 0.0),
                std::vector<char>(static_cast<std::size_t>(minutes + 1), 0)};
    // Adds one rectangular pulse, clipped to the record, on top of whatever already falls there.
    // With on_share below 1 each block of ten minutes, counted from the clipped start, is drawn on
    // or off as a whole.
    auto add = [&](double from_min, double length_min, double mm_h, double on_share) {
        const auto a = std::max<std::int64_t>(0, std::llround(from_min));
        const auto b = std::min<std::int64_t>(minutes, std::llround(from_min + length_min));
        bool on = true;
        for (std::int64_t m = a; m < b; ++m) {
            if ((m - a) % 10 == 0 && on_share < 1) on = rng.uniform() < on_share;
            if (!on) continue;
            r.mm_h[static_cast<std::size_t>(m)] += mm_h;
            r.wet[static_cast<std::size_t>(m)] = 1;
        }
    };
    // Storms: clustered cells.
    for (double t = -360.0; t < static_cast<double>(minutes);) {
        // Time starts six hours before the record so that rain may already be under way at its
        // first minute. The floor of 0.001 storms a day keeps the division finite and means a mean
        // gap of 1000 days.
        t += exponential(rng, 1440.0 / std::max(w.storms_per_day, 1e-3));
        // One cell is certain and the rest are Poisson, so a setting of 4 draws 1 plus a mean of
        // 3.
        const std::int64_t cells = 1 + poisson(rng, std::max(w.cells - 1.0, 0.0));
        for (std::int64_t c = 0; c < cells; ++c) {
            const double at = t + exponential(rng, 60.0 * w.cell_spread_h);
            add(at, std::max(1.0, exponential(rng, w.cell_minutes)), exponential(rng, w.cell_mm_h),
                1.0);
        }
    }
    // Drizzle: long spells, on and off by ten minutes.
    for (double t = -360.0; t < static_cast<double>(minutes);) {
        t += exponential(rng, 1440.0 / std::max(w.drizzle_per_day, 1e-3));
        add(t, rng.uniform(120.0, 720.0), exponential(rng, w.drizzle_mm_h), 0.7);
    }
    // The cap comes after all pulses are summed, since overlapping cells can exceed it together.
    for (double& v : r.mm_h) v = std::min(v, kMaxRainMmPerHour);
    return r;
}

// Masses are in kg and times in minutes; the totals on the last line count from the first stamp,
// and store is the water still waiting to drain.
struct PulseLysimeter {
    double catch_f, et_f, dew_f, infiltration, tau_min, base_kg_min, pump_level;
    double lys0, sw0;
    double cum_p = 0, cum_et = 0, cum_drain = 0, store = 0, pumped = 0;
};

std::vector<PulseLysimeter> make_lysimeters(const PulseStation& s, Rng& rng) {
    std::vector<PulseLysimeter> lys(static_cast<std::size_t>(s.nlys));
    for (PulseLysimeter& l : lys) {
        l.catch_f = std::max(0.5, 1.0 + s.weather.catch_sd * rng.normal());
        l.et_f = std::max(0.3, 1.0 + s.weather.et_sd * rng.normal());
        l.dew_f = rng.uniform(0.6, 1.4);
        l.infiltration = rng.uniform(0.2, 0.5);
        l.tau_min = rng.uniform(360.0, 4320.0);
        // Drawn as 0.2 to 1 mm per day, then turned into kg per minute.
        l.base_kg_min = rng.uniform(0.2, 1.0) * kWaterDensityDivisor / 1440.0;
        l.pump_level = rng.uniform(25.0, 45.0);
        l.lys0 = rng.uniform(2000.0, 3500.0);
        // The tank starts at least 2 kg below the pump level, so the record does not open with a
        // pumping.
        l.sw0 = rng.uniform(3.0, l.pump_level - 2.0);
    }
    return lys;
}

// The day's potential evapotranspiration (mm), sunrise and day length (h), and dew.
struct PulseDay {
    double et_mm, sunrise, length;
    bool dew;
};

PulseDay make_day(const PulseStation& s, std::int64_t day, bool rainy, Rng& rng) {
    const double season = season_of(day);
    PulseDay d{};
    d.length = daylength_of(day);
    // Daylight is centred on 12.3 h: a length of 16 h gives sunrise at 4.3 and sunset at 20.3.
    d.sunrise = 12.3 - d.length / 2.0;
    d.et_mm = (0.4 + 3.8 * season) * rng.uniform(0.5, 1.1) * (rainy ? 0.6 : 1.0);
    // A rainy day skips the dew draw, so the rain also shifts the draws of later days.
    d.dew = !rainy && rng.uniform() < s.weather.dew_chance;
    return d;
}

// A line of the record at stamp, a share f of the minute after its start (the rates of the
// minute in kg per minute).
void add_line(Station& st, const std::vector<PulseLysimeter>& lys, std::int64_t stamp, double f,
              const std::vector<double>& rate_p, const std::vector<double>& rate_et,
              const std::vector<double>& rate_drain) {
    st.record.stamps.push_back(stamp);
    for (std::size_t i = 0; i < lys.size(); ++i) {
        const PulseLysimeter& l = lys[i];
        // The same drained mass leaves Lys and enters Sw, so their sum changes only through rain,
        // dew, evapotranspiration and pumping.
        const double drain = l.cum_drain + rate_drain[i] * f;
        st.record.lys[i].push_back(l.lys0 + l.cum_p + rate_p[i] * f - l.cum_et - rate_et[i] * f -
                                   drain);
        st.record.sw[i].push_back(l.sw0 + drain - l.pumped);
    }
}

}  // namespace

Station make_pulse_station(const PulseStation& s) {
    Rng rng(s.seed, kPulseStream);
    const PulseRain rain = make_rain(s, rng);
    std::vector<PulseLysimeter> lys = make_lysimeters(s, rng);
    Station st = empty_station(s.nlys, s.step, s.start, s.days, s.seed);
    const auto n = static_cast<std::size_t>(s.nlys);
    const std::int64_t minutes = s.days * 1440;
    const std::int64_t lines_per_minute =
        std::max<std::int64_t>(1, 60 / std::max<std::int64_t>(s.step, 1));
    std::vector<double> rate_p(n), rate_et(n), rate_drain(n);  // kg per minute
    PulseDay day{};
    std::int64_t day_number = INT64_MIN;
    for (std::int64_t m = 0; m <= minutes; ++m) {
        for (const PulseLysimeter& l : lys) {
            Truth t{};
            t.p = std::llround(l.cum_p / kWaterDensityDivisor * 1e6);
            t.et = std::llround(l.cum_et / kWaterDensityDivisor * 1e6);
            t.seepage = std::llround(l.cum_drain / kWaterDensityDivisor * 1e6);
            // Taken from the rounded terms, not rounded by itself, so that the balance holds
            // exactly in whole millionths.
            t.storage = t.p - t.et - t.seepage;
            st.truth.rows.push_back(t);
        }
        const std::int64_t t0 = s.start + m * 60;
        if (floor_div(t0, kSecondsPerDay) != day_number) {
            day_number = floor_div(t0, kSecondsPerDay);
            // Looks ahead 1440 minutes from here, or to the end of the record. A single minute
            // above 0.5 mm/h makes the day rainy; weaker drizzle does not.
            const std::int64_t a = std::clamp<std::int64_t>(m, 0, minutes);
            const std::int64_t b = std::min<std::int64_t>(minutes, a + 1440);
            bool rainy = false;
            for (std::int64_t k = a; k < b && !rainy; ++k)
                rainy = rain.mm_h[static_cast<std::size_t>(k)] > 0.5;
            day = make_day(s, day_number, rainy, rng);
        }
        const double hour = static_cast<double>(t0 - day_number * kSecondsPerDay) / 3600.0;
        const auto mi = static_cast<std::size_t>(std::min(m, minutes));
        const bool wet = rain.wet[mi] != 0;
        const bool dew = !wet && day.dew && hour >= day.sunrise - 4.0 && hour < day.sunrise + 1.0;
        // The factor makes the half-sine integrate to et_mm over the daylight: 4 mm in 16 h peaks
        // at about 0.39 mm/h. Minutes with rain or dew lose their share, which is not made up
        // later.
        double et_mm_h = 0;
        if (!wet && !dew && hour > day.sunrise && hour < day.sunrise + day.length)
            et_mm_h = day.et_mm * std::numbers::pi / (2.0 * day.length) *
                      std::sin(std::numbers::pi * (hour - day.sunrise) / day.length);
        for (std::size_t i = 0; i < n; ++i) {
            const PulseLysimeter& l = lys[i];
            const double p_mm_h =
                wet ? rain.mm_h[mi] * l.catch_f : (dew ? s.weather.dew_mm_h * l.dew_f : 0.0);
            rate_p[i] = p_mm_h * kWaterDensityDivisor / 60.0;
            rate_et[i] = et_mm_h * l.et_f * kWaterDensityDivisor / 60.0;
            rate_drain[i] = l.base_kg_min + l.store / l.tau_min;
        }
        // The closing minute has its truth row and one line at share 0, but must not advance the
        // totals.
        if (m == minutes) {
            // the last line, at the end of the record
            add_line(st, lys, s.start + m * 60, 0.0, rate_p, rate_et, rate_drain);
            break;
        }
        for (std::int64_t k = 0; k < lines_per_minute; ++k)
            add_line(st, lys, s.start + m * 60 + k * s.step,
                     static_cast<double>(k) / static_cast<double>(lines_per_minute), rate_p,
                     rate_et, rate_drain);
        // Runs after the minute's lines, which need the totals at its start. The base flow is
        // added back to the store because rate_drain includes it, so the store loses only store /
        // tau_min. A tank at 30.01 kg with pump level 30 loses 28 and keeps 2.01.
        for (std::size_t i = 0; i < n; ++i) {
            PulseLysimeter& l = lys[i];
            l.cum_p += rate_p[i];
            l.cum_et += rate_et[i];
            l.cum_drain += rate_drain[i];
            l.store += l.infiltration * rate_p[i] - rate_drain[i] + l.base_kg_min;
            l.store = std::max(l.store, 0.0);
            // The pump empties the tank between two minutes (a step in Sw alone).
            if (l.sw0 + l.cum_drain - l.pumped > l.pump_level) l.pumped += l.pump_level - 2.0;
        }
    }
    return st;
}

}  // namespace lysi::companion::synthetic
