#include "lysi/run/driver.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "lysi/data/chunks.hpp"
#include "lysi/data/massdata.hpp"
#include "lysi/data/massscan.hpp"
#include "lysi/data/output.hpp"
#include "lysi/data/tables.hpp"
#include "lysi/data/textlines.hpp"
#include "lysi/error.hpp"
#include "lysi/parallel.hpp"
#include "lysi/run/params.hpp"
#include "lysi/run/pipeline.hpp"
#include "lysi/run/plan.hpp"
#include "lysi/run/resample.hpp"
#include "lysi/run/waterbalance.hpp"

namespace lysi {

namespace {

constexpr double kStepMinutes = 1.0;

// The text of the mass file held at a time while the raw stages stream.
constexpr std::size_t kStreamBlockBytes = std::size_t{4} << 20;

// Formats in two passes: the first only measures, the second writes into a string of that length.
// The measuring pass works on a copy because vsnprintf uses up its va_list, and reading the same
// one again would be undefined. A formatting error gives a negative length and so an empty string.
__attribute__((format(printf, 1, 2))) std::string cformat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int len = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string s(static_cast<std::size_t>(len > 0 ? len : 0), '\0');
    // The extra byte is the string's own terminator, which is overwritten with the same zero:
    // "n=5" has size 3 and is given room for 4.
    std::vsnprintf(s.data(), s.size() + 1, format, args);
    va_end(args);
    return s;
}

// Paths are opened below the working directory and shown as they stand in the table.
class WorkDir {
  public:
    explicit WorkDir(std::string dir) : dir_(std::move(dir)) {}
    // With dir "run1", "param.dat" becomes "run1/param.dat"; an empty dir or "." leaves the name
    // unchanged.
    std::string path(const std::string& relative) const {
        return dir_.empty() || dir_ == "." ? relative : dir_ + "/" + relative;
    }

  private:
    std::string dir_;
};

// The writer gets the open file, and close follows only when it returns; when it throws, the
// exception passes on and close is not called here.
template <class Writer>
void write_file(const WorkDir& wd, const std::string& name, Writer writer) {
    OutputFile file(wd.path(name), name);
    writer(file);
    file.close();
}

// Shows the values as read, before check_params has judged them. The oscillation threshold appears
// for synchro 0 and the notice for a positive synchro, so a negative value prints neither.
void print_summary(const RunParams& p, std::ostream& out) {
    out << cformat("Read parameters:\nntimecols=%d\tnlys=%d\nAutomatic Threshold\n", p.ntimecols,
                   p.nlys);
    out << cformat("maxSPF=%lf\tminSPF=%lf\nmaxLF=%lf\tminLF=%lf\n", p.maxSPF, p.minSPF, p.maxLF,
                   p.minLF);
    out << cformat("Median and moving mean:\nmedian_n=%d\nrunmean_n=%d\n", p.median_n, p.runmean_n);
    if (p.synchro == 0) out << cformat("Oscillation threshold:\nnoisethresh=%lf\n", p.noisethresh);
    if (p.synchro > 0)
        out << cformat("ATTENTION: Synchro-Filter is activated with synchro=%d\n", p.synchro);
}

[[noreturn]] void invalid_parameter(const char* key, int value) {
    throw RunError(
        cformat("\n\nPARAMETER %s=%d IS NOT VALID\n FILTERING ABORTED!!!\n\n", key, value));
}

using Format = std::function<void(TextBuffer&, std::int32_t, std::int32_t)>;

// The ring of chunk buffers of write_side_by_side: chunk k (a task number) uses buffer k % size
// once chunk k - size there is written; formatted(k) is k once chunk k's text is there.
class Ring {
  public:
    explicit Ring(std::size_t size)
        : size_(size),
          formatted_(new std::atomic<std::int64_t>[size]),
          free_for_(new std::atomic<std::int64_t>[size]) {
        for (std::size_t s = 0; s < size; ++s) {
            formatted_[s] = -1;
            free_for_[s] = static_cast<std::int64_t>(s);
        }
    }
    TextBuffer& text(std::vector<ChunkText>& texts, std::int64_t k) const {
        return texts[slot(k)].text;
    }
    std::atomic<std::int64_t>& formatted(std::int64_t k) const { return formatted_[slot(k)]; }
    // Waits until chunk k may use its buffer; false when the work was abandoned.
    bool wait_for_buffer(std::int64_t k) const {
        std::atomic<std::int64_t>& f = free_for_[slot(k)];
        for (;;) {
            const std::int64_t v = f.load();
            if (v == k) return true;
            if (abandoned_.load()) return false;
            f.wait(v);
        }
    }
    void free(std::int64_t k) const {
        std::atomic<std::int64_t>& f = free_for_[slot(k)];
        f.store(k + static_cast<std::int64_t>(size_));
        f.notify_all();
    }
    // Ends the waits: a chunk failed, so the chunks after it are not made.
    void abandon() {
        abandoned_.store(true);
        for (std::size_t s = 0; s < size_; ++s) {
            free_for_[s].store(-1);
            free_for_[s].notify_all();
        }
    }

  private:
    std::size_t slot(std::int64_t k) const { return static_cast<std::size_t>(k) % size_; }
    std::size_t size_;
    std::unique_ptr<std::atomic<std::int64_t>[]> formatted_, free_for_;
    std::atomic<bool> abandoned_{false};
};

// Formats rows [0, rows) of each table t by formats[t](out, r0, r1) in chunks of kRowsPerChunk
// rows (of two such on one thread) on up to threads threads, and writes them into files[t] (a table
// without a file is left out). The chunks are taken in turn from the tables (the first of each,
// then the second, ...), so that the tables are written side by side, each by one thread at a time:
// a chunk is written as soon as it and the chunks of its table before it are formatted, by
// whichever thread finds it so. The text held is a ring of ring buffers of texts (which holds at
// least that many): a chunk waits for its buffer until the chunk before it there is written.
// Returns the failure of each table's writes; a table that failed takes no more text, the others go
// on.
std::vector<std::optional<RunError>> write_side_by_side(std::span<TextBuffer* const> files,
                                                        std::span<const Format> formats,
                                                        std::int32_t rows,
                                                        std::vector<ChunkText>& texts,
                                                        std::int64_t ring, int threads) {
    const std::size_t count = files.size();
    std::vector<std::optional<RunError>> errors(count);
    // On one thread, chunks of two: a write of 400 KiB costs the kernel less per byte than
    // one of 200 KiB (S with every table on one core: 341 ms, in chunks of two 331 ms). On
    // more, the smaller chunks share the work better.
    const std::int32_t per = threads <= 1 ? 2 * kRowsPerChunk : kRowsPerChunk;
    const std::int64_t chunks = (std::int64_t{rows} + per - 1) / per;
    const auto n = static_cast<std::int64_t>(count);
    const std::int64_t tasks = chunks * n;
    if (tasks == 0) return errors;
    Ring r(static_cast<std::size_t>(std::min(ring, tasks)));
    // Per table: the next of its chunks to write (a task number) and whether a thread is at it.
    struct Commit {
        std::atomic<std::int64_t> next{0};
        std::atomic<bool> busy{false};
    };
    std::unique_ptr<Commit[]> commit(new Commit[count]);
    for (std::size_t t = 0; t < count; ++t) commit[t].next = static_cast<std::int64_t>(t);
    // Writes the chunks of table t that are formatted and next in line, unless another thread is
    // at it, and frees their buffers.
    const auto drain = [&](std::size_t t) {
        Commit& c = commit[t];
        while (!c.busy.exchange(true)) {
            std::int64_t i = c.next.load();
            for (; i < tasks && r.formatted(i).load() == i; i += n) {
                if (!errors[t] && files[t] != nullptr) {
                    try {
                        files[t]->put(r.text(texts, i).view());
                    } catch (const RunError& e) {
                        errors[t] = e;
                    }
                }
                r.free(i);
            }
            c.next.store(i);
            c.busy.store(false);
            // A chunk made ready while this thread held the table is taken now.
            if (!(i < tasks && r.formatted(i).load() == i)) return;
        }
    };
    parallel_for(threads, tasks, [&](std::int64_t k) {
        const auto t = static_cast<std::size_t>(k % n);
        const auto c = static_cast<std::int32_t>(k / n);
        if (!r.wait_for_buffer(k)) return;  // another chunk failed
        try {
            TextBuffer& out = r.text(texts, k);
            out.clear();
            if (files[t] != nullptr) formats[t](out, c * per, std::min(rows, (c + 1) * per));
        } catch (...) {
            r.abandon();
            throw;
        }
        r.formatted(k).store(k);
        drain(t);
    });
    return errors;
}

// Tables open together, in their order: the raw stages' while the record streams through them,
// a grid stage's while it is written. A table that cannot be opened or written ends the work on
// it and on every table after it (those that were opened are removed again: opening one emptied
// it), while the tables before it are completed; close then reports it. So a failure leaves the
// tables before the failed one complete, and none after it is left half written.
class OpenTables {
  public:
    OpenTables(WorkDir wd) : wd_(std::move(wd)) {}

    void open(const std::vector<std::pair<std::string, RawStep>>& tables) {
        for (const auto& [name, step] : tables) tables_.push_back(Table{name, step, nullptr});
        for (std::size_t k = 0; k < tables_.size(); ++k) {
            try {
                // The text of a block comes in chunks larger than this buffer, which go
                // straight to the file.
                tables_[k].file = std::make_unique<OutputFile>(wd_.path(tables_[k].name),
                                                               tables_[k].name, kTableBuffer);
            } catch (const RunError& e) {
                fail(k, e);
                return;
            }
        }
    }
    // The tables of one stage (of a block), each formatted by format(out, r0, r1) for its rows
    // [0, rows), written side by side (write_side_by_side) in the ring of the tables' own chunk
    // buffers; a table out of the work takes none. The failures of the writes are taken in the
    // order of the tables at the end.
    void write_all(const std::vector<std::pair<const char*, Format>>& tables, std::int32_t rows,
                   int threads) {
        const std::int64_t ring = round_of(threads);
        reserve_texts(ring);
        write_all(tables, rows, threads, texts_, ring);
    }
    // The same in a ring of ring buffers of texts.
    void write_all(const std::vector<std::pair<const char*, Format>>& tables, std::int32_t rows,
                   int threads, std::vector<ChunkText>& texts, std::int64_t ring) {
        // Each table's place among the open ones, where it is still in the work.
        std::vector<std::size_t> place(tables.size(), tables_.size());
        std::vector<TextBuffer*> files(tables.size(), nullptr);
        std::vector<Format> formats;
        for (std::size_t t = 0; t < tables.size(); ++t) {
            for (std::size_t k = 0; k < tables_.size() && k < failed_; ++k)
                if (tables_[k].name == tables[t].first) place[t] = k;
            if (place[t] < tables_.size()) files[t] = tables_[place[t]].file.get();
            formats.push_back(tables[t].second);
        }
        const std::vector<std::optional<RunError>> errors =
            write_side_by_side(files, formats, rows, texts, ring, threads);
        // Only a table with a file fails.
        for (std::size_t t = 0; t < tables.size(); ++t)
            if (errors[t]) fail(place[t], *errors[t]);
    }

    // The chunk buffers of a ring on threads threads, made on the calling thread (the one that
    // frees them at close): made on the writer's thread, they stayed in its heap after the raw
    // stages (M with both switches on all cores peaked at 140-149 MiB instead of 140 MiB).
    void reserve_texts(std::int64_t count) {
        while (static_cast<std::int64_t>(texts_.size()) < count)
            texts_.emplace_back(std::size_t{64} << 10);
    }
    static std::int64_t round_of(int threads) {
        return std::max<std::int64_t>(8, 4 * std::int64_t{threads});
    }

    // Closes the tables; throws RawStageFailure for the first one that failed.
    void close() {
        std::vector<ChunkText>().swap(texts_);
        for (std::size_t k = 0; k < tables_.size() && k < failed_; ++k) {
            try {
                tables_[k].file->close();
            } catch (const RunError& e) {
                fail(k, e);
            }
        }
        if (error_) throw RawStageFailure{tables_[failed_].step, *error_};
    }

  private:
    struct Table {
        std::string name;
        RawStep step;
        std::unique_ptr<OutputFile> file;
    };
    void fail(std::size_t k, const RunError& e) {
        if (k >= failed_) return;
        failed_ = k;
        error_ = e;
        for (std::size_t j = k; j < tables_.size(); ++j) {
            const bool opened = tables_[j].file != nullptr;
            tables_[j].file.reset();
            // Opened, it lost what it held before: it goes rather than stay half written.
            if (j > k && opened) ::unlink(wd_.path(tables_[j].name).c_str());
        }
    }

    static constexpr std::size_t kTableBuffer = std::size_t{64} << 10;
    const WorkDir wd_;
    std::vector<Table> tables_;
    std::vector<ChunkText> texts_;  // the chunks of one stage, kept from block to block
    std::size_t failed_ = static_cast<std::size_t>(-1);
    std::optional<RunError> error_;
};

// The row starts (day number and date) of the chunks of a block's rows, made by the first of the
// block's tables that writes a chunk and taken by the others; the chunks are those of
// OpenTables::write_all.
class ChunkStarts {
  public:
    // For a block of rows rows. With users, a chunk's starts are let go once that many tables
    // are done with them (done); without, they are kept for the next block.
    void prepare(std::int32_t rows, int users = 0) {
        const auto chunks =
            static_cast<std::size_t>((std::int64_t{rows} + kRowsPerChunk - 1) / kRowsPerChunk);
        if (starts_.size() < chunks) starts_.resize(chunks);
        made_ = std::make_unique<std::once_flag[]>(chunks);
        users_ = users;
        left_ = users > 0 ? std::make_unique<std::atomic<int>[]>(chunks) : nullptr;
        for (std::size_t c = 0; left_ && c < chunks; ++c) left_[c] = users;
    }
    // A table is done with the chunk that starts at row r0.
    void done(std::int32_t r0) {
        const auto c = static_cast<std::size_t>(r0 / kRowsPerChunk);
        if (users_ > 0 && --left_[c] == 0) starts_[c] = RowStarts();
    }
    // The starts of rows [r0, r1) of times, a chunk of the block.
    const RowStarts& chunk(std::span<const std::int32_t> times, std::int32_t r0, std::int32_t r1) {
        const auto c = static_cast<std::size_t>(r0 / kRowsPerChunk);
        std::call_once(made_[c], [&] {
            starts_[c].assign(
                times.subspan(static_cast<std::size_t>(r0), static_cast<std::size_t>(r1 - r0)));
        });
        return starts_[c];
    }

  private:
    std::vector<RowStarts> starts_;
    std::unique_ptr<std::once_flag[]> made_;
    int users_ = 0;
    std::unique_ptr<std::atomic<int>[]> left_;
};

std::span<const std::int32_t> rows_of(std::span<const std::int32_t> times, std::int32_t r0,
                                      std::int32_t r1) {
    return times.subspan(static_cast<std::size_t>(r0), static_cast<std::size_t>(r1 - r0));
}

// A table of the values of m at the rows of times, with the row starts of st; with nan_style,
// as printdataNN writes it.
Format series_table(std::span<const std::int32_t> times, SeriesView m, ChunkStarts& st,
                    bool nan_style = false) {
    return [times, m, &st, nan_style](TextBuffer& f, std::int32_t r0, std::int32_t r1) {
        (nan_style ? printdataNN : printdatatofile)(f, rows_of(times, r0, r1), m.columns(r0, r1),
                                                    m.rows(), r1 - r0, 1, &st.chunk(times, r0, r1));
        st.done(r0);
    };
}

// The flux of m; a chunk's first row takes the column before it (before for the first chunk:
// the column before times, or nothing at the start of the record).
Format flux_table(std::span<const std::int32_t> times, SeriesView m, std::span<const double> before,
                  ChunkStarts& st) {
    return [times, m, before, &st](TextBuffer& f, std::int32_t r0, std::int32_t r1) {
        std::vector<double> previous;
        if (r0 > 0)
            for (int i = 0; i < m.rows(); ++i) previous.push_back(m.at(i, r0 - 1));
        printfluxtofile(f, rows_of(times, r0, r1), m.columns(r0, r1), m.rows(), r1 - r0,
                        kStepMinutes, 1, r0 > 0 ? std::span<const double>(previous) : before,
                        &st.chunk(times, r0, r1));
        st.done(r0);
    };
}

// Tables of the same rows, opened together and written side by side (OpenTables) on up to
// threads threads, in the ring of chunk buffers that write_in_chunks keeps on this thread, so that
// no more text is held; a failure ends the work as if they had been written one after the other,
// and is thrown.
void write_tables(const WorkDir& wd, const std::vector<std::pair<std::string, Format>>& tables,
                  std::int32_t rows, int threads) {
    OpenTables set(wd);
    std::vector<std::pair<std::string, RawStep>> names;
    std::vector<std::pair<const char*, Format>> work;
    for (const auto& [name, format] : tables) {
        names.emplace_back(name, RawStep::rate);  // a step only raw tables report
        work.emplace_back(name.c_str(), format);
    }
    set.open(names);
    const std::int64_t ring = 2 * std::int64_t{std::max(1, threads)};
    set.write_all(work, rows, threads, chunk_buffers(static_cast<std::size_t>(ring)), ring);
    try {
        set.close();
    } catch (const RawStageFailure& f) {
        throw f.error;
    }
}

// The tables of a grid stage: <stem>_Sw, _sum, _topflux and _bottomflux (each name given).
void write_grid_stage(const WorkDir& wd, const std::array<std::string, 4>& names, const Grid& g,
                      int threads) {
    ChunkStarts starts;
    starts.prepare(g.G, 4);
    write_tables(wd,
                 {{names[0], series_table(g.times, g.sw, starts)},
                  {names[1], series_table(g.times, g.sum, starts)},
                  {names[2], flux_table(g.times, g.sum, {}, starts)},
                  {names[3], flux_table(g.times, g.sw, {}, starts)}},
                 g.G, threads);
}

// A block of a raw stage copied out of the chain's window, so that its tables can be formatted
// and written while the chain goes on with the next block: the series (Sw, Lys where the stage
// has it, sum) when series is set, the log when log is given. A block is kept and filled again
// for a later one (fresh memory for each would cost a page fault per page).
class StageBlock {
  public:
    void assign(const RawStage& s, const SeriesView* log, bool series) {
        times_.assign(s.times.begin(), s.times.end());
        sw_before_.assign(s.sw_before.begin(), s.sw_before.end());
        sum_before_.assign(s.sum_before.begin(), s.sum_before.end());
        const int rows = s.sw.rows();
        const std::int32_t n = s.sw.cols();
        // The series of a stage without them still tell the table writers the block's size.
        const SeriesView none(nullptr, 0, rows, n);
        const SeriesView sw = series ? copy(sw_, s.sw) : none;
        const SeriesView sum = series ? copy(sum_, s.sum) : none;
        lys_view_ = series && s.lys != nullptr ? copy(lys_, *s.lys) : none;
        log_view_ = log != nullptr ? copy(log_, *log) : SeriesView();
        stage_ = RawStage{times_,     sw,          s.lys != nullptr ? &lys_view_ : nullptr,
                          sum,        s.first,     s.t0,
                          sw_before_, sum_before_, s.t1,
                          s.columns};
        starts_.prepare(n);
    }

    const RawStage& stage() const { return stage_; }
    SeriesView log() const { return log_view_; }
    ChunkStarts& starts() { return starts_; }

  private:
    static SeriesView copy(std::vector<double>& to, SeriesView from) {
        const auto n = static_cast<std::size_t>(from.cols());
        to.resize(static_cast<std::size_t>(from.rows()) * n);
        for (int i = 0; i < from.rows(); ++i)
            std::ranges::copy(from.row(i), to.begin() + static_cast<std::ptrdiff_t>(i * n));
        return {to.data(), n, from.rows(), from.cols()};
    }

    std::vector<std::int32_t> times_;
    std::vector<double> sw_before_, sum_before_, sw_, lys_, sum_, log_;
    SeriesView lys_view_, log_view_;
    RawStage stage_;
    ChunkStarts starts_;
};

// Formats and writes the raw tables of the blocks handed to it, in the order they come, on a
// thread of its own (with a pool of formatting threads of its own), while the chain reads and
// filters the next blocks. It holds at most kBlocks blocks; a failure other than that of a table
// (which OpenTables keeps) ends its work and is rethrown to the chain.
class BlockWriter {
  public:
    using Tables = std::vector<std::pair<const char*, Format>>;

    BlockWriter(OpenTables& tables, int threads)
        : tables_(tables), threads_(threads), thread_([this] { loop(); }) {}
    ~BlockWriter() { stop(true); }
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // A block to fill, once one is free.
    std::unique_ptr<StageBlock> take() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return error_ || !free_.empty() || held_ < kBlocks; });
        if (error_) std::rethrow_exception(error_);
        if (free_.empty()) {
            ++held_;
            return std::make_unique<StageBlock>();
        }
        std::unique_ptr<StageBlock> block = std::move(free_.back());
        free_.pop_back();
        return block;
    }
    // Hands over a filled block and its tables (which refer to it) of rows rows.
    void put(std::unique_ptr<StageBlock> block, Tables tables, std::int32_t rows) {
        {
            const std::lock_guard lock(mutex_);
            queue_.push_back({std::move(block), std::move(tables), rows});
        }
        changed_.notify_all();
    }
    // Returns when every block handed over is written; rethrows what ended the work.
    void finish() {
        stop(false);
        if (error_) std::rethrow_exception(error_);
    }

  private:
    struct Job {
        std::unique_ptr<StageBlock> block;
        Tables tables;
        std::int32_t rows = 0;
    };
    // The chain may be this many stage blocks ahead of the writer (a block of the record is
    // shown as up to four). With two, the chain waited before it could read the next block, and
    // the writer waited for that (S on 15 threads: 102 ms, with three 98 ms; a stage block
    // costs 4.5 MiB at 6 lysimeters).
    static constexpr std::size_t kBlocks = 3;

    // Ends the thread once the queue is written, or at once (dropping it) when abandon is set.
    void stop(bool abandon) {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
            if (abandon) queue_.clear();
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    void loop() {
        WorkerPool pool;
        const WorkerPool::Use use(pool);
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return done_ || !queue_.empty(); });
                if (queue_.empty()) return;
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            try {
                tables_.write_all(job.tables, job.rows, threads_);
            } catch (...) {
                {
                    const std::lock_guard lock(mutex_);
                    error_ = std::current_exception();
                    queue_.clear();
                }
                changed_.notify_all();
                return;
            }
            job.tables.clear();  // they refer to the block
            {
                const std::lock_guard lock(mutex_);
                free_.push_back(std::move(job.block));
            }
            changed_.notify_all();
        }
    }

    OpenTables& tables_;
    const int threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    std::vector<std::unique_ptr<StageBlock>> free_;
    std::size_t held_ = 0;
    bool done_ = false;
    std::exception_ptr error_;
    std::thread thread_;  // last: it starts once the rest is there
};

// lysiproc's sink: the tables of every stage under the print switches, the water balance files
// and the daily precipitation, exactly as the tool has always written them.
class FileSink : public StageSink {
  public:
    FileSink(WorkDir wd, const RunParams& p, std::ostream& out, int threads)
        : wd_(std::move(wd)), p_(p), out_(out), threads_(threads), raw_tables_(wd_) {}

    bool wants_rejection_log() const override { return p_.printinter != 0 || p_.printlog != 0; }
    RawView raw_view() const override { return RawView::blocks; }

    void raw_begin(RawStep last) override {
        std::vector<std::pair<std::string, RawStep>> t;
        const auto add = [&](RawStep step, const std::string& stem,
                             std::initializer_list<const char*> names) {
            for (const char* n : names) t.emplace_back("output/" + stem + n, step);
        };
        add(RawStep::raw, "00_signal_",
            {"Sw.dat", "Lys.dat", "sum.dat", "topflux.dat", "bottomflux.dat"});
        if (last != RawStep::raw) {
            if (p_.printinter != 0) {
                add(RawStep::manual, "01_manual_",
                    {"Sw.dat", "Lys.dat", "sum.dat", "topflux.dat", "bottomflux.dat"});
                add(RawStep::seepage_log, "02_logfile_thresh_Sw_", {"all.log", "points.log"});
            }
            if (p_.printlog != 0)
                add(RawStep::rate, "02_logfile_thresh_Lys_", {"all.log", "points.log"});
            if (p_.printinter != 0)
                add(RawStep::rate, "02_threshold_",
                    {"Sw.dat", "sum.dat", "topflux.dat", "bottomflux.dat"});
        }
        raw_tables_.open(t);
        // On one thread the tables of a block are written where the chain shows it.
        if (threads_ > 1) {
            raw_tables_.reserve_texts(OpenTables::round_of(threads_));
            // Of many threads, one in eight is left to the chain, which reads and filters
            // beside the writer (15 threads: 5 ms less of 125 on S with both switches).
            writer_.emplace(raw_tables_, threads_ - threads_ / 8);
        }
    }
    void raw_end() override {
        if (writer_) {
            writer_->finish();
            writer_.reset();
        }
        raw_tables_.close();
    }

    void raw(const RawStage& s) override {
        show(s, nullptr, true, [](const RawStage& b, SeriesView, ChunkStarts& st) {
            Tables t;
            series(t, "output/00_signal_Sw.dat", b, b.sw, st);
            series(t, "output/00_signal_Lys.dat", b, *b.lys, st);
            series(t, "output/00_signal_sum.dat", b, b.sum, st);
            fluxes(t, "output/00_signal_topflux.dat", "output/00_signal_bottomflux.dat", b, st);
            return t;
        });
    }

    void manual(const RawStage& s) override {
        if (p_.printinter == 0) return;
        show(s, nullptr, true, [](const RawStage& b, SeriesView, ChunkStarts& st) {
            Tables t;
            for (auto [name, m] : {std::pair{"output/01_manual_Sw.dat", &b.sw},
                                   std::pair{"output/01_manual_Lys.dat", b.lys},
                                   std::pair{"output/01_manual_sum.dat", &b.sum}})
                t.emplace_back(name, series_table(b.times, *m, st, true));
            fluxes(t, "output/01_manual_topflux.dat", "output/01_manual_bottomflux.dat", b, st);
            return t;
        });
    }

    void seepage_log(const RawStage& s, SeriesView log) override {
        if (p_.printinter == 0) return;
        show(s, &log, false, [](const RawStage& b, SeriesView l, ChunkStarts& st) {
            Tables t;
            logs(t, b, l, "output/02_logfile_thresh_Sw_all.log",
                 "output/02_logfile_thresh_Sw_points.log", st);
            return t;
        });
    }

    void rate(const RawStage& s, const SeriesView* log) override {
        const bool with_log = p_.printlog != 0, with_series = p_.printinter != 0;
        if (!with_log && !with_series) return;
        show(s, with_log ? log : nullptr, with_series,
             [with_log, with_series](const RawStage& b, SeriesView l, ChunkStarts& st) {
                 Tables t;
                 if (with_log)
                     logs(t, b, l, "output/02_logfile_thresh_Lys_all.log",
                          "output/02_logfile_thresh_Lys_points.log", st);
                 if (with_series) {
                     series(t, "output/02_threshold_Sw.dat", b, b.sw, st);
                     series(t, "output/02_threshold_sum.dat", b, b.sum, st);
                     fluxes(t, "output/02_threshold_topflux.dat",
                            "output/02_threshold_bottomflux.dat", b, st);
                 }
                 return t;
             });
    }

    void median(const Grid& g) override { grid_stage("03a_median", g); }
    void mean(const Grid& g) override { grid_stage("03b_runmean", g); }

    void final(const Grid& g) override {
        write_grid_stage(wd_,
                         {"output/Filtered_01_Sw_mass.dat", "output/Filtered_02_masssum.dat",
                          "output/Filtered_03_topflux.dat", "output/Filtered_04_bottomflux.dat"},
                         g, threads_);
    }

    void balance(const BalanceSummary& b, const Grid& g) override {
        write_file(wd_, "output/waterbalance.dat", [&](OutputFile& f) {
            write_waterbalance(f, b, g.sum, g.sw, g.labels, threads_);
        });
        write_file(wd_, "output/waterbalance_end_values.dat",
                   [&](OutputFile& f) { write_endvalues(f, b, g.labels); });
    }

    void daily(const BalanceSummary& b, const Grid& g) override {
        write_file(wd_, "output/dailyprecipitation.dat",
                   [&](OutputFile& f) { write_dailyprecip(f, b, g.labels, out_); });
    }

  private:
    using Tables = BlockWriter::Tables;
    // Writes the tables that build(stage, log) gives for a block of a raw stage: here, or on the
    // writer's thread from a copy of the block's series (with series) and log (when given).
    template <class Build>
    void show(const RawStage& s, const SeriesView* log, bool series, Build build) {
        if (!writer_) {
            starts_.prepare(s.sw.cols());
            raw_tables_.write_all(build(s, log != nullptr ? *log : SeriesView(), starts_),
                                  s.sw.cols(), threads_);
            return;
        }
        std::unique_ptr<StageBlock> block = writer_->take();
        block->assign(s, log, series);
        Tables t = build(block->stage(), block->log(), block->starts());
        writer_->put(std::move(block), std::move(t), s.sw.cols());
    }
    static void series(Tables& t, const char* name, const RawStage& s, SeriesView m,
                       ChunkStarts& st) {
        t.emplace_back(name, series_table(s.times, m, st));
    }
    static void flux(Tables& t, const char* name, const RawStage& s, SeriesView m,
                     std::span<const double> before, ChunkStarts& st) {
        t.emplace_back(name, flux_table(s.times, m, before, st));
    }
    static void fluxes(Tables& t, const char* top, const char* bottom, const RawStage& s,
                       ChunkStarts& st) {
        flux(t, top, s, s.sum, s.sum_before, st);
        flux(t, bottom, s, s.sw, s.sw_before, st);
    }
    static void logs(Tables& t, const RawStage& s, SeriesView log, const char* all,
                     const char* points, ChunkStarts& st) {
        series(t, all, s, log, st);
        t.emplace_back(points, [&s, log](TextBuffer& f, std::int32_t r0, std::int32_t r1) {
            printnonzerotofile(f, rows_of(s.times, r0, r1), log.columns(r0, r1), log.rows(),
                               r1 - r0, 1, s.t0);
        });
    }
    void grid_stage(const char* stem, const Grid& g) {
        if (p_.printinter == 0) return;
        const std::string base = std::string("output/") + stem;
        write_grid_stage(
            wd_,
            {base + "_Sw.dat", base + "_sum.dat", base + "_topflux.dat", base + "_bottomflux.dat"},
            g, threads_);
    }

    const WorkDir wd_;
    const RunParams p_;
    std::ostream& out_;
    int threads_;
    OpenTables raw_tables_;
    ChunkStarts starts_;                 // of the blocks written here, without a writer
    std::optional<BlockWriter> writer_;  // after the tables it writes to
};

// input/mass.dat as a source: counted on construction; checked by a pass that reads the stamp and
// the fault of every line without keeping it (in pieces on several threads); then read in blocks.
class MassFileSource : public RawSource {
  public:
    MassFileSource(const std::string& dir, const RunParams& p, std::ostream& out, int threads,
                   std::size_t block_bytes = kStreamBlockBytes)
        : path_(WorkDir(dir).path("input/mass.dat")),
          p_(p),
          threads_(threads),
          file_(path_, threads, block_bytes) {
        if (!file_.count_data_lines(n_)) throw RunError(open_failure_message("input/mass.dat"));
        if (p.verbose != 0) out << "\nnumber of datalines=" << n_ << "\n";
        if (n_ == 0) throw RunError("\n\nNO DATA LINES IN input/mass.dat\n\nABORT PROCESS\n\n");
        // The layout is checked on the first data line before anything of nlys rows is
        // allocated, so that an absurd nlys ends with that line's fault rather than with a
        // lack of memory.
        check_first_data_line(file_.first_data_line(), p.nlys, p.ntimecols);
    }

    std::int64_t columns() const override { return n_; }

    RecordCheck check() override {
        // A piece's stamps, or its first fault; the pieces come in file order.
        struct Piece : MassLineVisitor {
            std::vector<std::int32_t> times;
            std::int64_t fault_line = 0;
            MassLineFault fault = MassLineFault::none;
            void line(const MassLine& l) override {
                if (fault != MassLineFault::none) return;
                if (l.fault != MassLineFault::none) {
                    fault = l.fault;
                    fault_line = l.number;
                    return;
                }
                times.push_back(l.time);
            }
        };
        // The pass reads the file at offsets, and the file must still be there to be read again:
        // a pipe or a device is refused as a file that cannot be read twice (opening a pipe
        // again would wait for a writer).
        struct stat st {};
        if (::stat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            throw RunError(open_failure_message("input/mass.dat"));
        StampOrder order;
        std::int64_t fault_line = 0;
        MassLineFault fault = MassLineFault::none;
        MassScanOptions options;
        options.threads = threads_;
        options.max_lines = n_;
        options.values = false;
        std::int64_t shown = 0;
        const bool ok = scan_mass_file(
            path_, p_.nlys, p_.ntimecols, options, [] { return std::make_unique<Piece>(); },
            [&](std::unique_ptr<MassLineVisitor> v) {
                auto& piece = static_cast<Piece&>(*v);
                if (fault != MassLineFault::none) return;
                for (const std::int32_t t : piece.times) order.feed(t);
                if (piece.fault != MassLineFault::none) {
                    fault = piece.fault;
                    fault_line = piece.fault_line;
                }
            },
            shown);
        if (!ok) throw RunError(open_failure_message("input/mass.dat"));
        if (fault == MassLineFault::none && shown < n_) {
            // The file shrank since it was counted: the lines it lacks read as empty lines.
            std::int32_t time = 0;
            std::vector<double> sw, lys;
            fault = parse_mass_line("", p_.nlys, p_.ntimecols, time, sw, lys);
            fault_line = shown + 2;
        }
        if (fault != MassLineFault::none)
            throw RunError(mass_line_fault_message(fault, fault_line));
        if (!file_.begin_lines(n_)) throw RunError(open_failure_message("input/mass.dat"));
        return order.result();
    }

    void rewind() override {
        if (!file_.begin_lines(n_)) throw RunError(open_failure_message("input/mass.dat"));
    }

    std::int32_t next(std::int32_t max, const ColumnTarget& target) override {
        const std::int32_t got = file_.next_lines(max, p_.nlys, p_.ntimecols, target);
        if (got == 0 && file_.failed()) throw RunError(open_failure_message("input/mass.dat"));
        return got;
    }

  private:
    const std::string path_;
    const RunParams p_;
    int threads_;
    MassFileReader file_;
    std::int32_t n_ = 0;
};

}  // namespace

RunParams load_params(const std::string& dir) {
    std::string text;
    if (!read_whole_file(WorkDir(dir).path("param.dat"), text))
        throw RunError(open_failure_message("param.dat"));
    TextCursor file{text, 0};
    return read_params(file);
}

// Has to run before read_record, which sizes its matrices by nlys and hands both values to the
// layout check. For example, ntimecols=3 or nlys=0 ends the run here.
void check_params(const RunParams& p) {
    if (p.ntimecols != 1 && p.ntimecols != 2) invalid_parameter("ntimecols", p.ntimecols);
    if (p.nlys < 1) invalid_parameter("nlys", p.nlys);
}

std::unique_ptr<RawSource> mass_file_source(const std::string& dir, const RunParams& p,
                                            std::ostream& out, int threads) {
    return std::make_unique<MassFileSource>(dir, p, out, threads);
}

RawRecord read_record(const std::string& dir, const RunParams& p, std::ostream& out, int threads) {
    // The mass file is read in blocks, twice: once to count its lines, once to read them.
    MassFileReader file(WorkDir(dir).path("input/mass.dat"), threads);
    std::int32_t N = 0;
    // Counting comes first because N fixes the size of the time vector and of both matrices that
    // the second reading fills.
    if (!file.count_data_lines(N)) throw RunError(open_failure_message("input/mass.dat"));
    if (p.verbose != 0) out << "\nnumber of datalines=" << N << "\n";
    if (N == 0) throw RunError("\n\nNO DATA LINES IN input/mass.dat\n\nABORT PROCESS\n\n");
    // The layout is checked on the first data line before the series are allocated, so that an
    // absurd nlys ends with that line's fault rather than with a lack of memory.
    check_first_data_line(file.first_data_line(), p.nlys, p.ntimecols);
    RawRecord record;
    record.times.resize(static_cast<std::size_t>(N));
    record.sw = SeriesMatrix(p.nlys, N);
    record.lys = SeriesMatrix(p.nlys, N);
    if (!file.read(N, p.nlys, p.ntimecols, record.times, record.lys, record.sw))
        throw RunError(open_failure_message("input/mass.dat"));
    return record;
}

// Nothing is read here: the file is read when the returned function is called, and again on each
// further call. The path is captured by value, so the function stays valid after dir is gone.
FilterSource filter_file_source(const std::string& dir) {
    return [path = WorkDir(dir).path("input/filterfile_mass.dat")]() {
        return read_filter_file(path);
    };
}

std::unique_ptr<StageSink> make_table_sink(const std::string& dir, const RunParams& p,
                                           std::ostream& out, int threads) {
    return std::make_unique<FileSink>(WorkDir(dir), p, out, threads);
}

int run_pipeline(const std::string& dir, int argc, std::ostream& out, std::ostream& err,
                 int threads, std::int32_t block_columns) {
    const RunParams p = load_params(dir);
    print_summary(p, out);
    if (argc != 1) {
        out << "\nUSAGE ERROR\n"
            << "\nUSAGE: ./_lysiproc\n";
        return 0;
    }
    check_params(p);
    MassFileSource source(dir, p, out, threads);
    FileSink files(WorkDir(dir), p, out, threads);
    StageSink* sinks[] = {&files};
    run_stages(p, source, filter_file_source(dir), sinks, out, err, threads, block_columns);
    return 0;
}

}  // namespace lysi
