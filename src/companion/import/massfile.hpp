// What an import writes into the working directory: the header of input/mass.dat (written
// through common/files' AtomicFile) and a first param.dat.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "companion/common/files.hpp"
#include "companion/import/convert.hpp"

namespace lysi::companion::import {

// The header line of the mass file: the original names of the time field and of the Sw and Lys
// fields, TAB separated, with CR LF.
std::string mass_header(const Columns& columns);

// A param.dat for nlys lysimeters with every key lysiproc reads, a comment on each and starting
// values that keep the raw record: wide rate bounds, and odd windows within a tenth of the grid
// of grid_minutes (the one-minute grid points the record spans), which lysi check finds fit.
std::string starting_params(int nlys, std::int64_t grid_minutes, const std::string& source);

}  // namespace lysi::companion::import
