// Resampling onto the one-minute grid and the date labels of the grid.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <vector>

#include "lysi/series.hpp"

namespace lysi {

// The grid: G steps of 60 s from the first raw time stamp, their labels, sum and Sw on it.
struct Grid {
    std::int32_t G = 0;
    TimeVector times;
    Labels labels;
    SeriesMatrix sum;
    SeriesMatrix sw;
};

// The grid from the first to the last raw stamp (last >= first): G, the grid times and their
// labels, and sum and sw of nlys rows, not yet filled.
Grid make_grid(std::int32_t first, std::int32_t last, int nlys);

// The console lines of the resampling: the grid size when verbose is nonzero, then its progress
// line.
void print_resampling(std::int32_t G, int verbose, std::ostream& out);

// Fills the grid's sum and sw from the raw columns shown in consecutive pieces, by the rule of
// equaltimestep: what crosses from one piece to the next is the last raw column and the next
// grid step.
class GridFiller {
  public:
    explicit GridFiller(Grid& grid);
    // Raw columns [from, to) of t, sum and sw (nlys rows), following those shown before.
    void feed(std::span<const std::int32_t> t, SeriesView sum, SeriesView sw, std::size_t from,
              std::size_t to);
    // The grid steps filled.
    std::int32_t filled() const { return next_; }

  private:
    Grid& g_;
    std::int32_t next_ = 0;
    std::int32_t t_ = 0;            // the stamp of the last raw column
    std::vector<double> sum_, sw_;  // its values
};

// Interpolates sum and sw (nlys rows of n raw values at the non-decreasing times t, n >= 1)
// linearly onto the grid. Prints the grid size when verbose is nonzero, then its progress line.
Grid equaltimestep(std::span<const std::int32_t> t, std::int32_t n, const SeriesMatrix& sum,
                   const SeriesMatrix& sw, int nlys, int verbose, std::ostream& out);

// Writes the date label "YYYY/MM/DD_hh:mm:ss" of the UTC breakdown of times[i] into labels[i],
// for i = 0 .. n-1.
void getdate(std::int32_t n, std::span<const std::int32_t> times, Labels& labels);

}  // namespace lysi
