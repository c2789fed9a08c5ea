// The sweep: a grid of parameter sets whose ranges come from the measured noise, each run in
// memory on every twin and scored against the twin's truth.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "companion/tune/profile.hpp"
#include "companion/tune/twins.hpp"
#include "lysi/run/params.hpp"

namespace lysi::companion::tune {

// The rate bounds that the candidates use: the heaviest rain to keep plus the noise of one
// logger step, k standard deviations of it, per minute; kg/min times 1000 as in param.dat.
struct RateBounds {
    double maxSPF, minSPF, maxLF, minLF;
};
RateBounds derived_bounds(const Profile& p, double k);

// The candidates: the current parameters first, then the grid (median_n x runmean_n x
// noisethresh x rate bounds with synchro 0; median_n x runmean_n with synchro 1, and with
// synchro 2 when more than five lysimeters can be counted). Windows longer than a quarter of
// the shortest twin's minutes are left out.
std::vector<RunParams> make_candidates(const RunParams& current, const Profile& p,
                                       std::int64_t grid_minutes);

// The error of one run against the twin's truth, over all lysimeters.
struct TwinError {
    bool ok = false;       // false: the run ended with an error
    std::string failure;   // its message
    double p_percent = 0;  // total P error in % of the true P
    double et_percent = 0;
    double p_mae_mm = 0;  // mean absolute error of daily P per lysimeter and day
    double et_mae_mm = 0;
    double p_true_mm = 0, et_true_mm = 0;  // per lysimeter, mean
    double p_mm = 0, et_mm = 0;            // what the run found, per lysimeter, mean
    std::int64_t days = 0;
};

// Runs candidate p on the twin in memory (no tables, no console) on threads threads (the
// result does not depend on them) and scores it. A window of the station itself (no truth)
// gets only what the run found (p_mm, et_mm).
TwinError evaluate(const RunParams& p, const Twin& twin, int threads = 1);

// Runs every candidate on every twin, runs_at_once of them side by side, each on
// threads_per_run threads (one, unless memory keeps the runs side by side fewer than the cores);
// step() is called after each run. result[c][t].
std::vector<std::vector<TwinError>> sweep(const std::vector<RunParams>& candidates,
                                          const std::vector<Twin>& twins, int runs_at_once,
                                          int threads_per_run, const std::function<void()>& step);

// Runs at the same time that fit in memory for twins of this size.
int threads_for_memory(const std::vector<Twin>& twins, int threads);

}  // namespace lysi::companion::tune
