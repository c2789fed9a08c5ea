#include "lysi/filters/rate.hpp"

#include "lysi/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace lysi {

namespace {

// t2 - t1 as a 32-bit difference (wrapping like the time vector's own arithmetic), as double.
double time_difference(std::int32_t t2, std::int32_t t1) {
    return static_cast<double>(
        static_cast<std::int32_t>(static_cast<std::uint32_t>(t2) - static_cast<std::uint32_t>(t1)));
}

// The rejected rate in mm of water per hour.
double log_entry(double rate) {
    return ((60.0 * rate) * 1000.0) / kWaterDensity;
}

bool is_unreadable(double v) {
    return std::isnan(v) || v == missingvalue;
}

}  // namespace

int thresholdfilter_vartime(SeriesMatrix& series, const TimeVector& times, SeriesMatrix& log,
                            int nlys, std::int32_t nrows, double lower, double upper, int threads) {
    const auto n = static_cast<std::size_t>(std::max<std::int32_t>(nrows, 0));
    const bool logged = log.rows() != 0;

    // One pass per row: the rate of step j-1 comes from the incoming values of rows j-1 and j
    // (the incoming value of row j-1 is kept aside before the rebuild overwrites it), so no table
    // of rates is needed. Rows are independent and may be filtered (and their log rows cleared)
    // on several threads.
    parallel_for(threads, nlys, [&](std::int64_t row) {
        const int l = static_cast<int>(row);
        std::span<double> cells = logged ? log.row(l).first(n) : std::span<double>();
        std::fill(cells.begin(), cells.end(), 0.0);
        if (n < 2) return;
        std::span<double> m = series.row(l);
        double previous = m[0];
        for (std::size_t j = 1; j < n; ++j) {
            const double incoming = m[j];
            double rate =
                times[j] == times[j - 1]
                    ? 0.0
                    : (incoming - previous) / time_difference(times[j], times[j - 1]) * 60.0;
            // A NaN rate fails both bounds; it is rejected too, so one NaN cannot spread.
            if (lower > rate || rate > upper || std::isnan(rate)) {
                if (logged) cells[j - 1] = log_entry(rate);
                rate = 0.0;
            }
            m[j] = time_difference(times[j], times[j - 1]) * (rate / 60.0) + m[j - 1];
            previous = incoming;
        }
    });
    return 0;
}

int thresholdfilter2_vartime(SeriesMatrix& series, const TimeVector& times, SeriesMatrix& log,
                             int nlys, std::int32_t nrows, double lower, double upper,
                             int threads) {
    const auto n = static_cast<std::size_t>(std::max<std::int32_t>(nrows, 0));

    // Pass 1: judge every point from the last accepted one; the first point is never judged.
    // Pass 2: replace each run of rejected points. Both passes are per row.
    parallel_for(threads, nlys, [&](std::int64_t row) {
        const int l = static_cast<int>(row);
        std::span<double> m = series.row(l);
        std::span<double> cells = log.rows() != 0 ? log.row(l) : std::span<double>();
        std::size_t a = 0;
        for (std::size_t j = 1; j < n; ++j) {
            const double rate = (m[j] - m[a]) / time_difference(times[j], times[a]) * 60.0;
            // A NaN rate passes the band (0/0: unchanged mass over unchanged time); a NaN value
            // does not.
            if (lower > rate || rate > upper || std::isnan(m[j])) {
                m[j] = missingvalue;
                if (!cells.empty()) cells[j] = log_entry(rate);
            } else {
                a = j;
            }
        }

        std::size_t k = 1;
        while (k < n) {
            if (m[k] != missingvalue) {
                ++k;
                continue;
            }
            const std::size_t left = k - 1;
            std::size_t right = k + 1;
            while (right < n && m[right] == missingvalue) ++right;
            if (right == n || times[right] == times[left]) {
                // No accepted point after the run, or no time between the two: flat.
                for (std::size_t p = left + 1; p < right; ++p) m[p] = m[left];
            } else {
                const double slope =
                    (m[right] - m[left]) / time_difference(times[right], times[left]);
                for (std::size_t p = left + 1; p < right; ++p)
                    m[p] = time_difference(times[p], times[left]) * slope + m[left];
            }
            k = right + 1;
        }
    });
    return 0;
}

void fill_unreadable_start(std::span<double> row) {
    const auto first = std::find_if_not(row.begin(), row.end(), is_unreadable);
    if (first == row.begin() || first == row.end()) return;
    std::fill(row.begin(), first, *first);
}

}  // namespace lysi
