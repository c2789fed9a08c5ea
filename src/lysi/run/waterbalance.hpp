// The cumulative water balance, its end values and the daily precipitation.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "lysi/data/output.hpp"
#include "lysi/series.hpp"

namespace lysi {

// The balance of the final grid series, in mm of water: a rise of the total mass is
// precipitation, a fall (or a NaN change) evapotranspiration; the change of the lysimeter's own
// mass (sum - sw) is storage, the change of sw seepage. The four cumulative series are never held:
// one pass keeps what the files need (the balance at the start of every chunk of rows, at the day
// starts and at the end), and the rows of output/waterbalance.dat are recomputed from there.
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
// output/waterbalance.dat: the header, then label, ET, P, Storage, seepage ("%lf") of every
// lysimeter at every step; rows are formatted on up to threads threads.
void write_waterbalance(TextBuffer& file, const BalanceSummary& b, const SeriesMatrix& sum,
                        const SeriesMatrix& sw, const Labels& labels, int threads);
// output/waterbalance_end_values.dat: the period and the last values per lysimeter ("%.1lf").
void write_endvalues(TextBuffer& file, const BalanceSummary& b, const Labels& labels);
// output/dailyprecipitation.dat: the precipitation of every whole day from the first midnight
// label on; prints the day start found on out, or the not-found message (the file then holds
// its header only).
void write_dailyprecip(TextBuffer& file, const BalanceSummary& b, const Labels& labels,
                       std::ostream& out);

}  // namespace lysi
