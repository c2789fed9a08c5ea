// Resampling onto the one-minute grid and the date labels of the grid.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>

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

// Interpolates sum and sw (nlys rows of n raw values at the non-decreasing times t, n >= 1)
// linearly onto the grid. Prints the grid size when verbose is nonzero, then its progress line.
Grid equaltimestep(std::span<const std::int32_t> t, std::int32_t n, const SeriesMatrix& sum,
                   const SeriesMatrix& sw, int nlys, int verbose, std::ostream& out);

// Writes the date label "YYYY/MM/DD_hh:mm:ss" of the UTC breakdown of times[i] into labels[i],
// for i = 0 .. n-1.
void getdate(std::int32_t n, std::span<const std::int32_t> times, Labels& labels);

}  // namespace lysi
