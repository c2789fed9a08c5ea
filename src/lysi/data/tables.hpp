// Series tables (day number, date, one column per lysimeter, CR LF) and the flux series.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "lysi/data/output.hpp"
#include "lysi/series.hpp"

namespace lysi {

// Rate of change between two columns step minutes apart, in mm of water per hour.
inline double flux_value(double current, double previous, double step) {
    return (current - previous) * 1000 / kWaterDensity / step * 60;
}

// The starts of the rows of the tables that count days since 2011 (the day number, a TAB and
// the date, as printdatatofile writes them) for consecutive stamps, made once where several
// tables of the same rows write them.
class RowStarts {
  public:
    // The starts of the rows of times (their storage is kept for the next rows).
    void assign(std::span<const std::int32_t> times);
    std::size_t size() const { return end_.size(); }
    std::string_view at(std::size_t r) const {
        const std::size_t from = r == 0 ? 0 : end_[r - 1];
        return {text_.data() + from, end_[r] - from};
    }

  private:
    std::vector<char> text_;
    std::vector<std::size_t> end_;
};

// The writers format rows on up to threads threads; the bytes do not depend on it. starts, where
// given, holds the starts of the rows of times.

// Every row: day number since 2011-01-01 ("%lf"), date, each value "%.5lf".
int printdatatofile(TextBuffer& file, std::span<const std::int32_t> times, SeriesView series,
                    int nlys, std::int32_t n, int threads = 1, const RowStarts* starts = nullptr);
// Like printdatatofile, but every value that is not greater than 0 (NaN included) is "NaN".
int printdataNN(TextBuffer& file, std::span<const std::int32_t> times, SeriesView series, int nlys,
                std::int32_t n, int threads = 1, const RowStarts* starts = nullptr);
// Only the rows with a value unequal to 0 (NaN counts as unequal); the day number counts from
// t0, the first entry of the record's times (by default the first entry of times).
int printnonzerotofile(TextBuffer& file, std::span<const std::int32_t> times, SeriesView series,
                       int nlys, std::int32_t n, int threads = 1,
                       std::optional<std::int32_t> t0 = std::nullopt);
// Writes, like printdatatofile, the flux of series (flux_value of each column against the one
// before) without keeping a flux matrix. before is the column before the first one (nlys
// values; empty at the start of the record, where the flux is 0).
int printfluxtofile(TextBuffer& file, std::span<const std::int32_t> times, SeriesView series,
                    int nlys, std::int32_t n, double step, int threads = 1,
                    std::span<const double> before = {}, const RowStarts* starts = nullptr);

}  // namespace lysi
