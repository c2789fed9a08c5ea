// The files of a station's working directory beside input/mass.dat: param.dat,
// input/filterfile_mass.dat, and truth/ (the true water balance, its daily totals, the end
// values, the events and a README). Every file is written to a temporary name and renamed.
#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include "companion/common/files.hpp"
#include "companion/synthetic/calendar.hpp"
#include "companion/synthetic/config.hpp"
#include "companion/synthetic/model.hpp"

namespace lysi::companion::station {

using synthetic::Config;
using synthetic::Lysimeter;
using synthetic::Maintenance;
using synthetic::PumpRecord;
using synthetic::StampFormatter;
using synthetic::Truth;

// Rate bounds in kg per minute that the station's param.dat sets: rain of 40 mm/h and the wind
// oscillation at the logger step pass; a visitor and the pump emptying do not.
double total_mass_bound(std::int64_t step);
double seepage_bound(std::int64_t step);

// Creates dir/input, dir/truth and dir/output and removes the regular files in dir/output.
void prepare_directories(const std::filesystem::path& dir);

void write_param(const Config& config, const std::filesystem::path& dir);
void write_filterfile(const Config& config, const Maintenance& maint,
                      const std::filesystem::path& dir);
// truth/waterbalance_end_values.dat from the totals at the end of the record.
void write_end_values(const Config& config, std::span<const Lysimeter> lysimeters,
                      const std::filesystem::path& dir);
void write_events(const Config& config, std::span<const PumpRecord> pumps, const Maintenance& maint,
                  const std::filesystem::path& dir);
void write_readme(const std::filesystem::path& dir);

// Writes truth/waterbalance.dat, truth/dailyprecipitation.dat and truth/dailywaterbalance.dat
// from the model's truth rows and days.
class TruthTableWriter {
  public:
    TruthTableWriter(const Config& config, const std::filesystem::path& dir);
    void row(std::int64_t minute, std::span<const Truth> now);
    void day(std::int64_t start_minute, std::span<const Truth> at_start,
             std::span<const Truth> now);
    void close();

  private:
    const Config& o_;
    AtomicFile balance_;
    AtomicFile daily_p_;
    AtomicFile daily_all_;
    StampFormatter stamps_;
};

}  // namespace lysi::companion::station
