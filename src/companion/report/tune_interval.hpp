// The expected error that lysi tune stated for the parameters of the run: DIR/tune.json, written
// by every tune beside param.tuned.dat, holds a 90 % interval of the error of total P and ET for
// the choice ("chosen") and for the param.dat it started from ("current"). The report shows it
// beside the end values when the run's parameters are one of the two.
#pragma once

#include <filesystem>
#include <string>

#include "lysi/run/params.hpp"

namespace lysi::companion::report {

struct TuneInterval {
    bool found = false;    // DIR/tune.json exists
    bool applies = false;  // the run's parameters are those of an entry
    std::string entry;     // "chosen" or "current"
    std::string note;      // why it does not apply, when found
    // expected error of total P and ET in % (mean and 90 % interval)
    double p_mean = 0, p_low = 0, p_high = 0;
    double et_mean = 0, et_low = 0, et_high = 0;
};

// Reads dir/tune.json and finds the entry whose parameters are params (the filter values that
// lysi tune chooses: rate bounds, windows, band and synchro). A file that cannot be read is not
// an error of the report: the note says so.
TuneInterval read_tune_interval(const std::filesystem::path& dir, const RunParams& params);

// The true value that a measured total m has when its error (tool minus truth, in % of the
// truth) lies between low and high: [m / (1 + high/100), m / (1 + low/100)]. false when the
// interval reaches -100 % (no bound).
bool true_range(double measured, double low, double high, double& from, double& to);

}  // namespace lysi::companion::report
