// The whole run: parameters, reading, the filter chain, the tables and the water balance.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "lysi/parallel.hpp"
#include "lysi/run/pipeline.hpp"

namespace lysi {

// Runs the tool in the working directory dir; argc is the tool's argument count (1 when it was
// started without arguments). Progress lines go to out, the adaptive threshold's lines to err.
// Returns the exit status of a complete run or of the usage case; a failure throws RunError.
// The work is spread over up to threads threads, and the raw stages run over block_columns
// lines of the mass file at a time; no byte of any output depends on either.
int run_pipeline(const std::string& dir, int argc, std::ostream& out, std::ostream& err,
                 int threads = default_threads(), std::int32_t block_columns = kRawBlockColumns);

// lysiproc's sink: writes below dir the tables of every stage under p's print switches, the water
// balance files and the daily precipitation (its day start line on out), as a run of lysiproc
// does; a file that cannot be written throws RunError.
std::unique_ptr<StageSink> make_table_sink(const std::string& dir, const RunParams& p,
                                           std::ostream& out, int threads = default_threads());

}  // namespace lysi
