// lysi tune as a function: measure the station, make its twins, sweep the candidates over them,
// rank. The command prints and writes what this returns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "companion/tune/profile.hpp"
#include "companion/tune/rank.hpp"
#include "companion/tune/sweep.hpp"
#include "companion/tune/twins.hpp"
#include "lysi/error.hpp"
#include "lysi/run/params.hpp"

namespace lysi::companion::tune {

struct TuneOptions {
    TwinOptions twins;
    int threads = 0;  // 0: every core this process may use
    bool quiet = false;
    // When set: prepare() writes the measured residual there (the file of lysi station
    // --add-residual) and returns without twins or candidates.
    std::string write_residual;
};

// What the sweep starts from: the station as read and measured, and its twins.
struct Prepared {
    std::string param_text;
    RunParams current;
    Profile profile;
    std::vector<Twin> twins;
    std::vector<RunParams> candidates;
    std::int64_t station_lines = 0;
    // The lines of the record held for the twins: their windows, with the smoother's margin.
    std::int64_t held_lines = 0;
};

// Reads and measures the station in dir and makes its twins. A station that lysiproc refuses
// throws its RunError (the same message) before any twin is made.
Prepared prepare(const std::filesystem::path& dir, const TuneOptions& options);

struct TuneResult {
    Prepared prepared;
    std::vector<std::vector<TwinError>> errors;  // [candidate][twin]
    std::vector<Ranked> ranking;
    double seconds = 0;
    int threads = 1;          // runs side by side
    int threads_per_run = 1;  // threads of each run
};

// prepare, then the sweep on all threads with a progress line on a terminal, then the ranking.
TuneResult tune(const std::filesystem::path& dir, const TuneOptions& options);

// The family of each twin (0-based; -1: a window of the station itself) and its window of the
// record, for rank(); the number of twins that are not windows of the station.
std::vector<int> twin_families(const Prepared& prepared);
std::vector<int> twin_windows_of(const Prepared& prepared);
std::size_t real_twins(const Prepared& prepared);

// The ranked entry of the current parameters.
const Ranked& current_entry(const TuneResult& r);

// The text report and the JSON document of a result.
std::string format_report(const TuneResult& r, const std::string& dir, std::size_t best = 5);
std::string format_json(const TuneResult& r, const std::string& dir, std::size_t best = 10);

// The line "P +0.3 % (90 %: -0.9 … +1.6), ET +0.2 % (90 %: -1.1 … +1.4), daily MAE P 0.030 mm,
// ET 0.040 mm" of an entry.
std::string error_text(const Ranked& r);

// The parameters of a candidate as "median_n 15, runmean_n 31, noisethresh 0.2, ...", only those
// that differ from base (all when base is null).
std::string params_text(const RunParams& p, const RunParams* base);

}  // namespace lysi::companion::tune
