// Series tables (day number, date, one column per lysimeter, CR LF) and the flux series.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "lysi/data/output.hpp"
#include "lysi/series.hpp"

namespace lysi {

// Rate of change between two columns step minutes apart, in mm of water per hour.
inline double flux_value(double current, double previous, double step) {
    return (current - previous) * 1000 / kWaterDensity / step * 60;
}

// The writers format rows on up to threads threads; the bytes do not depend on it.

// Every row: day number since 2011-01-01 ("%lf"), date, each value "%.5lf".
int printdatatofile(TextBuffer& file, std::span<const std::int32_t> times, SeriesView series,
                    int nlys, std::int32_t n, int threads = 1);
// Like printdatatofile, but every value that is not greater than 0 (NaN included) is "NaN".
int printdataNN(TextBuffer& file, std::span<const std::int32_t> times, SeriesView series, int nlys,
                std::int32_t n, int threads = 1);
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
                    std::span<const double> before = {});

}  // namespace lysi
