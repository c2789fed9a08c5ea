// Everything that shapes a synthetic station: the options of `lysi station`, one field each.
// The same Config always gives the same station, byte for byte.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

namespace lysi::companion::synthetic {

struct AddedResidual;

enum class Separator { kTab, kSemicolon, kComma, kMixed };

// A Config outside the ranges below; the message names the option.
struct ConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The shape of the model's weather, for twins whose weather is drawn over a range; every field at
// 1 (the default) leaves the station exactly as without it. Not an option of lysi station.
struct WeatherShape {
    double rain_rate = 1.0;     // rain events per day, as a factor
    double intensity = 1.0;     // peak of each event, as a factor
    double drizzle = 0.25;      // share of the events that are drizzle (0..0.9)
    double dew = 1.0;           // chance of a night with dew, and its rate, as a factor
    double catch_spread = 1.0;  // how much the lysimeters' rain catch differs, as a factor
    double et_spread = 1.0;     // how much their evapotranspiration differs, as a factor
};

struct Config {
    std::int64_t days = 7;                  // --days, 1..25000
    std::int64_t step = 10;                 // --step-seconds, nominal logger step, 1..3600
    int nlys = 6;                           // --nlys, 1..64
    std::int64_t start = 1338508800;        // --start, zone-free seconds (2012-06-01 00:00)
    std::uint64_t seed = 1;                 // --seed
    bool lf = false;                        // --lf: LF line ends in the input files
    Separator separator = Separator::kTab;  // --separator
    int ntimecols = 1;                      // --ntimecols, 1 or 2 (record number first)
    // --synchro, -1000..1000, written to param.dat; unset: starting_synchro(nlys).
    std::optional<int> synchro = std::nullopt;
    int verbose = 0;     // --verbose, -1000000..1000000, likewise
    int printinter = 0;  // --printinter, likewise
    int printlog = 0;    // --printlog, likewise
    bool clean = false;  // --clean: no disturbances (pumping stays)
    double wind = 1.0;   // --wind-factor: of the wind noise, 0..20
    // --add-residual: added to every reading (kg) after the disturbances; none by default
    std::shared_ptr<const AddedResidual> residual{};
    WeatherShape shape{};
};

// Throws ConfigError when a field is out of its range, or the record does not lie between
// 1970-01-02 and the end of 2037 (the tool's time scale is a signed 32-bit count).
void validate(const Config& config);

}  // namespace lysi::companion::synthetic
