// A second, simpler station generator, independent of lysi station's model: block rain,
// half-sine evapotranspiration, linear-reservoir drainage, a pumped tank, and noise of other
// shapes (white noise, gust bursts of a swinging mass, slow drift, occasional single-reading
// outliers), so that tuning is judged on records our own model did not make. It writes a working
// directory like lysi station's: param.dat (the shipped values), input/mass.dat, an empty
// output/, and truth/waterbalance.dat and truth/dailyprecipitation.dat for lysi score.
// Stamps are zone-free; run lysiproc with TZ=CET-1 so that its labels equal them.
#pragma once

#include <cstdint>
#include <filesystem>

#include "companion/synthetic/station.hpp"

namespace lysi::companion::synthetic {

struct SimpleStation {
    int nlys = 6;
    std::int64_t step = 10;  // s
    std::int64_t days = 7;
    std::int64_t start = 1338508800;  // 2012-06-01 00:00, zone-free
    std::uint64_t seed = 1;
    double wind = 1.0;    // scale of every noise part; 0 = no noise
    double summer = 1.0;  // 0 winter .. 1 summer: ET and rain
    // The shape of the weather, for twins (each 1, or 0 for drizzle and dew: the generator as
    // it always was, draw for draw): rain spells per day and their rates as factors, how much
    // the lysimeters' catch and ET differ as factors, the share of the spells that are drizzle
    // (0.02 to 0.3 mm/h), and the dew of a clear night (mm).
    double rain_rate = 1.0, intensity = 1.0, catch_spread = 1.0, et_spread = 1.0;
    double drizzle = 0.0, dew_mm = 0.0;
};

void write_simple_station(const SimpleStation& s, const std::filesystem::path& dir);

// The same station in memory, its readings at full precision (wind 0: noise-free), with its
// truth; the dropouts of the noise (a NAN tank reading) stay out of it.
Station make_simple_station(const SimpleStation& s);

}  // namespace lysi::companion::synthetic
