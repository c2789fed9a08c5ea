// Internals of the mass file reader, shared by the readers of the library (massdata.cpp reads the
// series, massscan.cpp streams the lines): the one line parser, the block reader and the chunks
// of a block. Not an interface of the library: nothing outside src/lysi/data/ includes it.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lysi/data/civiltime.hpp"
#include "lysi/data/massdata.hpp"
#include "lysi/data/massscan.hpp"
#include "lysi/series.hpp"

namespace lysi {

namespace massline {

static inline bool is_separator(char c) {
    return c == '\t' || c == ',' || c == ';';
}

static inline bool is_field_end(char c) {
    return c == '\t' || c == ',' || c == ';' || c == '\n';
}

// strtod on a bounded piece of text; nothing when no number can be read.
std::optional<double> strtod_bounded(std::string_view field, std::size_t* used);

inline constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The usual mass field, [-]digits[.digits] with at most 15 digits and no exponent, as the exact
// quotient of two doubles: an integer below 2^53 divided by an exact power of ten is correctly
// rounded, so it equals strtod's value. Nothing for every other form.
static inline std::optional<double> parse_plain_decimal(std::string_view field, std::size_t* used) {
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
static inline std::optional<double> parse_number(std::string_view field, std::size_t* used) {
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

// True when strtod reads field whole: at once for [-]digits[.[digits]] and [-].digits, which it
// always reads whole, and by reading it for every other form.
static inline bool is_whole_number(std::string_view field) {
    std::size_t i = !field.empty() && field[0] == '-' ? 1 : 0;
    const std::size_t int_start = i;
    while (i < field.size() && static_cast<unsigned>(field[i] - '0') <= 9) ++i;
    const bool int_digits = i > int_start;
    bool frac_digits = false;
    if (i < field.size() && field[i] == '.') {
        const std::size_t frac_start = ++i;
        while (i < field.size() && static_cast<unsigned>(field[i] - '0') <= 9) ++i;
        frac_digits = i > frac_start;
    }
    if (i == field.size() && (int_digits || frac_digits)) return true;
    std::size_t used = 0;
    return !field.empty() && parse_number(field, &used) && used == field.size();
}

static inline double field_value(std::string_view field) {
    const auto v = parse_number(field, nullptr);
    return v ? *v : missingvalue;
}

using LineFault = MassLineFault;

// The rest of a line from some position on: where its first field ends (its first TAB, comma,
// semicolon or LF), the separators before its LF, and the LF (the end of the text without one).
struct LineRest {
    std::size_t first_end;
    std::size_t separators;
    std::size_t lf;
};

static inline LineRest scan_line_rest(std::string_view t, std::size_t p) {
    const std::size_t size = t.size();
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    LineRest r{kNone, 0, size};
    std::size_t i = p;
#if defined(__SSE2__)
    // The separators are counted bytewise (a matching byte is -1) and summed every 255 steps,
    // before a byte can overflow.
    const __m128i lf = _mm_set1_epi8('\n'), tab = _mm_set1_epi8('\t'), comma = _mm_set1_epi8(','),
                  semicolon = _mm_set1_epi8(';');
    const __m128i zero = _mm_setzero_si128();
    __m128i counts = zero;
    int steps = 0;
    const auto add_counts = [&] {
        const __m128i sums = _mm_sad_epu8(_mm_sub_epi8(zero, counts), zero);
        r.separators += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                        static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
        counts = zero;
        steps = 0;
    };
    for (; i + 16 <= size; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + i));
        __m128i is_sep =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, tab), _mm_cmpeq_epi8(x, comma)),
                         _mm_cmpeq_epi8(x, semicolon));
        const auto seps = static_cast<unsigned>(_mm_movemask_epi8(is_sep));
        const auto lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, lf)));
        if (lfs != 0) {
            const auto at = static_cast<std::size_t>(std::countr_zero(lfs));
            const unsigned before = seps & ((1u << at) - 1);
            if (r.first_end == kNone)
                r.first_end = i + static_cast<std::size_t>(std::countr_zero(before | (1u << at)));
            // Only the separators before the LF.
            const __m128i index =
                _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
            is_sep =
                _mm_and_si128(is_sep, _mm_cmplt_epi8(index, _mm_set1_epi8(static_cast<char>(at))));
            counts = _mm_add_epi8(counts, is_sep);
            add_counts();
            r.lf = i + at;
            return r;
        }
        if (r.first_end == kNone && seps != 0)
            r.first_end = i + static_cast<std::size_t>(std::countr_zero(seps));
        counts = _mm_add_epi8(counts, is_sep);
        if (++steps == 255) add_counts();
    }
    add_counts();
#endif
    for (; i < size && t[i] != '\n'; ++i) {
        if (is_separator(t[i])) {
            if (r.first_end == kNone) r.first_end = i;
            ++r.separators;
        }
    }
    r.lf = i;
    if (r.first_end == kNone) r.first_end = i;
    return r;
}

// The field from p to end (a field end found by scan_line_rest), as read_field of parse_line
// reads it: a CR right before an LF belongs to the line end. p is left on end.
static inline std::string_view stamp_at(std::string_view t, std::size_t& p, std::size_t end) {
    const std::size_t start = p;
    p = end;
    std::size_t stop = end;
    if (end < t.size() && t[end] == '\n' && stop > start && t[stop - 1] == '\r') --stop;
    return t.substr(start, stop - start);
}

// The message a run ends with on the fault of 1-based line `line` of input/mass.dat.
std::string fault_message(LineFault fault, std::int64_t line);

// Parses the data line that starts at p of t as the reader does: the leading number (ntimecols
// 2), the time stamp and the Sw and Lys fields of nlys lysimeters, handed to
// store(i, sw, lys) as they are read. On success time is the stored stamp. p is left behind the
// last field the layout needs (the rest of the line is the caller's), or where the fault was
// found, never behind the line's LF.
//
// With Values false the Sw and Lys fields are only stepped over and store is never called: a
// field ends at the same character either way, and every text converts to some value, so the
// faults and the stamps are the same (p may then stop on the LF of a CR LF rather than its CR).
template <bool Values = true, class Store>
static inline LineFault parse_line(std::string_view t, std::size_t& p, int nlys, int ntimecols,
                                   StampClock& clock, std::int32_t& time, Store&& store) {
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
    // A mass field read in one pass where it is the usual [-]digits[.digits] of at most 15
    // digits directly followed by its field end: the value parse_plain_decimal gives for that
    // field, with the same arithmetic. Every other field is read whole and converted as
    // field_value does.
    auto read_value = [&]() -> double {
        std::size_t i = p;
        const bool negative = i < size && t[i] == '-';
        if (negative) ++i;
        // The digit counts follow from the positions, so that a digit costs only its test and
        // the arithmetic.
        std::uint64_t mantissa = 0;
        unsigned d = 0;
        const std::size_t int_start = i;
        while (i < size && (d = static_cast<unsigned char>(t[i]) - unsigned{'0'}) <= 9) {
            mantissa = mantissa * 10 + d;
            ++i;
        }
        const std::size_t before_point = i - int_start;
        std::size_t decimals = 0;
        if (i < size && t[i] == '.') {
            const std::size_t frac_start = ++i;
            while (i < size && (d = static_cast<unsigned char>(t[i]) - unsigned{'0'}) <= 9) {
                mantissa = mantissa * 10 + d;
                ++i;
            }
            decimals = i - frac_start;
        }
        const std::size_t digits = before_point + decimals;
        const bool ends =
            i >= size || is_field_end(t[i]) || (t[i] == '\r' && i + 1 < size && t[i + 1] == '\n');
        if (ends && digits > 0 && digits <= 15) {
            p = i;
            const double v = static_cast<double>(mantissa) / kExactPow10[decimals];
            return negative ? -v : v;
        }
        return field_value(read_field());
    };
    if (ntimecols == 2) {
        while (p < size && (t[p] == ' ' || t[p] == '\t' || t[p] == '\v' || t[p] == '\f' ||
                            (t[p] == '\r' && (p + 1 >= size || t[p + 1] != '\n'))))
            ++p;
        const std::string_view field = read_field();
        if (!is_whole_number(field) || p >= size || !is_separator(t[p]))
            return LineFault::no_leading_number;
        ++p;
    }
    LineRest rest{};
    if constexpr (!Values) rest = scan_line_rest(t, p);
    const std::string_view stamp = Values ? read_field() : stamp_at(t, p, rest.first_end);
    if (p >= size || !is_separator(t[p])) return LineFault::too_few_fields;
    ++p;
    if constexpr (Values) {
        for (int i = 0; i < nlys; ++i) {
            const double sw = read_value();
            if (p >= size || !is_separator(t[p])) return LineFault::too_few_fields;
            ++p;
            const double lys = read_value();
            store(i, sw, lys);
            if (i + 1 < nlys) {
                if (p >= size || !is_separator(t[p])) return LineFault::too_few_fields;
                ++p;
            }
        }
    } else {
        // 2 nlys fields, each but the last one followed by a separator: the separators behind
        // the stamp's, as many as the line has before its LF.
        if (static_cast<std::int64_t>(rest.separators) - 1 < 2 * std::int64_t{nlys} - 1)
            return LineFault::too_few_fields;
        p = rest.lf;
    }
    const auto seconds = clock.read(stamp);
    if (!seconds) return LineFault::invalid_stamp;
    const std::int64_t stored = *seconds + kTimeShift;
    if (stored < std::numeric_limits<std::int32_t>::min() ||
        stored > std::numeric_limits<std::int32_t>::max())
        return LineFault::invalid_stamp;
    time = static_cast<std::int32_t>(stored);
    return LineFault::none;
}

// The LFs in t.
std::int64_t count_lf(std::string_view t);

// The position behind the LF that ends the line in which p lies (the end of t without one).
static inline std::size_t next_line_start(std::string_view t, std::size_t p) {
    // Most often p is where the line ends.
    if (p < t.size() && t[p] == '\n') return p + 1;
    if (p + 1 < t.size() && t[p] == '\r' && t[p + 1] == '\n') return p + 2;
    const void* lf = p < t.size() ? std::memchr(t.data() + p, '\n', t.size() - p) : nullptr;
    return lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - t.data()) + 1
                         : t.size();
}

// A block cut into chunks that start at line starts, so that they can be parsed apart:
// chunk i is [starts[i], starts[i+1]) and holds the lines first[i] .. first[i+1]-1 of the block
// (counted from 0; an unterminated last line included). One chunk on one thread.
struct BlockChunks {
    std::vector<std::size_t> starts;
    std::vector<std::int64_t> first;
    std::size_t count() const { return starts.size() - 1; }
};
// Chunks of about chunk_bytes each (one chunk on one thread).
BlockChunks split_block(std::string_view block, int threads, std::size_t chunk_bytes = 1 << 20);

}  // namespace massline

// Reads a file in blocks of whole lines behind its header line, as often as it is rewound.
// A block is read in pieces on several threads: copying from the page cache takes longer than
// counting or splitting the lines, and one thread alone would leave the others idle meanwhile.
// The block buffer is kept from one pass to the next: filling fresh memory costs a page fault
// per page, which here costs as much as the copy.
class BlockReader {
  public:
    // block_bytes: the size of a block (a longer line gets a larger one).
    BlockReader(const std::string& path, int threads, std::size_t block_bytes = kBlockBytes);
    ~BlockReader();
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;
    bool open() const { return fd_ >= 0; }
    bool failed() const { return fd_ < 0 || failed_; }

    // Back to the start of the file; false for a file that cannot be read again (a pipe
    // that was read from).
    bool rewind();

    // The next block of complete lines (the last line of the file may lack its LF); empty at
    // the end. The header line is never part of a block.
    std::string_view next();

    static constexpr std::size_t kBlockBytes = 16 << 20;

  private:
    static constexpr std::size_t kPieceBytes = 1 << 20;

    void grow();
    std::size_t read(char* to, std::size_t n);
    std::size_t read_serial(char* to, std::size_t n);

    int fd_;
    int threads_;
    bool seekable_;  // false for a pipe: read as it comes, once
    bool failed_ = false;
    std::int64_t offset_ = 0;
    std::size_t size_;
    std::unique_ptr<char[]> buf_;
    std::size_t used_ = 0;
    std::size_t taken_ = 0;
    bool eof_ = false;
    bool in_header_ = true;
};

}  // namespace lysi
