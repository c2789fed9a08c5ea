// A third station generator, of another structure than the station model and the simple one:
// rain as clustered rectangular pulses (storms arrive at random, each a cluster of cells with
// their own start, length and intensity, summed), long intermittent drizzle spells far below
// what one reading shows, dew and fog drip on calm nights, a half-sine evapotranspiration, and
// lysimeters whose catch and evapotranspiration differ by drawn amounts. Noise-free: twins add
// the station's own residual to it.
#pragma once

#include <cstdint>

#include "companion/synthetic/station.hpp"

namespace lysi::companion::synthetic {

struct PulseWeather {
    double storms_per_day = 0.5;   // storm origins
    double cells = 4;              // mean cells per storm
    double cell_spread_h = 2;      // mean delay of a cell after its storm's origin
    double cell_minutes = 30;      // mean length of a cell
    double cell_mm_h = 2;          // mean intensity of a cell
    double drizzle_per_day = 0.5;  // drizzle spells
    double drizzle_mm_h = 0.05;    // mean intensity of a drizzle spell
    double dew_chance = 0.4;       // of a night without rain
    double dew_mm_h = 0.03;        // in the hours around sunrise
    double catch_sd = 0.03;        // relative spread of the lysimeters' rain catch
    double et_sd = 0.1;            // and of their evapotranspiration
};

struct PulseStation {
    int nlys = 6;
    std::int64_t step = 10;           // s, a divisor of 60
    std::int64_t start = 1338508800;  // zone-free
    std::int64_t days = 30;
    std::uint64_t seed = 1;
    PulseWeather weather{};
};

// The noise-free record (at full precision, a line every step) and its truth.
Station make_pulse_station(const PulseStation& s);

}  // namespace lysi::companion::synthetic
