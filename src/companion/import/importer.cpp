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

// Opens path for reading; throws ImportError naming it unless it is a regular file (a pipe or a
// device is refused before anything waits on it).
int open_regular(const std::string& path, struct stat& st) {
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
    size = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));
    std::size_t want = limit == 0 ? size : std::min(size, limit);
    text.resize(std::max<std::size_t>(want, 1 << 16));
    std::size_t got = 0;
    whole = false;
    for (;;) {
        if (got == text.size()) {
            if (limit != 0 && got >= limit) break;
            text.resize(text.size() * 2);
        }
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            throw file_error(path, 0, std::string("cannot be read: ") + std::strerror(e));
        }
        if (n == 0) {
            whole = true;
            break;
        }
        got += static_cast<std::size_t>(n);
        if (limit != 0 && got >= limit) break;
    }
    ::close(fd);
    text.resize(got);
    return text;
}

// A read buffer that grows and is never filled with zeros first.
struct ReadBuffer {
    std::unique_ptr<char[]> data;
    std::size_t capacity = 0;
    std::size_t size = 0;
    std::string_view text() const { return {data.get(), size}; }
    void reserve(std::size_t n) {
        if (n <= capacity) return;
        auto bigger = std::make_unique_for_overwrite<char[]>(n);
        if (size > 0) std::memcpy(bigger.get(), data.get(), size);
        data = std::move(bigger);
        capacity = n;
    }
};

void read_whole(const std::string& path, ReadBuffer& buf) {
    struct stat st {};
    const int fd = open_regular(path, st);
    const auto want = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 1;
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

struct FileInfo {
    std::string path;
    std::size_t argument = 0;  // position on the command line
    TableHeader header;
    Columns columns;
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
        std::string_view text = head;
        if (!whole) {
            const std::size_t lf = text.rfind('\n');
            text = text.substr(0, lf == std::string_view::npos ? 0 : lf + 1);
        }
        const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        info.lines = text.empty() ? 0 : lines * info.size / text.size() + 1;
        try {
            info.header = read_header(text, path, options.separator);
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

double seconds_between(const Stamp& a, const Stamp& b) {
    return static_cast<double>(b.seconds - a.seconds) + (b.nanos - a.nanos) * 1e-9;
}

// Counts the NAN values of a mass file line per column.
void count_missing(std::string_view line, std::vector<std::int64_t>& counts) {
    std::size_t column = 0, pos = line.find('\t');
    while (pos != std::string_view::npos && column < counts.size()) {
        const std::size_t end = line.find_first_of("\t\r", pos + 1);
        if (line.substr(pos + 1, end - pos - 1) == "NAN") ++counts[column];
        ++column;
        pos = end != std::string_view::npos && line[end] == '\t' ? end : std::string_view::npos;
    }
}

// A converted file with what its rows look like in time and its NAN values per column, found
// by the thread that converted it; the merge uses them whenever it writes the file whole.
struct ImportedFile : ConvertedFile {
    Timeline timeline;
    std::vector<std::int64_t> missing;

    void summarise(std::size_t columns) {
        timeline = Timeline();
        missing.assign(columns, 0);
        for (const ConvertedRow& row : rows) {
            timeline.add(row.stamp);
            if (row.has_missing) count_missing(line(row), missing);
        }
    }
};

// Folders made by this import, removed again when it fails.
class MadeFolders {
  public:
    void make(const fs::path& dir) {
        std::vector<fs::path> missing;
        for (fs::path p = dir; !p.empty() && !fs::exists(p); p = p.parent_path()) {
            missing.push_back(p);
            if (p == p.parent_path()) break;
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            std::error_code ec;
            if (!fs::create_directory(*it, ec) && ec)
                throw std::runtime_error("cannot create " + it->string() + ": " + ec.message());
            made_.push_back(*it);
        }
    }
    void keep() { made_.clear(); }
    ~MadeFolders() {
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
    FileConverter(const std::vector<FileInfo*>& order, const ImportOptions& options, int threads,
                  std::size_t window)
        : order_(order),
          options_(options),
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
        auto file = futures_[i].get();
        // No lock: on a busy machine a merge that shared one with the threads it wakes would
        // wait for their turn on a processor, file after file.
        consumed_.store(i + 1);
        consumed_.notify_all();
        return file;
    }

  private:
    struct Spare {
        std::mutex mutex;
        std::vector<std::unique_ptr<ImportedFile>> files;
    };

    std::shared_ptr<ImportedFile> fresh() {
        std::unique_ptr<ImportedFile> f;
        {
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
                const std::string_view text = buffer.text();
                const TableHeader header = read_header(text, info.path, options_.separator);
                const Columns columns = find_columns(header, options_, info.path);
                auto file = fresh();
                RowConverter(options_, columns, header, info.path).convert(text, *file);
                file->summarise(static_cast<std::size_t>(2 * columns.nlys()));
                results_[i].set_value(std::move(file));
            } catch (...) {
                results_[i].set_exception(std::current_exception());
            }
        }
    }

    const std::vector<FileInfo*>& order_;
    const ImportOptions& options_;
    const std::size_t window_;
    std::vector<std::promise<std::shared_ptr<const ConvertedFile>>> results_;
    std::vector<std::future<std::shared_ptr<const ConvertedFile>>> futures_;
    std::shared_ptr<Spare> spare_;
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
    if (plan.failure) {
        // lysiproc's message on one line
        bool blank = true;
        for (const char c : std::string(plan.failure->what())) {
            const bool space = c == '\n' || c == '\r' || c == ' ';
            if (space && !blank) problem += ' ';
            if (!space) problem += c;
            blank = space;
        }
        while (!problem.empty() && problem.back() == ' ') problem.pop_back();
    } else if (plan.params.ntimecols != 1) {
        problem = "ntimecols is " + std::to_string(plan.params.ntimecols) +
                  ", the imported mass file has 1 time column";
    } else if (plan.params.nlys != nlys) {
        problem = "nlys is " + std::to_string(plan.params.nlys) +
                  ", the imported mass file holds " + std::to_string(nlys) + " lysimeters";
    }
    if (problem.empty())
        out << " (nlys " << nlys << " and ntimecols 1 fit)\n";
    else
        out << "\n  warning:     lysiproc will not run as intended: " << problem
            << "; correct param.dat\n";
}

}  // namespace

void run_import(const ImportRequest& request, std::ostream& out) {
    const ImportOptions& options = request.options;
    const fs::path mass_path = request.out / "input" / "mass.dat";
    const fs::path param_path = request.out / "param.dat";
    if (fs::exists(mass_path) && !request.force)
        throw ImportError(mass_path.string() +
                          " exists already; --force replaces it (param.dat is never replaced)");
    if (fs::exists(request.out) && !fs::is_directory(request.out))
        throw ImportError(request.out.string() + " exists and is not a directory");

    // A first look at every file: its layout, its columns and its first stamp.
    std::vector<std::string> paths;
    {
        std::set<std::string> seen;
        for (const std::string& p : request.files) {
            std::error_code ec;
            const fs::path canonical = fs::weakly_canonical(p, ec);
            if (seen.insert(ec ? p : canonical.string()).second) paths.push_back(p);
        }
    }
    // By default every core but one reads files; the one left merges and writes.
    const int threads =
        request.threads > 0 ? request.threads : std::max(1, lysi::default_threads() - 1);
    std::vector<FileInfo> infos(paths.size());
    lysi::parallel_for(threads, static_cast<std::int64_t>(paths.size()), [&](std::int64_t i) {
        const auto k = static_cast<std::size_t>(i);
        infos[k] = look_at(paths[k], k, options);
    });
    const Columns& layout = infos.front().columns;
    for (const FileInfo& f : infos)
        if (f.columns.nlys() != layout.nlys())
            throw file_error(f.path, f.header.names_line,
                             "holds " + std::to_string(f.columns.nlys()) + " lysimeters, " +
                                 infos.front().path + " holds " + std::to_string(layout.nlys()));
    std::vector<FileInfo*> order;
    std::size_t empty_files = 0;
    for (FileInfo& f : infos) {
        if (f.first)
            order.push_back(&f);
        else
            ++empty_files;
    }
    if (order.empty()) throw ImportError("no data rows in any of the files");
    std::stable_sort(order.begin(), order.end(),
                     [](const FileInfo* a, const FileInfo* b) { return *a->first < *b->first; });

    MadeFolders folders;
    folders.make(request.out / "input");
    AtomicFile writer(mass_path);
    const Columns& columns = order.front()->columns;
    writer.put(mass_header(columns));

    Timeline timeline;
    std::vector<std::int64_t> missing(static_cast<std::size_t>(2 * columns.nlys()), 0);
    Merger merger(request.on_conflict,
                  [&](const ConvertedFile& converted, std::size_t first, std::size_t count) {
                      // Every file comes from the FileConverter.
                      const auto& file = static_cast<const ImportedFile&>(converted);
                      const ConvertedRow& a = file.rows[first];
                      const ConvertedRow& b = file.rows[first + count - 1];
                      writer.put({file.text.data() + a.offset, b.offset + b.length - a.offset});
                      if (first == 0 && count == file.rows.size()) {
                          timeline.append(file.timeline);
                          for (std::size_t c = 0; c < missing.size(); ++c)
                              missing[c] += file.missing[c];
                          return;
                      }
                      for (std::size_t k = first; k < first + count; ++k) {
                          const ConvertedRow& row = file.rows[k];
                          timeline.add(row.stamp);
                          if (row.has_missing) count_missing(file.line(row), missing);
                      }
                  });
    std::int64_t rows_read = 0;
    std::map<Format, std::size_t> formats;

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
        FileConverter converter(order, options, static_cast<int>(workers), window);
        for (std::size_t i = 0; i < order.size(); ++i) {
            std::shared_ptr<const ConvertedFile> file = converter.get(i);
            rows_read += static_cast<std::int64_t>(file->rows.size());
            ++formats[order[i]->header.format];
            const std::optional<Stamp> next =
                i + 1 < order.size() ? order[i + 1]->first : std::optional<Stamp>{};
            merger.add(std::move(file), next);
            progress.step();
        }
    }
    merger.finish();
    progress.finish();
    writer.commit();

    const bool new_params = !fs::exists(param_path);
    const std::int64_t grid_minutes = (timeline.last().seconds - timeline.first().seconds) / 60 + 1;
    try {
        if (new_params) {
            std::string source =
                std::to_string(order.size()) + " logger file" + (order.size() == 1 ? "" : "s");
            write_file_atomically(param_path,
                                  starting_params(columns.nlys(), grid_minutes, source));
        }
        folders.make(request.out / "output");
    } catch (...) {
        std::error_code ec;
        fs::remove(mass_path, ec);
        throw;
    }
    folders.keep();

    // What was done.
    const MergeStats& stats = merger.stats();
    out << "lysi import: " << order.size() << " file" << (order.size() == 1 ? "" : "s") << " (";
    bool comma = false;
    for (const auto& [format, n] : formats) {
        out << (comma ? ", " : "") << n << (format == Format::toa5 ? " TOA5" : " CSV");
        comma = true;
    }
    out << "), " << columns.nlys() << " lysimeter" << (columns.nlys() == 1 ? "" : "s") << "\n";
    if (empty_files > 0) out << "  files without data rows: " << empty_files << " (skipped)\n";
    for (const std::string& name : columns.unpaired)
        out << "  ignored field \"" << name << "\": its lysimeter has no partner column\n";
    out << "  rows read:   " << rows_read << "\n";
    out << "  rows kept:   " << stats.rows_kept << "\n";
    out << "  duplicates:  " << stats.duplicates
        << " dropped (the same stamp and values in two files)\n";
    if (stats.conflicts > 0)
        out << "  conflicts:   " << stats.conflicts
            << " rows with other values at a stamp of another file, "
            << (request.on_conflict == OnConflict::first ? "the earlier file's kept"
                                                         : "the later file's kept")
            << "\n";
    if (timeline.equal_stamps() > 0)
        out << "  equal stamps: " << timeline.equal_stamps()
            << " rows repeat the stamp before them (lysiproc warns)\n";
    out << "  turned into NAN:";
    std::int64_t total_missing = 0;
    for (const std::int64_t m : missing) total_missing += m;
    if (total_missing == 0) out << " none";
    out << "\n";
    if (total_missing > 0)
        for (int k = 0; k < columns.nlys(); ++k) {
            const auto i = static_cast<std::size_t>(k);
            out << "    " << columns.sw_names[i] << ": " << missing[2 * i] << ", "
                << columns.lys_names[i] << ": " << missing[2 * i + 1] << "\n";
        }
    const double span = seconds_between(timeline.first(), timeline.last());
    out << "  period:      " << stamp_text(timeline.first()) << " to "
        << stamp_text(timeline.last()) << " (" << duration_text(span) << ")";
    const std::int64_t usual = timeline.usual_step_ms();
    if (usual > 0) out << ", usual step " << duration_text(static_cast<double>(usual) / 1000.0);
    out << "\n";
    const std::int64_t gaps = timeline.gap_count();
    out << "  gaps:        " << gaps;
    if (usual > 0)
        out << " steps longer than " << duration_text(2.0 * static_cast<double>(usual) / 1000.0);
    out << "\n";
    for (const auto& [from, to] : timeline.longest_gaps(5))
        out << "    " << stamp_text(from) << " to " << stamp_text(to) << " ("
            << duration_text(seconds_between(from, to)) << ")\n";
    out << "  wrote:       " << mass_path.string() << "\n";
    if (new_params)
        out << "  wrote:       " << param_path.string()
            << " with starting values; run \"lysi check\", then \"lysi tune\"\n";
    else
        check_kept_params(request.out, columns.nlys(), out);
}

}  // namespace lysi::companion::import
