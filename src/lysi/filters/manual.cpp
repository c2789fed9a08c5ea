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

// Rows [begin, end) of one series row to blank; target is 2 * lysimeter row + (0 Sw, 1 Lys).
struct BlankRange {
    int target;
    std::int32_t begin;
    std::int32_t end;
};

bool is_blank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string_view next_word(TextCursor& file) {
    const std::string_view t = file.text;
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
    if (i == word.size()) return std::nullopt;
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

std::int32_t shifted_clamped(std::int64_t seconds) {
    const std::int64_t shifted = seconds + kTimeShift;
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(shifted, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()));
}

// Reads the four fields of one line (its text without the line end).
std::optional<FilterLine> parse_filter_line(std::string_view line, int nlys,
                                            LocalStandardClock& clock) {
    TextCursor c{line, 0};
    const std::optional<int> lysimeter = parse_integer_word(next_word(c));
    if (!lysimeter) return std::nullopt;
    if (*lysimeter != kAllLysimeters && (*lysimeter < 1 || *lysimeter > nlys)) return std::nullopt;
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

std::string invalid_line_message(std::int64_t line_number) {
    return "\n\nINVALID FILTER LINE " + std::to_string(line_number) +
           " IN input/filterfile_mass.dat\n\nABORT PROCESS\n\n";
}

}  // namespace

void clearnovalues(std::span<double> values) {
    const std::size_t count = values.size();
    std::size_t i = 0;
    while (i < count) {
        if (!std::isnan(values[i])) {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < count && std::isnan(values[j])) ++j;
        if (i == 0 && j == count) return;  // no number at all
        if (i == 0) {
            for (std::size_t k = 0; k < j; ++k) values[k] = values[j];
        } else if (j == count) {
            for (std::size_t k = i; k < j; ++k) values[k] = values[i - 1];
        } else {
            // Each new value becomes the left neighbour of the next gap of the run.
            for (std::size_t k = i; k < j; ++k)
                values[k] =
                    values[k - 1] + (values[j] - values[k - 1]) / static_cast<double>(j - k + 1);
        }
        i = j;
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
    out << "     Filterlines=" << datalines(file) << '\n';

    // Every line is read and checked before any value is touched.
    const std::vector<FilterLine> lines = readfilterlines(file, nlys);

    // Rows of each interval by binary search (the times are non-decreasing); overlapping ranges
    // of one series row are merged so that no cell is blanked twice.
    const auto first = times.begin();
    const auto last = times.begin() + nrows;
    std::vector<BlankRange> ranges;
    for (const FilterLine& f : lines) {
        if (f.code != kCodeSw && f.code != kCodeLys && f.code != kCodeBoth) continue;
        const auto begin =
            static_cast<std::int32_t>(std::lower_bound(first, last, f.start) - first);
        const auto end = static_cast<std::int32_t>(std::upper_bound(first, last, f.end) - first);
        if (begin >= end) continue;
        const int row_lo = f.lysimeter == kAllLysimeters ? 0 : f.lysimeter - 1;
        const int row_hi = f.lysimeter == kAllLysimeters ? nlys : f.lysimeter;
        for (int l = row_lo; l < row_hi; ++l) {
            if (f.code != kCodeLys) ranges.push_back({2 * l, begin, end});
            if (f.code != kCodeSw) ranges.push_back({2 * l + 1, begin, end});
        }
    }
    std::sort(ranges.begin(), ranges.end(), [](const BlankRange& a, const BlankRange& b) {
        return a.target != b.target ? a.target < b.target : a.begin < b.begin;
    });
    const double gap = std::numeric_limits<double>::quiet_NaN();
    std::size_t r = 0;
    while (r < ranges.size()) {
        const int target = ranges[r].target;
        const std::int32_t begin = ranges[r].begin;
        std::int32_t end = ranges[r].end;
        for (++r; r < ranges.size() && ranges[r].target == target && ranges[r].begin <= end; ++r)
            end = std::max(end, ranges[r].end);
        std::span<double> row = (target % 2 == 0 ? sw : lys).row(target / 2);
        std::fill(row.begin() + begin, row.begin() + end, gap);
    }

    // Rows are independent; lys row l and then sw row l on one thread.
    parallel_for(threads, nlys, [&](std::int64_t i) {
        const int l = static_cast<int>(i);
        clearnovalues(lys.row(l).first(static_cast<std::size_t>(nrows)));
        clearnovalues(sw.row(l).first(static_cast<std::size_t>(nrows)));
    });
    return 0;
}

}  // namespace lysi
