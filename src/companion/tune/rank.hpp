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
};

// The rule, as --help states it: the worst of |mean| + spread of the total P error and of the
// total ET error (in %), plus 20 times the worse daily mean absolute error of P and ET (in mm:
// 0.1 mm a day weighs as much as 2 %). Lower is better.
double cost_of(const Ranked& r);

// Summarises errors[c][t] per candidate and sorts: finished candidates by cost (ties by the
// smaller windows, then by the order of the grid), failed ones last.
std::vector<Ranked> rank(const std::vector<RunParams>& candidates,
                         const std::vector<std::vector<TwinError>>& errors);

Spread spread_of(const std::vector<double>& values);

}  // namespace lysi::companion::tune
