// The cumulative water balance, its end values and the daily precipitation.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "lysi/data/output.hpp"
#include "lysi/series.hpp"

namespace lysi {

// Overwrites ET, P, Storage and seepage (nlys rows of G) with the cumulative balance in mm of the
// sum and sw grid series: a rise of the total mass is precipitation, a fall evapotranspiration.
void getETPSS(std::int32_t G, int nlys, const SeriesMatrix& sum, const SeriesMatrix& sw,
              SeriesMatrix& ET, SeriesMatrix& P, SeriesMatrix& Storage, SeriesMatrix& seepage);

// Writes the header and one row per grid step: label, then ET, P, Storage, seepage ("%lf") of
// every lysimeter.
void printwaterbalance(OutputFile& file, const Labels& labels, const SeriesMatrix& ET,
                       const SeriesMatrix& P, const SeriesMatrix& Storage,
                       const SeriesMatrix& seepage, int nlys, std::int32_t G);

// Writes the period and the last values of P, ET, Storage and seepage per lysimeter ("%.1lf").
void printendvalues(OutputFile& file, const Labels& labels, const SeriesMatrix& ET,
                    const SeriesMatrix& P, const SeriesMatrix& Storage,
                    const SeriesMatrix& seepage, int nlys, std::int32_t G);

// Writes the precipitation of every whole day from the first midnight label on; prints the
// day start found, or the not-found message (the file then holds its header only).
void getdailyprecip(std::int32_t G, int nlys, const Labels& labels, const SeriesMatrix& P,
                    OutputFile& file, std::ostream& out);

}  // namespace lysi
