// lysi check in process: what would make a run of lysiproc in a working directory fail, or
// quietly give wrong numbers, found before the run. lysi report shows the same findings.
#pragma once

#include <string>
#include <vector>

#include "companion/workdir/finding.hpp"
#include "lysi/parallel.hpp"

namespace lysi::companion {

struct CheckOptions {
    // Threads that read and parse the mass file; the findings do not depend on it.
    int threads = lysi::default_threads();
    // No progress line on a terminal.
    bool quiet = true;
};

// Looks at param.dat, input/mass.dat, input/filterfile_mass.dat and output/ below dir the way
// lysiproc reads them, and at the host's time zone (TZ). Writes nothing anywhere. Returns the
// findings sorted (most severe first). Throws std::bad_alloc only; every problem of the
// directory is a finding.
std::vector<Finding> check_directory(const std::string& dir, const CheckOptions& options = {});

}  // namespace lysi::companion
