// Twins of a station: synthetic records with the station's lysimeter count, logger clock,
// season and window length, whose true water balance is known from the station model, and
// which carry the station's own disturbances (its residual, time-aligned, and its dropouts,
// gaps and filter file).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "companion/synthetic/station.hpp"
#include "companion/tune/profile.hpp"
#include "lysi/run/pipeline.hpp"

namespace lysi::companion::tune {

struct Twin {
    int index = 0;           // 0-based
    std::uint64_t seed = 0;  // of the noise-free record
    bool own_noise = true;   // false: the generator's default noise
    TimeVector times;        // in the tool's time scale
    SeriesMatrix sw, lys;
    std::optional<std::string> filter_text;
    synthetic::TrueBalance truth;  // minute 0 at times[0]
    double slow_gain = 0;          // the scale of the slow part of the noise that was put back

    // A copy of the record for one run.
    RawRecord record() const;
};

struct TwinOptions {
    int count = 3;  // seeds
    std::int64_t window_days = 30;
    std::uint64_t first_seed = 1;
};

// The line windows [first, last) of the record that the twins take, one per twin: the whole
// record when it is no longer than the window, otherwise windows spread evenly over it.
std::vector<std::pair<std::size_t, std::size_t>> twin_windows(const TimeVector& times,
                                                              const TwinOptions& options);

// Twin k of the station: the noise-free record of seed first_seed + k at the station's own
// stamps in window k, plus the station's residual and dropouts there, at its resolution; the
// station's filter file text is kept.
Twin make_twin(const RawRecord& station, const Residuals& residuals, const Profile& profile,
               const std::optional<std::string>& filter_text, std::size_t first, std::size_t last,
               int k, const TwinOptions& options);

// Twin k without the station's own disturbances (a record too short or too quiet to measure):
// a generated station with the generator's default noise, its lysimeter count, step and season.
Twin make_default_twin(int nlys, std::int64_t step, std::int32_t start, std::int64_t days, int k,
                       const TwinOptions& options);

}  // namespace lysi::companion::tune
