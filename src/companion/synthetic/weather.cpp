/*
 * Draws a site's weather for the whole record in advance and then turns it into rain intensities
 * minute by minute. make_weather draws the rain before the days, since a day's cloud and dew
 * depend on the rain that falls on it, and takes the wind from a random stream of its own.
 * RainGauge walks once through the events sorted by start and adds scatter from the caller's
 * generator, so it cannot go back in time.
 */
#include "companion/synthetic/weather.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "companion/synthetic/calendar.hpp"

namespace lysi::companion::synthetic {

double season_of(std::int64_t day_number) {
    const Civil c = civil_from_days(day_number);
    const auto doy = static_cast<double>(day_number - days_from_civil(c.year, 1, 1));
    return 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (doy - 15.0) / 365.25);
}

double daylength_of(std::int64_t day_number) {
    const Civil c = civil_from_days(day_number);
    const auto doy = static_cast<double>(day_number - days_from_civil(c.year, 1, 1));
    return 12.0 - 4.0 * std::cos(2.0 * std::numbers::pi * (doy + 10.0) / 365.25);
}

Weather make_weather(const Config& o) {
    Weather w;
    Rng rng(o.seed, kWeatherStream);
    const std::int64_t record = o.days * kSecondsPerDay;
    w.first_day = floor_div(o.start, kSecondsPerDay);
    // One day more than the record touches: 7 days from midnight give 9 entries.
    const std::int64_t ndays = floor_div(o.start + record, kSecondsPerDay) - w.first_day + 2;

    // Rain: a Poisson stream of events, more frequent and more convective in summer.
    double t = -6.0 * 3600.0;
    // Starting six hours early lets rain already be falling at the first stamp. Gaps are
    // exponential, with a mean of 2.5 days in midsummer at rain_rate 1; taking 1 - u turns a draw
    // of 0 into no gap instead of an infinite one.
    while (t < static_cast<double>(record)) {
        const std::int64_t day = floor_div(o.start + static_cast<std::int64_t>(t), kSecondsPerDay);
        const double s = season_of(day);
        const double per_day = (0.25 + 0.15 * s) * o.shape.rain_rate;
        t += -std::log(1.0 - rng.uniform()) / per_day * static_cast<double>(kSecondsPerDay);
        RainEvent e{t, 0.0, 0.0, RainType::kStratiform};
        const double kind = rng.uniform();
        // One draw picks the type, and drizzle takes its share from the convective rain first:
        // with drizzle 0.1 in midsummer, 10 % are drizzle, 60 % convective and 30 % stratiform.
        if (kind < o.shape.drizzle) {
            e.type = RainType::kDrizzle;
            e.duration = rng.uniform(1.0, 5.0) * 3600.0;
            e.peak = rng.uniform(0.05, 0.3) * o.shape.intensity;
        } else if (kind < std::max(0.35 + 0.35 * s, o.shape.drizzle)) {
            e.type = RainType::kConvective;
            e.duration = rng.uniform(10.0, 60.0) * 60.0;
            const double u = rng.uniform();
            // Squaring the draw favours the weaker showers: the range is 8 to 40 mm/h, but the
            // middle draw of 0.5 gives 16.
            e.peak = (8.0 + 32.0 * u * u) * o.shape.intensity;
        } else {
            e.duration = rng.uniform(1.0, 8.0) * 3600.0;
            e.peak = rng.uniform(0.8, 5.0) * o.shape.intensity;
        }
        // The step that leaves the loop may lie past the end of the record. Since gaps are not
        // negative, the events are stored sorted by start, which RainGauge relies on.
        if (e.start < static_cast<double>(record)) w.rain.push_back(e);
    }

    // Days: daylength, potential evapotranspiration, cloudiness, dew.
    for (std::int64_t j = 0; j < ndays; ++j) {
        const std::int64_t day = w.first_day + j;
        const double s = season_of(day);
        Day d{};
        d.daylength = daylength_of(day);
        d.sunrise = 12.3 - d.daylength / 2.0;
        const double day_start = static_cast<double>(day * kSecondsPerDay - o.start);
        const double day_end = day_start + static_cast<double>(kSecondsPerDay);
        bool rainy = false;
        for (const RainEvent& e : w.rain)
            if (e.start < day_end && e.start + e.duration > day_start &&
                e.type != RainType::kDrizzle)
                rainy = true;
        double cloud = rng.uniform(0.55, 1.05);
        if (rainy) cloud *= 0.65;
        d.et_mm = (0.6 + 3.2 * s) * cloud;
        // Both dew draws are made for each day, rainy or not, so the dew setting does not shift
        // the draws of later days.
        const bool dew = rng.uniform() < (0.15 + 0.35 * s) * o.shape.dew && !rainy;
        const double dew_rate = rng.uniform(0.015, 0.05) * std::sqrt(o.shape.dew);
        d.dew_mm_h = dew ? dew_rate : 0.0;
        w.days.push_back(d);
    }

    // Wind: a level per day, windier in the afternoon, gusty from hour to hour.
    Rng wind(o.seed, kWindStream);
    const std::int64_t first_hour = floor_div(o.start, 3600);
    const std::int64_t nhours = record / 3600 + 3;
    double level = 0.3;
    std::int64_t level_day = INT64_MIN;
    for (std::int64_t h = 0; h < nhours; ++h) {
        const std::int64_t abs_hour = first_hour + h;
        const std::int64_t day = floor_div(abs_hour, 24);
        if (day != level_day) {
            const double u = wind.uniform();
            // Squaring makes calm days more common: a draw of 0.5 gives a level of 0.325.
            level = 0.1 + 0.9 * u * u;
            level_day = day;
        }
        const auto hod = static_cast<double>(abs_hour - day * 24);
        // Highest at 15 h with 1.0 and lowest at 3 h with 0.4.
        const double diurnal = 0.7 + 0.3 * std::sin(2.0 * std::numbers::pi * (hod - 9.0) / 24.0);
        w.wind.push_back(std::clamp(level * diurnal * wind.uniform(0.75, 1.25), 0.0, 1.0));
    }
    return w;
}

// Takes one draw per event active in the minute, adds up overlapping events and caps the sum.
// Events join when the minute's middle reaches their start, so x below stays from 0 up to 1 and
// the square root gets no negative value.
double RainGauge::minute(double t, Rng& rng) {
    const double mid = t + 30.0;
    while (next_ < events_.size() && events_[next_].start <= mid) active_.push_back(next_++);
    double sum = 0.0;
    for (std::size_t k = 0; k < active_.size();) {
        const RainEvent& e = events_[active_[k]];
        if (mid >= e.start + e.duration) {
            // The last entry fills the gap, and k stays where it is so that this entry is looked
            // at next.
            active_[k] = active_.back();
            active_.pop_back();
            continue;
        }
        ++k;
        const double x = (mid - e.start) / e.duration;
        const double u = rng.uniform();
        switch (e.type) {
            case RainType::kDrizzle:
                sum += u < 0.25 ? 0.0 : e.peak * (0.5 + u);
                break;
            case RainType::kStratiform:
                sum += e.peak * std::sqrt(std::sin(std::numbers::pi * x)) * (0.55 + 0.9 * u);
                break;
            case RainType::kConvective: {
                // Rises in a straight line over the first quarter, then decays to exp(-3), about 5
                // % of the peak.
                const double shape = x < 0.25 ? x / 0.25 : std::exp(-3.0 * (x - 0.25) / 0.75);
                sum += e.peak * shape * (0.55 + 0.9 * u);
                break;
            }
        }
    }
    return std::min(sum, kMaxRainMmPerHour);
}

}  // namespace lysi::companion::synthetic
