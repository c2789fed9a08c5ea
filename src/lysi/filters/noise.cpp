/*
 * One forward scan cuts the series into bands and draws a line through each, leaving both band
 * ends as they are.
 */
#include "lysi/filters/noise.hpp"

#include <cmath>
#include <cstddef>

namespace lysi {

void noisethreshold(std::span<double> series, double x) {
    const std::size_t n = series.size();
    std::size_t a = 0;
    while (a < n) {
        const double anchor = series[a];
        std::size_t k = a + 1;
        // Written as !(d >= x): a NaN distance keeps the scan going.
        while (k < n && !(std::fabs(anchor - series[k]) >= x)) ++k;
        const std::size_t e = k - 1;
        // A band from 3 to 4 has no inner point; one from 3 to 6 rewrites 4 and 5.
        if (e >= a + 2) {
            const double s = (series[e] - anchor) / static_cast<double>(e - a);
            for (std::size_t j = a + 1; j < e; ++j)
                series[j] = static_cast<double>(j - a) * s + anchor;
        }
        if (k == n) break;
        a = k;
    }
}

}  // namespace lysi
