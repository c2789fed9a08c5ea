/*
 * Brings raw series with uneven stamps to a grid with one point every 60 seconds, starting at the
 * first raw stamp. equaltimestep lays out the grid, has getdate write its labels, and then walks
 * along grid and raw stamps together, copying or interpolating. It needs at least one stamp, and
 * stamps that never decrease.
 */
#include "lysi/run/resample.hpp"

#include <algorithm>
#include <cstring>
#include <ostream>

#include "lysi/data/civiltime.hpp"

namespace lysi {

Grid equaltimestep(std::span<const std::int32_t> t, std::int32_t n, const SeriesMatrix& sum,
                   const SeriesMatrix& sw, int nlys, int verbose, std::ostream& out) {
    Grid g;
    // The span is taken in 64 bits: a 32-bit difference of far-apart stamps could overflow.
    const std::int64_t span = static_cast<std::int64_t>(t[static_cast<std::size_t>(n - 1)]) - t[0];
    // The fraction is cut off: stamps 0 to 150 give 2 + 1 = 3 points at 0, 60 and 120. No grid
    // point lies behind the last raw stamp, which is what ends the search for k below.
    g.G = static_cast<std::int32_t>(static_cast<double>(span) / 60.0) + 1;
    if (verbose != 0) out << "\nCalculated datapoints: " << g.G << "\n\n";
    const std::int32_t G = g.G;
    g.times.resize(static_cast<std::size_t>(G));
    g.labels.resize(static_cast<std::size_t>(G));
    g.sum = SeriesMatrix(nlys, G);
    g.sw = SeriesMatrix(nlys, G);
    out << "Calculate equal timestep-data...\n";

    g.times[0] = t[0];
    for (std::int32_t i = 1; i < G; ++i)
        g.times[static_cast<std::size_t>(i)] = g.times[static_cast<std::size_t>(i - 1)] + 60;
    getdate(G, g.times, g.labels);

    for (int l = 0; l < nlys; ++l) {
        g.sum.at(l, 0) = sum.at(l, 0);
        g.sw.at(l, 0) = sw.at(l, 0);
    }
    std::int32_t k = 0;
    for (std::int32_t i = 1; i < G; ++i) {
        const std::int32_t gi = g.times[static_cast<std::size_t>(i)];
        while (t[static_cast<std::size_t>(k)] < gi) ++k;
        if (t[static_cast<std::size_t>(k)] == gi) {
            for (int l = 0; l < nlys; ++l) {
                g.sum.at(l, i) = sum.at(l, k);
                g.sw.at(l, i) = sw.at(l, k);
            }
        } else {
            // Here t[k - 1] < gi < t[k], so the divisor is positive even among equal stamps.
            // Stamps 100 and 140 with values 10 and 14 give w = 0.5 and the value 12 at 120.
            const double t0 = static_cast<double>(t[static_cast<std::size_t>(k - 1)]);
            const double t1 = static_cast<double>(t[static_cast<std::size_t>(k)]);
            const double w = (static_cast<double>(gi) - t0) / (t1 - t0);
            for (int l = 0; l < nlys; ++l) {
                g.sum.at(l, i) = (sum.at(l, k) - sum.at(l, k - 1)) * w + sum.at(l, k - 1);
                g.sw.at(l, i) = (sw.at(l, k) - sw.at(l, k - 1)) * w + sw.at(l, k - 1);
            }
        }
        // k is at least 1 here, since t[0] lies before gi, so it stays a valid index.
        --k;
    }
    return g;
}

void getdate(std::int32_t n, std::span<const std::int32_t> times, Labels& labels) {
    DateText date;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::string_view text = date.render(times[static_cast<std::size_t>(i)]);
        Label& label = labels[static_cast<std::size_t>(i)];
        // Cuts a long text so that the closing zero still fits; labels must already hold n
        // entries.
        const std::size_t len = std::min(text.size(), label.size() - 1);
        text.copy(label.data(), len);
        label[len] = '\0';
    }
}

}  // namespace lysi
