#include "lysi/data/massdata.hpp"

#include "lysi/data/massline.hpp"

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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lysi/error.hpp"
#include "lysi/parallel.hpp"

namespace lysi {

namespace massline {

std::int64_t count_lf(std::string_view t) {
    std::int64_t n = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: each LF subtracts -1 from its byte lane, at most 255 times before
    // the lanes are summed.
    const __m128i lf = _mm_set1_epi8('\n');
    while (i + 16 <= t.size()) {
        __m128i lanes = _mm_setzero_si128();
        const std::size_t stop = std::min(t.size() - 15, i + 255 * 16);
        for (; i < stop; i += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + i));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(bytes, lf));
        }
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        n += _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
    }
#endif
    for (; i < t.size(); ++i) n += t[i] == '\n' ? 1 : 0;
    return n;
}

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

std::string fault_message(LineFault fault, std::int64_t line) {
    const std::string n = std::to_string(line);
    switch (fault) {
        case LineFault::no_leading_number:
            return "\n\nLINE " + n +
                   " OF input/mass.dat HAS NO LEADING NUMBER\n\nABORT PROCESS\n\n";
        case LineFault::too_few_fields:
            return "\n\nLINE " + n + " OF input/mass.dat HAS TOO FEW FIELDS\n\nABORT PROCESS\n\n";
        case LineFault::invalid_stamp:
            return "\n\nINVALID TIME STAMP IN LINE " + n +
                   " OF input/mass.dat (expected year/month/day_hour:minute:second)"
                   "\n\nABORT PROCESS\n\n";
        case LineFault::none:
            break;
    }
    return {};
}

BlockChunks split_block(std::string_view block, int threads, std::size_t chunk_bytes) {
    BlockChunks chunks;
    std::vector<std::size_t>& starts = chunks.starts;
    starts.push_back(0);
    if (threads > 1) {
        while (starts.back() + chunk_bytes < block.size()) {
            const std::size_t from = starts.back() + chunk_bytes;
            const void* lf = std::memchr(block.data() + from, '\n', block.size() - from);
            if (lf == nullptr) break;
            const auto next =
                static_cast<std::size_t>(static_cast<const char*>(lf) - block.data()) + 1;
            if (next >= block.size()) break;
            starts.push_back(next);
        }
    }
    starts.push_back(block.size());
    const std::size_t count = starts.size() - 1;
    std::vector<std::int64_t>& first = chunks.first;
    first.assign(count + 1, 0);
    parallel_for(threads, static_cast<std::int64_t>(count), [&](std::int64_t c) {
        const auto i = static_cast<std::size_t>(c);
        // Lines that start in the chunk: its LFs, and an unterminated last line.
        std::int64_t lines = count_lf(block.substr(starts[i], starts[i + 1] - starts[i]));
        if (i + 1 == count && starts[i + 1] > starts[i] && block.back() != '\n') ++lines;
        first[i + 1] = lines;
    });
    for (std::size_t i = 0; i < count; ++i) first[i + 1] += first[i];
    return chunks;
}

}  // namespace massline

namespace {

using massline::LineFault;

}  // namespace

namespace {

// The usual stamp, YYYY?MM?DD?hh?mm?ss with digits and a time separator in each "?": its six
// pieces, which are those split_time_pieces finds in it.
bool fixed_stamp_pieces(std::string_view text, std::int64_t* p) {
    if (text.size() != 19) return false;
    const auto digit = [&](std::size_t i) { return static_cast<unsigned>(text[i] - '0') <= 9; };
    for (const std::size_t i : {4, 7, 10, 13, 16})
        if (!is_time_separator(text[i])) return false;
    for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
        if (!digit(i)) return false;
    const auto two = [&](std::size_t i) { return (text[i] - '0') * 10 + (text[i + 1] - '0'); };
    p[0] = two(0) * 100 + two(2);
    p[1] = two(5);
    p[2] = two(8);
    p[3] = two(11);
    p[4] = two(14);
    p[5] = two(17);
    return true;
}

}  // namespace

std::optional<std::int64_t> readtime(std::string_view text, LocalStandardClock& clock) {
    std::int64_t p[6];
    if (!fixed_stamp_pieces(text, p) && split_time_pieces(text, p, 6) < 6) return std::nullopt;
    return clock.to_seconds(CivilFields{p[0], p[1], p[2], p[3], p[4], p[5]});
}

std::optional<std::int64_t> StampClock::read(std::string_view text) {
    const auto digit = [&](std::size_t i) { return static_cast<unsigned>(text[i] - '0') <= 9; };
    if (have_minute_ && text.size() == 19 && std::memcmp(text.data(), minute_, 17) == 0 &&
        digit(17) && digit(18)) {
        const int second = (text[17] - '0') * 10 + (text[18] - '0');
        if (second < 60) return minute_value_ + second;
    }
    have_minute_ = false;
    std::int64_t p[6];
    const bool fixed = fixed_stamp_pieces(text, p);
    if (!fixed && split_time_pieces(text, p, 6) < 6) return std::nullopt;
    const std::int64_t value = clock_.to_seconds(CivilFields{p[0], p[1], p[2], p[3], p[4], p[5]});
    // Within a day of one offset the value is linear in the time of day.
    if (fixed && p[3] < 24 && p[4] < 60 && p[5] < 60 && clock_.last_day_regular()) {
        std::memcpy(minute_, text.data(), sizeof minute_);
        minute_value_ = value - p[5];
        have_minute_ = true;
    }
    return value;
}

double read_mass_field(std::string_view field) {
    return massline::field_value(field);
}

namespace {

// The series of a whole record as a target of the line parser.
struct MatrixTarget {
    TimeVector& times;
    SeriesMatrix& lys;
    SeriesMatrix& sw;
    void time(std::int32_t r, std::int32_t t) const { times[static_cast<std::size_t>(r)] = t; }
    void value(int i, std::int32_t r, double s, double l) const {
        sw.at(i, r) = s;
        lys.at(i, r) = l;
    }
};

struct StrideTarget {
    ColumnTarget c;
    std::int32_t first;  // the row of column 0
    void time(std::int32_t r, std::int32_t t) const {
        c.times[static_cast<std::size_t>(r - first)] = t;
    }
    void value(int i, std::int32_t r, double s, double l) const {
        const std::size_t at =
            static_cast<std::size_t>(i) * c.stride + static_cast<std::size_t>(r - first);
        c.sw[at] = s;
        c.lys[at] = l;
    }
};

// Parses rows r0 .. r1-1, the first of which starts at p; returns the position after them.
template <class Target>
std::size_t parse_rows(std::string_view t, std::size_t p, std::int32_t r0, std::int32_t r1,
                       int nlys, int ntimecols, const Target& target) {
    StampClock clock;
    for (std::int32_t r = r0; r < r1; ++r) {
        std::int32_t time = 0;
        const LineFault fault =
            massline::parse_line(t, p, nlys, ntimecols, clock, time,
                                 [&](int i, double s, double l) { target.value(i, r, s, l); });
        if (fault != LineFault::none)
            throw RunError(massline::fault_message(fault, static_cast<std::int64_t>(r) + 2));
        target.time(r, time);
        // The rest of the line is skipped.
        p = massline::next_line_start(t, p);
    }
    return p;
}

// Parses the complete lines of block (each ends in LF but perhaps the last one of the file) as
// rows first_row, first_row + 1, ..., at most max_rows of them, on up to threads threads.
// Returns the number of rows parsed.
template <class Target>
std::int32_t parse_block(std::string_view block, std::int32_t first_row, std::int32_t max_rows,
                         int nlys, int ntimecols, const Target& target, int threads,
                         std::size_t chunk_bytes = 1 << 20) {
    // A faulty line stops its chunk, and the lowest chunk's fault is the one reported.
    const massline::BlockChunks chunks = massline::split_block(block, threads, chunk_bytes);
    const std::vector<std::int64_t>& first = chunks.first;
    const std::int64_t rows = std::min<std::int64_t>(first[chunks.count()], max_rows);
    parallel_for(threads, static_cast<std::int64_t>(chunks.count()), [&](std::int64_t c) {
        const auto i = static_cast<std::size_t>(c);
        const std::int64_t r0 = std::min(first[i], rows);
        const std::int64_t r1 = std::min(first[i + 1], rows);
        if (r0 < r1)
            parse_rows(block, chunks.starts[i], static_cast<std::int32_t>(first_row + r0),
                       static_cast<std::int32_t>(first_row + r1), nlys, ntimecols, target);
    });
    return static_cast<std::int32_t>(rows);
}

// Rows that a file no longer holds (it shrank between counting and reading) read as empty
// lines, which are reported as faulty.
[[noreturn]] void report_missing_row(std::int32_t row, int nlys, int ntimecols) {
    std::int32_t time = 0;
    std::vector<double> sw(static_cast<std::size_t>(nlys)), lys(sw.size());
    parse_rows("", 0, row, row + 1, nlys, ntimecols,
               StrideTarget{ColumnTarget{&time, sw.data(), lys.data(), 1}, row});
    throw RunError(massline::fault_message(LineFault::too_few_fields, std::int64_t{row} + 2));
}

}  // namespace

std::int32_t check_first_data_line(std::string_view line, int nlys, int ntimecols) {
    // With fewer fields on the line than nlys needs, the parse ends on this line before it
    // reaches more lysimeters than the line has fields for, so fewer rows report the same
    // fault; the series of an absurd nlys are never allocated.
    std::int64_t fields = 1;
    for (const char c : line) fields += massline::is_separator(c) ? 1 : 0;
    const int rows = static_cast<int>(std::min<std::int64_t>(nlys, fields + 1));
    TimeVector times(1);
    SeriesMatrix lys(rows, 1), sw(rows, 1);
    parse_rows(line, 0, 0, 1, rows, ntimecols, MatrixTarget{times, lys, sw});
    return times[0];
}

void readmassdata(TextCursor& file, std::int32_t n, int nlys, int ntimecols, TimeVector& times,
                  SeriesMatrix& lys, SeriesMatrix& sw, int threads) {
    file.pos = 0;
    nextline(file);
    const std::int32_t rows = parse_block(file.text.substr(file.pos), 0, n, nlys, ntimecols,
                                          MatrixTarget{times, lys, sw}, threads);
    if (rows < n) report_missing_row(rows, nlys, ntimecols);
    file.pos = file.text.size();
}

BlockReader::BlockReader(const std::string& path, int threads, std::size_t block_bytes)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)),
      threads_(threads),
      seekable_(fd_ >= 0 && ::lseek(fd_, 0, SEEK_CUR) >= 0),
      size_(std::max<std::size_t>(block_bytes, 64)),
      buf_(std::make_unique_for_overwrite<char[]>(size_)) {}

BlockReader::~BlockReader() {
    if (fd_ >= 0) ::close(fd_);
}

bool BlockReader::rewind() {
    if (offset_ == 0) return true;
    if (!seekable_) return false;
    offset_ = 0;
    used_ = taken_ = 0;
    eof_ = false;
    in_header_ = true;
    return true;
}

std::string_view BlockReader::next() {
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

void BlockReader::grow() {
    auto larger = std::make_unique_for_overwrite<char[]>(2 * size_);
    std::memcpy(larger.get(), buf_.get(), used_);
    buf_ = std::move(larger);
    size_ *= 2;
}

// Up to n bytes from the read position into to, fewer only at the end of the file or on an
// error (then failed_ is set); the position moves on by what was read.
std::size_t BlockReader::read(char* to, std::size_t n) {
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
            const ssize_t r = ::pread(fd_, to + from + got[i], want - got[i],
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

std::size_t BlockReader::read_serial(char* to, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = seekable_ ? ::pread(fd_, to + got, n - got, static_cast<off_t>(offset_))
                                    : ::read(fd_, to + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) failed_ = true;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
        offset_ += r;
    }
    return got;
}

MassFileReader::MassFileReader(const std::string& path, int threads, std::size_t block_bytes)
    : reader_(std::make_unique<BlockReader>(path, threads, block_bytes)), threads_(threads) {}

MassFileReader::~MassFileReader() = default;

bool MassFileReader::count_data_lines(std::int32_t& n) {
    if (!reader_->open() || !reader_->rewind()) return false;
    LineCounter counter;
    first_line_.clear();
    for (std::string_view block = reader_->next(); !block.empty(); block = reader_->next()) {
        if (counter.count() == 0 && first_line_.empty()) {
            // Blocks hold whole lines, so the first one holds the first line whole.
            const std::size_t lf = block.find('\n');
            first_line_ = block.substr(0, lf == std::string_view::npos ? block.size() : lf + 1);
        }
        counter.feed(block);
    }
    n = counter.count();
    return !reader_->failed();
}

bool MassFileReader::read(std::int32_t n, int nlys, int ntimecols, TimeVector& times,
                          SeriesMatrix& lys, SeriesMatrix& sw) {
    if (!reader_->open() || !reader_->rewind()) return false;
    std::int32_t rows = 0;
    for (std::string_view block = reader_->next(); !block.empty() && rows < n;
         block = reader_->next())
        rows += parse_block(block, rows, n - rows, nlys, ntimecols, MatrixTarget{times, lys, sw},
                            threads_);
    if (reader_->failed()) return false;
    if (rows < n) report_missing_row(rows, nlys, ntimecols);
    return true;
}

bool MassFileReader::begin_lines(std::int32_t n) {
    if (!reader_->open() || !reader_->rewind()) return false;
    block_ = {};
    pos_ = 0;
    lines_total_ = n;
    lines_done_ = 0;
    return true;
}

bool MassFileReader::failed() const {
    return reader_->failed();
}

std::int32_t MassFileReader::next_lines(std::int32_t max, int nlys, int ntimecols,
                                        const ColumnTarget& target) {
    const std::int32_t want = std::min(max, lines_total_ - lines_done_);
    if (want <= 0) return 0;
    if (pos_ >= block_.size()) {
        block_ = reader_->next();
        pos_ = 0;
        if (block_.empty()) {
            if (reader_->failed()) return 0;
            report_missing_row(lines_done_, nlys, ntimecols);
        }
    }
    // The batch: up to want whole lines from pos_ on.
    std::size_t end = pos_;
    for (std::int32_t k = 0; k < want && end < block_.size(); ++k)
        end = massline::next_line_start(block_, end);
    const std::string_view batch = block_.substr(pos_, end - pos_);
    const std::size_t chunk = std::max<std::size_t>(
        std::size_t{64} << 10, batch.size() / static_cast<std::size_t>(std::max(1, threads_)));
    const std::int32_t rows = parse_block(batch, lines_done_, want, nlys, ntimecols,
                                          StrideTarget{target, lines_done_}, threads_, chunk);
    pos_ = end;
    lines_done_ += rows;
    return rows;
}

}  // namespace lysi
