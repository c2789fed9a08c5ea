/*
 * Drives the filter chain on one record and shows the series to the sinks between the steps. Sw
 * and Lys are filtered on their raw stamps, their sum is rebuilt from them until it is filtered
 * itself, and after the rate filters Sw and the sum go on alone to the one-minute grid. There both
 * are smoothed, the sum gets its noise threshold, and the balance is taken. The series are changed
 * in place and released early, so the order of the steps matters and a sink must copy what it
 * wants to keep.
 */
#include "lysi/run/pipeline.hpp"

#include <cstdio>
#include <ostream>
#include <string>

#include "lysi/data/textlines.hpp"
#include "lysi/error.hpp"
#include "lysi/filters/adaptive.hpp"
#include "lysi/filters/manual.hpp"
#include "lysi/filters/noise.hpp"
#include "lysi/filters/rate.hpp"
#include "lysi/filters/smoothing.hpp"

namespace lysi {

namespace {

// Overwrites sum with sw + lys. Each task writes one row of its own, so the threads share no
// output; the three matrices need the same shape.
void set_sum(SeriesMatrix& sum, const SeriesMatrix& sw, const SeriesMatrix& lys, int threads) {
    parallel_for(threads, sum.rows(), [&](std::int64_t row) {
        const int i = static_cast<int>(row);
        auto s = sum.row(i);
        auto a = sw.row(i);
        auto b = lys.row(i);
        for (std::size_t r = 0; r < s.size(); ++r) s[r] = a[r] + b[r];
    });
}

// Applies a filter of one row to the Sw and the sum row of every lysimeter; the rows are
// independent.
template <class Filter>
void filter_rows(SeriesMatrix& sw, SeriesMatrix& sum, int threads, Filter filter) {
    // Even k is the Sw row and odd k the sum row of lysimeter k / 2, so k = 5 is the sum row of
    // lysimeter 2. The filter may run on several threads at once and must not change shared state.
    parallel_for(threads, 2 * static_cast<std::int64_t>(sw.rows()), [&](std::int64_t k) {
        const int i = static_cast<int>(k / 2);
        filter(k % 2 == 0 ? sw.row(i) : sum.row(i));
    });
}

std::string line_pair(const char* head, std::int32_t i, const char* tail) {
    return head + std::to_string(static_cast<long>(i) + 2) + " and " +
           std::to_string(static_cast<long>(i) + 3) + tail;
}

// Ends the run on the first pair of stamps out of order; a line for every pair of equal ones.
void check_time_order(const TimeVector& times, std::ostream& out) {
    const auto n = static_cast<std::int32_t>(times.size());
    for (std::int32_t i = 0; i + 1 < n; ++i) {
        const std::int32_t a = times[static_cast<std::size_t>(i)];
        const std::int32_t b = times[static_cast<std::size_t>(i + 1)];
        if (b < a)
            throw RunError(
                line_pair("\n\nTIMES ARE NOT IN RIGHT ORDER (line ", i, ")\n\nABORT PROCESS\n\n"));
        // Equal stamps only give a notice; the run goes on with both.
        if (b == a)
            out << line_pair("\n\nEQUAL TIMESTEPS IN DIFFERENT LINES: (line ", i,
                             ")\n\nSTAY ALERT\n\n");
    }
}

template <class Call>
void each(std::span<StageSink* const> sinks, Call call) {
    for (StageSink* s : sinks) call(*s);
}

// Keeps the balance of the final series; nothing else.
class BalanceSink : public StageSink {
  public:
    explicit BalanceSink(BalanceResult& result) : result_(result) {}
    void balance(const BalanceSummary& b, const Grid& g) override {
        // Both are copied, because the summary and the grid are locals of run_stages and end with
        // it.
        result_.summary = b;
        result_.labels = g.labels;
    }

  private:
    BalanceResult& result_;
};

}  // namespace

void run_stages(const RunParams& p, RawRecord record, const FilterSource& filter,
                std::span<StageSink* const> sinks, std::ostream& out, std::ostream& err,
                int threads) {
    const int nlys = p.nlys;
    TimeVector& times = record.times;
    SeriesMatrix& sw = record.sw;
    SeriesMatrix& lys = record.lys;
    const auto N = static_cast<std::int32_t>(times.size());

    SeriesMatrix sum(nlys, N);
    set_sum(sum, sw, lys, threads);
    check_time_order(times, out);
    each(sinks, [&](StageSink& s) { s.raw(RawStage{times, sw, &lys, sum}); });

    // Manual filter.
    out << "Manual filtering...\n";
    if (const std::optional<std::string> text = filter()) {
        TextCursor file{*text, 0};
        removebadmass(times, lys, sw, nlys, N, file, out, threads);
    } else {
        // The literal is split because the f that follows is a hex digit and would be read as part
        // of the escape.
        out << "\n\nDatei input/filterfile_mass.dat kann nicht ge\xc3\xb6"
               "ffnet werden!\nSkip manual filtering...\n\n";
    }
    set_sum(sum, sw, lys, threads);
    each(sinks, [&](StageSink& s) { s.manual(RawStage{times, sw, &lys, sum}); });

    // Rate filters.
    out << "Thresholdfilter...\n";
    // sum keeps its old values here; the filled starts reach it with the set_sum behind the
    // seepage filter.
    for (int i = 0; i < nlys; ++i) {
        fill_unreadable_start(sw.row(i));
        fill_unreadable_start(lys.row(i));
    }
    // One sink that wants the logs is enough: then every sink gets seepage_log and a log in rate.
    bool keep_log = false;
    for (const StageSink* s : sinks) keep_log = keep_log || s->wants_rejection_log();
    // The rejection log is only kept for the sinks that want it.
    SeriesMatrix log = keep_log ? SeriesMatrix(nlys, N) : SeriesMatrix();
    thresholdfilter_vartime(sw, times, log, nlys, N, p.minSPF / 1000, p.maxSPF / 1000, threads);
    if (keep_log)
        each(sinks, [&](StageSink& s) { s.seepage_log(RawStage{times, sw, &lys, sum}, log); });
    // Brings the filtered Sw into the sum and needs Lys for the last time, so it must come before
    // the release.
    set_sum(sum, sw, lys, threads);
    lys.release();
    // Works with the same log matrix as the seepage filter, so the sinks must be shown the seepage
    // log before this call.
    thresholdfilter2_vartime(sum, times, log, nlys, N, p.minLF / 1000, p.maxLF / 1000, threads);
    each(sinks, [&](StageSink& s) {
        s.rate(RawStage{times, sw, nullptr, sum}, keep_log ? &log : nullptr);
    });
    log.release();

    // Resampling; the raw arrays are not used again.
    Grid grid = equaltimestep(times, N, sum, sw, nlys, p.verbose, out);
    // Swapping with an empty vector hands the memory over to a temporary that frees it, while
    // clear() would keep the capacity.
    TimeVector().swap(times);
    sum.release();
    sw.release();
    each(sinks, [&](StageSink& s) { s.grid(grid); });

    out << "Medianfilter...\n";
    filter_rows(grid.sw, grid.sum, threads,
                [&](std::span<double> row) { runmedian(row, p.median_n); });
    each(sinks, [&](StageSink& s) { s.median(grid); });

    out << "Runmean...\n";
    filter_rows(grid.sw, grid.sum, threads,
                [&](std::span<double> row) { runmean(row, p.runmean_n); });
    each(sinks, [&](StageSink& s) { s.mean(grid); });

    // With a value other than 0, 1 and 2 the sum stays as the running mean left it.
    if (p.synchro == 0) {
        out << "Noisethreshold with fixed value (standard method)...\n";
        parallel_for(threads, nlys, [&](std::int64_t i) {
            noisethreshold(grid.sum.row(static_cast<int>(i)), p.noisethresh);
        });
    } else if (p.synchro == 1 || p.synchro == 2) {
        std::vector<double> thresholds(static_cast<std::size_t>(grid.G), 0.0);
        if (p.synchro == 1) {
            out << "Adaptive noisethreshold, using parallel lysimeters...\n";
            synchrothreshold(grid.sum, thresholds, err, threads);
        } else {
            out << "Adaptive noisethreshold, using parallel lysimeters with a reduced "
                   "parallelity of only 5 lysimeters...\n";
            synchrothreshold_fiveLysimeters(grid.sum, thresholds, err, threads);
        }
    }
    each(sinks, [&](StageSink& s) { s.final(grid); });

    out << "Calculate cumulative waterbalance...\n";
    // The four balance matrices are never held: what the files need is kept in a summary.
    const BalanceSummary balance = summarize_balance(grid.sum, grid.sw, grid.labels);
    each(sinks, [&](StageSink& s) { s.balance(balance, grid); });

    out << "Calculate daily precipitation...\n";
    each(sinks, [&](StageSink& s) { s.daily(balance, grid); });
}

BalanceResult run_balance_only(const RunParams& p, RawRecord record, const FilterSource& filter,
                               int threads) {
    BalanceResult result;
    BalanceSink sink(result);
    StageSink* sinks[] = {&sink};
    // A stream without a buffer is in a failed state from the start, so what is written to it is
    // dropped.
    std::ostream discard(nullptr);
    run_stages(p, std::move(record), filter, sinks, discard, discard, threads);
    return result;
}

}  // namespace lysi
