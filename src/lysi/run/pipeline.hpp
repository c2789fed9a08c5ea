// The stage sequence of a run, and the sinks that are shown each stage's series.
//
// There is one implementation of the filter chain: run_stages. It hands the series after each
// stage to every sink; lysiproc's sink writes the tables and the water balance files, other
// sinks keep what they need in memory. A sink never changes what it is shown. The console
// lines of the chain go to out (lysiproc's standard output), the adaptive threshold's lines to
// err; an in-memory run passes streams that discard them.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lysi/parallel.hpp"
#include "lysi/run/params.hpp"
#include "lysi/run/resample.hpp"
#include "lysi/run/waterbalance.hpp"
#include "lysi/series.hpp"

namespace lysi {

// The series before resampling, one value per raw time stamp. lys is null once the chain no
// longer keeps it (after the total-mass filter); sum is sw + lys.
struct RawStage {
    std::span<const std::int32_t> times;
    const SeriesMatrix& sw;
    const SeriesMatrix* lys;
    const SeriesMatrix& sum;
};

// Receives the stages of one run in this order: raw, manual, seepage_log (only when a sink wants
// the logs), rate, grid, median, mean, final, balance, daily. The default of each is to do
// nothing, so a sink overrides what it needs.
class StageSink {
  public:
    virtual ~StageSink() = default;
    // True when the sink wants the rejection logs of the rate filters; they are only kept then.
    virtual bool wants_rejection_log() const { return false; }

    // As read from the record (after the time order check).
    virtual void raw(const RawStage&) {}
    // After the manual filter (NaN runs bridged).
    virtual void manual(const RawStage&) {}
    // The seepage filter's rejection log (its rate where a step of Sw was rejected, 0 elsewhere);
    // s.sw is filtered, s.sum not yet.
    virtual void seepage_log(const RawStage& s, const SeriesMatrix& log) {
        (void)s;
        (void)log;
    }
    // After both rate filters; log is the total-mass filter's rejection log, or null when no
    // sink wants it.
    virtual void rate(const RawStage& s, const SeriesMatrix* log) {
        (void)s;
        (void)log;
    }
    // On the one-minute grid: right after resampling, after the median, after the mean, and
    // after the noise threshold (the final series).
    virtual void grid(const Grid&) {}
    virtual void median(const Grid&) {}
    virtual void mean(const Grid&) {}
    virtual void final(const Grid&) {}
    // The cumulative water balance of the final series, then the daily precipitation step (the
    // console line "Calculate daily precipitation..." stands between the two).
    virtual void balance(const BalanceSummary&, const Grid&) {}
    virtual void daily(const BalanceSummary&, const Grid&) {}
};

// The record as read: time stamps in the tool's time scale, Sw and Lys of nlys rows each.
struct RawRecord {
    TimeVector times;
    SeriesMatrix sw;
    SeriesMatrix lys;
};

// The filter file's text when it exists, nothing when it does not ("Skip manual filtering").
// Called once, when the manual filter starts; it may throw RunError (a file that exists but
// cannot be read).
using FilterSource = std::function<std::optional<std::string>()>;

// Runs the chain from the time order check to the daily precipitation on record (at least one
// time stamp, nlys rows as p.nlys) and shows every stage to every sink, in the order of the
// sinks. Throws RunError where lysiproc ends the run.
void run_stages(const RunParams& p, RawRecord record, const FilterSource& filter,
                std::span<StageSink* const> sinks, std::ostream& out, std::ostream& err,
                int threads = default_threads());

// A working directory read as lysiproc reads it, in its order; each step throws the RunError
// that ends lysiproc's run there.
// param.dat: the thirteen parameters.
RunParams load_params(const std::string& dir);
// Ends the run on an ntimecols other than 1 or 2 or an nlys below 1.
void check_params(const RunParams& p);
// input/mass.dat: counted, "number of datalines=" on out when p.verbose is set, the first data
// line checked before the series are allocated, then read whole.
RawRecord read_record(const std::string& dir, const RunParams& p, std::ostream& out,
                      int threads = default_threads());
// input/filterfile_mass.dat, read when the manual filter starts.
FilterSource filter_file_source(const std::string& dir);

// The balance-only result of an in-memory run: what tune needs of a candidate.
struct BalanceResult {
    BalanceSummary summary;
    Labels labels;  // the grid's date labels
};

// Runs the chain on a copy-free record with no console output and keeps only the balance.
BalanceResult run_balance_only(const RunParams& p, RawRecord record, const FilterSource& filter,
                               int threads = 1);

}  // namespace lysi
