#include "lysi/data/massdata.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "lysi/error.hpp"
#include "lysi/parallel.hpp"

namespace lysi {

namespace {

bool is_separator(char c) {
    return c == '\t' || c == ',' || c == ';';
}

bool is_field_end(char c) {
    return c == '\t' || c == ',' || c == ';' || c == '\n';
}

// strtod on a bounded piece of text; nothing when no number can be read.
std::optional<double> strtod_bounded(std::string_view field, std::size_t* used) {
    char small[64];
    std::string large;
    const char* s;
    if (field.size() < sizeof small) {
        field.copy(small, field.size());
        small[field.size()] = '\0';
        s = small;
    } else {
        large.assign(field);
        s = large.c_str();
    }
    char* end = nullptr;
    const double v = std::strtod(s, &end);
    if (end == s) return std::nullopt;
    if (used != nullptr) *used = static_cast<std::size_t>(end - s);
    return v;
}

constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The usual mass field, [-]digits[.digits] with at most 15 digits and no exponent, as the exact
// quotient of two doubles: an integer below 2^53 divided by an exact power of ten is correctly
// rounded, so it equals strtod's value. Nothing for every other form.
std::optional<double> parse_plain_decimal(std::string_view field, std::size_t* used) {
    std::size_t i = field[0] == '-' ? 1 : 0;
    std::uint64_t mantissa = 0;
    int digits = 0, decimals = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i, ++digits)
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(field[i] - '0');
    const int before_point = digits;
    if (i < field.size() && field[i] == '.') {
        for (++i; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i, ++digits, ++decimals)
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(field[i] - '0');
    }
    if (digits == 0 || digits > 15 || (before_point == 0 && decimals == 0)) return std::nullopt;
    if (i < field.size() && (field[i] == 'e' || field[i] == 'E')) return std::nullopt;
    double v = static_cast<double>(mantissa) / kExactPow10[decimals];
    if (field[0] == '-') v = -v;
    if (used != nullptr) *used = i;
    return v;
}

// A number as strtod reads it, taking the fast path where the field starts with a digit, a
// minus or a point and is not hexadecimal. used receives the characters consumed.
std::optional<double> parse_number(std::string_view field, std::size_t* used) {
    if (!field.empty()) {
        const char c = field[0];
        const bool plain_start = (c >= '0' && c <= '9') || c == '-' || c == '.';
        const std::size_t d = c == '-' ? 1 : 0;
        const bool hex =
            field.size() > d + 1 && field[d] == '0' && (field[d + 1] == 'x' || field[d + 1] == 'X');
        if (plain_start && !hex) {
            if (const auto v = parse_plain_decimal(field, used)) return v;
            double v = 0;
            auto res = std::from_chars(field.data(), field.data() + field.size(), v);
            if (res.ec == std::errc()) {
                if (used != nullptr) *used = static_cast<std::size_t>(res.ptr - field.data());
                return v;
            }
        }
    }
    return strtod_bounded(field, used);
}

[[noreturn]] void line_error(const char* what, std::int64_t line) {
    throw RunError("\n\nLINE " + std::to_string(line) + " OF input/mass.dat " + what +
                   "\n\nABORT PROCESS\n\n");
}

}  // namespace

std::optional<std::int64_t> readtime(std::string_view text, LocalStandardClock& clock) {
    std::int64_t p[6];
    if (split_time_pieces(text, p, 6) < 6) return std::nullopt;
    return clock.to_seconds(CivilFields{p[0], p[1], p[2], p[3], p[4], p[5]});
}

double read_mass_field(std::string_view field) {
    const auto v = parse_number(field, nullptr);
    return v ? *v : missingvalue;
}

namespace {

std::size_t count_lf(std::string_view t, std::size_t from, std::size_t to) {
    std::size_t count = 0;
    while (from < to) {
        const void* lf = std::memchr(t.data() + from, '\n', to - from);
        if (lf == nullptr) break;
        ++count;
        from = static_cast<std::size_t>(static_cast<const char*>(lf) - t.data()) + 1;
    }
    return count;
}

// Parses rows r0 .. r1-1, the first of which starts at p; returns the position after them.
std::size_t parse_rows(std::string_view t, std::size_t p, std::int32_t r0, std::int32_t r1,
                       int nlys, int ntimecols, TimeVector& times, SeriesMatrix& lys,
                       SeriesMatrix& sw) {
    LocalStandardClock clock;
    const std::size_t size = t.size();

    // The field from p up to the next TAB, comma, semicolon or LF; a CR right before an LF
    // belongs to the line end. p is left on the character that ended the field.
    auto read_field = [&]() -> std::string_view {
        const std::size_t start = p;
        while (p < size && !is_field_end(t[p])) ++p;
        std::size_t stop = p;
        if (p < size && t[p] == '\n' && stop > start && t[stop - 1] == '\r') --stop;
        return t.substr(start, stop - start);
    };
    // Consumes the separator after a field that must be followed by another one.
    auto consume_separator = [&](std::int64_t line) {
        if (p >= size || !is_separator(t[p])) line_error("HAS TOO FEW FIELDS", line);
        ++p;
    };

    for (std::int32_t r = r0; r < r1; ++r) {
        const std::int64_t line = static_cast<std::int64_t>(r) + 2;
        if (ntimecols == 2) {
            while (p < size && (t[p] == ' ' || t[p] == '\t' || t[p] == '\v' || t[p] == '\f' ||
                                (t[p] == '\r' && (p + 1 >= size || t[p + 1] != '\n'))))
                ++p;
            const std::string_view field = read_field();
            std::size_t used = 0;
            if (!parse_number(field, &used) || used != field.size() || field.empty() || p >= size ||
                !is_separator(t[p]))
                line_error("HAS NO LEADING NUMBER", line);
            ++p;
        }
        const std::string_view stamp = read_field();
        consume_separator(line);
        for (int i = 0; i < nlys; ++i) {
            sw.at(i, r) = read_mass_field(read_field());
            consume_separator(line);
            lys.at(i, r) = read_mass_field(read_field());
            if (i + 1 < nlys) consume_separator(line);
        }
        const auto seconds = readtime(stamp, clock);
        const std::int64_t stored = seconds ? *seconds + kTimeShift : 0;
        if (!seconds || stored < std::numeric_limits<std::int32_t>::min() ||
            stored > std::numeric_limits<std::int32_t>::max())
            throw RunError("\n\nINVALID TIME STAMP IN LINE " + std::to_string(line) +
                           " OF input/mass.dat (expected year/month/day_hour:minute:second)"
                           "\n\nABORT PROCESS\n\n");
        times[static_cast<std::size_t>(r)] = static_cast<std::int32_t>(stored);
        // The rest of the line is skipped.
        const void* lf = p < size ? std::memchr(t.data() + p, '\n', size - p) : nullptr;
        p = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - t.data()) + 1
                          : size;
    }
    return p;
}

constexpr std::size_t kBytesPerChunk = 1 << 20;
constexpr std::size_t kBlockBytes = 16 << 20;

// Parses the complete lines of block (each ends in LF but perhaps the last one of the file) as
// rows first_row, first_row + 1, ..., at most max_rows of them, on up to threads threads.
// Returns the number of rows parsed.
std::int32_t parse_block(std::string_view block, std::int32_t first_row, std::int32_t max_rows,
                         int nlys, int ntimecols, TimeVector& times, SeriesMatrix& lys,
                         SeriesMatrix& sw, int threads) {
    // Chunks that start at line starts; every line is read on its own, so they can be parsed
    // apart. A faulty line stops its chunk, and the lowest chunk's fault is the one reported.
    std::vector<std::size_t> starts{0};
    if (threads > 1) {
        while (starts.back() + kBytesPerChunk < block.size()) {
            const std::size_t from = starts.back() + kBytesPerChunk;
            const void* lf = std::memchr(block.data() + from, '\n', block.size() - from);
            if (lf == nullptr) break;
            const auto next =
                static_cast<std::size_t>(static_cast<const char*>(lf) - block.data()) + 1;
            if (next >= block.size()) break;
            starts.push_back(next);
        }
    }
    starts.push_back(block.size());
    const std::size_t chunks = starts.size() - 1;
    std::vector<std::int64_t> first(chunks + 1, 0);
    parallel_for(threads, static_cast<std::int64_t>(chunks), [&](std::int64_t c) {
        const auto i = static_cast<std::size_t>(c);
        // Lines that start in the chunk: its LFs, and an unterminated last line.
        std::int64_t lines = static_cast<std::int64_t>(count_lf(block, starts[i], starts[i + 1]));
        if (i + 1 == chunks && starts[i + 1] > starts[i] && block.back() != '\n') ++lines;
        first[i + 1] = lines;
    });
    for (std::size_t i = 0; i < chunks; ++i) first[i + 1] += first[i];
    const std::int64_t rows = std::min<std::int64_t>(first[chunks], max_rows);
    parallel_for(threads, static_cast<std::int64_t>(chunks), [&](std::int64_t c) {
        const auto i = static_cast<std::size_t>(c);
        const std::int64_t r0 = std::min(first[i], rows);
        const std::int64_t r1 = std::min(first[i + 1], rows);
        if (r0 < r1)
            parse_rows(block, starts[i], static_cast<std::int32_t>(first_row + r0),
                       static_cast<std::int32_t>(first_row + r1), nlys, ntimecols, times, lys, sw);
    });
    return static_cast<std::int32_t>(rows);
}

// Rows that a file no longer holds (it shrank between counting and reading) read as empty
// lines, which are reported as faulty.
void report_missing_row(std::int32_t row, int nlys, int ntimecols, TimeVector& times,
                        SeriesMatrix& lys, SeriesMatrix& sw) {
    parse_rows("", 0, row, row + 1, nlys, ntimecols, times, lys, sw);
}

}  // namespace

void check_first_data_line(std::string_view line, int nlys, int ntimecols) {
    // With fewer fields on the line than nlys needs, the parse ends on this line before it
    // reaches more lysimeters than the line has fields for, so fewer rows report the same
    // fault; the series of an absurd nlys are never allocated.
    std::int64_t fields = 1;
    for (const char c : line) fields += is_separator(c) ? 1 : 0;
    const int rows = static_cast<int>(std::min<std::int64_t>(nlys, fields + 1));
    TimeVector times(1);
    SeriesMatrix lys(rows, 1), sw(rows, 1);
    parse_rows(line, 0, 0, 1, rows, ntimecols, times, lys, sw);
}

void readmassdata(TextCursor& file, std::int32_t n, int nlys, int ntimecols, TimeVector& times,
                  SeriesMatrix& lys, SeriesMatrix& sw, int threads) {
    file.pos = 0;
    nextline(file);
    const std::int32_t rows =
        parse_block(file.text.substr(file.pos), 0, n, nlys, ntimecols, times, lys, sw, threads);
    if (rows < n) report_missing_row(rows, nlys, ntimecols, times, lys, sw);
    file.pos = file.text.size();
}

// Reads a file in blocks of whole lines behind its header line, as often as it is rewound.
// A block is read in pieces on several threads: copying from the page cache takes longer than
// counting or splitting the lines, and one thread alone would leave the others idle meanwhile.
// The block buffer is kept from one pass to the next: filling fresh memory costs a page fault
// per page, which here costs as much as the copy.
class BlockReader {
  public:
    BlockReader(const std::string& path, int threads)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)),
          threads_(threads),
          seekable_(fd_ >= 0 && ::lseek(fd_, 0, SEEK_CUR) >= 0) {}
    ~BlockReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;
    bool open() const { return fd_ >= 0; }
    bool failed() const { return fd_ < 0 || failed_; }

    // Back to the start of the file; false for a file that cannot be read again (a pipe
    // that was read from).
    bool rewind() {
        if (offset_ == 0) return true;
        if (!seekable_) return false;
        offset_ = 0;
        used_ = taken_ = 0;
        eof_ = false;
        in_header_ = true;
        return true;
    }

    // The next block of complete lines (the last line of the file may lack its LF); empty at
    // the end. The header line is never part of a block.
    std::string_view next() {
        std::memmove(buf_.get(), buf_.get() + taken_, used_ - taken_);
        used_ -= taken_;
        taken_ = 0;
        for (;;) {
            if (used_ == size_) grow();  // a line longer than a block
            const std::size_t got = eof_ ? 0 : read(buf_.get() + used_, size_ - used_);
            if (got == 0) eof_ = true;
            used_ += got;
            if (!in_header_) {
                const std::string_view data(buf_.get(), used_);
                const std::size_t last_lf = data.rfind('\n');
                if (eof_ || (last_lf != std::string_view::npos && used_ == size_)) {
                    taken_ = eof_ ? used_ : last_lf + 1;
                    return data.substr(0, taken_);
                }
                continue;
            }
            const void* lf = std::memchr(buf_.get(), '\n', used_);
            if (lf != nullptr) {
                const auto skip =
                    static_cast<std::size_t>(static_cast<const char*>(lf) - buf_.get()) + 1;
                std::memmove(buf_.get(), buf_.get() + skip, used_ - skip);
                used_ -= skip;
                in_header_ = false;
            } else {
                used_ = 0;  // the header goes on
            }
            if (eof_ && in_header_) return {};
        }
    }

  private:
    static constexpr std::size_t kPieceBytes = 1 << 20;

    void grow() {
        auto larger = std::make_unique_for_overwrite<char[]>(2 * size_);
        std::memcpy(larger.get(), buf_.get(), used_);
        buf_ = std::move(larger);
        size_ *= 2;
    }

    // Up to n bytes from the read position into to, fewer only at the end of the file or on an
    // error (then failed_ is set); the position moves on by what was read.
    std::size_t read(char* to, std::size_t n) {
        if (!seekable_ || threads_ <= 1 || n < 2 * kPieceBytes) return read_serial(to, n);
        const std::size_t pieces = (n + kPieceBytes - 1) / kPieceBytes;
        std::vector<std::size_t> got(pieces, 0);
        std::atomic<bool> error{false};
        parallel_for(threads_, static_cast<std::int64_t>(pieces), [&](std::int64_t k) {
            const std::size_t i = static_cast<std::size_t>(k);
            const std::size_t from = i * kPieceBytes;
            const std::size_t want = std::min(kPieceBytes, n - from);
            const std::int64_t at = offset_ + static_cast<std::int64_t>(from);
            while (got[i] < want) {
                const ssize_t r =
                    ::pread(fd_, to + from + got[i], want - got[i],
                            static_cast<off_t>(at + static_cast<std::int64_t>(got[i])));
                if (r < 0 && errno == EINTR) continue;
                if (r < 0) error = true;
                if (r <= 0) break;
                got[i] += static_cast<std::size_t>(r);
            }
        });
        if (error) failed_ = true;
        // What was read in one stretch from the start: a short piece ends it (the end of the
        // file, or an error); pieces read behind it are read again on the next call.
        std::size_t total = 0;
        for (std::size_t i = 0; i < pieces; ++i) {
            total += got[i];
            if (got[i] < std::min(kPieceBytes, n - i * kPieceBytes)) break;
        }
        offset_ += static_cast<std::int64_t>(total);
        return total;
    }

    std::size_t read_serial(char* to, std::size_t n) {
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = seekable_
                                  ? ::pread(fd_, to + got, n - got, static_cast<off_t>(offset_))
                                  : ::read(fd_, to + got, n - got);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) failed_ = true;
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
            offset_ += r;
        }
        return got;
    }

    int fd_;
    int threads_;
    bool seekable_;  // false for a pipe: read as it comes, once
    bool failed_ = false;
    std::int64_t offset_ = 0;
    std::size_t size_ = kBlockBytes;
    std::unique_ptr<char[]> buf_ = std::make_unique_for_overwrite<char[]>(kBlockBytes);
    std::size_t used_ = 0;
    std::size_t taken_ = 0;
    bool eof_ = false;
    bool in_header_ = true;
};

MassFileReader::MassFileReader(const std::string& path, int threads)
    : reader_(std::make_unique<BlockReader>(path, threads)), threads_(threads) {}

MassFileReader::~MassFileReader() = default;

bool MassFileReader::count_data_lines(std::int32_t& n) {
    if (!reader_->open() || !reader_->rewind()) return false;
    LineCounter counter;
    for (std::string_view block = reader_->next(); !block.empty(); block = reader_->next())
        counter.feed(block);
    n = counter.count();
    return !reader_->failed();
}

bool MassFileReader::read(std::int32_t n, int nlys, int ntimecols, TimeVector& times,
                          SeriesMatrix& lys, SeriesMatrix& sw) {
    if (!reader_->open() || !reader_->rewind()) return false;
    std::int32_t rows = 0;
    for (std::string_view block = reader_->next(); !block.empty() && rows < n;
         block = reader_->next())
        rows += parse_block(block, rows, n - rows, nlys, ntimecols, times, lys, sw, threads_);
    if (reader_->failed()) return false;
    if (rows < n) report_missing_row(rows, nlys, ntimecols, times, lys, sw);
    return true;
}

}  // namespace lysi
