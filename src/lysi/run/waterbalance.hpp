// The cumulative water balance, its end values and the daily precipitation.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "lysi/data/output.hpp"
#include "lysi/series.hpp"

namespace lysi {

// Overwrites ET, P, Storage and seepage (nlys rows of G) with the cumulative balance in mm of the
// sum and sw grid series: a rise of the total mass is precipitation, a fall evapotranspiration.
void getETPSS(std::int32_t G, int nlys, const SeriesMatrix& sum, const SeriesMatrix& sw,
              SeriesMatrix& ET, SeriesMatrix& P, SeriesMatrix& Storage, SeriesMatrix& seepage);

// Writes the header and one row per grid step: label, then ET, P, Storage, seepage ("%lf") of
// every lysimeter.
void printwaterbalance(TextBuffer& file, const Labels& labels, const SeriesMatrix& ET,
                       const SeriesMatrix& P, const SeriesMatrix& Storage,
                       const SeriesMatrix& seepage, int nlys, std::int32_t G);

// Writes the period and the last values of P, ET, Storage and seepage per lysimeter ("%.1lf").
void printendvalues(TextBuffer& file, const Labels& labels, const SeriesMatrix& ET,
                    const SeriesMatrix& P, const SeriesMatrix& Storage, const SeriesMatrix& seepage,
                    int nlys, std::int32_t G);

// Writes the precipitation of every whole day from the first midnight label on; prints the
// day start found, or the not-found message (the file then holds its header only).
void getdailyprecip(std::int32_t G, int nlys, const Labels& labels, const SeriesMatrix& P,
                    TextBuffer& file, std::ostream& out);

// The same three files without the four balance matrices: one pass keeps what the files need
// (the balance at the start of every chunk of rows, at the day starts and at the end), and the
// rows are recomputed from there, on up to threads threads. The bytes equal those above.
struct BalanceTerms {
    double ET = 0;
    double P = 0;
    double Storage = 0;
    double seepage = 0;
};

struct BalanceSummary {
    int nlys = 0;
    std::int32_t G = 0;
    std::int32_t day_start = 0;                // first midnight step, G when there is none
    std::vector<BalanceTerms> at_chunk_start;  // nlys terms per chunk of kRowsPerChunk rows
    std::vector<double> P_at_day_start;        // nlys values per day start l, l+1440, ...
    std::vector<BalanceTerms> at_end;          // nlys terms at step G-1
};

// Computes the summary of the balance of sum and sw (nlys rows of G, G >= 1).
BalanceSummary summarize_balance(const SeriesMatrix& sum, const SeriesMatrix& sw,
                                 const Labels& labels);
void write_waterbalance(TextBuffer& file, const BalanceSummary& b, const SeriesMatrix& sum,
                        const SeriesMatrix& sw, const Labels& labels, int threads);
void write_endvalues(TextBuffer& file, const BalanceSummary& b, const Labels& labels);
void write_dailyprecip(TextBuffer& file, const BalanceSummary& b, const Labels& labels,
                       std::ostream& out);

}  // namespace lysi
