// Independent oracles of the water balance and the flux series, written again from the algorithm
// with plain loops over full matrices and printf formats. They share nothing with the library's
// balance path (which keeps a summary and has its own fixed-point writer), so that a test can
// hold the two against each other. And the bridging of gaps written the plain way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lysi/series.hpp"

namespace lysi::test::oracle {

// Overwrites ET, P, Storage and seepage (nlys rows of G each) with the cumulative balance in mm of
// the sum and sw series: element 0 of every row is 0; then step by step a rise of the total mass
// is precipitation, a fall (or a NaN change) evapotranspiration.
void getETPSS(std::int32_t G, int nlys, const SeriesMatrix& sum, const SeriesMatrix& sw,
              SeriesMatrix& ET, SeriesMatrix& P, SeriesMatrix& Storage, SeriesMatrix& seepage);

// The bytes of output/waterbalance.dat: header, then one row per step j = 0 .. G-1.
std::string printwaterbalance(const Labels& labels, const SeriesMatrix& ET, const SeriesMatrix& P,
                              const SeriesMatrix& Storage, const SeriesMatrix& seepage, int nlys,
                              std::int32_t G);

// The bytes of output/waterbalance_end_values.dat.
std::string printendvalues(const Labels& labels, const SeriesMatrix& ET, const SeriesMatrix& P,
                           const SeriesMatrix& Storage, const SeriesMatrix& seepage, int nlys,
                           std::int32_t G);

// The bytes of output/dailyprecipitation.dat and the console text printed while writing it.
struct Daily {
    std::string file;
    std::string console;
};
Daily getdailyprecip(std::int32_t G, int nlys, const Labels& labels, const SeriesMatrix& P);

// Overwrites top and bottom with the fluxes in mm per hour of sum and sw, whose columns are step
// minutes apart; element 0 of every row is 0.
void getfluxes(std::int32_t n, int nlys, const SeriesMatrix& sum, const SeriesMatrix& sw,
               double step, SeriesMatrix& top, SeriesMatrix& bottom);

// The whole balance of sum and sw as the three files and the console line.
struct BalanceFiles {
    std::string waterbalance;
    std::string end_values;
    Daily daily;
};
BalanceFiles balance_files(const SeriesMatrix& sum, const SeriesMatrix& sw, const Labels& labels);

// Every run of NaN of v bridged by the step rule, written out plainly: each value of a run is its
// left neighbour (as bridged) plus the rest of the way to the number behind the run, divided by
// the positions left; a run at the start takes the first number after it, one at the end keeps
// the last number before it; a row of NaN stays so.
std::vector<double> bridged_plainly(std::vector<double> v);

}  // namespace lysi::test::oracle
