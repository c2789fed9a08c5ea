#include "lysi/data/output.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "lysi/data/fieldpaths.hpp"
#include "lysi/error.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace lysi {

std::string open_failure_message(const std::string& path) {
    return "\n\nDatei " + path +
           " kann nicht ge\xc3\xb6"
           "ffnet werden!\n\n";
}

OutputFile::OutputFile(const std::string& open_path, const std::string& shown_path,
                       std::size_t buffer_bytes)
    : TextBuffer(buffer_bytes), shown_(shown_path) {
    f_ = std::fopen(open_path.c_str(), "wb");
    if (f_ == nullptr) throw RunError(open_failure_message(shown_path));
    // The buffer is ours; stdio writes straight through so that every failure reaches us.
    std::setvbuf(f_, nullptr, _IONBF, 0);
}

OutputFile::~OutputFile() {
    if (f_ != nullptr) std::fclose(f_);
}

void OutputFile::fail() {
    if (f_ != nullptr) {
        std::fclose(f_);
        f_ = nullptr;
    }
    used_ = 0;
    throw RunError("\n\nDatei " + shown_ + " kann nicht geschrieben werden!\n\n");
}

void OutputFile::write_through(std::string_view s) {
    if (f_ == nullptr) fail();
    if (!s.empty() && std::fwrite(s.data(), 1, s.size(), f_) != s.size()) fail();
}

void OutputFile::flush_buffer() {
    if (used_ == 0) return;
    const std::size_t n = used_;
    used_ = 0;
    write_through(std::string_view(buf_.data(), n));
}

void OutputFile::make_room(std::size_t /*n*/) {
    flush_buffer();
}

void TextBuffer::make_room(std::size_t n) {
    buf_.resize(std::max(buf_.size() * 2, used_ + n));
}

void TextBuffer::write_through(std::string_view s) {
    make_room(s.size());
    s.copy(buf_.data() + used_, s.size());
    used_ += s.size();
}

namespace {

constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
// 10^0 .. 10^16: whole parts below 4e15 have at most 16 digits.
constexpr std::array<std::uint64_t, 17> powers_of_ten() {
    std::array<std::uint64_t, 17> p{};
    std::uint64_t v = 1;
    for (std::uint64_t& x : p) {
        x = v;
        v *= 10;
    }
    return p;
}
constexpr auto kPow10Int = powers_of_ten();

// Exact product a * b = p + e (Dekker): p the rounded product, e the rounding error.
double product_error(double a, double b, double p) {
    constexpr double kSplit = 134217729.0;  // 2^27 + 1
    const double ca = kSplit * a, cb = kSplit * b;
    const double ah = ca - (ca - a), al = a - ah;
    const double bh = cb - (cb - b), bl = b - bh;
    return ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}

// |v| rounded to precision decimals, as a count of 10^-precision, rounding the exact binary
// value to nearest with ties to even, as printf does. False where the fast path does not apply.
// Zero, subnormal and small values need no case of their own: their p lies far below the half,
// so the first test decides them (d is then not exact, but far from 0 all the same).
[[gnu::always_inline]] inline bool scaled_round(double a, int precision, std::uint64_t& r) {
    const double scale = kPow10[precision];
    if (!(a < 4e15 / scale)) return false;  // NaN, infinities and large values: slow path
    const double p = a * scale;
    const auto base = static_cast<std::uint64_t>(p);         // p >= 0: truncation is the floor
    const double d = (p - static_cast<double>(base)) - 0.5;  // exact for p >= 0.25
    // The rounding error of p is at most half an ulp of p, below p * 2^-53: farther from the
    // half than that, p alone decides.
    if (std::fabs(d) > p * 0x1p-52) [[likely]] {
        r = base + (d > 0 ? 1 : 0);
        return true;
    }
    const double e = product_error(a, scale, p);
    if (d > -e)
        r = base + 1;
    else if (d < -e)
        r = base;
    else
        r = base + (base & 1);
    return true;
}

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839404142"
    "43444546474849"
    "50515253545556575859606162636465666768697071727374757677787980818283848586878889909192"
    "93949596979899";

// Writes whole, a point and Precision decimals of fraction (below 10^Precision), with a minus
// sign when negative, at first and returns the length of the text. The length is known before
// the first digit, so the text is written backwards straight into the buffer, two digits at a
// time: a text built aside and then copied would be read back before its stores have landed,
// which stalls. A compile-time precision makes every division one by a constant.
template <int Precision>
[[gnu::always_inline]] inline std::size_t put_parts(std::uint64_t whole, std::uint32_t fraction,
                                                    bool negative, char* first) {
    std::size_t whole_digits = 1;
    while (whole >= kPow10Int[whole_digits]) ++whole_digits;
    // The sign without a branch: where signs alternate at random (rates), a branch on it
    // would be mispredicted at every other value.
    *first = '-';
    const std::size_t sign = negative ? 1 : 0;
    const std::size_t length = sign + whole_digits + 1 + Precision;
    char* b = first + length;
    const auto put_pair = [&b](std::uint32_t two) {
        b -= 2;
        std::memcpy(b, kPairs + 2 * two, 2);
    };
    int left = Precision;
    for (; left >= 2; left -= 2) {
        put_pair(fraction % 100);
        fraction /= 100;
    }
    if (left == 1) *--b = static_cast<char>('0' + fraction);
    *--b = '.';
    for (; whole >= 100; whole /= 100) put_pair(static_cast<std::uint32_t>(whole % 100));
    if (whole >= 10)
        put_pair(static_cast<std::uint32_t>(whole));
    else
        *--b = static_cast<char>('0' + whole);
    return length;
}

// Writes r * 10^-Precision like put_parts.
template <int Precision>
[[gnu::always_inline]] inline std::size_t put_scaled(std::uint64_t r, bool negative, char* first) {
    // Below 10^9: the digits of the fraction come from 32-bit arithmetic.
    return put_parts<Precision>(r / kPow10Int[Precision],
                                static_cast<std::uint32_t>(r % kPow10Int[Precision]), negative,
                                first);
}

}  // namespace

std::size_t fixed_text(double v, int precision, char* first) {
    std::uint64_t r = 0;
    if (precision >= 1 && precision <= 9 && scaled_round(std::fabs(v), precision, r)) {
        static constexpr auto kPut =
            std::array{put_scaled<1>, put_scaled<2>, put_scaled<3>, put_scaled<4>, put_scaled<5>,
                       put_scaled<6>, put_scaled<7>, put_scaled<8>, put_scaled<9>};
        return kPut[static_cast<std::size_t>(precision - 1)](r, std::signbit(v), first);
    }
    auto res = std::to_chars(first, first + kMaxFixedText, v, std::chars_format::fixed, precision);
    return static_cast<std::size_t>(res.ptr - first);
}

std::size_t day_number_text(std::int64_t seconds, char* first) {
    // Up to 2^24 days the double quotient is within 4e-9 of the exact one (two ulps).
    if (seconds < 0 || seconds >= std::int64_t{86400} << 24) return 0;
    const std::uint64_t whole = static_cast<std::uint64_t>(seconds) / 86400;
    // The sixth decimal: 10^6 / 86400 = 625 / 54, so the millionths of the day are
    // second_of_day * 625 / 54 and the rest in 54ths tells how far they lie from a half.
    const auto micro =
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds) % 86400) * 625;
    const std::uint32_t below = micro / 54, rest = micro % 54;
    // Exactly a half (27/54): which way printf goes depends on the binary value, so the caller
    // formats that. Any other rest is at least 1/54 millionth (1.8e-8) from the half.
    if (rest == 27) return 0;
    // The largest second of a day gives 999988.4 millionths: the rounding never carries.
    return put_parts<6>(whole, below + (rest > 27 ? 1 : 0), false, first);
}

void TextBuffer::put_fixed(double v, int precision) {
    put_at_most(kMaxFixedText, [&](char* first) { return fixed_text(v, precision, first); });
}

namespace {

// The digits of put_fixed at first, for a compile-time precision; returns their length.
template <int Precision>
std::size_t put_fixed_at(double v, char* first, char* last) {
    std::uint64_t r = 0;
    if (scaled_round(std::fabs(v), Precision, r))
        return put_scaled<Precision>(r, std::signbit(v), first);
    const auto res = std::to_chars(first, last, v, std::chars_format::fixed, Precision);
    return static_cast<std::size_t>(res.ptr - first);
}

// A TAB and the digits of v, or "\tNaN" where nan_style asks for it; returns the length.
template <int Precision>
std::size_t put_field(double v, bool nan_style, char* first, char* last) {
    if (nan_style && !(v > 0)) {  // NaN prints NaN too
        std::memcpy(first, "\tNaN", 4);
        return 4;
    }
    *first = '\t';
    return 1 + put_fixed_at<Precision>(v, first + 1, last);
}

// Copies the start of a row to b; returns its end.
[[gnu::always_inline]] inline char* put_start(std::string_view start, char* b) {
#if defined(__x86_64__)
    if (start.size() >= 16 && start.size() <= 32) {
        // The first and the last 16 characters (they overlap where the start is shorter): no
        // call for a copy of a length known only now.
        const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start.data()));
        const __m128i tail =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(start.data() + start.size() - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b), head);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + start.size() - 16), tail);
        return b + start.size();
    }
#endif
    start.copy(b, start.size());
    return b + start.size();
}

template <int Precision, bool NanStyle>
std::size_t put_fields_scalar(std::span<const double> values, char* first, char* last) {
    char* b = first;
    for (const double v : values) b += put_field<Precision>(v, NanStyle, b, last);
    return static_cast<std::size_t>(b - first);
}

#if defined(__x86_64__)

// Two fields at once in the two lanes of SSE2 registers (every x86-64 processor has SSE2).
// The common case only: whole parts of at most four digits, and a scaled value |v| * 10^P whose
// product in double is not a half. Per precision, kLimit bounds |v| so that the rounded scaled
// value q stays below 2^32 (and below 10^9 for 5 decimals), where a multiply by kMagic and a
// shift by kShift divide it by 10^P exactly.
template <int Precision>
struct PairLimits;
template <>
struct PairLimits<5> {
    static constexpr double kLimit = 9999.0;
    static constexpr std::uint32_t kMagic = 2814749768U;  // exact below 3.15e9
    static constexpr int kShift = 48;
};
template <>
struct PairLimits<6> {
    static constexpr double kLimit = 4294.0;
    static constexpr std::uint32_t kMagic = 1125899907U;  // exact below 2^32
    static constexpr int kShift = 50;
};

// x, hidden from the optimiser: it would otherwise turn a multiply of 16-bit lanes by a small
// constant into a longer chain of shifts and adds.
[[gnu::always_inline]] inline __m128i opaque(__m128i x) {
    asm("" : "+x"(x));
    return x;
}
[[gnu::always_inline, gnu::target("avx2")]] inline __m256i opaque(__m256i x) {
    asm("" : "+x"(x));
    return x;
}

// Writes the fields of the count (1 or 2) values in v, which are also at values, like put_field;
// returns their length. Where either value is not the common case, both go through put_field.
// Stores up to 14 characters from the start of each field, which has room for more.
template <int Precision, bool NanStyle>
[[gnu::always_inline]] inline std::size_t put_pair(__m128d v, const double* values,
                                                   std::size_t count, char* first, char* last) {
    constexpr auto kScale = static_cast<double>(kPow10Int[Precision]);
    const __m128d two52 = _mm_set1_pd(0x1p52);
    const __m128d abs_mask = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));
    const __m128d a = _mm_and_pd(v, abs_mask);
    __m128d usual = _mm_cmplt_pd(a, _mm_set1_pd(PairLimits<Precision>::kLimit));  // not NaN
    if constexpr (NanStyle) usual = _mm_and_pd(usual, _mm_cmpgt_pd(v, _mm_setzero_pd()));
    // p + 2^52 rounds p to an integer (to nearest, ties to even) and holds it in its low bits.
    const __m128d p = _mm_mul_pd(a, _mm_set1_pd(kScale));
    const __m128d t = _mm_add_pd(p, two52);
    const __m128d off = _mm_and_pd(_mm_sub_pd(p, _mm_sub_pd(t, two52)), abs_mask);
    // The product p is the exact one rounded, and halves are doubles: an exact product below a
    // half gives a p at most the half, one above it a p at least the half. Only a p that is a
    // half leaves the direction open.
    usual = _mm_and_pd(usual, _mm_cmplt_pd(off, _mm_set1_pd(0.5)));
    const int need = count == 2 ? 3 : 1;
    if ((_mm_movemask_pd(usual) & need) != need) [[unlikely]] {
        std::size_t n = put_field<Precision>(values[0], NanStyle, first, last);
        if (count == 2) n += put_field<Precision>(values[1], NanStyle, first + n, last);
        return n;
    }
    // In each 64-bit lane: q, the whole part w = q / 10^P, the fraction f, its first 1 or 2
    // digits h = f / 10^4 (0xd1b71759 / 2^45 divides by 10^4 below 10^8) and its last four l.
    const __m128i q = _mm_sub_epi64(_mm_castpd_si128(t), _mm_castpd_si128(two52));
    const __m128i w = _mm_srli_epi64(
        _mm_mul_epu32(q, _mm_set1_epi32(static_cast<int>(PairLimits<Precision>::kMagic))),
        PairLimits<Precision>::kShift);
    const __m128i f =
        _mm_sub_epi32(q, _mm_mul_epu32(w, _mm_set1_epi32(static_cast<int>(kPow10Int[Precision]))));
    const __m128i h =
        _mm_srli_epi64(_mm_mul_epu32(f, _mm_set1_epi32(static_cast<int>(0xd1b71759))), 45);
    const __m128i l = _mm_sub_epi32(f, _mm_mul_epu32(h, _mm_set1_epi32(10000)));
    // w and l of both values as four 32-bit lanes below 10^4, split into pairs of digits (16-bit
    // lanes) and then into digits (bytes): 16 digits, each lane's first in its lowest byte.
    // 5243 / 2^19 divides by 100 below 10^4, 6554 / 2^16 by 10 below 100.
    const __m128i fours = _mm_or_si128(w, _mm_slli_epi64(l, 32));
    const __m128i q100 = _mm_srli_epi16(_mm_mulhi_epu16(fours, _mm_set1_epi16(5243)), 3);
    const __m128i r100 = _mm_sub_epi16(fours, _mm_mullo_epi16(q100, opaque(_mm_set1_epi16(100))));
    const __m128i pairs = _mm_or_si128(q100, _mm_slli_epi32(r100, 16));
    const __m128i q10 = _mm_mulhi_epu16(pairs, _mm_set1_epi16(6554));
    const __m128i r10 = _mm_sub_epi16(pairs, _mm_mullo_epi16(q10, opaque(_mm_set1_epi16(10))));
    const __m128i digits = _mm_or_si128(q10, _mm_slli_epi16(r10, 8));
    const __m128i text = _mm_or_si128(digits, _mm_set1_epi8('0'));
    // Per lane, the point and the decimals: '.', the digits of h, the four of l.
    __m128i head;  // '.' and the digits of h
    if constexpr (Precision == 5) {
        head = _mm_slli_epi64(_mm_or_si128(h, _mm_set1_epi64x('0')), 8);
    } else {
        const __m128i tens = _mm_mulhi_epu16(h, _mm_set1_epi16(6554));
        const __m128i ones = _mm_sub_epi16(h, _mm_mullo_epi16(tens, opaque(_mm_set1_epi16(10))));
        head = _mm_slli_epi64(
            _mm_or_si128(_mm_or_si128(tens, _mm_slli_epi64(ones, 8)), _mm_set1_epi64x(0x3030)), 8);
    }
    constexpr int kHeadBytes = Precision - 3;
    const __m128i fraction = _mm_or_si128(
        _mm_or_si128(head, _mm_set1_epi64x('.')),
        _mm_and_si128(_mm_srli_epi64(text, 8 * (4 - kHeadBytes)),
                      _mm_set1_epi64x(static_cast<long long>(0xffffffffULL << (8 * kHeadBytes)))));
    // The leading zeros of each whole part (at most three: its last digit always stays).
    const auto nonzero =
        ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(digits, _mm_setzero_si128())));
    const auto negative = static_cast<unsigned>(_mm_movemask_pd(v));
    const auto put = [](char* b, std::uint64_t lane_text, unsigned lead, std::size_t sign) {
        std::memcpy(b, "\t-", 2);  // the sign is overwritten where there is none
        const std::uint64_t whole = lane_text >> (8 * lead);
        std::memcpy(b + 1 + sign, &whole, 8);
        return 5 + sign - lead;  // where the point goes
    };
    char* b = first;
    b += put(b, static_cast<std::uint64_t>(_mm_cvtsi128_si64(text)),
             static_cast<unsigned>(std::countr_zero(nonzero | 8U)), negative & 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(b), fraction);
    b += 1 + Precision;
    if (count == 2) {
        b += put(b, static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(text, text))),
                 static_cast<unsigned>(std::countr_zero((nonzero >> 8) | 8U)), negative >> 1);
        _mm_storeh_pi(reinterpret_cast<__m64*>(b), _mm_castsi128_ps(fraction));
        b += 1 + Precision;
    }
    return static_cast<std::size_t>(b - first);
}

// For each count of leading zeros of a four-digit whole part (0 to 3) and sign (none, minus),
// the order of the bytes of a field in the 16 bytes of a lane of put_lane: TAB (byte 4), '-'
// (byte 5), the digits of the whole part past its leading zeros (bytes 0 to 3), the point and
// the decimals (bytes 8 to 15); nothing after that.
struct FieldOrders {
    alignas(16) std::uint8_t order[8][16];
};
constexpr FieldOrders field_orders() {
    FieldOrders o{};
    for (int lead = 0; lead < 4; ++lead) {
        for (int sign = 0; sign < 2; ++sign) {
            std::uint8_t* out = o.order[2 * lead + sign];
            int n = 0;
            out[n++] = 4;
            if (sign == 1) out[n++] = 5;
            for (int d = lead; d < 4; ++d) out[n++] = static_cast<std::uint8_t>(d);
            for (int d = 8; d < 16 && n < 16; ++d) out[n++] = static_cast<std::uint8_t>(d);
            while (n < 16) out[n++] = 0x80;
        }
    }
    return o;
}
constexpr FieldOrders kFieldOrders = field_orders();

// Writes one field of put_quads from its lane's 16 bytes (nonzero and negative shifted to the
// lane at their lowest bits); returns the end of the field. Stores 16 bytes from its start.
template <int Precision>
[[gnu::always_inline, gnu::target("avx2")]] inline char* put_lane(char* b, __m128i lane,
                                                                  unsigned nonzero,
                                                                  unsigned negative) {
    const auto lead = static_cast<unsigned>(std::countr_zero(nonzero | 8U));
    const unsigned sign = negative & 1;
    const __m128i order =
        _mm_load_si128(reinterpret_cast<const __m128i*>(kFieldOrders.order[2 * lead + sign]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b), _mm_shuffle_epi8(lane, order));
    return b + 6 + Precision + sign - lead;
}

// The text of four values in the four 64-bit lanes of AVX2 registers: the steps of put_pair (two
// 128-bit halves of the same work).
struct QuadText {
    __m256i even;       // the 16 bytes of lanes 0 and 2 for put_lane
    __m256i odd;        // those of lanes 1 and 3
    unsigned nonzero;   // per lane 8 bits, set for each digit of the whole part that is not 0
    unsigned negative;  // per lane 1 bit: the sign
    unsigned fast;      // per lane 1 bit: the value is the common case of put_pair
};

// Loads the first count (1 to 4) values at quad; lanes past them hold 0.
[[gnu::always_inline, gnu::target("avx2")]] inline __m256d load_quad(const double* quad,
                                                                     std::size_t count) {
    if (count == 4) return _mm256_loadu_pd(quad);
    if (count == 2) return _mm256_zextpd128_pd256(_mm_loadu_pd(quad));
    const __m256i lanes = _mm256_set_epi64x(3, 2, 1, 0);
    return _mm256_maskload_pd(
        quad, _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(count)), lanes));
}

template <int Precision, bool NanStyle>
[[gnu::always_inline, gnu::target("avx2")]] inline QuadText quad_text(__m256d v) {
    constexpr auto kScale = static_cast<double>(kPow10Int[Precision]);
    QuadText out;
    const __m256d two52 = _mm256_set1_pd(0x1p52);
    const __m256d abs_mask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    const __m256d a = _mm256_and_pd(v, abs_mask);
    __m256d usual = _mm256_cmp_pd(a, _mm256_set1_pd(PairLimits<Precision>::kLimit), _CMP_LT_OQ);
    if constexpr (NanStyle)
        usual = _mm256_and_pd(usual, _mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_GT_OQ));
    const __m256d p = _mm256_mul_pd(a, _mm256_set1_pd(kScale));
    const __m256d t = _mm256_add_pd(p, two52);
    const __m256d off = _mm256_and_pd(_mm256_sub_pd(p, _mm256_sub_pd(t, two52)), abs_mask);
    usual = _mm256_and_pd(usual, _mm256_cmp_pd(off, _mm256_set1_pd(0.5), _CMP_LT_OQ));
    const __m256i q = _mm256_sub_epi64(_mm256_castpd_si256(t), _mm256_castpd_si256(two52));
    const __m256i w = _mm256_srli_epi64(
        _mm256_mul_epu32(q, _mm256_set1_epi32(static_cast<int>(PairLimits<Precision>::kMagic))),
        PairLimits<Precision>::kShift);
    const __m256i f = _mm256_sub_epi32(
        q, _mm256_mul_epu32(w, _mm256_set1_epi32(static_cast<int>(kPow10Int[Precision]))));
    const __m256i h =
        _mm256_srli_epi64(_mm256_mul_epu32(f, _mm256_set1_epi32(static_cast<int>(0xd1b71759))), 45);
    const __m256i l = _mm256_sub_epi32(f, _mm256_mul_epu32(h, _mm256_set1_epi32(10000)));
    const __m256i fours = _mm256_or_si256(w, _mm256_slli_epi64(l, 32));
    const __m256i q100 = _mm256_srli_epi16(_mm256_mulhi_epu16(fours, _mm256_set1_epi16(5243)), 3);
    const __m256i r100 =
        _mm256_sub_epi16(fours, _mm256_mullo_epi16(q100, opaque(_mm256_set1_epi16(100))));
    const __m256i pairs = _mm256_or_si256(q100, _mm256_slli_epi32(r100, 16));
    const __m256i q10 = _mm256_mulhi_epu16(pairs, _mm256_set1_epi16(6554));
    const __m256i r10 =
        _mm256_sub_epi16(pairs, _mm256_mullo_epi16(q10, opaque(_mm256_set1_epi16(10))));
    const __m256i digits = _mm256_or_si256(q10, _mm256_slli_epi16(r10, 8));
    const __m256i text = _mm256_or_si256(digits, _mm256_set1_epi8('0'));
    __m256i head;
    if constexpr (Precision == 5) {
        head = _mm256_slli_epi64(_mm256_or_si256(h, _mm256_set1_epi64x('0')), 8);
    } else {
        const __m256i tens = _mm256_mulhi_epu16(h, _mm256_set1_epi16(6554));
        const __m256i ones =
            _mm256_sub_epi16(h, _mm256_mullo_epi16(tens, opaque(_mm256_set1_epi16(10))));
        head = _mm256_slli_epi64(_mm256_or_si256(_mm256_or_si256(tens, _mm256_slli_epi64(ones, 8)),
                                                 _mm256_set1_epi64x(0x3030)),
                                 8);
    }
    constexpr int kHeadBytes = Precision - 3;
    const __m256i fraction = _mm256_or_si256(
        _mm256_or_si256(head, _mm256_set1_epi64x('.')),
        _mm256_and_si256(
            _mm256_srli_epi64(text, 8 * (4 - kHeadBytes)),
            _mm256_set1_epi64x(static_cast<long long>(0xffffffffULL << (8 * kHeadBytes)))));
    out.nonzero = ~static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(digits, _mm256_setzero_si256())));
    out.negative = static_cast<unsigned>(_mm256_movemask_pd(v));
    out.fast = static_cast<unsigned>(_mm256_movemask_pd(usual));
    // Per lane, 16 bytes that hold every character of the field: the four digits of the whole
    // part, TAB and '-' (where the last four decimals were), then the point and the decimals.
    const __m256i tabbed = _mm256_or_si256(_mm256_and_si256(text, _mm256_set1_epi64x(0xffffffff)),
                                           _mm256_set1_epi64x(0x2d0900000000));
    out.even = _mm256_unpacklo_epi64(tabbed, fraction);  // lanes 0 and 2
    out.odd = _mm256_unpackhi_epi64(tabbed, fraction);   // lanes 1 and 3
    return out;
}

// Writes the fields of values like put_field, four at a time, as long as all of them are the
// common case of put_pair; stops before the first four (or fewer at the end) that hold another
// value. Returns the number of values written and advances end past their fields. Each field is
// one shuffle of its lane's bytes and one store of 16 bytes. Calls nothing: the constants stay
// in registers.
template <int Precision, bool NanStyle>
[[gnu::always_inline, gnu::target("avx2")]] inline std::size_t put_quads(
    std::span<const double> values, char*& end) {
    // A local pointer: the stores of the text could otherwise change end itself.
    char* b = end;
    std::size_t i = 0;
    for (std::size_t count = 0; i < values.size(); i += count) {
        count = std::min<std::size_t>(values.size() - i, 4);
        const QuadText q = quad_text<Precision, NanStyle>(load_quad(values.data() + i, count));
        if (((q.fast | (15U << count)) & 15U) != 15U) [[unlikely]]
            break;
        b = put_lane<Precision>(b, _mm256_castsi256_si128(q.even), q.nonzero, q.negative);
        if (count >= 2)
            b = put_lane<Precision>(b, _mm256_castsi256_si128(q.odd), q.nonzero >> 8,
                                    q.negative >> 1);
        if (count >= 3)
            b = put_lane<Precision>(b, _mm256_extracti128_si256(q.even, 1), q.nonzero >> 16,
                                    q.negative >> 2);
        if (count == 4)
            b = put_lane<Precision>(b, _mm256_extracti128_si256(q.odd, 1), q.nonzero >> 24,
                                    q.negative >> 3);
    }
    end = b;
    return i;
}

template <int Precision, bool NanStyle>
std::size_t put_fields_sse2(std::span<const double> values, char* first, char* last) {
    char* b = first;
    std::size_t i = 0;
    for (; i + 2 <= values.size(); i += 2)
        b += put_pair<Precision, NanStyle>(_mm_loadu_pd(values.data() + i), values.data() + i, 2, b,
                                           last);
    if (i < values.size())
        b += put_pair<Precision, NanStyle>(_mm_load_sd(values.data() + i), values.data() + i, 1, b,
                                           last);
    return static_cast<std::size_t>(b - first);
}

// put_fields_sse2 for the up to four values that put_quads leaves, out of line: the AVX2 loops
// keep their constants in registers instead of saving them around its calls.
template <int Precision, bool NanStyle>
[[gnu::noinline]] std::size_t put_by_pairs(std::span<const double> values, char* first,
                                           char* last) {
    return put_fields_sse2<Precision, NanStyle>(values, first, last);
}

// put_quads, and put_pair for each four values it leaves.
template <int Precision, bool NanStyle>
[[gnu::target("avx2")]] std::size_t put_fields_avx2(std::span<const double> values, char* first,
                                                    char* last) {
    char* b = first;
    std::size_t i = 0;
    while (true) {
        i += put_quads<Precision, NanStyle>(values.subspan(i), b);
        if (i == values.size()) break;
        const std::size_t end = std::min(i + 4, values.size());
        b += put_by_pairs<Precision, NanStyle>(values.subspan(i, end - i), b, last);
        i = end;
    }
    return static_cast<std::size_t>(b - first);
}

// Whether put_rows_avx2 copies start itself.
[[gnu::always_inline]] inline bool short_start(std::string_view start) {
    return start.size() >= 16 && start.size() <= 32;
}

// Writes the field of one lane of put_rows_avx2 and, where it is the last of its row, the line
// end and the next row's start (col counts the fields of the row so far). Returns false where
// the next start is not a short_start: b is then at the start of that row.
template <int Precision>
[[gnu::always_inline, gnu::target("avx2")]] inline bool put_lane_of_row(
    char*& b, __m128i lane, unsigned nonzero, unsigned negative, std::size_t& col,
    std::size_t per_row, std::size_t& row, char*& row_begin,
    std::span<const std::string_view> starts) {
    b = put_lane<Precision>(b, lane, nonzero, negative);
    if (++col < per_row) return true;
    std::memcpy(b, "\r\n", 2);
    b += 2;
    col = 0;
    row_begin = b;
    if (++row == starts.size()) return true;
    if (!short_start(starts[row])) return false;
    b = put_start(starts[row], b);
    return true;
}

// The rows of put_fixed_rows from row on, each whole or not at all, as long as every start is a
// short_start and every value the common case of put_pair; returns the first row not written
// (starts.size() where all are) and advances end past the rows written. The values of the rows
// follow one another, so that four at a time run on across the ends of rows. Calls nothing.
template <int Precision, bool NanStyle>
[[gnu::target("avx2")]] std::size_t put_rows_avx2(std::span<const std::string_view> starts,
                                                  std::span<const double> values,
                                                  std::size_t per_row, std::size_t row,
                                                  char*& end) {
    if (!short_start(starts[row])) return row;
    char* b = put_start(starts[row], end);
    char* row_begin = end;
    std::size_t col = 0;
    for (std::size_t i = row * per_row, count = 0; i < values.size(); i += count) {
        count = std::min<std::size_t>(values.size() - i, 4);
        const QuadText q = quad_text<Precision, NanStyle>(load_quad(values.data() + i, count));
        if (((q.fast | (15U << count)) & 15U) != 15U) [[unlikely]] {
            // The row of the first of the four is left whole to the caller.
            end = row_begin;
            return row;
        }
        if (!put_lane_of_row<Precision>(b, _mm256_castsi256_si128(q.even), q.nonzero, q.negative,
                                        col, per_row, row, row_begin, starts))
            break;
        if (count >= 2 &&
            !put_lane_of_row<Precision>(b, _mm256_castsi256_si128(q.odd), q.nonzero >> 8,
                                        q.negative >> 1, col, per_row, row, row_begin, starts))
            break;
        if (count >= 3 &&
            !put_lane_of_row<Precision>(b, _mm256_extracti128_si256(q.even, 1), q.nonzero >> 16,
                                        q.negative >> 2, col, per_row, row, row_begin, starts))
            break;
        if (count == 4 &&
            !put_lane_of_row<Precision>(b, _mm256_extracti128_si256(q.odd, 1), q.nonzero >> 24,
                                        q.negative >> 3, col, per_row, row, row_begin, starts))
            break;
    }
    end = row_begin;
    return row;
}

// All rows of put_fixed_rows at first: put_rows_avx2, and the fields of put_fields_avx2 for
// each row it leaves; returns their length.
template <int Precision, bool NanStyle>
std::size_t put_rows_avx2(std::span<const std::string_view> starts, std::span<const double> values,
                          char* first, char* last) {
    const std::size_t per_row = values.size() / starts.size();
    char* b = first;
    std::size_t row = 0;
    while (row < starts.size()) {
        row = put_rows_avx2<Precision, NanStyle>(starts, values, per_row, row, b);
        if (row == starts.size()) break;
        b = put_start(starts[row], b);
        b += put_fields_avx2<Precision, NanStyle>(values.subspan(row * per_row, per_row), b, last);
        std::memcpy(b, "\r\n", 2);
        b += 2;
        ++row;
    }
    return static_cast<std::size_t>(b - first);
}

#endif

FieldsPath detected_fields_path() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? FieldsPath::kAvx2 : FieldsPath::kSse2;
#else
    return FieldsPath::kScalar;
#endif
}

// The path put_fixed_fields and put_fixed_rows take: chosen once, changed only by tests.
std::atomic<FieldsPath>& fields_path() {
    static std::atomic<FieldsPath> path{widest_fields_path()};
    return path;
}

template <int Precision, bool NanStyle>
std::size_t put_fields(std::span<const double> values, char* first, char* last) {
    switch (fields_path().load(std::memory_order_relaxed)) {
#if defined(__x86_64__)
        case FieldsPath::kAvx2:
            return put_fields_avx2<Precision, NanStyle>(values, first, last);
        case FieldsPath::kSse2:
            return put_fields_sse2<Precision, NanStyle>(values, first, last);
#endif
        default:
            return put_fields_scalar<Precision, NanStyle>(values, first, last);
    }
}

// The rows of put_fixed_rows at first, each row's fields written by put_row_fields; returns
// their length.
template <class PutRowFields>
[[gnu::always_inline]] inline std::size_t put_rows_with(std::span<const std::string_view> starts,
                                                        std::span<const double> values, char* first,
                                                        PutRowFields put_row_fields) {
    const std::size_t per_row = values.size() / starts.size();
    char* b = first;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        b = put_start(starts[k], b);
        b += put_row_fields(values.subspan(k * per_row, per_row), b);
        std::memcpy(b, "\r\n", 2);
        b += 2;
    }
    return static_cast<std::size_t>(b - first);
}

template <int Precision, bool NanStyle>
std::size_t put_rows(std::span<const std::string_view> starts, std::span<const double> values,
                     char* first, char* last) {
    switch (fields_path().load(std::memory_order_relaxed)) {
#if defined(__x86_64__)
        case FieldsPath::kAvx2:
            return put_rows_avx2<Precision, NanStyle>(starts, values, first, last);
        case FieldsPath::kSse2:
            return put_rows_with(starts, values, first,
                                 [last](std::span<const double> row, char* b) {
                                     return put_fields_sse2<Precision, NanStyle>(row, b, last);
                                 });
#endif
        default:
            return put_rows_with(starts, values, first,
                                 [last](std::span<const double> row, char* b) {
                                     return put_fields_scalar<Precision, NanStyle>(row, b, last);
                                 });
    }
}

template <int Precision>
std::size_t put_fields(std::span<const double> values, bool nan_style, char* first, char* last) {
    return nan_style ? put_fields<Precision, true>(values, first, last)
                     : put_fields<Precision, false>(values, first, last);
}

}  // namespace

FieldsPath widest_fields_path() {
    static const FieldsPath widest = detected_fields_path();
    return widest;
}

FieldsPath use_fields_path(FieldsPath path) {
    return fields_path().exchange(std::min(path, widest_fields_path()));
}

void TextBuffer::put_fixed_fields(std::span<const double> values, int precision, bool nan_style) {
    const std::size_t need = values.size() * (kMaxFixedText + 1);
    if (buf_.size() - used_ < need) make_room(need);
    // The usual precisions straight into a buffer that holds the row; anything else (or a
    // buffer that cannot hold it at once) one number at a time.
    const bool room = buf_.size() - used_ >= need;
    char* first = buf_.data() + used_;
    char* last = buf_.data() + buf_.size();
    if (room && precision == 5) {
        used_ += put_fields<5>(values, nan_style, first, last);
    } else if (room && precision == 6) {
        used_ += put_fields<6>(values, nan_style, first, last);
    } else {
        for (const double v : values) {
            if (nan_style && !(v > 0)) {
                put("\tNaN");
            } else {
                put('\t');
                put_fixed(v, precision);
            }
        }
    }
}

namespace {

// The room the field of a value below 10^15 takes at most in put_fixed_rows: a TAB, up to 25
// characters and the stores past them of the paths that write whole registers. Any other value
// is given a TAB and the longest text of fixed_text.
constexpr std::size_t kShortFieldRoom = 48;

// Whether every value is below 10^15 in magnitude, from the largest magnitude, two values at a
// time (the compiler left a loop of comparisons one value at a time: 3 % of a run on one core).
// A NaN may make it false, which only asks for more room than its text takes.
bool all_short(std::span<const double> values) {
    std::size_t i = 0;
    bool short_all = true;
#if defined(__x86_64__)
    const __m128d abs_mask = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));
    __m128d most = _mm_setzero_pd();
    for (; i + 2 <= values.size(); i += 2)
        most = _mm_max_pd(most, _mm_and_pd(_mm_loadu_pd(values.data() + i), abs_mask));
    short_all = _mm_movemask_pd(_mm_cmplt_pd(most, _mm_set1_pd(1e15))) == 3;
#endif
    for (; i < values.size(); ++i) short_all = short_all && std::fabs(values[i]) < 1e15;
    return short_all;
}

}  // namespace

void TextBuffer::put_fixed_rows(std::span<const std::string_view> starts,
                                std::span<const double> values, int precision, bool nan_style) {
    if (starts.empty()) return;
    const std::size_t per_row = values.size() / starts.size();
    // The room the batch can take: its starts and line ends, and for every value the most its
    // field takes (kShortFieldRoom, or the longest where to_chars writes it): the longest for
    // every value made a buffer that holds a chunk of rows grow for its last batches (every
    // chunk buffer doubled; S on 15 threads peaked at 81 MiB instead of 63).
    std::size_t need = 2 * starts.size() + values.size() * kShortFieldRoom;
    for (const std::string_view s : starts) need += s.size();
    if (!all_short(values)) {
        std::size_t long_fields = 0;
        for (const double v : values) long_fields += std::fabs(v) < 1e15 ? 0 : 1;
        need += long_fields * (kMaxFixedText + 1 - kShortFieldRoom);
    }
    if (buf_.size() - used_ < need) make_room(need);
    // The usual precisions straight into a buffer that holds the batch; anything else (or a
    // buffer that cannot hold it at once) row by row.
    if (buf_.size() - used_ >= need && (precision == 5 || precision == 6)) {
        char* first = buf_.data() + used_;
        char* last = buf_.data() + buf_.size();
        if (precision == 5)
            used_ += nan_style ? put_rows<5, true>(starts, values, first, last)
                               : put_rows<5, false>(starts, values, first, last);
        else
            used_ += nan_style ? put_rows<6, true>(starts, values, first, last)
                               : put_rows<6, false>(starts, values, first, last);
        return;
    }
    for (std::size_t k = 0; k < starts.size(); ++k) {
        put(starts[k]);
        put_fixed_fields(values.subspan(k * per_row, per_row), precision, nan_style);
        line_end();
    }
}

void TextBuffer::put_int(std::int64_t v) {
    if (buf_.size() - used_ < 24) make_room(24);
    char* first = buf_.data() + used_;
    auto res = std::to_chars(first, buf_.data() + buf_.size(), v);
    used_ += static_cast<std::size_t>(res.ptr - first);
}

void TextBuffer::text(std::string_view s) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n') {
            put(s.substr(start, i - start));
            line_end();
            start = i + 1;
        }
    }
    put(s.substr(start));
}

void OutputFile::close() {
    flush_buffer();
    if (f_ == nullptr) fail();
    std::FILE* f = std::exchange(f_, nullptr);
    const bool flushed = std::fflush(f) == 0;
    const bool closed = std::fclose(f) == 0;
    if (!flushed || !closed) fail();
}

}  // namespace lysi
