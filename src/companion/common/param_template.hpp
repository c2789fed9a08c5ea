// The one template of a new param.dat, which lysi station and lysi import write, and its
// starting values. The smoothing values: in the sweeps of lysi tune over synthetic stations of
// the usual wind these kept P and ET within a few per cent, where the former values (median 5,
// mean 15, fixed band) gave +6 to +18 %. They are a start; lysi tune chooses the values for a
// station.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// The values of a new param.dat, as they are to be written, and what is said above them.
struct NewParams {
    // The first line (a title) and the comment lines below it, each without its line end.
    std::vector<std::string> about;
    int ntimecols = 1;
    int nlys = 1;
    std::string max_spf = "800", min_spf = "-800", max_lf = "3200", min_lf = "-3200";
    std::int64_t median_n = kStartMedianMinutes;
    std::int64_t runmean_n = kStartMeanMinutes;
    std::string noisethresh = kStartNoiseBand;
    int synchro = 0;
    int verbose = 0, printinter = 0, printlog = 0;
    std::string_view eol = "\r\n";
};

// The text of a new param.dat: the about lines, then every key lysiproc reads, grouped, each on
// its own line with its value from column 15 and a note from column 25.
std::string new_param_dat(const NewParams& p);

}  // namespace lysi::companion
