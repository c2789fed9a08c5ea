// The ranking of the candidates by their expected error over the twins.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "companion/tune/sweep.hpp"

namespace lysi::companion::tune {

// Mean and spread (sample standard deviation; 0 for one twin) over the twins.
struct Spread {
    double mean = 0;
    double sd = 0;
};

struct Ranked {
    std::size_t candidate = 0;  // index into the candidates (0 = the current parameters)
    bool ok = false;            // every twin's run finished with a number
    std::string failure;        // the first failure otherwise
    Spread p_percent, et_percent, p_mae_mm, et_mae_mm;
    double cost = 0;
    // On the current parameters' entry, put first by the rule of rank(): how much better the
    // candidate of the lowest cost was twin by twin (twin_cost of the current less its own).
    bool kept = false;
    Spread advantage;
};

// The rule, as --help states it: the worst of |mean| + spread of the total P error and of the
// total ET error (in %), plus 20 times the worse daily mean absolute error of P and ET (in mm:
// 0.1 mm a day weighs as much as 2 %). Lower is better.
double cost_of(const Ranked& r);

// The cost of one twin's errors: the worse total error of P and ET (%) plus 20 times the worse
// daily error (mm).
double twin_cost(const TwinError& e);

// Summarises errors[c][t] per candidate and sorts: finished candidates by cost (ties by the
// smaller windows, then by the order of the grid), failed ones last. The current parameters
// (candidate 0) are then put first unless the candidate of the lowest cost is clearly better
// on the station: its advantage twin by twin (twin_cost) is a sample of n twins, and the
// station's own is the mean over the record's windows (windows: the record's length in twin
// windows, at least 1), each like one more twin; its mean over the twins must exceed the
// spread that this prediction has, sd * sqrt(1/n + 1/windows).
std::vector<Ranked> rank(const std::vector<RunParams>& candidates,
                         const std::vector<std::vector<TwinError>>& errors, double windows = 1.0);

Spread spread_of(const std::vector<double>& values);

}  // namespace lysi::companion::tune
