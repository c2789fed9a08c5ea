#include "companion/import/fields.hpp"

#include <cstring>

namespace lysi::companion::import {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s, char sep) {
    // A TAB that separates fields is never trimmed away as a blank.
    std::size_t b = 0, e = s.size();
    while (b < e && is_blank(s[b]) && s[b] != sep) ++b;
    while (e > b && is_blank(s[e - 1]) && s[e - 1] != sep) --e;
    return s.substr(b, e - b);
}

}  // namespace

Line line_at(std::string_view text, std::size_t pos) {
    const char* start = text.data() + pos;
    const std::size_t left = text.size() - pos;
    const void* lf = std::memchr(start, '\n', left);
    std::size_t len = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) : left;
    const std::size_t next = pos + len + (lf ? 1 : 0);
    if (len > 0 && start[len - 1] == '\r') --len;
    return {std::string_view(start, len), next};
}

void split_fields(std::string_view line, char sep, std::vector<std::string_view>& fields,
                  std::string& scratch, std::size_t max_fields) {
    fields.clear();
    scratch.clear();
    const char* const data = line.data();
    const std::size_t n = line.size();
    std::size_t i = 0;
    while (fields.size() < max_fields) {
        std::size_t j = i;
        while (j < n && is_blank(data[j]) && data[j] != sep) ++j;
        if (j < n && data[j] == '"') {
            // Quoted field: up to the closing quote; a doubled quote is one quote.
            std::size_t k = j + 1;
            const std::size_t begin = k;
            bool escaped = false;
            while (k < n) {
                if (data[k] == '"') {
                    if (k + 1 < n && data[k + 1] == '"') {
                        escaped = true;
                        k += 2;
                        continue;
                    }
                    break;
                }
                ++k;
            }
            std::string_view inner = line.substr(begin, k - begin);
            if (escaped) {
                // Views into scratch stay valid: it is reserved for the whole line at once.
                if (scratch.capacity() < n) scratch.reserve(n);
                const std::size_t at = scratch.size();
                for (std::size_t q = 0; q < inner.size(); ++q) {
                    scratch.push_back(inner[q]);
                    if (inner[q] == '"') ++q;
                }
                inner = std::string_view(scratch).substr(at);
            }
            fields.push_back(trim(inner, sep));
            // Skip whatever stands between the closing quote and the separator.
            if (k < n) ++k;
            while (k < n && data[k] != sep) ++k;
            if (k >= n) return;
            i = k + 1;
            continue;
        }
        std::size_t end = j;
        while (end < n && data[end] != sep) ++end;
        std::string_view f(data + j, end - j);
        if (!f.empty() && is_blank(f.back()) && f.back() != sep) f = trim(f, sep);
        fields.push_back(f);
        if (end >= n) return;
        i = end + 1;
    }
}

std::size_t count_separators(std::string_view line, char sep) {
    std::size_t count = 0;
    bool quoted = false;
    for (const char c : line) {
        if (c == '"')
            quoted = !quoted;
        else if (c == sep && !quoted)
            ++count;
    }
    return count;
}

bool is_blank_line(std::string_view line, char sep) {
    for (const char c : line)
        if (c != sep && !is_blank(c) && c != '"') return false;
    return true;
}

}  // namespace lysi::companion::import

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>

namespace lysi::companion::import {

namespace {

// The first set bit at or after pos, or n.
std::size_t next_set(const std::vector<std::uint64_t>& m, std::size_t pos, std::size_t n) {
    std::size_t w = pos / 64;
    if (w >= m.size()) return n;
    std::uint64_t bits = m[w] & (~std::uint64_t{0} << (pos % 64));
    for (;;) {
        if (bits != 0) {
            const std::size_t at = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
            return at < n ? at : n;
        }
        if (++w >= m.size()) return n;
        bits = m[w];
    }
}

// Bits [b, e) of m in the low bits of a word, for e - b <= 64.
inline std::uint64_t bits_in(const std::vector<std::uint64_t>& m, std::size_t b, std::size_t e) {
    const std::size_t len = e - b;
    if (len == 0) return 0;
    const std::size_t w = b / 64, lo = b % 64;
    std::uint64_t bits = m[w] >> lo;
    if (lo != 0 && lo + len > 64) bits |= m[w + 1] << (64 - lo);
    return len < 64 ? bits & ((std::uint64_t{1} << len) - 1) : bits;
}

// Whether [b, e) holds no set bit of m (any), and at most one (one).
inline bool none_in(const std::vector<std::uint64_t>& m, std::size_t b, std::size_t e) {
    for (; e - b > 64; b += 64)
        if (bits_in(m, b, b + 64) != 0) return false;
    return bits_in(m, b, e) == 0;
}

inline bool at_most_one_in(const std::vector<std::uint64_t>& m, std::size_t b, std::size_t e) {
    bool seen = false;
    for (; b < e; b += 64) {
        const std::uint64_t bits = bits_in(m, b, std::min(e, b + 64));
        if (bits == 0) continue;
        if ((bits & (bits - 1)) != 0 || seen) return false;
        seen = true;
    }
    return true;
}

void build_masks(const char* line, std::size_t n, const char* text_end, char sep, LineMasks& m) {
    const std::size_t words = (n + 63) / 64;
    if (m.sep.size() < words + 1) {
        for (auto* v : {&m.sep, &m.quote, &m.other, &m.point}) v->resize(words + 1);
    }
    m.sep[words] = m.quote[words] = m.other[words] = m.point[words] = 0;
    for (std::size_t w = 0; w < words; ++w) {
        std::uint64_t s = 0, q = 0, o = 0, p = 0;
        for (std::size_t k = 0; k < 64; k += 16) {
            const std::size_t off = w * 64 + k;
            if (off >= n) break;
            const char* at = line + off;
            alignas(16) char tail[16] = {};
            if (at + 16 > text_end) {
                std::memcpy(tail, at,
                            std::min<std::size_t>(16, static_cast<std::size_t>(text_end - at)));
                at = tail;
            }
#if defined(__SSE2__)
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            const auto bits = [](__m128i x) {
                return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(x)));
            };
            const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
            const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
            const __m128i point = _mm_cmpeq_epi8(v, _mm_set1_epi8('.'));
            s |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(sep))) << k;
            q |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))) << k;
            p |= bits(point) << k;
            o |= (~bits(_mm_or_si128(digit, point)) & 0xFFFF) << k;
#else
            for (std::size_t i = 0; i < 16; ++i) {
                const char c = at[i];
                const std::uint64_t bit = std::uint64_t{1} << (k + i);
                if (c == sep) s |= bit;
                if (c == '"') q |= bit;
                if (c == '.') p |= bit;
                if (!(c >= '0' && c <= '9') && c != '.') o |= bit;
            }
#endif
        }
        m.sep[w] = s;
        m.quote[w] = q;
        m.other[w] = o;
        m.point[w] = p;
    }
}

}  // namespace

bool scan_fields(std::string_view line, const char* text_end, char sep, std::size_t max,
                 std::vector<std::string_view>& fields, std::vector<unsigned char>& plain,
                 LineMasks& m) {
    fields.clear();
    plain.clear();
    const std::size_t n = line.size();
    build_masks(line.data(), n, text_end, sep, m);
    std::size_t p = 0;
    while (fields.size() < max) {
        std::size_t b = p, e = 0;
        if (p < n && line[p] == '"') {
            b = p + 1;
            e = next_set(m.quote, b, n);
            p = e < n ? e + 1 : n;
            if (p < n && line[p] != sep) return false;  // a doubled quote or text behind it
        } else {
            e = next_set(m.sep, p, n);
            if (!none_in(m.quote, b, e)) return false;  // a quote inside the field
            p = e;
        }
        std::size_t q = b;
        if (q < e && (line[q] == '-' || line[q] == '+')) ++q;
        // Plain: nothing but digits and at most one point, and a digit among them.
        const bool is_plain = none_in(m.other, q, e) && at_most_one_in(m.point, q, e) &&
                              (e - q > 1 || (e - q == 1 && line[q] != '.'));
        fields.emplace_back(line.data() + b, e - b);
        plain.push_back(is_plain ? 1 : 0);
        if (p >= n) return true;
        ++p;  // the separator
    }
    return true;
}

}  // namespace lysi::companion::import
