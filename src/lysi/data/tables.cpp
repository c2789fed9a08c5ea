#include "lysi/data/tables.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "lysi/data/chunks.hpp"
#include "lysi/data/civiltime.hpp"

namespace lysi {

namespace {

enum class ValueStyle { kPlain, kPositiveOrNaN };

// Room for the start of a row: the day number, a TAB and the date.
constexpr std::size_t kRowStartRoom = kMaxFixedText + 1 + 32;

// Writes the start of the row of t at first: the day number, a TAB and the date; returns its
// length. day_number(t) is the day number as the table's writer computes it in double from
// t - origin; it is called only where day_number_text leaves the digits to the double.
template <class DayNumber>
std::size_t row_start(std::int32_t t, std::int64_t origin, DayNumber day_number, DateText& date,
                      char* first) {
    std::size_t n = day_number_text(std::int64_t{t} - origin, first);
    if (n == 0) n = fixed_text(day_number(t), 6, first);
    first[n++] = '\t';
    return n + date.put(t, first + n);
}

double days_since_2011(std::int32_t t) {
    return (static_cast<double>(t) - static_cast<double>(kDayZero)) / 86400;
}

// starts, where given, holds the starts of the rows of times (then origin and day_number are
// those of days_since_2011).
template <class DayNumber, class Value>
void write_rows(TextBuffer& file, std::span<const std::int32_t> times, int nlys, std::int32_t r0,
                std::int32_t r1, bool only_nonzero, ValueStyle style, std::int64_t origin,
                DayNumber day_number, Value value, const RowStarts* starts) {
    DateText date;
    // The rows go to the buffer in batches: the values of a batch are taken before any is
    // formatted, so that their computations (the divisions of a flux) overlap instead of waiting
    // for each other behind the formatting, and a batch of rows is formatted in one call.
    // Up to 64 rows of up to 384 values: the room a batch may take stays small beside a chunk's
    // text (a chunk of 18 lysimeters, 467 KB, would not leave room for 64 rows in its 512 KiB).
    const auto per_row = static_cast<std::size_t>(nlys);
    const std::size_t batch_rows =
        std::clamp<std::size_t>(384 / std::max<std::size_t>(1, per_row), 1, 64);
    std::vector<double> values(batch_rows * per_row);
    std::vector<std::string_view> row_starts(batch_rows);
    std::vector<char> start_text(starts == nullptr ? batch_rows * kRowStartRoom : 0);
    for (std::int32_t r = r0; r < r1;) {
        std::size_t rows = 0;
        for (; r < r1 && rows < batch_rows; ++r) {
            double* row = values.data() + rows * per_row;
            for (int i = 0; i < nlys; ++i) row[i] = value(i, r);
            // A row of zeros is left out where asked; NaN is unequal to 0.
            if (only_nonzero && std::all_of(row, row + per_row, [](double v) { return v == 0.0; }))
                continue;
            if (starts != nullptr) {
                row_starts[rows] = starts->at(static_cast<std::size_t>(r));
            } else {
                char* first = start_text.data() + rows * kRowStartRoom;
                row_starts[rows] = std::string_view(
                    first,
                    row_start(times[static_cast<std::size_t>(r)], origin, day_number, date, first));
            }
            ++rows;
        }
        file.put_fixed_rows(std::span(row_starts).first(rows),
                            std::span<const double>(values).first(rows * per_row), 5,
                            style == ValueStyle::kPositiveOrNaN);
    }
}

template <class DayNumber, class Value>
void write_table(TextBuffer& file, std::span<const std::int32_t> times, int nlys, std::int32_t n,
                 bool only_nonzero, ValueStyle style, int threads, std::int64_t origin,
                 DayNumber day_number, Value value, const RowStarts* starts = nullptr) {
    write_in_chunks(file, n, threads, [&](TextBuffer& out, std::int32_t r0, std::int32_t r1) {
        write_rows(out, times, nlys, r0, r1, only_nonzero, style, origin, day_number, value,
                   starts);
    });
}

}  // namespace

void RowStarts::assign(std::span<const std::int32_t> times) {
    DateText date;
    // A row start of this century is 30 characters; the room of the longest is kept free.
    if (text_.size() < times.size() * 32 + kRowStartRoom)
        text_.resize(times.size() * 32 + kRowStartRoom);
    end_.resize(times.size());
    std::size_t at = 0;
    for (std::size_t r = 0; r < times.size(); ++r) {
        if (text_.size() - at < kRowStartRoom) text_.resize(2 * text_.size());
        at += row_start(times[r], kDayZero, days_since_2011, date, text_.data() + at);
        end_[r] = at;
    }
}

int printdatatofile(TextBuffer& file, std::span<const std::int32_t> times, SeriesView series,
                    int nlys, std::int32_t n, int threads, const RowStarts* starts) {
    write_table(
        file, times, nlys, n, false, ValueStyle::kPlain, threads, kDayZero, days_since_2011,
        [&](int i, std::int32_t r) { return series.at(i, r); }, starts);
    return 0;
}

int printdataNN(TextBuffer& file, std::span<const std::int32_t> times, SeriesView series, int nlys,
                std::int32_t n, int threads, const RowStarts* starts) {
    write_table(
        file, times, nlys, n, false, ValueStyle::kPositiveOrNaN, threads, kDayZero, days_since_2011,
        [&](int i, std::int32_t r) { return series.at(i, r); }, starts);
    return 0;
}

int printnonzerotofile(TextBuffer& file, std::span<const std::int32_t> times, SeriesView series,
                       int nlys, std::int32_t n, int threads, std::optional<std::int32_t> first) {
    if (n <= 0) return 0;
    const std::int32_t origin = first ? *first : times[0];
    const double t0 = static_cast<double>(origin);
    write_table(
        file, times, nlys, n, true, ValueStyle::kPlain, threads, origin,
        [t0](std::int32_t t) { return (static_cast<double>(t) - t0) / 3600 / 24; },
        [&](int i, std::int32_t r) { return series.at(i, r); });
    return 0;
}

int printfluxtofile(TextBuffer& file, std::span<const std::int32_t> times, SeriesView series,
                    int nlys, std::int32_t n, double step, int threads,
                    std::span<const double> before, const RowStarts* starts) {
    write_table(
        file, times, nlys, n, false, ValueStyle::kPlain, threads, kDayZero, days_since_2011,
        [&](int i, std::int32_t r) {
            if (r > 0) return flux_value(series.at(i, r), series.at(i, r - 1), step);
            return before.empty()
                       ? 0.0
                       : flux_value(series.at(i, 0), before[static_cast<std::size_t>(i)], step);
        },
        starts);
    return 0;
}

}  // namespace lysi
