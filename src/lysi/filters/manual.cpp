/*
 * Turns the filter file's text into per-lysimeter time intervals, sets the mass values inside them
 * to NaN and closes the gaps again. removebadmass drives it: readfilterlines parses each line
 * through a shared text cursor and clock, FilterIntervals sorts the intervals by row and series,
 * and blank followed by clearnovalues treats each row. All parsing comes first, so a bad line ends
 * the run with the series unchanged. The bridging itself sits in RowBridge, which carries its
 * state between calls so that a row can also arrive piece by piece.
 */
#include "lysi/filters/manual.hpp"

#include "lysi/parallel.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "lysi/error.hpp"

namespace lysi {

namespace {

constexpr int kStampPieces = 5;
constexpr int kAllLysimeters = 7;
constexpr int kCodeSw = 0;
constexpr int kCodeLys = 1;
constexpr int kCodeBoth = 2;

// The cast matters: std::isspace is undefined for negative values, which a plain char can hold for
// bytes above 127.
bool is_blank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string_view next_word(TextCursor& file) {
    const std::string_view t = file.text;
    // Clamped because substr throws when its start lies beyond the end of the text.
    std::size_t p = std::min(file.pos, t.size());
    while (p < t.size() && is_blank(t[p])) ++p;
    const std::size_t start = p;
    while (p < t.size() && !is_blank(t[p])) ++p;
    file.pos = p;
    return t.substr(start, p - start);
}

// A whole word of an optional sign and decimal digits; the value saturates far outside the
// range of int, where it can no longer mean a lysimeter or a series code.
std::optional<int> parse_integer_word(std::string_view word) {
    std::size_t i = 0;
    bool negative = false;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) {
        negative = word[i] == '-';
        ++i;
    }
    // An empty word or a lone sign has no digits and is no number.
    if (i == word.size()) return std::nullopt;
    // One more than the largest int, so that after negation the smallest int is still reachable.
    // Capping at each digit also keeps v * 10 far from 64-bit overflow, however long the word.
    constexpr std::int64_t kCap = std::int64_t{std::numeric_limits<int>::max()} + 1;
    std::int64_t v = 0;
    for (; i < word.size(); ++i) {
        if (word[i] < '0' || word[i] > '9') return std::nullopt;
        v = std::min(kCap, v * 10 + (word[i] - '0'));
    }
    if (negative) v = -v;
    return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

// The sum is formed in 64 bits and only then narrowed, so a far-off stamp lands on the end of the
// 32-bit range instead of wrapping to the other side.
std::int32_t shifted_clamped(std::int64_t seconds) {
    const std::int64_t shifted = seconds + kTimeShift;
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(shifted, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()));
}

// Reads the four fields of one line (its text without the line end).
std::optional<FilterLine> parse_filter_line(std::string_view line, int nlys,
                                            LocalStandardClock& clock) {
    // The cursor sees this one line only; otherwise next_word, which skips line ends, would take a
    // missing field from the following line.
    TextCursor c{line, 0};
    const std::optional<int> lysimeter = parse_integer_word(next_word(c));
    if (!lysimeter) return std::nullopt;
    if (*lysimeter != kAllLysimeters && (*lysimeter < 1 || *lysimeter > nlys)) return std::nullopt;
    // Any integer passes here; a code other than 0, 1 or 2 is dropped later by FilterIntervals,
    // not reported as an error.
    const std::optional<int> code = parse_integer_word(next_word(c));
    if (!code) return std::nullopt;
    const std::optional<std::int64_t> start = readfiltertime(c, clock);
    if (!start) return std::nullopt;
    const std::optional<std::int64_t> end = readfiltertime(c, clock);
    if (!end) return std::nullopt;
    return FilterLine{*lysimeter, *code, shifted_clamped(*start), shifted_clamped(*end)};
}

// The text of the line at the cursor without its line end; moves to the start of the next line.
std::string_view take_line(TextCursor& file) {
    const std::size_t start = std::min(file.pos, file.text.size());
    nextline(file);
    std::size_t end = file.pos;
    if (end > start && file.text[end - 1] == '\n') {
        --end;
        if (end > start && file.text[end - 1] == '\r') --end;
    }
    return file.text.substr(start, end - start);
}

// The index of the first NaN in v from `from` on (v.size() without one). Blocks of eight are
// tested at once: a gap is rare, and a test without branches per value lets the compiler
// compare several at a time.
std::size_t first_nan(std::span<const double> v, std::size_t from) {
    constexpr std::size_t kBlock = 8;
    const std::size_t n = v.size();
    std::size_t i = from;
    for (; i + kBlock <= n; i += kBlock) {
        bool any = false;
        for (std::size_t k = 0; k < kBlock; ++k) any |= std::isnan(v[i + k]);
        // Leaves i at the start of the block, and the loop below finds the exact position. With
        // the first NaN at 13 and from = 0, block 0-7 passes, block 8-15 stops the search, and i
        // walks from 8 to 13. The same loop covers a tail shorter than eight.
        if (any) break;
    }
    while (i < n && !std::isnan(v[i])) ++i;
    return i;
}

std::string invalid_line_message(std::int64_t line_number) {
    return "\n\nINVALID FILTER LINE " + std::to_string(line_number) +
           " IN input/filterfile_mass.dat\n\nABORT PROCESS\n\n";
}

}  // namespace

// Alternates between two states: without an open run it jumps to the next NaN, with one it looks
// for the number that ends it. A run still open when v ends stays in run_ for the next call or for
// finish.
void RowBridge::feed(std::span<double> v) {
    // The state in locals: stores to v could otherwise alias it.
    std::size_t next = next_;
    std::ptrdiff_t run = run_;
    bool has_left = has_left_;
    double left = left_;
    const std::size_t n = v.size();
    // Its destructor completes the runs still in progress, so every closed run is written by the
    // time feed returns.
    GapFiller gaps(v);
    while (next < n) {
        if (run < 0) {
            // No run open: on to the next NaN.
            const std::size_t from = next;
            next = first_nan(v, next);
            if (next > from) {
                // Taken only if the search moved; otherwise left still holds the last number,
                // possibly from an earlier call whose positions have been shifted away.
                left = v[next - 1];
                has_left = true;
            }
            if (next == n) break;
            run = static_cast<std::ptrdiff_t>(next++);
            continue;
        }
        if (std::isnan(v[next])) {
            ++next;
            continue;
        }
        // The run covers [i, j). With left = 10, two gaps and v[j] = 16, the values become 10 +
        // 6/3 = 12 and 12 + 4/2 = 14.
        const auto i = static_cast<std::size_t>(run);
        const std::size_t j = next;
        if (!has_left) {
            for (std::size_t k = i; k < j; ++k) v[k] = v[j];
        } else {
            // Each new value becomes the left neighbour of the next gap of the run.
            gaps.add(i, j, left);
        }
        run = -1;
        left = v[j];
        has_left = true;
        ++next;
    }
    next_ = next;
    run_ = run;
    has_left_ = has_left;
    left_ = left;
}

void RowBridge::finish(std::span<double> v) {
    if (run_ >= 0 && has_left_)
        for (auto k = static_cast<std::size_t>(run_); k < v.size(); ++k) v[k] = left_;
    run_ = -1;
    next_ = v.size();
}

// d must not exceed ready(), or the unsigned next_ would wrap. left_ is a value, not a position,
// and needs no adjustment.
void RowBridge::shift(std::size_t d) {
    next_ -= d;
    if (run_ >= 0) run_ -= static_cast<std::ptrdiff_t>(d);
}

void clearnovalues(std::span<double> values) {
    RowBridge bridge;
    bridge.feed(values);
    bridge.finish(values);
}

FilterIntervals::FilterIntervals(const std::vector<FilterLine>& lines, int nlys)
    : sw_(static_cast<std::size_t>(nlys)), lys_(static_cast<std::size_t>(nlys)) {
    for (const FilterLine& f : lines) {
        if (f.code != kCodeSw && f.code != kCodeLys && f.code != kCodeBoth) continue;
        // A reversed interval is dropped; equal ends are kept and match just that stamp.
        if (f.end < f.start) continue;
        const int row_lo = f.lysimeter == kAllLysimeters ? 0 : f.lysimeter - 1;
        const int row_hi = f.lysimeter == kAllLysimeters ? nlys : f.lysimeter;
        for (int l = row_lo; l < row_hi; ++l) {
            const auto u = static_cast<std::size_t>(l);
            // Tested by exclusion so that code 2 enters both lists.
            if (f.code != kCodeLys) sw_[u].emplace_back(f.start, f.end);
            if (f.code != kCodeSw) lys_[u].emplace_back(f.start, f.end);
        }
    }
}

// Binary search needs non-decreasing times. For stamps 0, 60, 120, 180 and the interval 60 to 120,
// begin is 1 and stop is 3, so positions 1 and 2 are blanked. Overlapping intervals do no harm.
void FilterIntervals::blank(int l, std::span<const std::int32_t> times, std::size_t from,
                            std::size_t to, std::span<double> sw, std::span<double> lys) const {
    const double gap = std::numeric_limits<double>::quiet_NaN();
    const auto first = times.begin() + static_cast<std::ptrdiff_t>(from);
    const auto last = times.begin() + static_cast<std::ptrdiff_t>(to);
    const auto u = static_cast<std::size_t>(l);
    for (auto [intervals, row] : {std::pair{&sw_[u], sw}, std::pair{&lys_[u], lys}}) {
        for (const auto& [start, end] : *intervals) {
            const auto begin = std::lower_bound(first, last, start) - times.begin();
            const auto stop = std::upper_bound(first, last, end) - times.begin();
            // begin equals stop when the interval falls between two stamps or outside the range.
            if (begin < stop) std::fill(row.begin() + begin, row.begin() + stop, gap);
        }
    }
}

std::optional<std::int64_t> readfiltertime(TextCursor& file, LocalStandardClock& clock) {
    const std::string_view word = next_word(file);
    std::int64_t pieces[kStampPieces] = {};
    if (split_time_pieces(word, pieces, kStampPieces) < kStampPieces) return std::nullopt;
    return clock.to_seconds(CivilFields{pieces[0], pieces[1], pieces[2], pieces[3], pieces[4], 0});
}

std::vector<FilterLine> readfilterlines(TextCursor& file, int nlys) {
    file.pos = 0;
    nextline(file);
    const std::int32_t nlines = datalines(file);
    LocalStandardClock clock;
    std::vector<FilterLine> lines;
    lines.reserve(static_cast<std::size_t>(std::max<std::int32_t>(nlines, 0)));
    // Back to the first data line, wherever the counting left the cursor.
    file.pos = 0;
    nextline(file);
    for (std::int32_t i = 0; i < nlines; ++i) {
        const std::optional<FilterLine> line = parse_filter_line(take_line(file), nlys, clock);
        if (!line) throw RunError(invalid_line_message(std::int64_t{i} + 2), 1);
        lines.push_back(*line);
    }
    return lines;
}

int removebadmass(const TimeVector& times, SeriesMatrix& lys, SeriesMatrix& sw, int nlys,
                  std::int32_t nrows, TextCursor& file, std::ostream& out, int threads) {
    file.pos = 0;
    nextline(file);
    // Printed before parsing, so the count appears even when a bad line then ends the run.
    out << "     Filterlines=" << datalines(file) << '\n';

    // Every line is read and checked before any value is touched.
    const std::vector<FilterLine> lines = readfilterlines(file, nlys);

    const FilterIntervals intervals(lines, nlys);
    const auto n = static_cast<std::size_t>(std::max<std::int32_t>(nrows, 0));
    // Rows are independent; lys row l and then sw row l on one thread.
    parallel_for(threads, nlys, [&](std::int64_t i) {
        const int l = static_cast<int>(i);
        const std::span<double> lys_row = lys.row(l).first(n), sw_row = sw.row(l).first(n);
        // blank takes sw before lys, the reverse of this function's own parameters; both are spans
        // of double, so a swap would compile unnoticed.
        intervals.blank(l, times, 0, n, sw_row, lys_row);
        // Runs on every row, so NaN values that were there beforehand are bridged too, even where
        // no interval applies.
        clearnovalues(lys_row);
        clearnovalues(sw_row);
    });
    return 0;
}

}  // namespace lysi
