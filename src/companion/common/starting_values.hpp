// The smoothing values that lysi station and lysi import write into a new param.dat: in the
// sweeps of lysi tune over synthetic stations of the usual wind these kept P and ET within a few
// per cent, where the former values (median 5, mean 15, fixed band) gave +6 to +18 %. They are a
// start; lysi tune chooses the values for a station.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace lysi::companion {

inline constexpr int kStartMedianMinutes = 15;
inline constexpr int kStartMeanMinutes = 31;
inline constexpr const char* kStartNoiseBand = "0.08";  // kg, written as it stands

// The synchro to start with: the threshold over five of lysimeters 2..nlys (2) passed the least
// noise with about six lysimeters; with many more five of them nearly always agree, with fewer
// they never can, and the fixed band (0) is the better start.
inline int starting_synchro(int nlys) {
    return nlys >= 6 && nlys <= 8 ? 2 : 0;
}

// One line of a new param.dat, without its line end: the key, its value from column 15 and the
// note from column 25 (each a space further where the one before is longer).
inline std::string param_entry(std::string_view key, std::string_view value,
                               std::string_view note) {
    std::string s(key);
    s.resize(std::max<std::size_t>(s.size() + 1, 14), ' ');
    s += value;
    s.resize(std::max<std::size_t>(s.size() + 1, 24), ' ');
    s += note;
    return s;
}

}  // namespace lysi::companion
