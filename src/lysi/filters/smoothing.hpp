// Centred smoothing of one series: the moving median and the moving mean.
#pragma once

#include <span>

namespace lysi {

// Replaces every value by the median of its centred window of length m (shortened at both ends;
// an even count takes the lower middle value). Reads only the unchanged input. Returns 0.
// Ends the run with RunError (status 1) when m < 1 or m > series.size(), before the series is
// touched.
int runmedian(std::span<double> series, int m);

// Replaces every value by the mean of its centred window of length m (shortened at both ends),
// each window summed afresh in position order. Returns 0. Same window checks as runmedian.
int runmean(std::span<double> series, int m);

// Sorts buffer[1] ... buffer[c] ascending in place with Shell's method (gaps 1, 4, 13, 40, ...),
// moving a value down only past strictly greater ones: a NaN never moves, and no value passes one.
void shellsort(int c, double* buffer);

}  // namespace lysi
