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

// The structurally different ways to make a twin's noise-free record: the station model of lysi
// station, the simple generator (block rain, half-sine ET), and clustered rain pulses with long
// drizzle and dew. Each draws its weather over a range (twins.cpp says which).
enum class Family { kModel = 0, kSimple = 1, kPulses = 2 };
inline constexpr int kFamilies = 3;
const char* family_name(Family f);

struct Twin {
    int index = 0;   // 0-based, over all families
    int window = 0;  // which window of the record (twins of one window share its noise)
    Family family = Family::kModel;
    std::uint64_t seed = 0;  // of the noise-free record
    bool own_noise = true;   // false: the generator's default noise
    // A window of the station itself, no twin: no truth; the runs on it show how the station
    // answers each candidate, which the twins are weighed by (rank()).
    bool station = false;
    TimeVector times;  // in the tool's time scale
    SeriesMatrix sw, lys;
    std::optional<std::string> filter_text;
    synthetic::TrueBalance truth;  // minute 0 at times[0]
    double slow_gain = 0;          // the scale of the slow part of the noise that was put back

    // A copy of the record for one run.
    RawRecord record() const;
};

struct TwinOptions {
    int count = 3;  // seeds (windows of the record) per family
    std::int64_t window_days = 30;
    std::uint64_t first_seed = 1;
    int families = kFamilies;  // the first n of Family
};

// The twins' noise-free records from their weather families: the window's twin of family f has
// index f * count + window.
int twin_count(const TwinOptions& options);

// The line windows [first, last) of the record that the twins take, one per twin: the whole
// record when it is no longer than the window, otherwise windows spread evenly over it.
std::vector<std::pair<std::size_t, std::size_t>> twin_windows(const TimeVector& times,
                                                              const TwinOptions& options);
// The stamps [a, b] of those windows of a record from stamp first to stamp last: a window holds
// the lines of stamps from a to b, or the first line after a when there is none.
std::vector<std::pair<std::int64_t, std::int64_t>> twin_window_stamps(std::int64_t first,
                                                                      std::int64_t last,
                                                                      const TwinOptions& options);

// The twin of family f for window k of the station: the family's noise-free record of seed
// first_seed + k, its weather drawn over the family's range around the precipitation the window
// shows at the hour scale, at the station's own stamps in the window, plus the station's
// residual and dropouts there, at its resolution; the station's filter file text is kept.
Twin make_twin(const RawRecord& station, const Residuals& residuals, const Profile& profile,
               const std::optional<std::string>& filter_text, std::size_t first, std::size_t last,
               int k, Family f, const TwinOptions& options);

// The noise-free station of family f (nlys lysimeters, a line every step seconds, days from
// start), its weather drawn from seed over the family's range; when visible_mm_day > 0, the
// rain's frequency is then scaled so that the record's mean precipitation is near a drawn
// multiple (0.8 to 1.8) of it.
synthetic::Station clean_station(Family f, int nlys, std::int64_t step, std::int64_t start,
                                 std::int64_t days, std::uint64_t seed, double visible_mm_day);

// Window k of the station itself as a twin without truth (Twin::station).
Twin station_window(const RawRecord& window, const std::optional<std::string>& filter_text, int k);

// Twin k without the station's own disturbances (a record too short or too quiet to measure):
// a generated station with the generator's default noise, its lysimeter count, step and season.
Twin make_default_twin(int nlys, std::int64_t step, std::int32_t start, std::int64_t days, int k,
                       const TwinOptions& options);

}  // namespace lysi::companion::tune
