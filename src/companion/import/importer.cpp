#include "companion/import/importer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "companion/common/progress.hpp"
#include "companion/common/text.hpp"
#include "companion/common/timeline.hpp"
#include "companion/import/average.hpp"
#include "companion/import/error.hpp"
#include "companion/import/massfile.hpp"
#include "lysi/parallel.hpp"
#include "lysi/run/plan.hpp"

namespace lysi::companion::import {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kHeadBytes = 64 << 10;
// The files converted ahead of the merge hold no more than this together (one file always).
constexpr std::size_t kAheadBytes = std::size_t{1} << 30;
// A file of more rows than this is judged on its own timeline (collapsed or sub-second stamps).
constexpr std::int64_t kRowsToJudge = 20;

// Opens path for reading; throws ImportError naming it unless it is a regular file (a pipe or a
// device is refused before anything waits on it).
int open_regular(const std::string& path, struct stat& st) {
    // Without O_NONBLOCK, opening a pipe that has no writer would block right here, before fstat
    // can tell what it is. The check works on the open descriptor, so the file tested is the file
    // read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw file_error(path, 0, std::string("cannot be read: ") + std::strerror(errno));
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw file_error(path, 0, "cannot be read: not a regular file");
    }
    return fd;
}

// Reads up to limit bytes of path (all of it when limit is 0); sets whole when that was all and
// size to the size of the file.
std::string read_bytes(const std::string& path, std::size_t limit, bool& whole, std::size_t& size) {
    struct stat st {};
    const int fd = open_regular(path, st);
    std::string text;
    // The size serves as a first guess for the buffer. The loop below ends on what read returns,
    // so a file that grows or reports size 0 is still read to its end.
    size = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));
    std::size_t want = limit == 0 ? size : std::min(size, limit);
    text.resize(std::max<std::size_t>(want, 1 << 16));
    std::size_t got = 0;
    whole = false;
    for (;;) {
        // A full buffer has to grow before the next read: asked for 0 bytes, read would return 0,
        // which looks like the end of the file.
        if (got == text.size()) {
            if (limit != 0 && got >= limit) break;
            text.resize(text.size() * 2);
        }
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Kept before close, which may change errno.
            const int e = errno;
            ::close(fd);
            throw file_error(path, 0, std::string("cannot be read: ") + std::strerror(e));
        }
        if (n == 0) {
            whole = true;
            break;
        }
        got += static_cast<std::size_t>(n);
        // Leaves whole false even when the file ends exactly at the limit, since the end was not
        // seen.
        if (limit != 0 && got >= limit) break;
    }
    ::close(fd);
    text.resize(got);
    return text;
}

// A read buffer that grows and is never filled with zeros first.
struct ReadBuffer {
    // Holds size bytes of content in capacity bytes of room and never shrinks. A view from text()
    // is void once reserve has moved the content to a bigger block.
    std::unique_ptr<char[]> data;
    std::size_t capacity = 0;
    std::size_t size = 0;
    std::string_view text() const { return {data.get(), size}; }
    void reserve(std::size_t n) {
        if (n <= capacity) return;
        // make_unique_for_overwrite leaves the new memory uninitialised; only the size bytes in
        // use are copied over.
        auto bigger = std::make_unique_for_overwrite<char[]>(n);
        if (size > 0) std::memcpy(bigger.get(), data.get(), size);
        data = std::move(bigger);
        capacity = n;
    }
};

void read_whole(const std::string& path, ReadBuffer& buf) {
    struct stat st {};
    const int fd = open_regular(path, st);
    // One byte more than the file, so that the read that finds the end has room. A file of 100
    // bytes asks for 101: the first read brings 100, the second returns 0, and the buffer need not
    // grow.
    const auto want = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 1;
    // Reset before reserve, which would otherwise copy the content of the previous file into a
    // bigger block.
    buf.size = 0;
    for (;;) {
        if (buf.size == buf.capacity) buf.reserve(std::max(want, buf.capacity * 2));
        const ssize_t n = ::read(fd, buf.data.get() + buf.size, buf.capacity - buf.size);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            throw file_error(path, 0, std::string("cannot be read: ") + std::strerror(e));
        }
        if (n == 0) break;
        buf.size += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

CsvLines csv_lines(const ImportOptions& o) {
    return CsvLines{o.header_line, o.data_line};
}

// What the first look learns about a file. The conversion later reads the header and columns
// afresh from the whole text; the sort, the buffer sizes and the report use the values here.
struct FileInfo {
    std::string path;
    std::size_t argument = 0;  // position on the command line
    TableHeader header;
    Columns columns;
    // Empty when the file has no data row; such a file is left out of the merge.
    std::optional<Stamp> first;
    std::size_t size = 0;   // bytes
    std::size_t lines = 0;  // estimated from the lines of the first bytes
};

FileInfo look_at(const std::string& path, std::size_t argument, const ImportOptions& options) {
    FileInfo info;
    info.path = path;
    info.argument = argument;
    bool whole = false;
    std::string head = read_bytes(path, kHeadBytes, whole, info.size);
    for (;;) {
        mend_cr_line_ends(head.data(), head.size());
        std::string_view text = head;
        if (!whole) {
            const std::size_t lf = text.rfind('\n');
            text = text.substr(0, lf == std::string_view::npos ? 0 : lf + 1);
        }
        const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        info.lines = text.empty() ? 0 : lines * info.size / text.size() + 1;
        try {
            info.header = read_header(text, path, options.separator, csv_lines(options));
            info.columns = find_columns(info.header, options, path);
            const RowConverter converter(options, info.columns, info.header, path);
            ConvertedFile first;
            converter.convert(text, first, true);
            if (!first.rows.empty()) info.first = first.rows.front().stamp;
        } catch (const ImportError&) {
            if (whole) throw;
            info.first.reset();
        }
        if (whole || info.first) return info;
        head = read_bytes(path, 0, whole, info.size);
        whole = true;
    }
}

// Whole seconds are subtracted before the change to double, so large second counts do not cost the
// fraction its digits. From 10 s to 12.5 s it is 2 + 0.5.
double seconds_between(const Stamp& a, const Stamp& b) {
    return static_cast<double>(b.seconds - a.seconds) + (b.nanos - a.nanos) * 1e-9;
}

std::int64_t stamp_ms(const Stamp& s) {
    return s.seconds * 1000 + s.nanos / 1000000;
}

Stamp ms_stamp(std::int64_t ms) {
    const std::int64_t seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    return Stamp{seconds, static_cast<std::int32_t>((ms - seconds * 1000) * 1000000)};
}

// Counts the NAN values of a mass file line per column.
void count_missing(std::string_view line, std::vector<std::int64_t>& counts) {
    // The search starts at the first TAB, so the stamp in front of it is not counted and counts[0]
    // belongs to the first value. In "stamp, NAN, 1.5", separated by TABs, only counts[0] goes up.
    std::size_t column = 0, pos = line.find('\t');
    while (pos != std::string_view::npos && column < counts.size()) {
        const std::size_t end = line.find_first_of("\t\r", pos + 1);
        if (line.substr(pos + 1, end - pos - 1) == "NAN") ++counts[column];
        ++column;
        // A CR or the end of the line stops the loop; only a TAB leads to another value.
        pos = end != std::string_view::npos && line[end] == '\t' ? end : std::string_view::npos;
    }
}

// A converted file with what its rows look like in time and its NAN values per column, found
// by the thread that converted it; the merge uses them whenever it writes the file whole.
// With --average, also the values of its rows as numbers (columns a row).
struct ImportedFile : ConvertedFile {
    Timeline timeline;
    std::vector<std::int64_t> missing;
    std::vector<double> values;

    void summarise(std::size_t columns, bool with_values) {
        timeline = Timeline();
        missing.assign(columns, 0);
        values.resize(with_values ? rows.size() * columns : 0);
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const ConvertedRow& row = rows[k];
            timeline.add(stamp_ms(row.stamp), row.line);
            if (row.has_missing) count_missing(line(row), missing);
            if (with_values) read_values(line(row), columns, values.data() + k * columns);
        }
    }
};

// Folders made by this import, removed again when it fails.
class MadeFolders {
  public:
    void make(const fs::path& dir) {
        std::vector<fs::path> missing;
        // Walks up from dir until a folder exists or the path is used up. The root is its own
        // parent, so without the break below the walk would not end there.
        for (fs::path p = dir; !p.empty() && !fs::exists(p); p = p.parent_path()) {
            missing.push_back(p);
            if (p == p.parent_path()) break;
        }
        // Outermost first, since create_directory makes one level and needs the parent in place.
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            std::error_code ec;
            // False without an error code means that the folder is there already, which is no
            // failure.
            if (!fs::create_directory(*it, ec) && ec)
                throw std::runtime_error("cannot create " + it->string() + ": " + ec.message());
            made_.push_back(*it);
        }
    }
    // Forgets the folders, so that the destructor leaves them alone.
    void keep() { made_.clear(); }
    ~MadeFolders() {
        // Innermost first, because a folder can be removed only after the ones inside it. A folder
        // that holds something stays, and the error is ignored.
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
            std::error_code ec;
            fs::remove(*it, ec);  // only when empty
        }
    }

  private:
    std::vector<fs::path> made_;
};

// Converts the files in their merge order on threads threads, never more than window files
// ahead of the merge, with their buffers made once and used again for later files.
class FileConverter {
  public:
    // average: the values of every row are read as numbers too (for their means).
    FileConverter(const std::vector<FileInfo*>& order, const ImportOptions& options, int threads,
                  std::size_t window, bool average)
        : order_(order),
          options_(options),
          average_(average),
          window_(window),
          results_(order.size()),
          spare_(std::make_shared<Spare>()) {
        for (auto& r : results_) futures_.push_back(r.get_future());
        // Every buffer is made here, large enough for the largest file and a little more, so
        // that the threads neither wait for one another on the memory map while they grow
        // buffers nor fill new memory.
        std::size_t bytes = 0, lines = 0;
        for (const FileInfo* f : order) {
            bytes = std::max(bytes, f->size);
            lines = std::max(lines, f->lines);
        }
        bytes += bytes / 8 + 4096;
        lines += lines / 8 + 64;
        for (std::size_t k = 0; k < std::min(window_ + 2, order.size()); ++k) {
            auto f = std::make_unique<ImportedFile>();
            f->text.reserve(bytes);
            f->rows.reserve(lines);
            spare_->files.push_back(std::move(f));
        }
        std::vector<ReadBuffer> buffers(static_cast<std::size_t>(threads));
        for (ReadBuffer& b : buffers) b.reserve(bytes);
        for (ReadBuffer& b : buffers) {
            try {
                threads_.emplace_back([this, buffer = std::move(b)]() mutable { work(buffer); });
            } catch (const std::system_error&) {
                if (threads_.empty()) throw;
                break;  // no more threads to be had: the ones there do the work
            }
        }
    }
    ~FileConverter() {
        stop_.store(true);
        consumed_.store(order_.size() + window_);
        consumed_.notify_all();
        threads_.clear();  // joins
    }
    FileConverter(const FileConverter&) = delete;
    FileConverter& operator=(const FileConverter&) = delete;

    // File i of the order (rethrows what its conversion threw); lets a further file start.
    std::shared_ptr<const ConvertedFile> get(std::size_t i) {
        // A future gives its value once, so each i may be asked for once, and in ascending order,
        // as consumed_ is set from it. Waits until the file is converted.
        auto file = futures_[i].get();
        // No lock: on a busy machine a merge that shared one with the threads it wakes would
        // wait for their turn on a processor, file after file.
        consumed_.store(i + 1);
        // With a window of 4, get(0) sets consumed_ to 1, and file 4 may start because 4 >= 1 + 4
        // no longer holds.
        consumed_.notify_all();
        return file;
    }

  private:
    // Shared by the converter and the deleters of the files it gave out: the merger may still hold
    // a file when the converter is gone, and that file returns to this list.
    struct Spare {
        std::mutex mutex;
        std::vector<std::unique_ptr<ImportedFile>> files;
    };

    std::shared_ptr<ImportedFile> fresh() {
        std::unique_ptr<ImportedFile> f;
        {
            // The lock covers only the list; a new file is made and an old one cleared outside it.
            const std::lock_guard lock(spare_->mutex);
            if (!spare_->files.empty()) {
                f = std::move(spare_->files.back());
                spare_->files.pop_back();
            }
        }
        if (!f) f = std::make_unique<ImportedFile>();
        f->rows.clear();
        f->text.clear();
        const std::size_t keep = window_ + 2;
        // When the last holder lets go, the file goes back to the list instead of being freed, up
        // to keep of them. owned is declared before the lock, so a surplus file is freed after the
        // mutex is released.
        return std::shared_ptr<ImportedFile>(f.release(), [spare = spare_, keep](ImportedFile* p) {
            std::unique_ptr<ImportedFile> owned(p);
            const std::lock_guard lock(spare->mutex);
            if (spare->files.size() < keep) spare->files.push_back(std::move(owned));
        });
    }

    void work(ReadBuffer& buffer) {
        for (;;) {
            // The files are taken in their order; file i waits until the merge has taken the
            // file window places before it.
            const std::size_t i = next_.fetch_add(1);
            if (i >= order_.size()) return;
            for (std::size_t c = consumed_.load(); i >= c + window_; c = consumed_.load())
                consumed_.wait(c);
            if (stop_.load()) return;
            try {
                const FileInfo& info = *order_[i];
                read_whole(info.path, buffer);
                mend_cr_line_ends(buffer.data.get(), buffer.size);
                const std::string_view text = buffer.text();
                const TableHeader header =
                    read_header(text, info.path, options_.separator, csv_lines(options_));
                const Columns columns = find_columns(header, options_, info.path);
                auto file = fresh();
                RowConverter(options_, columns, header, info.path).convert(text, *file);
                file->summarise(static_cast<std::size_t>(2 * columns.nlys()), average_);
                results_[i].set_value(std::move(file));
            } catch (...) {
                results_[i].set_exception(std::current_exception());
            }
        }
    }

    const std::vector<FileInfo*>& order_;
    const ImportOptions& options_;
    const bool average_;
    const std::size_t window_;
    std::vector<std::promise<std::shared_ptr<const ConvertedFile>>> results_;
    std::vector<std::future<std::shared_ptr<const ConvertedFile>>> futures_;
    std::shared_ptr<Spare> spare_;
    // next_ is the index of the next file to hand to a thread; consumed_ is how many files the
    // merge has taken.
    std::atomic<std::size_t> next_{0}, consumed_{0};
    std::atomic<bool> stop_{false};
    std::vector<std::jthread> threads_;
};

// A param.dat the user wrote is kept: says whether lysiproc's own first look at the directory
// finds it fit for the new mass file.
void check_kept_params(const fs::path& dir, int nlys, std::ostream& out) {
    const fs::path param = dir / "param.dat";
    out << "  kept:        " << param.string();
    const lysi::RunPlan plan = lysi::make_run_plan(dir.string());
    std::string problem;
    // The counts first: with another nlys lysiproc's own failure only says that fields are
    // missing.
    const bool params_read = plan.params.nlys > 0;
    if (params_read && plan.params.nlys != nlys) {
        problem = "nlys is " + std::to_string(plan.params.nlys) +
                  ", the imported mass file holds " + std::to_string(nlys) + " lysimeter" +
                  (nlys == 1 ? "" : "s");
    } else if (params_read && plan.params.ntimecols != 1) {
        problem = "ntimecols is " + std::to_string(plan.params.ntimecols) +
                  ", the imported mass file has 1 time column";
    } else if (plan.failure) {
        // lysiproc's message on one line
        bool blank = true;
        for (const char c : std::string(plan.failure->what())) {
            const bool space = c == '\n' || c == '\r' || c == ' ';
            if (space && !blank) problem += ' ';
            if (!space) problem += c;
            blank = space;
        }
        while (!problem.empty() && problem.back() == ' ') problem.pop_back();
    }
    if (problem.empty())
        out << " (nlys " << nlys << " and ntimecols 1 fit)\n";
    else
        out << "\n  warning:     lysiproc will not run as intended: " << problem
            << "; correct param.dat\n";
}

// The command line's files, each once.
std::vector<std::string> distinct_paths(const std::vector<std::string>& files) {
    std::vector<std::string> paths;
    std::set<std::string> seen;
    for (const std::string& p : files) {
        std::error_code ec;
        const fs::path canonical = fs::weakly_canonical(p, ec);
        if (seen.insert(ec ? p : canonical.string()).second) paths.push_back(p);
    }
    return paths;
}

// The files with data rows in the order of their first stamps; all must hold as many
// lysimeters as the first.
std::vector<FileInfo*> merge_order(std::vector<FileInfo>& infos, std::size_t& empty_files) {
    const Columns& layout = infos.front().columns;
    for (const FileInfo& f : infos)
        if (f.columns.nlys() != layout.nlys())
            throw file_error(f.path, f.header.names_line,
                             "holds " + std::to_string(f.columns.nlys()) + " lysimeters, " +
                                 infos.front().path + " holds " + std::to_string(layout.nlys()));
    std::vector<FileInfo*> order;
    empty_files = 0;
    for (FileInfo& f : infos) {
        if (f.first)
            order.push_back(&f);
        else
            ++empty_files;
    }
    if (order.empty()) throw ImportError("no data rows in any of the files");
    std::stable_sort(order.begin(), order.end(),
                     [](const FileInfo* a, const FileInfo* b) { return *a->first < *b->first; });
    return order;
}

// What the merge wrote.
struct Written {
    Timeline kept;                      // the stamps of the rows kept, as the files hold them
    std::optional<Timeline> averaged;   // the means written in their place (--average)
    std::vector<std::int64_t> missing;  // NAN per column of the rows kept
    std::int64_t rows_read = 0;
    std::map<Format, std::size_t> formats;
    MergeStats stats;
    const Timeline& written() const { return averaged ? *averaged : kept; }
};

// Whose stamps lysiproc cannot take: readings closer than a second (unless they are averaged),
// and stamps that collapsed onto a few values. file and line name where it shows.
void refuse_timeline(const Timeline& t, const std::string& file, const Columns& columns,
                     const TableHeader& header, std::int64_t average) {
    const TimelineShape shape = t.shape();
    const std::int64_t usual = t.usual_step_ms();
    if (shape == TimelineShape::sub_second && average == 0) {
        const std::int64_t per_second = 1000 / std::max<std::int64_t>(usual, 1);
        throw file_error(file, t.first_position(),
                         "the stamps are " + duration_text(static_cast<double>(usual) / 1000) +
                             " apart (the usual step; " + std::to_string(t.sub_second_steps()) +
                             " steps are shorter than a second), but lysiproc reads whole "
                             "seconds: about " +
                             std::to_string(per_second) +
                             " readings would share each stamp; give --average SECONDS to "
                             "write the mean of each interval (e.g. --average 1)");
    }
    const bool fine_enough = average > 0 && usual <= average * 1000;
    if (shape != TimelineShape::collapsed || fine_enough) return;
    const std::int64_t line =
        t.equal_positions().empty() ? t.first_position() : t.equal_positions().front();
    std::string what = std::to_string(t.equal_stamps()) + " of the " + std::to_string(t.rows()) +
                       " rows repeat the stamp before them";
    if (usual > 0)
        what += ", and the other steps are " + duration_text(static_cast<double>(usual) / 1000) +
                " long";
    what += ": the stamps of " + shown(columns.time_name) +
            " lost their time of day, or many readings share one stamp";
    const std::size_t next = columns.time + 1;
    if (!columns.time2 && next < header.names.size() && header.names[next] != "RECORD" &&
        std::find(columns.sw.begin(), columns.sw.end(), next) == columns.sw.end() &&
        std::find(columns.lys.begin(), columns.lys.end(), next) == columns.lys.end()) {
        what += "; if the time of day stands in a field of its own, give both fields: --time '" +
                header.names[columns.time] + "," + header.names[next] + "'";
    }
    if (usual > 0 && usual <= 1000)
        what += "; for a logger faster than its stamps, give --average SECONDS";
    throw file_error(file, line, what);
}

// Reads every file on threads threads, merges their rows and writes them (or their means)
// through writer. Throws ImportError for a file whose stamps lysiproc cannot take.
Written merge_files(const std::vector<FileInfo*>& order, const ImportRequest& request, int threads,
                    AtomicFile& writer) {
    const ImportOptions& options = request.options;
    const Columns& columns = order.front()->columns;
    Written w;
    w.missing.assign(static_cast<std::size_t>(2 * columns.nlys()), 0);
    std::optional<Averager> averager;
    if (request.average_seconds > 0)
        averager.emplace(request.average_seconds, w.missing.size(),
                         [&](std::string_view line) { writer.put(line); });
    Merger merger(request.on_conflict, [&](const ConvertedFile& converted, std::size_t first,
                                           std::size_t count) {
        // Every file comes from the FileConverter.
        const auto& file = static_cast<const ImportedFile&>(converted);
        if (averager) {
            for (std::size_t k = first; k < first + count; ++k)
                averager->add(file.rows[k].stamp, file.values.data() + k * w.missing.size());
        } else {
            const ConvertedRow& a = file.rows[first];
            const ConvertedRow& b = file.rows[first + count - 1];
            writer.put({file.text.data() + a.offset, b.offset + b.length - a.offset});
        }
        if (first == 0 && count == file.rows.size()) {
            w.kept.append(file.timeline);
            for (std::size_t c = 0; c < w.missing.size(); ++c) w.missing[c] += file.missing[c];
            return;
        }
        for (std::size_t k = first; k < first + count; ++k) {
            const ConvertedRow& row = file.rows[k];
            w.kept.add(stamp_ms(row.stamp), row.line);
            if (row.has_missing) count_missing(file.line(row), w.missing);
        }
    });
    Progress progress("importing files", static_cast<std::int64_t>(order.size()), request.quiet);
    {
        // Two files ahead per thread, so that a thread that lags does not stop the others, as
        // far as the largest file allows; never more threads than files.
        std::size_t largest = 1;
        for (const FileInfo* f : order) largest = std::max(largest, f->size);
        const std::size_t window = std::max<std::size_t>(
            1, std::min(2 * static_cast<std::size_t>(std::max(threads, 1)), kAheadBytes / largest));
        const std::size_t workers =
            std::min({static_cast<std::size_t>(std::max(threads, 1)), window, order.size()});
        FileConverter converter(order, options, static_cast<int>(workers), window,
                                request.average_seconds > 0);
        for (std::size_t i = 0; i < order.size(); ++i) {
            std::shared_ptr<const ConvertedFile> file = converter.get(i);
            // A file long enough to tell is judged on its own, before anything of it is kept.
            const auto& imported = static_cast<const ImportedFile&>(*file);
            if (imported.timeline.rows() > kRowsToJudge)
                refuse_timeline(imported.timeline, order[i]->path, order[i]->columns,
                                order[i]->header, request.average_seconds);
            w.rows_read += static_cast<std::int64_t>(file->rows.size());
            ++w.formats[order[i]->header.format];
            const std::optional<Stamp> next =
                i + 1 < order.size() ? order[i + 1]->first : std::optional<Stamp>{};
            merger.add(std::move(file), next);
            progress.step();
        }
    }
    merger.finish();
    if (averager) {
        averager->finish();
        w.averaged = averager->written();
    }
    progress.finish();
    refuse_timeline(w.kept, order.front()->path, columns, order.front()->header,
                    request.average_seconds);
    w.stats = merger.stats();
    return w;
}

// The number of rows that stand where the mass file holds the stamp in whole seconds.
std::int64_t grid_minutes_of(const Timeline& t) {
    const std::int64_t first = ms_stamp(t.first_ms()).seconds;
    const std::int64_t last = ms_stamp(t.last_ms()).seconds;
    return (last - first) / 60 + 1;
}

void print_files(std::ostream& out, std::size_t files, const std::map<Format, std::size_t>& formats,
                 int nlys) {
    out << "lysi import: " << files << " file" << (files == 1 ? "" : "s") << " (";
    bool comma = false;
    for (const auto& [format, n] : formats) {
        out << (comma ? ", " : "") << n << (format == Format::toa5 ? " TOA5" : " CSV");
        comma = true;
    }
    out << "), " << nlys << " lysimeter" << (nlys == 1 ? "" : "s") << "\n";
}

void print_missing(std::ostream& out, const Written& w, const Columns& columns) {
    out << "  turned into NAN:";
    std::int64_t total_missing = 0;
    for (const std::int64_t m : w.missing) total_missing += m;
    if (total_missing == 0) out << " none";
    out << "\n";
    if (total_missing > 0)
        for (int k = 0; k < columns.nlys(); ++k) {
            const auto i = static_cast<std::size_t>(k);
            out << "    " << columns.sw_names[i] << ": " << w.missing[2 * i] << ", "
                << columns.lys_names[i] << ": " << w.missing[2 * i + 1] << "\n";
        }
    for (int k = 0; k < columns.nlys(); ++k)
        for (const int c : {0, 1}) {
            const auto i = static_cast<std::size_t>(2 * k + c);
            if (w.missing[i] < w.stats.rows_kept) continue;
            out << "  warning:     "
                << shown(c == 0 ? columns.sw_names[i / 2] : columns.lys_names[i / 2])
                << " holds no reading: all " << w.missing[i]
                << " values are missing, so lysiproc gives NAN for lysimeter " << k + 1
                << " (a broken sensor, or not a mass field?)\n";
        }
}

void print_timeline(std::ostream& out, const Written& w, std::int64_t average) {
    const Timeline& t = w.written();
    if (w.averaged)
        out << "  averaged:    " << w.stats.rows_kept << " rows (usual step "
            << duration_text(static_cast<double>(w.kept.usual_step_ms()) / 1000) << ") into "
            << t.rows() << " means of " << duration_text(static_cast<double>(average)) << "\n";
    if (t.equal_stamps() > 0)
        out << "  equal stamps: " << t.equal_stamps()
            << " rows repeat the stamp before them (lysiproc warns)\n";
    const Stamp first = ms_stamp(t.first_ms()), last = ms_stamp(t.last_ms());
    out << "  period:      " << stamp_text(first) << " to " << stamp_text(last) << " ("
        << duration_text(seconds_between(first, last)) << ")";
    const std::int64_t usual = t.usual_step_ms();
    if (usual > 0) out << ", usual step " << duration_text(static_cast<double>(usual) / 1000.0);
    out << "\n";
    out << "  gaps:        " << t.gap_count();
    if (usual > 0)
        out << " steps longer than "
            << duration_text(static_cast<double>(t.gap_threshold_ms()) / 1000.0)
            << " (1.5 usual steps)";
    out << "\n";
    for (const TimelineStep& g : t.longest_gaps(5))
        out << "    " << stamp_text(ms_stamp(g.from_ms)) << " to " << stamp_text(ms_stamp(g.to_ms))
            << " (" << duration_text(static_cast<double>(g.ms()) / 1000) << ")\n";
}

}  // namespace

void run_import(const ImportRequest& request, std::ostream& out) {
    const fs::path mass_path = request.out / "input" / "mass.dat";
    const fs::path param_path = request.out / "param.dat";
    if (fs::exists(mass_path) && !request.force)
        throw ImportError(mass_path.string() +
                          " exists already; --force replaces it (param.dat is never replaced)");
    if (fs::exists(request.out) && !fs::is_directory(request.out))
        throw ImportError(request.out.string() + " exists and is not a directory");

    // A first look at every file: its layout, its columns and its first stamp. By default every
    // core but one reads files; the one left merges and writes.
    const std::vector<std::string> paths = distinct_paths(request.files);
    const int threads =
        request.threads > 0 ? request.threads : std::max(1, lysi::default_threads() - 1);
    std::vector<FileInfo> infos(paths.size());
    lysi::parallel_for(threads, static_cast<std::int64_t>(paths.size()), [&](std::int64_t i) {
        const auto k = static_cast<std::size_t>(i);
        infos[k] = look_at(paths[k], k, request.options);
    });
    std::size_t empty_files = 0;
    const std::vector<FileInfo*> order = merge_order(infos, empty_files);
    const Columns& columns = order.front()->columns;

    MadeFolders folders;
    folders.make(request.out / "input");
    AtomicFile writer(mass_path);
    writer.put(mass_header(columns));
    const Written w = merge_files(order, request, threads, writer);
    writer.commit();

    const bool new_params = !fs::exists(param_path);
    try {
        if (new_params) {
            std::string source =
                std::to_string(order.size()) + " logger file" + (order.size() == 1 ? "" : "s");
            write_file_atomically(
                param_path, starting_params(columns.nlys(), grid_minutes_of(w.written()), source));
        }
        folders.make(request.out / "output");
    } catch (...) {
        std::error_code ec;
        fs::remove(mass_path, ec);
        throw;
    }
    folders.keep();

    // What was done.
    print_files(out, order.size(), w.formats, columns.nlys());
    if (empty_files > 0) out << "  files without data rows: " << empty_files << " (skipped)\n";
    for (const std::string& name : columns.unpaired)
        out << "  ignored field \"" << name << "\": its lysimeter has no partner column\n";
    out << "  rows read:   " << w.rows_read << "\n";
    out << "  rows kept:   " << w.stats.rows_kept << "\n";
    out << "  duplicates:  " << w.stats.duplicates
        << " dropped (the same stamp and values in two files)\n";
    if (w.stats.conflicts > 0)
        out << "  conflicts:   " << w.stats.conflicts
            << " rows with other values at a stamp of another file, "
            << (request.on_conflict == OnConflict::first ? "the earlier file's kept"
                                                         : "the later file's kept")
            << "\n";
    print_missing(out, w, columns);
    print_timeline(out, w, request.average_seconds);
    out << "  wrote:       " << mass_path.string() << "\n";
    if (new_params)
        out << "  wrote:       " << param_path.string()
            << " with starting values; run \"lysi check\", then \"lysi tune\"\n";
    else
        check_kept_params(request.out, columns.nlys(), out);
}

}  // namespace lysi::companion::import
