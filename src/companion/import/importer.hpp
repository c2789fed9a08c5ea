// lysi import: logger files (TOA5, CSV) into a working directory of lysiproc.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "companion/import/convert.hpp"
#include "companion/import/merge.hpp"

namespace lysi::companion::import {

struct ImportRequest {
    std::filesystem::path out;
    std::vector<std::string> files;
    ImportOptions options;
    OnConflict on_conflict = OnConflict::error;
    bool force = false;
    bool quiet = false;
    int threads = 0;  // 0: the machine's
    // Write the mean of every interval of this many seconds (0: every row as it stands).
    std::int64_t average_seconds = 0;
};

// Reads, merges and writes. Prints what it did to out. Throws ImportError (or
// std::runtime_error for a file that cannot be written) with nothing left behind: no mass file,
// no param.dat, no output/, no folder the import created.
void run_import(const ImportRequest& request, std::ostream& out);

}  // namespace lysi::companion::import
