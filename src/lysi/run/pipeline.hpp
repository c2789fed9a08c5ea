// The stage sequence of a run, and the sinks that are shown each stage's series.
//
// There is one implementation of the filter chain: run_stages. It hands the series after each
// stage to every sink; lysiproc's sink writes the tables and the water balance files, other
// sinks keep what they need in memory. A sink never changes what it is shown. The console
// lines of the chain go to out (lysiproc's standard output), the adaptive threshold's lines to
// err; an in-memory run passes streams that discard them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lysi/data/massdata.hpp"
#include "lysi/error.hpp"
#include "lysi/parallel.hpp"
#include "lysi/run/params.hpp"
#include "lysi/run/resample.hpp"
#include "lysi/run/waterbalance.hpp"
#include "lysi/series.hpp"

namespace lysi {

// The series before resampling, one value per raw time stamp. lys is null once the chain no
// longer keeps it (after the total-mass filter); sum is sw + lys. A sink that takes the raw
// stages in blocks (RawView::blocks) is shown consecutive columns of the record at a time:
// first is the record index of the first one, t0 the record's first stamp, and sw_before and
// sum_before the column before the first one (empty at the start of the record). A sink that
// takes them whole is shown the whole record once (first 0). t1 is the record's last stamp and
// columns its number of columns.
struct RawStage {
    std::span<const std::int32_t> times;
    SeriesView sw;
    const SeriesView* lys;
    SeriesView sum;
    std::int64_t first = 0;
    std::int32_t t0 = 0;
    std::span<const double> sw_before, sum_before;
    std::int32_t t1 = 0;
    std::int64_t columns = 0;
};

// The raw stages in the order of their tables; a failure in one is reported after the console
// lines of the stages up to it.
enum class RawStep { raw, manual, seepage_log, rate };

// How a sink takes the raw stages: whole (the record at once, held for it by the chain), in
// blocks of columns (nothing is held), or not at all. For a whole sink the record is read once
// for each raw stage, and only that stage is held.
enum class RawView { whole, blocks, none };

// What a run warns of and goes on: two consecutive data lines with equal stamps (file lines
// line and line + 1), or no filter file (the manual filter is skipped).
struct RunWarning {
    enum class Kind { equal_stamps, no_filter_file };
    Kind kind;
    std::int64_t line = 0;
};

// The console text of a warning, exactly as lysiproc prints it.
std::string warning_text(const RunWarning& w);

// Thrown by a sink's raw_end when a table of the raw stages could not be written: step is the
// stage of the first table that failed, error what ends the run. The sink has completed every
// table before that one and left none after it.
struct RawStageFailure {
    RawStep step;
    RunError error;
};

// Receives the stages of one run in this order: raw, manual, seepage_log (only when a sink wants
// the logs), rate, grid, median, mean, final, balance, daily. The default of each is to do
// nothing, so a sink overrides what it needs. Warnings come as data before the stage they
// belong to (the equal stamps before raw, the missing filter file before manual).
class StageSink {
  public:
    virtual ~StageSink() = default;
    // True when the sink wants the rejection logs of the rate filters; they are only kept then.
    virtual bool wants_rejection_log() const { return false; }
    virtual RawView raw_view() const { return RawView::whole; }
    virtual void warning(const RunWarning&) {}

    // A sink of RawView::blocks: raw_begin before the first block, with the last stage that
    // the run shows (the raw stage alone when the manual filter's file ends the run); raw_end
    // after the last block. raw_end may throw RawStageFailure.
    virtual void raw_begin(RawStep last) { (void)last; }
    virtual void raw_end() {}

    // As read from the record (after the time order check).
    virtual void raw(const RawStage&) {}
    // After the manual filter (NaN runs bridged).
    virtual void manual(const RawStage&) {}
    // The seepage filter's rejection log (its rate where a step of Sw was rejected, 0 elsewhere);
    // s.sw is filtered and s.sum is s.sw + s.lys.
    virtual void seepage_log(const RawStage& s, SeriesView log) {
        (void)s;
        (void)log;
    }
    // After both rate filters; log is the total-mass filter's rejection log, or null when no
    // sink wants it.
    virtual void rate(const RawStage& s, const SeriesView* log) {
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

// What the check before the first table found: the number of columns, the first and last
// stamp, and the pairs of equal consecutive stamps as runs (the pair of columns i and i + 1
// for i = first .. first + count - 1).
struct RecordCheck {
    std::int64_t columns = 0;
    std::int32_t first_time = 0, last_time = 0;
    struct EqualRun {
        std::int64_t first, count;
    };
    std::vector<EqualRun> equal;
    // The first pair of columns out of order (i and i + 1), which ends the run after the
    // warnings of the equal pairs before it; equal holds only those.
    std::optional<std::int64_t> disorder;
};

// Builds the RecordCheck of the stamps fed in record order.
class StampOrder {
  public:
    void feed(std::int32_t t);
    RecordCheck result();

  private:
    std::int64_t count_ = 0;
    std::int32_t first_ = 0, last_ = 0;
    std::optional<std::int64_t> disorder_;
    std::vector<RecordCheck::EqualRun> equal_;
};

// Where the raw record comes from: check() looks at all of it as lysiproc does before its first
// table (the faults of a line, then the order of the stamps) and throws the RunError of the
// first fault of a line (a disorder of the stamps is returned), without holding the record; next()
// then appends the next columns, at most max, to target and returns how many (0 at the end).
class RawSource {
  public:
    virtual ~RawSource() = default;
    // The number of columns the record holds (as counted; check() finds it for certain).
    virtual std::int64_t columns() const = 0;
    virtual RecordCheck check() = 0;
    virtual std::int32_t next(std::int32_t max, const ColumnTarget& target) = 0;
    // Back to the first column, for another pass over the record.
    virtual void rewind() = 0;
};

// The values (columns times lysimeters) of a block of the raw stages, unless a run asks for a
// number of columns: 32768 columns of 6 lysimeters, fewer columns for more lysimeters.
inline constexpr std::int64_t kRawBlockValues = 6 << 15;
// A block_columns of 0: the columns of kRawBlockValues values.
inline constexpr std::int32_t kRawBlockColumns = 0;
// The columns of a block of kRawBlockValues values of nlys lysimeters (at least 2048).
inline std::int32_t raw_block_columns(int nlys) {
    return static_cast<std::int32_t>(
        std::max<std::int64_t>(2048, kRawBlockValues / std::max(1, nlys)));
}

// The filter file's text when it exists, nothing when it does not ("Skip manual filtering").
// Called once, when the manual filter starts; it may throw RunError (a file that exists but
// cannot be read).
using FilterSource = std::function<std::optional<std::string>()>;

// Runs the chain from the time order check to the daily precipitation on the record of source
// (at least one time stamp, nlys rows as p.nlys) and shows every stage to every sink, in the
// order of the sinks. The raw stages run over block_columns columns at a time and hold only
// what crosses from one block to the next (and the whole record for a sink of RawView::whole).
// Throws RunError where lysiproc ends the run.
void run_stages(const RunParams& p, RawSource& source, const FilterSource& filter,
                std::span<StageSink* const> sinks, std::ostream& out, std::ostream& err,
                int threads = default_threads(), std::int32_t block_columns = kRawBlockColumns);
// The same on a record in memory.
void run_stages(const RunParams& p, RawRecord record, const FilterSource& filter,
                std::span<StageSink* const> sinks, std::ostream& out, std::ostream& err,
                int threads = default_threads(), std::int32_t block_columns = kRawBlockColumns);

// A working directory read as lysiproc reads it, in its order; each step throws the RunError
// that ends lysiproc's run there.
// param.dat: the thirteen parameters.
RunParams load_params(const std::string& dir);
// Ends the run on an ntimecols other than 1 or 2 or an nlys below 1.
void check_params(const RunParams& p);
// input/mass.dat as a source of the chain: counted on construction, "number of datalines=" on
// out when p.verbose is set, the first data line checked; then checked and read in blocks.
std::unique_ptr<RawSource> mass_file_source(const std::string& dir, const RunParams& p,
                                            std::ostream& out, int threads = default_threads());
// input/mass.dat read whole, as mass_file_source reads it.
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
