#include "lysi/run/pipeline.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "lysi/data/textlines.hpp"
#include "lysi/error.hpp"
#include "lysi/filters/adaptive.hpp"
#include "lysi/filters/manual.hpp"
#include "lysi/filters/noise.hpp"
#include "lysi/filters/pieces.hpp"
#include "lysi/filters/rate.hpp"
#include "lysi/filters/smoothing.hpp"

namespace lysi {

namespace {

// The columns of a piece of a grid row for the smoothing filters.
constexpr std::int64_t kSmoothPiece = std::int64_t{1} << 15;

// A smoothing filter (runmedian, runmean) of window m on the Sw and the sum row of every
// lysimeter, long rows in pieces.
template <class Filter>
void smooth_rows(SeriesMatrix& sw, SeriesMatrix& sum, int m, int threads, Filter filter) {
    filter_in_pieces(
        2 * std::int64_t{sw.rows()}, sw.cols(), m, threads, kSmoothPiece,
        [&](std::int64_t k) {
            const auto i = static_cast<int>(k / 2);
            return k % 2 == 0 ? sw.row(i) : sum.row(i);
        },
        filter);
}

std::string line_pair(const char* head, std::int64_t i, const char* tail) {
    return head + std::to_string(i + 2) + " and " + std::to_string(i + 3) + tail;
}

template <class Call>
void each(std::span<StageSink* const> sinks, Call call) {
    for (StageSink* s : sinks) call(*s);
}

// Keeps the balance of the final series; nothing else.
class BalanceSink : public StageSink {
  public:
    explicit BalanceSink(BalanceResult& result) : result_(result) {}
    RawView raw_view() const override { return RawView::none; }
    void balance(const BalanceSummary& b, const Grid& g) override {
        result_.summary = b;
        result_.labels = g.labels;
    }

  private:
    BalanceResult& result_;
};

// Every equal pair, in order, as a warning on out and to the sinks.
void warn_equal(const std::vector<RecordCheck::EqualRun>& equal, std::span<StageSink* const> sinks,
                std::ostream& out) {
    for (const RecordCheck::EqualRun& run : equal)
        for (std::int64_t i = run.first; i < run.first + run.count; ++i) {
            const RunWarning w{RunWarning::Kind::equal_stamps, i + 2};
            out << warning_text(w);
            each(sinks, [&](StageSink& s) { s.warning(w); });
        }
}

// A record in memory as a source.
class RecordSource : public RawSource {
  public:
    explicit RecordSource(RawRecord record) : r_(std::move(record)) {}
    RecordCheck check() override {
        StampOrder order;
        for (const std::int32_t t : r_.times) order.feed(t);
        return order.result();
    }
    std::int64_t columns() const override { return static_cast<std::int64_t>(r_.times.size()); }
    void rewind() override { at_ = 0; }
    std::int32_t next(std::int32_t max, const ColumnTarget& target) override {
        const auto n = static_cast<std::int64_t>(r_.times.size());
        const auto k = static_cast<std::int32_t>(std::min<std::int64_t>(max, n - at_));
        if (k <= 0) return 0;
        const auto from = static_cast<std::size_t>(at_);
        std::copy_n(r_.times.begin() + static_cast<std::ptrdiff_t>(from), k, target.times);
        for (int i = 0; i < r_.sw.rows(); ++i) {
            const auto row = static_cast<std::size_t>(i) * target.stride;
            std::copy_n(r_.sw.row(i).begin() + static_cast<std::ptrdiff_t>(from), k,
                        target.sw + row);
            std::copy_n(r_.lys.row(i).begin() + static_cast<std::ptrdiff_t>(from), k,
                        target.lys + row);
        }
        at_ += k;
        return k;
    }

  private:
    RawRecord r_;
    std::int64_t at_ = 0;
};

// Consecutive columns of the raw record between the stages: times and the Sw, Lys, sum and log
// rows, each row capacity() values long.
class Window {
  public:
    enum Series { kSw, kLys, kSum, kLog, kSeries };

    Window(int nlys, bool log) : nlys_(nlys), log_(log) {}

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return cap_; }
    // Room for extra more columns behind the current ones.
    void reserve_more(std::size_t extra) {
        if (size_ + extra <= cap_) return;
        const std::size_t cap = std::max(2 * cap_, size_ + extra);
        times_.resize(cap);
        for (int m = 0; m < kSeries; ++m) {
            if (m == kLog && !log_) continue;
            std::vector<double> grown(static_cast<std::size_t>(nlys_) * cap);
            for (std::size_t i = 0; i < static_cast<std::size_t>(nlys_); ++i)
                std::copy_n(data_[m].begin() + static_cast<std::ptrdiff_t>(i * cap_), size_,
                            grown.begin() + static_cast<std::ptrdiff_t>(i * cap));
            data_[m] = std::move(grown);
        }
        cap_ = cap;
    }
    // Where the next columns are read to.
    ColumnTarget target() {
        return {times_.data() + size_, data_[kSw].data() + size_, data_[kLys].data() + size_, cap_};
    }
    void grow(std::size_t n) { size_ += n; }
    // Removes the first d columns.
    void drop(std::size_t d) {
        if (d == 0) return;
        std::memmove(times_.data(), times_.data() + d, (size_ - d) * sizeof(std::int32_t));
        for (int m = 0; m < kSeries; ++m) {
            if (m == kLog && !log_) continue;
            for (int i = 0; i < nlys_; ++i) {
                double* row = data_[m].data() + static_cast<std::size_t>(i) * cap_;
                std::memmove(row, row + d, (size_ - d) * sizeof(double));
            }
        }
        size_ -= d;
    }

    std::span<const std::int32_t> times() const { return {times_.data(), size_}; }
    std::span<double> row(Series m, int i) {
        if (m == kLog && !log_) return {};
        return {data_[m].data() + static_cast<std::size_t>(i) * cap_, size_};
    }
    SeriesView view(Series m, std::size_t from, std::size_t to) const {
        if (data_[m].empty()) return {};  // no log kept
        return {data_[m].data() + from, cap_, nlys_, static_cast<std::int32_t>(to - from)};
    }

  private:
    int nlys_;
    bool log_;
    std::size_t size_ = 0, cap_ = 0;
    std::vector<std::int32_t> times_;
    std::vector<double> data_[kSeries];
};

// Shows s to sink as stage step; log is the rejection log (the rate stage's only when has_log).
void show_stage(StageSink& sink, RawStep step, const RawStage& s, SeriesView log, bool has_log) {
    switch (step) {
        case RawStep::raw:
            sink.raw(s);
            break;
        case RawStep::manual:
            sink.manual(s);
            break;
        case RawStep::seepage_log:
            sink.seepage_log(s, log);
            break;
        case RawStep::rate:
            sink.rate(s, has_log ? &log : nullptr);
            break;
    }
}

// One raw stage shown whole to the sinks that take them so: its columns are gathered into
// record-long matrices and shown at the end of the record. The chain runs once for each stage
// such a sink is shown, so that only one stage is held at a time.
class WholeRecord {
  public:
    WholeRecord(int nlys, std::int64_t columns, RawStep stage) : stage_(stage) {
        const auto n = static_cast<std::int32_t>(columns);
        times_.resize(static_cast<std::size_t>(columns));
        sw_ = SeriesMatrix(nlys, n);
        sum_ = SeriesMatrix(nlys, n);
        if (stage != RawStep::rate) lys_ = SeriesMatrix(nlys, n);
        if (stage == RawStep::seepage_log || stage == RawStep::rate) log_ = SeriesMatrix(nlys, n);
    }
    RawStep stage() const { return stage_; }

    // Keeps the columns of s (with log, when the stage has one).
    void keep(const RawStage& s, const SeriesView* log) {
        std::copy(s.times.begin(), s.times.end(),
                  times_.begin() + static_cast<std::ptrdiff_t>(s.first));
        copy_in(sw_, s.sw, s.first);
        copy_in(sum_, s.sum, s.first);
        if (s.lys != nullptr && lys_.rows() != 0) copy_in(lys_, *s.lys, s.first);
        if (log != nullptr && log_.rows() != 0) copy_in(log_, *log, s.first);
    }

    // Shows the stage to the sinks of RawView::whole; log says whether the rate stage has its log.
    void show(std::span<StageSink* const> sinks, bool log) {
        const SeriesView lys = lys_;
        const SeriesView log_view = log_;
        const RawStage s{times_,
                         sw_,
                         stage_ == RawStep::rate ? nullptr : &lys,
                         sum_,
                         0,
                         times_.empty() ? 0 : times_.front(),
                         {},
                         {},
                         times_.empty() ? 0 : times_.back(),
                         static_cast<std::int64_t>(times_.size())};
        each(sinks, [&](StageSink& sink) {
            if (sink.raw_view() == RawView::whole) show_stage(sink, stage_, s, log_view, log);
        });
    }

  private:
    static void copy_in(SeriesMatrix& to, SeriesView from, std::int64_t first) {
        for (int i = 0; i < from.rows(); ++i) {
            const auto row = from.row(i);
            std::copy(row.begin(), row.end(),
                      to.row(i).begin() + static_cast<std::ptrdiff_t>(first));
        }
    }

    RawStep stage_;
    TimeVector times_;
    SeriesMatrix sw_, lys_, sum_, log_;
};

// The raw stages over the record block by block: reading, the manual filter, the start fill,
// the seepage filter, the total-mass filter and the resampling, each on the columns that are
// final for it. Columns leave the window once the resampling has taken them; what a block
// leaves open (a NaN run of the manual filter, a run of rejected points, an unreadable start,
// the last column of the seepage filter) keeps its columns in the window until it is closed.
class RawChain {
  public:
    RawChain(const RunParams& p, const std::vector<FilterLine>* filter, Window& window,
             bool keep_log, RawStep last, const RecordCheck& check,
             std::span<StageSink* const> sinks, WholeRecord* whole, bool first_pass, int threads)
        : p_(p),
          nlys_(p.nlys),
          last_(last),
          check_(check),
          t0_(check.first_time),
          w_(window),
          keep_log_(keep_log),
          intervals_(filter != nullptr
                         ? std::optional<FilterIntervals>(std::in_place, *filter, p.nlys)
                         : std::nullopt),
          bridge_sw_(static_cast<std::size_t>(nlys_)),
          bridge_lys_(bridge_sw_.size()),
          fill_sw_(bridge_sw_.size()),
          fill_lys_(bridge_sw_.size()),
          seepage_(bridge_sw_.size()),
          mass_(bridge_sw_.size()),
          whole_(whole),
          first_pass_(first_pass),
          threads_(threads) {
        for (StageSink* s : sinks)
            if (first_pass && s->raw_view() == RawView::blocks) blocks_.push_back(s);
        for (auto& b : before_) b.assign(2 * bridge_sw_.size(), 0.0);
    }

    void run(RawSource& source, std::int32_t block) {
        const auto full = static_cast<std::size_t>(block);
        for (;;) {
            // A block is read into the room behind the columns still held; the window grows
            // only when they hold more than half of it.
            if (w_.capacity() - w_.size() < std::max<std::size_t>(1, full / 2))
                w_.reserve_more(full);
            // A source may give fewer columns than asked (the mass file's reader stops where its
            // buffer ends); it is asked again until the room is full, since a short block costs
            // the tables' writer about as much as a full one (S: every other block was 4354
            // columns instead of 32768, and the raw stages took 5 % longer on 15 threads).
            auto room = static_cast<std::int32_t>(std::min(full, w_.capacity() - w_.size()));
            std::int32_t got = 0;
            while (room > 0) {
                const std::int32_t more = source.next(room, w_.target());
                if (more <= 0) break;
                w_.grow(static_cast<std::size_t>(more));
                got += more;
                room -= more;
            }
            if (got <= 0) break;
            step(false);
        }
        step(true);
    }

    // The grid, filled; empty when it could not be had (grid_failed).
    Grid take_grid() { return std::move(grid_); }
    bool grid_failed() const { return grid_failed_; }

  private:
    using S = Window::Series;

    // Runs every stage as far as its columns are final (all of them at the end).
    void step(bool end) {
        const std::size_t n = w_.size();
        const std::size_t fresh = raw_;
        // Raw: the sum of the new columns.
        rows([&](int i) { add_sum(i, fresh, n); });
        show(RawStep::raw, fresh, n);
        raw_ = n;
        if (last_ == RawStep::raw) {
            w_.drop(n);
            raw_ = 0;
            dropped_ += static_cast<std::int64_t>(n);
            return;
        }

        // Manual filter: blank the new columns, bridge the runs of NaN.
        rows([&](int i) {
            const auto u = static_cast<std::size_t>(i);
            const std::span<double> sw = w_.row(S::kSw, i), lys = w_.row(S::kLys, i);
            // Without a filter file the manual filter is skipped, and no gap is bridged.
            if (!intervals_) return;
            intervals_->blank(i, w_.times(), fresh, n, sw, lys);
            bridge_lys_[u].feed(lys);
            bridge_sw_[u].feed(sw);
            if (end) {
                bridge_lys_[u].finish(lys);
                bridge_sw_[u].finish(sw);
            }
        });
        std::size_t manual = n;
        for (std::size_t u = 0; intervals_ && u < bridge_sw_.size(); ++u)
            manual = std::min({manual, bridge_sw_[u].ready(), bridge_lys_[u].ready()});
        rows([&](int i) { add_sum(i, manual_, manual); });
        show(RawStep::manual, manual_, manual);
        manual_ = manual;

        // The start fill, then the seepage filter and the sum it leaves.
        bool found = true;
        for (int i = 0; i < nlys_; ++i) {
            const auto u = static_cast<std::size_t>(i);
            fill_sw_[u].feed(w_.row(S::kSw, i).first(manual_));
            fill_lys_[u].feed(w_.row(S::kLys, i).first(manual_));
            found = found && fill_sw_[u].found() && fill_lys_[u].found();
        }
        const std::size_t filled = found || end ? manual_ : 0;
        rows([&](int i) {
            seepage_[static_cast<std::size_t>(i)].feed(w_.row(S::kSw, i), w_.times(),
                                                       w_.row(S::kLog, i), seeped_, filled,
                                                       p_.minSPF / 1000, p_.maxSPF / 1000);
            add_sum(i, seeped_, filled);
        });
        seeped_ = filled;
        // A log cell is final once the step after it is filtered.
        const std::size_t logged = end ? seeped_ : std::max<std::size_t>(seeped_, 1) - 1;
        if (keep_log_) show(RawStep::seepage_log, seepage_shown_, logged);
        seepage_shown_ = logged;

        // The total-mass filter, behind the seepage filter's log.
        rows([&](int i) {
            MassRow& m = mass_[static_cast<std::size_t>(i)];
            const std::span<double> sum = w_.row(S::kSum, i);
            m.judge(sum, w_.times(), w_.row(S::kLog, i), judged_, logged, p_.minLF / 1000,
                    p_.maxLF / 1000);
            m.bridge(sum, w_.times(), logged);
            if (end) m.finish(sum.first(logged));
        });
        judged_ = logged;
        std::size_t rated = judged_;
        for (const MassRow& m : mass_) rated = std::min(rated, m.ready());
        if (end) rated = judged_;
        show(RawStep::rate, rated_, rated);
        // The grid is allocated when the first columns reach it; a grid that cannot be had ends
        // the run once the raw stages are done, as if it had been allocated after them.
        if (first_pass_ && rated > rated_ && !filler_ && !grid_failed_) {
            try {
                grid_ = make_grid(check_.first_time, check_.last_time, nlys_);
                filler_.emplace(grid_);
            } catch (const std::bad_alloc&) {
                grid_failed_ = true;
            }
        }
        if (filler_)
            filler_->feed(w_.times(), w_.view(S::kSum, 0, w_.size()), w_.view(S::kSw, 0, w_.size()),
                          rated_, rated);
        rated_ = rated;

        // The columns the resampling has taken leave the window.
        const std::size_t d = rated_;
        w_.drop(d);
        raw_ -= d;
        manual_ -= d;
        seeped_ -= d;
        seepage_shown_ -= d;
        judged_ -= d;
        rated_ = 0;
        for (std::size_t u = 0; u < bridge_sw_.size(); ++u) {
            bridge_sw_[u].shift(d);
            bridge_lys_[u].shift(d);
            fill_sw_[u].shift(d);
            fill_lys_[u].shift(d);
            mass_[u].shift(d);
        }
        dropped_ += static_cast<std::int64_t>(d);
    }

    // The rows of a step are independent; they take threads only where the work outweighs
    // starting them.
    template <class F>
    void rows(F f) {
        const bool large = static_cast<std::int64_t>(w_.size()) * nlys_ > (std::int64_t{1} << 20);
        parallel_for(large ? threads_ : 1, nlys_, [&](std::int64_t i) { f(static_cast<int>(i)); });
    }

    void add_sum(int i, std::size_t from, std::size_t to) {
        const auto sum = w_.row(S::kSum, i), sw = w_.row(S::kSw, i), lys = w_.row(S::kLys, i);
        for (std::size_t r = from; r < to; ++r) sum[r] = sw[r] + lys[r];
    }

    // Shows columns [from, to) of the window as stage step.
    void show(RawStep step, std::size_t from, std::size_t to) {
        if (to <= from) return;
        const auto k = static_cast<std::size_t>(step);
        std::vector<double>& before = before_[k];
        const std::size_t n = bridge_sw_.size();
        const std::int64_t first = dropped_ + static_cast<std::int64_t>(from);
        const SeriesView lys = w_.view(S::kLys, from, to);
        const SeriesView log = w_.view(S::kLog, from, to);
        RawStage s{
            w_.times().subspan(from, to - from),
            w_.view(S::kSw, from, to),
            step == RawStep::rate ? nullptr : &lys,
            w_.view(S::kSum, from, to),
            first,
            t0_,
            first > 0 ? std::span<const double>(before.data(), n) : std::span<const double>(),
            first > 0 ? std::span<const double>(before.data() + n, n) : std::span<const double>(),
            check_.last_time,
            check_.columns};
        for (StageSink* sink : blocks_) show_stage(*sink, step, s, log, keep_log_);
        if (whole_ != nullptr && whole_->stage() == step)
            whole_->keep(s, step == RawStep::seepage_log || keep_log_ ? &log : nullptr);
        const auto last = static_cast<std::int32_t>(to - from - 1);
        for (int i = 0; i < nlys_; ++i) {
            before[static_cast<std::size_t>(i)] = s.sw.at(i, last);
            before[n + static_cast<std::size_t>(i)] = s.sum.at(i, last);
        }
    }

    const RunParams& p_;
    const int nlys_;
    const RawStep last_;
    const RecordCheck& check_;
    const std::int32_t t0_;
    Window& w_;
    const bool keep_log_;
    const std::optional<FilterIntervals> intervals_;
    std::vector<RowBridge> bridge_sw_, bridge_lys_;
    std::vector<FillStartRow> fill_sw_, fill_lys_;
    std::vector<SeepageRow> seepage_;
    std::vector<MassRow> mass_;
    Grid grid_;
    std::optional<GridFiller> filler_;
    bool grid_failed_ = false;
    WholeRecord* whole_;
    const bool first_pass_;  // the pass that shows the sinks of blocks and fills the grid
    std::vector<StageSink*> blocks_;
    int threads_;
    // The stages' progress, in window columns: shown to the raw stage, final after the manual
    // filter, seepage-filtered, shown with the seepage log, judged by the total-mass filter,
    // final after it (and resampled).
    std::size_t raw_ = 0, manual_ = 0, seeped_ = 0, seepage_shown_ = 0, judged_ = 0, rated_ = 0;
    std::int64_t dropped_ = 0;
    // Per stage, the Sw and sum of the last column shown.
    std::vector<double> before_[4];
};

// The console lines between the raw stages, printed once the stages up to one are done (or
// have failed): "Manual filtering..." with the filter file's line count or the skip warning,
// "Thresholdfilter...", the resampling's lines.
class RawConsole {
  public:
    RawConsole(std::ostream& out, std::span<StageSink* const> sinks) : out_(out), sinks_(sinks) {}
    std::optional<std::int32_t> filter_lines;  // counted; nothing when there is no filter file
    bool filter_read = false;                  // the filter file was read (or found missing)
    std::int32_t G = 0;
    int verbose = 0;

    // Prints the lines that stand before the tables of step (and, past the rate stage, before
    // the grid).
    void through(int step) {
        for (; printed_ < step; ++printed_) {
            switch (printed_ + 1) {
                case 1:
                    out_ << "Manual filtering...\n";
                    if (!filter_read) break;
                    if (filter_lines) {
                        out_ << "     Filterlines=" << *filter_lines << '\n';
                    } else {
                        const RunWarning w{RunWarning::Kind::no_filter_file, 0};
                        out_ << warning_text(w);
                        each(sinks_, [&](StageSink& s) { s.warning(w); });
                    }
                    break;
                case 2:
                    out_ << "Thresholdfilter...\n";
                    break;
                case 4:
                    print_resampling(G, verbose, out_);
                    break;
                default:
                    break;
            }
        }
    }

  private:
    std::ostream& out_;
    std::span<StageSink* const> sinks_;
    int printed_ = 0;
};

}  // namespace

std::string warning_text(const RunWarning& w) {
    if (w.kind == RunWarning::Kind::equal_stamps)
        return line_pair("\n\nEQUAL TIMESTEPS IN DIFFERENT LINES: (line ", w.line - 2,
                         ")\n\nSTAY ALERT\n\n");
    return "\n\nDatei input/filterfile_mass.dat kann nicht ge\xc3\xb6"
           "ffnet werden!\nSkip manual filtering...\n\n";
}

void StampOrder::feed(std::int32_t t) {
    if (count_ > 0 && !disorder_) {
        if (t < last_) {
            disorder_ = count_ - 1;
        } else if (t == last_) {
            const std::int64_t pair = count_ - 1;
            if (!equal_.empty() && equal_.back().first + equal_.back().count == pair)
                ++equal_.back().count;
            else
                equal_.push_back({pair, 1});
        }
    }
    if (count_ == 0) first_ = t;
    last_ = t;
    ++count_;
}

RecordCheck StampOrder::result() {
    return RecordCheck{count_, first_, last_, std::move(equal_), disorder_};
}

void run_stages(const RunParams& p, RawSource& source, const FilterSource& filter,
                std::span<StageSink* const> sinks, std::ostream& out, std::ostream& err,
                int threads, std::int32_t block_columns) {
    const int nlys = p.nlys;
    bool keep_log = false;
    bool whole = false;
    for (const StageSink* s : sinks) {
        keep_log = keep_log || s->wants_rejection_log();
        whole = whole || s->raw_view() == RawView::whole;
    }
    // The columns of a block are allocated before the record is read, like the record itself
    // was: an nlys that the machine cannot hold ends the run here.
    const std::int32_t block = block_columns > 0 ? block_columns : raw_block_columns(nlys);
    std::optional<Window> window(std::in_place, nlys, keep_log);
    window->reserve_more(static_cast<std::size_t>(
        std::max<std::int64_t>(1, std::min<std::int64_t>(block, source.columns()))));
    const RecordCheck check = source.check();
    warn_equal(check.equal, sinks, out);
    if (check.disorder)
        throw RunError(line_pair("\n\nTIMES ARE NOT IN RIGHT ORDER (line ", *check.disorder,
                                 ")\n\nABORT PROCESS\n\n"));
    if (check.columns == 0)
        throw RunError("\n\nNO DATA LINES IN input/mass.dat\n\nABORT PROCESS\n\n");

    // The filter file is read and checked before the first table; a fault in it ends the run
    // after the raw tables, where the manual filter would have found it.
    RawConsole console(out, sinks);
    std::vector<FilterLine> lines;
    bool has_filter = false;
    std::optional<RunError> filter_failure;
    try {
        if (const std::optional<std::string> text = filter()) {
            TextCursor file{*text, 0};
            nextline(file);
            console.filter_read = true;
            console.filter_lines = datalines(file);
            lines = readfilterlines(file, nlys);
            has_filter = true;
        } else {
            console.filter_read = true;
        }
    } catch (const RunError& e) {
        filter_failure = e;
    }
    const RawStep last = filter_failure ? RawStep::raw : RawStep::rate;

    console.verbose = p.verbose;
    // The stages shown whole, one per pass over the record.
    std::vector<RawStep> passes = {RawStep::raw};
    if (last != RawStep::raw) {
        passes.push_back(RawStep::manual);
        if (keep_log) passes.push_back(RawStep::seepage_log);
        passes.push_back(RawStep::rate);
    }
    Grid grid;
    bool grid_failed = false;
    for (std::size_t k = 0; k < (whole ? passes.size() : 1); ++k) {
        std::optional<WholeRecord> held;
        if (whole) held.emplace(nlys, check.columns, passes[k]);
        if (k > 0) source.rewind();
        {
            RawChain chain(p, has_filter ? &lines : nullptr, *window, keep_log, last, check, sinks,
                           held ? &*held : nullptr, k == 0, threads);
            if (k == 0)
                each(sinks, [&](StageSink& s) {
                    if (s.raw_view() == RawView::blocks) s.raw_begin(last);
                });
            chain.run(source, block);
            if (k == 0) {
                grid = chain.take_grid();
                grid_failed = chain.grid_failed();
            }
        }
        if (k == 0) {
            console.G = grid.G;
            try {
                each(sinks, [&](StageSink& s) {
                    if (s.raw_view() == RawView::blocks) s.raw_end();
                });
            } catch (const RawStageFailure& f) {
                console.through(static_cast<int>(f.step));
                throw f.error;
            }
        }
        if (held) held->show(sinks, keep_log);
    }
    window.reset();
    if (filter_failure) {
        console.through(1);
        throw *filter_failure;
    }
    if (grid_failed) {
        console.through(3);
        if (p.verbose != 0) {
            const std::int64_t span = std::int64_t{check.last_time} - check.first_time;
            out << "\nCalculated datapoints: "
                << static_cast<std::int32_t>(static_cast<double>(span) / 60.0) + 1 << "\n\n";
        }
        throw std::bad_alloc();
    }
    console.through(4);
    each(sinks, [&](StageSink& s) { s.grid(grid); });

    out << "Medianfilter...\n";
    smooth_rows(grid.sw, grid.sum, p.median_n, threads,
                [](std::span<double> row, int m) { runmedian(row, m); });
    each(sinks, [&](StageSink& s) { s.median(grid); });

    out << "Runmean...\n";
    smooth_rows(grid.sw, grid.sum, p.runmean_n, threads,
                [](std::span<double> row, int m) { runmean(row, m); });
    each(sinks, [&](StageSink& s) { s.mean(grid); });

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

void run_stages(const RunParams& p, RawRecord record, const FilterSource& filter,
                std::span<StageSink* const> sinks, std::ostream& out, std::ostream& err,
                int threads, std::int32_t block_columns) {
    RecordSource source(std::move(record));
    run_stages(p, source, filter, sinks, out, err, threads, block_columns);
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
