/*
 * Cuts delimited text into lines and fields, handing out views of the caller's text instead of
 * copies wherever the bytes can be used as they stand. A caller walks the text with line_at,
 * passing the returned next as the following pos, and splits each line in one of two ways.
 * scan_fields is the strict single pass that also marks plain numbers; when it returns false,
 * split_fields does the full work with blanks and doubled quotes. The views last only as long as
 * the text, or the scratch string, behind them.
 */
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
    // Computed before the CR is cut from len, so that next still passes over it: "ab\r\ncd" at 0
    // gives the text "ab" and next 4. A last line without LF gives next equal to text.size().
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
    // Each round reads one field starting at i. A separator at the end of the line leaves i at n,
    // and the next round then adds an empty field: "a," has two fields, and an empty line has one.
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
                // The first quote of a pair is copied and the second skipped: a""b becomes a"b.
                // The copies of one line never exceed its n characters, so the reserved room is
                // enough.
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
            // Reached with no separator left, also when the quote was never closed.
            if (k >= n) return;
            i = k + 1;
            continue;
        }
        std::size_t end = j;
        while (end < n && data[end] != sep) ++end;
        std::string_view f(data + j, end - j);
        // Leading blanks were skipped by j already, so only a blank at the end calls for trim.
        if (!f.empty() && is_blank(f.back()) && f.back() != sep) f = trim(f, sep);
        fields.push_back(f);
        if (end >= n) return;
        i = end + 1;
    }
}

// A doubled quote switches quoted off and on again, so it has no effect on the count. A line with
// n separators outside quotes has n + 1 fields.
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

// Quotes pass too, so a line of empty quoted fields such as "";"" is blank, and so is an empty
// line.
bool is_blank_line(std::string_view line, char sep) {
    for (const char c : line)
        if (c != sep && !is_blank(c) && c != '"') return false;
    return true;
}

}  // namespace lysi::companion::import

#include <array>

namespace lysi::companion::import {

namespace {

// 0 for digits, 1 for the point, 2 for anything else.
constexpr std::array<unsigned char, 256> kPlainClass = [] {
    // The classes are made to be joined with OR: the result stays below 2 while only digits and
    // points were seen, and bit 0 of a class counts the points.
    std::array<unsigned char, 256> t{};
    for (auto& c : t) c = 2;
    for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = 0;
    t['.'] = 1;
    return t;
}();

}  // namespace

bool scan_fields(std::string_view line, char sep, std::size_t max,
                 std::vector<std::string_view>& fields, std::vector<unsigned char>& plain) {
    fields.clear();
    plain.clear();
    const char* p = line.data();
    const char* const end = p + line.size();
    while (fields.size() < max) {
        const char* b = p;
        const char* e = p;
        unsigned acc = 0, points = 0;
        if (p < end && *p == '"') {
            b = ++p;
            while (p < end && *p != '"') ++p;
            e = p;
            if (p < end) ++p;
            // On false, fields and plain hold what was read so far and must not be used.
            if (p < end && *p != sep) return false;  // a doubled quote or text behind the quote
            const char* q = b < e && (*b == '-' || *b == '+') ? b + 1 : b;
            for (const char* c = q; c < e; ++c) {
                const unsigned k = kPlainClass[static_cast<unsigned char>(*c)];
                acc |= k;
                points += k & 1;
            }
            // With no more characters behind the sign than points there is no digit, as in "", "-"
            // or ".".
            if (e - q <= static_cast<std::ptrdiff_t>(points)) acc = 2;  // no digit
        } else {
            if (p < end && (*p == '-' || *p == '+')) ++p;
            const char* const q = p;
            while (p < end && *p != sep) {
                if (*p == '"') return false;  // a quote inside the field
                const unsigned k = kPlainClass[static_cast<unsigned char>(*p)];
                acc |= k;
                points += k & 1;
                ++p;
            }
            e = p;
            if (e - q <= static_cast<std::ptrdiff_t>(points)) acc = 2;  // no digit
        }
        fields.emplace_back(b, static_cast<std::size_t>(e - b));
        // "-1.5" has acc 1 and one point and is plain; "1.2.3" fails on its two points and "1e5"
        // on the class of the letter.
        plain.push_back(acc < 2 && points <= 1 ? 1 : 0);
        if (p >= end) return true;
        ++p;  // the separator
    }
    return true;
}

}  // namespace lysi::companion::import
