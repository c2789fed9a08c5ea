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

namespace lysi::companion::synthetic {

struct SimpleStation {
    int nlys = 6;
    std::int64_t step = 10;  // s
    std::int64_t days = 7;
    std::int64_t start = 1338508800;  // 2012-06-01 00:00, zone-free
    std::uint64_t seed = 1;
    double wind = 1.0;    // scale of every noise part; 0 = no noise
    double summer = 1.0;  // 0 winter .. 1 summer: ET and rain
};

void write_simple_station(const SimpleStation& s, const std::filesystem::path& dir);

}  // namespace lysi::companion::synthetic
