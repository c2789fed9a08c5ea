// The station model: lysimeters, maintenance visits, the logger's clock, and the simulation that
// turns the weather into true water balances and logger readings.
//
// The model runs on whole minutes: within a minute every flux (rain, dew, evapotranspiration,
// drainage into the tank) has a constant rate, so the true masses are exact straight lines between
// minute boundaries and can be read off at any written time stamp. Rain and dew never fall in a
// minute with evapotranspiration, so the gross fluxes of a minute equal its net mass change, which
// is all the tool can see on its one-minute grid.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "companion/synthetic/config.hpp"
#include "companion/synthetic/random.hpp"
#include "companion/synthetic/weather.hpp"

namespace lysi::companion::synthetic {

struct Lysimeter {
    // fixed properties
    double lys0 = 0.0;  // kg at the first stamp
    double sw0 = 0.0;   // kg in the tank at the first stamp
    double et_factor = 1.0;
    double rain_factor = 1.0;
    double dew_factor = 1.0;
    double infiltration = 0.4;   // share of P that becomes drainage
    double tau_fast = 300.0;     // min, first reservoir
    double tau_slow = 2880.0;    // min, second reservoir
    double pump_level = 40.0;    // kg in the tank that starts the pump
    double pump_residual = 2.0;  // kg left in the tank after pumping
    double exposure = 1.0;       // wind noise factor
    int lys_decimals = 3;        // resolution of the logger's Lys reading

    // state at the current minute boundary, kg
    double cum_p = 0.0;
    double cum_et = 0.0;
    double cum_drain = 0.0;
    double cum_pumped = 0.0;
    double store_fast = 0.0;
    double store_slow = 0.0;
    // rates within the current minute, kg/s
    double rate_p = 0.0;
    double rate_et = 0.0;
    double rate_drain = 0.0;
    // pump emptying in progress
    bool pumping = false;
    std::int64_t pump_start = 0;
    std::int64_t pump_end = 0;
    double pump_amount = 0.0;

    double noise = 0.0;  // own part of the wind oscillation
};

// Decimals of the logger's readings: Sw always 3; Lys 3 for odd and 2 for even lysimeter
// numbers (index 0 is lysimeter 1).
inline constexpr int kSwDecimals = 3;
inline int lys_decimals_of(std::size_t index) {
    return index % 2 == 0 ? 3 : 2;
}

// Draws the lysimeters' properties (stream kLysimeterStream).
std::vector<Lysimeter> make_lysimeters(const Config& config);

// A person (or a load) on a lysimeter: mass added to its Lys reading.
struct Spike {
    int lysimeter;  // 0-based
    std::int64_t start;
    std::int64_t end;  // exclusive, s from the first stamp
    double mass;
};

// A line of input/filterfile_mass.dat that marks a visit.
struct FilterLine {
    int lysimeter;              // 1-based, 7 = all
    int code;                   // 1 Lys, 2 both
    std::int64_t start_minute;  // minutes from the first stamp
    std::int64_t end_minute;
    std::string remark;
};

struct Maintenance {
    std::vector<Spike> spikes;      // sorted by start, never overlapping
    std::vector<FilterLine> lines;  // sorted by start
};

// Draws the maintenance visits (stream kMaintenanceStream); none with --clean or on a record
// shorter than six hours.
Maintenance make_maintenance(const Config& config);

// Yields the written time stamps in order (s from the first stamp): nominal steps with jitter,
// missing minutes, and finally exactly the end of the record.
class LoggerClock {
  public:
    explicit LoggerClock(const Config& config);
    std::int64_t current() const { return current_; }
    bool at_end() const { return current_ == end_; }
    void advance();

  private:
    Rng rng_;
    std::int64_t step_;
    std::int64_t end_;
    bool clean_;
    std::int64_t jitter_ = 0;
    double gap_probability_ = 0.0;
    std::int64_t k_ = 0;
    std::int64_t current_ = 0;
    std::int64_t skip_until_ = -1;
    std::int64_t checked_minute_ = -1;
};

// Cumulative true balance of one lysimeter since the first stamp, in millionths of a mm.
// storage = p - et - seepage exactly.
struct Truth {
    std::int64_t et;
    std::int64_t p;
    std::int64_t storage;
    std::int64_t seepage;
};
Truth truth_of(const Lysimeter& l);

// One pump emptying of a seepage tank.
struct PumpRecord {
    int lysimeter;       // 0-based
    std::int64_t start;  // s from the first stamp
    std::int64_t end;
    double kg;  // taken out of the tank
};

// What a reading of the logger holds.
enum class Reading : unsigned char { kValue = 0, kEmpty = 1, kNan = 2 };

// One line of the logger's record as the model makes it. The masses are the model's (full
// precision, before the logger's resolution); a dropout is marked in the readings.
struct LoggerLine {
    std::int64_t t;                              // s from the first stamp
    std::int64_t record;                         // 1-based number of the line in the record
    std::span<const double> sw, lys;             // kg, per lysimeter
    std::span<const Reading> sw_read, lys_read;  // per lysimeter
};

// Receives what the model makes, in time order. The truth rows come on the one-minute grid,
// from minute 0 to the end of the record; a day comes when its closing midnight is reached.
class StationSink {
  public:
    virtual ~StationSink() = default;
    virtual void truth_row(std::int64_t minute, std::span<const Truth> now) = 0;
    // A whole day from midnight to midnight that starts at start_minute.
    virtual void truth_day(std::int64_t start_minute, std::span<const Truth> at_start,
                           std::span<const Truth> now) = 0;
    virtual void logger_line(const LoggerLine& line) = 0;
    // Called after each simulated day with the minutes done so far.
    virtual void progress(std::int64_t /*minutes_done*/) {}
};

// Runs the simulation of a whole record and hands everything to a sink.
class StationModel {
  public:
    StationModel(const Config& config, const Weather& weather, std::vector<Lysimeter> lys,
                 const Maintenance& maint);
    void run(StationSink& sink);

    const std::vector<PumpRecord>& pumps() const { return pumps_; }
    const std::vector<Lysimeter>& lysimeters() const { return lys_; }

  private:
    void set_rates(std::int64_t m);
    void advance_minute(std::int64_t m);
    double wind_amplitude(std::int64_t t) const;
    void emit_line(StationSink& sink, std::int64_t t, std::int64_t m, bool duplicate);
    void current_truths();

    static constexpr int kNoiseTableSize = 1024;

    const Config& o_;
    const Weather& weather_;
    std::vector<Lysimeter> lys_;
    const Maintenance& maint_;
    RainGauge gauge_;
    Rng weather_rng_;
    Rng pump_rng_;
    Rng noise_rng_;
    Rng dropout_rng_;
    LoggerClock clock_;
    std::array<double, kNoiseTableSize> rho_{};
    std::array<double, kNoiseTableSize> innovation_{};
    std::vector<int> dropout_left_;
    std::vector<bool> dropout_nan_;
    std::vector<Reading> line_dropout_;  // per field: Sw of lysimeter i at 2i, Lys at 2i+1
    std::vector<double> sw_, lys_kg_;
    std::vector<Reading> sw_read_, lys_read_;
    std::vector<Truth> truths_;
    double p_line_dropout_ = 0.0;
    double p_field_dropout_ = 0.0;
    double p_duplicate_ = 0.0;
    std::int64_t longest_dropout_ = 1;  // further lines of a dropout run
    double common_noise_ = 0.0;
    std::int64_t noise_time_ = 0;
    std::int64_t lines_written_ = 0;
    std::size_t spike_next_ = 0;
    std::size_t residual_row_ = 0;  // cursor into o_.residual
    std::vector<PumpRecord> pumps_;
};

}  // namespace lysi::companion::synthetic
