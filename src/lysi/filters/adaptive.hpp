// The adaptive noise threshold: one threshold per time step, raised where the lysimeters'
// filtered total-mass series move in opposite directions.
#pragma once

#include <iosfwd>
#include <span>

#include "lysi/series.hpp"

namespace lysi {

// Per-step filter. Reads thresholds[1 ... n-1] (n = series.size(); element i belongs to the change
// from step i-1 to step i). Holds the series at its carried value where the change is smaller
// than the threshold, bridges held steps before the last by straight lines, and writes the
// changes of the result into differences[1 ... n-1]. Both spans hold at least n elements.
void noisethreshold_variabel(std::span<double> series, std::span<const double> thresholds,
                             std::span<double> differences);

// Iterates over copies of the rows (nlys x n sum grid series): a step where one lysimeter's change
// is negative and another's positive gets the trial threshold, which grows by 0.01 per iteration,
// until no step disagrees or the trial threshold reaches 0.2. Prints "thresh=..." per iteration
// to err, leaves the final thresholds in thresholds (at least n elements) and filters the rows in
// place. Has no failure path.
void synchrothreshold(SeriesMatrix& rows, std::span<double> thresholds, std::ostream& err,
                      int threads = 1);

// As synchrothreshold, but a step agrees only when more than four of the lysimeters 2 ... nlys have
// a change >= 0 or more than four a change <= 0; the iterations end when the trial threshold
// exceeds 0.099.
void synchrothreshold_fiveLysimeters(SeriesMatrix& rows, std::span<double> thresholds,
                                     std::ostream& err, int threads = 1);

}  // namespace lysi
