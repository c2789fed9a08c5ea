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

// The two filters and the start fill on one row shown piece by piece, as they run on a whole
// row: v, times and log hold the positions seen so far from the start of a window that the caller
// moves on with shift (log may be empty: nothing is recorded). Each keeps what crosses from one
// piece to the next.

// The seepage filter of one row. The log cell of a step belongs to its first position, so it is
// final one position behind the series; every position seen gets a log cell of 0 first.
class SeepageRow {
  public:
    // Filters positions [from, to), which follow the positions filtered before.
    void feed(std::span<double> v, std::span<const std::int32_t> times, std::span<double> log,
              std::size_t from, std::size_t to, double lower, double upper);

  private:
    bool started_ = false;
    double in_ = 0, out_ = 0;  // the incoming and the rebuilt value of the last position
    std::int32_t t_ = 0;
};

// The total-mass filter of one row: judge (pass 1) marks the rejected points at once; bridge
// (pass 2) replaces a run of marked points as soon as an accepted point follows it, so that the
// positions of an open run are not final. The run is the only state that grows.
class MassRow {
  public:
    void judge(std::span<double> v, std::span<const std::int32_t> times, std::span<double> log,
               std::size_t from, std::size_t to, double lower, double upper);
    // Replaces the runs up to position to (judged before).
    void bridge(std::span<double> v, std::span<const std::int32_t> times, std::size_t to);
    // The end of the row: an open run takes the value of the point before it.
    void finish(std::span<double> v);
    // The first position whose value is not final.
    std::size_t ready() const { return run_ >= 0 ? static_cast<std::size_t>(run_) : next_; }
    void shift(std::size_t d);

  private:
    bool judged_ = false;
    double a_ = 0;  // the last accepted point
    std::int32_t ta_ = 0;
    std::size_t next_ = 0;  // the next position to bridge
    bool has_left_ = false;
    double left_ = 0;  // the point before the next position
    std::int32_t tleft_ = 0;
    std::ptrdiff_t run_ = -1;  // the start of the open run of marked points
};

// fill_unreadable_start on a row shown piece by piece: until the first readable value is
// seen, no position is final.
class FillStartRow {
  public:
    // Looks at the positions of v not yet seen.
    void feed(std::span<double> v);
    bool found() const { return found_; }
    void shift(std::size_t d) { next_ = found_ ? 0 : next_ - d; }

  private:
    bool found_ = false;
    std::size_t next_ = 0;
};

// Changes the row in place: a leading run of values that are NaN or exactly missingvalue takes
// the first value after it that is neither; a row of only such values stays as it is.
void fill_unreadable_start(std::span<double> row);

}  // namespace lysi
