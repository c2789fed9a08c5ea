// A synthetic station as a working directory: param.dat, input/mass.dat,
// input/filterfile_mass.dat, an empty output/, and truth/.
#pragma once

#include <filesystem>

#include "companion/synthetic/config.hpp"

namespace lysi::companion::station {

// Writes the working directory of the station into dir (created if needed; regular files in
// dir/output are removed). Throws synthetic::ConfigError for a bad config and std::runtime_error
// (naming the file) when a file cannot be written. Shows progress on a terminal unless quiet.
void write_station(const synthetic::Config& config, const std::filesystem::path& dir,
                   bool quiet = true);

}  // namespace lysi::companion::station
