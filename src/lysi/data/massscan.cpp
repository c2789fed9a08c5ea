#include "lysi/data/massscan.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "lysi/data/massline.hpp"
#include "lysi/parallel.hpp"

namespace lysi {

namespace {

// Value buffers of one piece: grown as a line reaches further lysimeters, so that an absurd nlys
// on a short line allocates no more than the line's fields need.
struct LineValues {
    std::vector<double> sw, lys;
    void store(int i, double s, double l) {
        const auto k = static_cast<std::size_t>(i);
        if (k >= sw.size()) {
            sw.resize(std::max<std::size_t>(2 * sw.size(), k + 1));
            lys.resize(sw.size());
        }
        sw[k] = s;
        lys[k] = l;
    }
};

// Parses the lines of t from p on, `count` of them, numbered from `number`; returns the position
// behind them. Without Values only the stamps and the faults are read.
template <bool Values>
std::size_t parse_lines(std::string_view t, std::size_t p, std::int64_t number, std::int64_t count,
                        int nlys, int ntimecols, StampClock& clock, LineValues& values,
                        MassLineVisitor& visitor) {
    MassLine line;
    for (std::int64_t k = 0; k < count; ++k) {
        const std::size_t start = p;
        line.number = number + k;
        line.time = 0;
        line.fault =
            massline::parse_line<Values>(t, p, nlys, ntimecols, clock, line.time,
                                         [&](int i, double s, double l) { values.store(i, s, l); });
        line.used = Values ? p - start : 0;
        p = massline::next_line_start(t, p);
        std::size_t end = p;
        if (end > start && t[end - 1] == '\n') {
            --end;
            if (end > start && t[end - 1] == '\r') --end;
        }
        line.text = t.substr(start, end - start);
        if (Values && line.fault == MassLineFault::none) {
            const auto n = static_cast<std::size_t>(nlys);
            line.sw = std::span<const double>(values.sw.data(), n);
            line.lys = std::span<const double>(values.lys.data(), n);
        } else {
            line.sw = line.lys = {};
        }
        visitor.line(line);
    }
    return p;
}

}  // namespace

std::string mass_line_fault_message(MassLineFault fault, std::int64_t line) {
    return massline::fault_message(fault, line);
}

namespace {

// Reads n bytes at offset from fd into to; fewer only at the end of the file. False on an error.
bool read_at(int fd, char* to, std::int64_t from, std::size_t n, std::size_t& got) {
    got = 0;
    while (got < n) {
        const ssize_t r =
            ::pread(fd, to + got, n - got, static_cast<off_t>(from) + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// A file read once, in pieces of piece_bytes bytes, by a team of threads that each read a piece
// with pread and parse its lines, without waiting for the others: a line belongs to the piece
// in which it starts. A piece's line numbers follow from the lines of the pieces before it,
// whose counts are published as soon as each is read; the visitors are handed on in file order
// as their pieces are done. At most a window of pieces is in work at a time, so that memory
// stays bounded whatever the file's length.
class PieceScan {
  public:
    PieceScan(int fd, std::int64_t header_end, std::int64_t end, int nlys, int ntimecols,
              const MassScanOptions& options,
              const std::function<std::unique_ptr<MassLineVisitor>()>& make,
              const std::function<void(std::unique_ptr<MassLineVisitor>)>& done)
        : fd_(fd),
          header_end_(header_end),
          end_(end),
          nlys_(nlys),
          ntimecols_(ntimecols),
          values_(options.values),
          max_lines_(options.max_lines),
          piece_(static_cast<std::int64_t>(std::max<std::size_t>(options.piece_bytes, 64))),
          pieces_((end + piece_ - 1) / piece_),
          window_(std::clamp<std::int64_t>(16 * std::int64_t{options.threads}, 16, kMaxWindow)),
          make_(make),
          done_(done),
          counts_(static_cast<std::size_t>(window_), -1),
          bases_(static_cast<std::size_t>(window_), 0),
          finished_(static_cast<std::size_t>(window_), 0),
          visitors_(static_cast<std::size_t>(window_)) {}

    // Runs the scan on up to threads threads; false when the file could not be read.
    bool run(int threads) {
        const auto workers = static_cast<int>(std::clamp<std::int64_t>(pieces_, 1, threads));
        parallel_for(workers, workers, [&](std::int64_t) {
            try {
                work();
            } catch (...) {
                stop();
                throw;
            }
        });
        return !failed_;
    }

    // Data lines shown.
    std::int64_t lines() const { return std::min(next_base_ - 2, max_lines_); }

  private:
    void stop() {
        {
            const std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }

    void work() {
        std::vector<char> buf, spare;
        LineValues values;
        for (;;) {
            std::int64_t k = 0;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopped_ || next_ - merged_ < window_; });
                if (stopped_ || next_ >= pieces_ || next_base_ - 2 > max_lines_) return;
                k = next_++;
            }
            piece(k, buf, spare, values);
        }
    }

    // Reads piece k into buf; start and stop receive where its lines begin and end there.
    // Returns their number, or -1 when the file cannot be read.
    std::int64_t read_piece(std::int64_t k, std::vector<char>& buf, std::size_t& start,
                            std::size_t& stop) {
        // The lines that start in [lo, hi), none of them before the header's end.
        const std::int64_t lo = std::max(k * piece_, header_end_);
        const std::int64_t hi = std::min((k + 1) * piece_, end_);
        start = stop = 0;
        if (lo < hi && !read_lines(lo, hi, buf, start, stop)) return -1;
        if (start >= stop) return 0;
        const std::string_view t(buf.data(), stop);
        return massline::count_lf(t.substr(start)) + (t.back() != '\n' ? 1 : 0);
    }

    void piece(std::int64_t k, std::vector<char>& buf, std::vector<char>& spare,
               LineValues& values) {
        std::size_t start = 0, stop = 0;  // the piece's lines in buf
        const std::int64_t count = read_piece(k, buf, start, stop);
        if (count < 0) {
            failed_ = true;
            this->stop();
            return;
        }
        const std::string_view t(buf.data(), stop);
        const std::int64_t base = publish(k, count, spare);
        if (base < 0) return;
        std::unique_ptr<MassLineVisitor> visitor;
        const std::int64_t shown = std::min(count, max_lines_ - (base - 2));
        if (shown > 0) {
            visitor = make_();
            StampClock clock;
            if (values_)
                parse_lines<true>(t, start, base, shown, nlys_, ntimecols_, clock, values,
                                  *visitor);
            else
                parse_lines<false>(t, start, base, shown, nlys_, ntimecols_, clock, values,
                                   *visitor);
        }
        finish(k, std::move(visitor));
    }

    // Reads the file from lo - 1 on into buf, as far as the line that holds byte hi - 1 goes;
    // start and stop receive where the lines that start in [lo, hi) begin and end in buf.
    bool read_lines(std::int64_t lo, std::int64_t hi, std::vector<char>& buf, std::size_t& start,
                    std::size_t& stop) {
        const std::int64_t from = lo - 1;
        const auto available = static_cast<std::size_t>(end_ - from);
        std::size_t want = static_cast<std::size_t>(std::min(end_, hi + kLookahead) - from);
        std::size_t have = 0;
        for (;;) {
            if (buf.size() < want) buf.resize(want);
            std::size_t got = 0;
            const std::size_t asked = want - have;
            if (!read_at(fd_, buf.data() + have, from + static_cast<std::int64_t>(have), asked,
                         got))
                return false;
            have += got;
            const bool at_end = got < asked || have >= available;
            if (have == 0) {  // the file shrank since the scan began
                start = stop = 0;
                return true;
            }
            const std::string_view t(buf.data(), have);
            // The first line start at or after lo.
            start = t[0] == '\n' ? 1 : massline::next_line_start(t, 1);
            const auto first_beyond = static_cast<std::size_t>(hi - from);  // offset of byte hi
            if (start >= first_beyond || start >= have) {
                if (start < have || at_end) {
                    start = stop = 0;
                    return true;
                }
            } else {
                const std::size_t last = massline::next_line_start(t, first_beyond - 1);
                if (last < have || (last == have && t[have - 1] == '\n') || at_end) {
                    stop = std::min(last, static_cast<std::size_t>(end_ - from));
                    return true;
                }
            }
            want = std::min(2 * want, available);  // a line longer than what was read
        }
    }

    // Publishes the line count of piece k; returns the number of its first line, once the
    // pieces before it are counted, or -1 when the scan stopped. A piece before it whose thread
    // is held up (by other work on the machine) is counted here as well, in spare, rather than
    // waited for: both counts are the same, and the first one published is taken.
    std::int64_t publish(std::int64_t k, std::int64_t count, std::vector<char>& spare) {
        std::unique_lock lock(mutex_);
        add_count(k, count);
        while (!changed_.wait_for(lock, kPatience, [&] { return stopped_ || counted_ > k; })) {
            const std::int64_t j = counted_;
            lock.unlock();
            std::size_t start = 0, stop = 0;
            const std::int64_t c = read_piece(j, spare, start, stop);
            lock.lock();
            if (c < 0) {
                failed_ = true;
                stopped_ = true;
                changed_.notify_all();
                break;
            }
            add_count(j, c);
        }
        return stopped_ ? -1 : bases_[slot(k)];
    }

    // Adds the count of piece k, unless it was counted already, and the counts that follow it
    // in a row. Called with the mutex held. A count is taken out of its slot as soon as it is
    // added up: the slot's next piece may be counted before the piece that held it is handed on.
    void add_count(std::int64_t k, std::int64_t count) {
        if (k < counted_) return;
        counts_[slot(k)] = count;
        bool moved = false;
        while (counted_ < pieces_ && counts_[slot(counted_)] >= 0) {
            const std::size_t c = slot(counted_);
            bases_[c] = next_base_;
            next_base_ += counts_[c];
            counts_[c] = -1;
            ++counted_;
            moved = true;
        }
        if (moved) changed_.notify_all();
    }

    // Piece k is parsed: the visitors of the pieces done in a row from the first are handed on.
    void finish(std::int64_t k, std::unique_ptr<MassLineVisitor> visitor) {
        {
            const std::lock_guard lock(mutex_);
            visitors_[slot(k)] = std::move(visitor);
            finished_[slot(k)] = 1;
            while (merged_ < pieces_ && finished_[slot(merged_)] != 0) {
                const std::size_t i = slot(merged_);
                if (visitors_[i]) done_(std::move(visitors_[i]));
                finished_[i] = 0;  // free for the piece a window further on
                ++merged_;
            }
        }
        changed_.notify_all();
    }

    // Pieces in work lie within a window from the first one not handed on: their state is kept
    // in rings of the window's size.
    std::size_t slot(std::int64_t k) const { return static_cast<std::size_t>(k % window_); }

    // Pieces in work at most, whatever the number of threads: each holds a visitor until it is
    // handed on.
    static constexpr std::int64_t kMaxWindow = 256;

    // How long a piece waits for the count of the one before it before counting that one itself.
    static constexpr std::chrono::microseconds kPatience{500};

    // Read beyond a piece's end in one go, for the line that crosses it.
    static constexpr std::int64_t kLookahead = 16 << 10;

    const int fd_;
    const std::int64_t header_end_, end_;
    const int nlys_, ntimecols_;
    const bool values_;
    const std::int64_t max_lines_, piece_, pieces_, window_;
    const std::function<std::unique_ptr<MassLineVisitor>()>& make_;
    const std::function<void(std::unique_ptr<MassLineVisitor>)>& done_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::int64_t> counts_, bases_;
    std::vector<char> finished_;
    std::vector<std::unique_ptr<MassLineVisitor>> visitors_;
    std::int64_t next_ = 0;       // the next piece to take
    std::int64_t counted_ = 0;    // pieces counted in a row from the first
    std::int64_t next_base_ = 2;  // the number of the first line behind them
    std::int64_t merged_ = 0;     // pieces handed on
    bool stopped_ = false;
    std::atomic<bool> failed_{false};
};

struct Fd {
    int fd;
    explicit Fd(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

}  // namespace

bool scan_mass_file(const std::string& path, int nlys, int ntimecols,
                    const MassScanOptions& options,
                    const std::function<std::unique_ptr<MassLineVisitor>()>& make,
                    const std::function<void(std::unique_ptr<MassLineVisitor>)>& done,
                    std::int64_t& lines) {
    lines = 0;
    const Fd file(path);
    if (file.fd < 0) return false;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) return false;  // only a regular file can be read at offsets
    const std::int64_t end = options.end >= 0 ? std::min<std::int64_t>(options.end, st.st_size)
                                              : static_cast<std::int64_t>(st.st_size);
    // The header's end: behind the first LF.
    std::int64_t header_end = -1;
    {
        std::vector<char> buf(64 << 10);
        for (std::int64_t at = 0; at < end && header_end < 0;) {
            std::size_t got = 0;
            const auto n = static_cast<std::size_t>(
                std::min<std::int64_t>(end - at, static_cast<std::int64_t>(buf.size())));
            if (!read_at(file.fd, buf.data(), at, n, got)) return false;
            if (got == 0) break;
            if (const void* lf = std::memchr(buf.data(), '\n', got))
                header_end = at + (static_cast<const char*>(lf) - buf.data()) + 1;
            at += static_cast<std::int64_t>(got);
        }
    }
    if (header_end < 0 || header_end >= end || options.max_lines <= 0) return true;
    PieceScan scan(file.fd, header_end, end, nlys, ntimecols, options, make, done);
    const bool ok = scan.run(std::max(1, options.threads));
    lines = scan.lines();
    return ok;
}

MassLineFault parse_mass_line(std::string_view text, int nlys, int ntimecols, std::int32_t& time,
                              std::vector<double>& sw, std::vector<double>& lys) {
    StampClock clock;
    LineValues values;
    std::size_t p = 0;
    const MassLineFault fault =
        massline::parse_line(text, p, nlys, ntimecols, clock, time,
                             [&](int i, double s, double l) { values.store(i, s, l); });
    const auto n = fault == MassLineFault::none ? static_cast<std::size_t>(nlys) : 0;
    sw.assign(values.sw.begin(),
              values.sw.begin() + static_cast<std::ptrdiff_t>(std::min(n, values.sw.size())));
    lys.assign(values.lys.begin(),
               values.lys.begin() + static_cast<std::ptrdiff_t>(std::min(n, values.lys.size())));
    return fault;
}

}  // namespace lysi
