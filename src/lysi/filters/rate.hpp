// The rate threshold filters: mass changes faster than a band of rates (mass per minute) are
// removed from the seepage series and rejected from the total-mass series.
#pragma once

#include <cstdint>
#include <span>

#include "lysi/series.hpp"

namespace lysi {

// Both filters take an empty log matrix (no rows) when no log is wanted: the series come out
// the same, and nothing is recorded.
//
// The seepage filter. Clears the whole log (nlys x nrows), then in every row removes each step
// whose rate lies outside [lower, upper] or is NaN: the log cell of the step's first row gets the
// rate in mm/h and the series is rebuilt from its first value without the step. A step between
// equal time stamps has rate 0. Has no failure path; returns 0.
int thresholdfilter_vartime(SeriesMatrix& series, const TimeVector& times, SeriesMatrix& log,
                            int nlys, std::int32_t nrows, double lower, double upper,
                            int threads = 1);

// The total-mass filter. In every row rejects each point that is NaN or whose rate from the last
// accepted point lies outside [lower, upper], writing the rate in mm/h into its log cell (the
// rest of the log is kept); rejected points become the straight line in time between the
// accepted points around them, or the left one's value at a run's end or where both share one
// time stamp. Has no failure path; returns 0.
int thresholdfilter2_vartime(SeriesMatrix& series, const TimeVector& times, SeriesMatrix& log,
                             int nlys, std::int32_t nrows, double lower, double upper,
                             int threads = 1);

// Changes the row in place: a leading run of values that are NaN or exactly missingvalue takes
// the first value after it that is neither; a row of only such values stays as it is.
void fill_unreadable_start(std::span<double> row);

}  // namespace lysi
