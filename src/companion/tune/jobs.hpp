// The sweep beyond one machine: one command line per twin x candidate for GNU parallel or an
// array job, each writing one result file, and the collection of those files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "companion/tune/sweep.hpp"
#include "companion/tune/tune.hpp"

namespace lysi::companion::tune {

struct JobError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A word quoted for a POSIX shell (single quotes).
std::string shell_quote(const std::string& word);

// The job lines for the prepared sweep: "lysi tune DIR --days D --seeds S --job K --results R -q".
std::string job_lines(const Prepared& pr, const std::string& lysi, const std::string& dir,
                      const TuneOptions& o, const std::string& results);

// Runs job k (candidate k / twins, twin k % twins) and returns its result file's text.
std::string run_job(const Prepared& pr, std::int64_t k);

// Parses the result files of results/ for the prepared sweep into errors[candidate][twin].
// Throws JobError naming a missing, malformed or foreign file.
std::vector<std::vector<TwinError>> collect_jobs(const Prepared& pr,
                                                 const std::filesystem::path& results);

// The name of job k's result file.
std::string job_file_name(std::int64_t k);

}  // namespace lysi::companion::tune
