// The weather of the station's site: rain events, days (daylength, evapotranspiration, dew) and
// an hourly wind level. It depends only on the seed, the start and the length of the record.
#pragma once

#include <cstdint>
#include <vector>

#include "companion/synthetic/config.hpp"
#include "companion/synthetic/random.hpp"

namespace lysi::companion::synthetic {

inline constexpr double kMaxRainMmPerHour = 40.0;

enum class RainType { kDrizzle, kStratiform, kConvective };

struct RainEvent {
    double start;     // s from the first time stamp (may be negative)
    double duration;  // s
    double peak;      // mm/h
    RainType type;
};

struct Day {
    double sunrise;    // hour of the day
    double daylength;  // hours
    double et_mm;      // evapotranspiration of the day before the lysimeter's own factor
    double dew_mm_h;   // dew rate in the hours before sunrise, 0 on nights without dew
};

struct Weather {
    std::int64_t first_day = 0;  // day number of day 0
    std::vector<Day> days;
    std::vector<RainEvent> rain;  // sorted by start
    std::vector<double> wind;     // per hour from the hour of the first stamp, 0..1
};

// 0 in mid-January, 1 in mid-July.
double season_of(std::int64_t day_number);

// Hours from sunrise to sunset of the site's day (8 in December, 16 in June).
double daylength_of(std::int64_t day_number);

// Draws the weather of the whole record (streams kWeatherStream and kWindStream).
Weather make_weather(const Config& config);

// Rain intensity of the site in mm/h during the minute that starts at t (s from the first
// stamp); minutes must be asked for in rising order. Holds a reference to the weather.
class RainGauge {
  public:
    explicit RainGauge(const Weather& w) : events_(w.rain) {}
    double minute(double t, Rng& rng);

  private:
    const std::vector<RainEvent>& events_;
    std::vector<std::size_t> active_;
    std::size_t next_ = 0;
};

}  // namespace lysi::companion::synthetic
