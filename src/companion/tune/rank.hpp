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

// The expected error as a 90 % interval over the twins of every family and seed: the mean, and
// from low to high (interval_of).
struct Interval {
    double mean = 0;
    double low = 0;
    double high = 0;
};

// A prediction interval of 90 % for one more draw like the values (Student's t with n - 1
// degrees of freedom, mean +- t * sd * sqrt(1 + 1/n)), widened to hold every value; one value:
// that value.
Interval interval_of(const std::vector<double>& values);

struct Ranked {
    std::size_t candidate = 0;  // index into the candidates (0 = the current parameters)
    bool ok = false;            // every twin's run finished with a number
    std::string failure;        // the first failure otherwise
    // Over all twins; the totals (%) in the station's terms: each twin's loss in mm in % of what
    // its window of the station would hold had it lost as much (the twin's own % without such
    // a window).
    Spread p_percent, et_percent, p_mae_mm, et_mae_mm;
    Interval p_interval, et_interval;  // likewise, in %
    std::vector<double> family_cost;   // cost_of over each family's twins
    // The worst regret over the families: family_cost less the lowest of any candidate there.
    double cost = 0;
    // On the current parameters' entry, put first by the rule of rank(): no candidate was better
    // on every family; advantage holds, per family, how much lower the cost of the candidate of
    // the lowest cost was (negative: higher).
    bool kept = false;
    std::vector<double> advantage;
};

// The cost of a set of twins: the worst of |mean| + spread of the total P error and of the
// total ET error (in %), plus 20 times the worse mean daily absolute error of P and ET (in mm:
// 0.1 mm a day weighs as much as 2 %). Lower is better.
double cost_of(const Spread& p, const Spread& et, const Spread& p_mae, const Spread& et_mae);

// Summarises errors[c][t] per candidate and sorts: finished candidates by their worst family's
// regret, the family's cost less the lowest cost of any candidate on it (family[t]: the family
// of twin t, 0-based; ties by the smaller windows, then by the order
// of the grid), failed ones last. In the family costs a total error counts in % as the targets
// weigh it: on a twin with less than 25 mm the % are scaled down so that 0.5 mm counts as 2 %.
// The choice is then put first: the candidate of the lowest cost among those whose cost is lower
// than the current parameters' (candidate 0) on every family; when there is none, the current
// parameters (kept). Only the families that count (counting_families) enter the regret and
// that rule.
//
// A twin of family -1 is a window of the station itself (window[t] says which): then each twin
// of that window is weighed by how alike the station it answers the candidates (twin_weights),
// in the family costs and in the intervals.
std::vector<Ranked> rank(const std::vector<RunParams>& candidates,
                         const std::vector<std::vector<TwinError>>& errors,
                         const std::vector<int>& family, const std::vector<int>& window = {});

// The weight of each twin (0 for a window of the station; 1 each without such windows): the
// twin's distance D from the station is the root mean square over the candidates of the
// difference of what the runs found, on the twin and on its window of the station, in P and in
// ET, relative to the station's (at least 1 mm); w = exp(-D^2 / (2 D50^2)), D50 the median
// distance of the twins. A twin whose filters answer as the station's do weighs most.
std::vector<double> twin_weights(const std::vector<std::vector<TwinError>>& errors,
                                 const std::vector<int>& family, const std::vector<int>& window);
// The distances D of the twins (-1: a window of the station, or unknown).
std::vector<double> twin_distances(const std::vector<std::vector<TwinError>>& errors,
                                   const std::vector<int>& family, const std::vector<int>& window);

// Which families (in the order of their family_cost) count in rank()'s regret and in its rule
// for keeping the current parameters: those whose twins weigh (twin_weights), on the mean, at
// least a quarter of the most alike family's. A family none of whose twins answers the
// candidates like the station cannot speak for it.
std::vector<char> counting_families(const std::vector<int>& family,
                                    const std::vector<double>& weight);

Spread spread_of(const std::vector<double>& values);
// With weights (reliability weights: the variance is unbiased for the effective count).
Spread spread_of(const std::vector<double>& values, const std::vector<double>& weights);
// The interval of weighted values: Student's t with the effective count (sum w)^2 / sum w^2,
// widened to hold every value of at least half the largest weight.
Interval interval_of(const std::vector<double>& values, const std::vector<double>& weights);

}  // namespace lysi::companion::tune
