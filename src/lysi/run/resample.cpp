#include "lysi/run/resample.hpp"

#include <algorithm>
#include <cstring>
#include <ostream>

#include "lysi/data/civiltime.hpp"

namespace lysi {

Grid make_grid(std::int32_t first, std::int32_t last, int nlys) {
    Grid g;
    // The span is taken in 64 bits: a 32-bit difference of far-apart stamps could overflow.
    const std::int64_t span = static_cast<std::int64_t>(last) - first;
    g.G = static_cast<std::int32_t>(static_cast<double>(span) / 60.0) + 1;
    const std::int32_t G = g.G;
    g.times.resize(static_cast<std::size_t>(G));
    g.labels.resize(static_cast<std::size_t>(G));
    g.sum = SeriesMatrix(nlys, G);
    g.sw = SeriesMatrix(nlys, G);
    g.times[0] = first;
    for (std::int32_t i = 1; i < G; ++i)
        g.times[static_cast<std::size_t>(i)] = g.times[static_cast<std::size_t>(i - 1)] + 60;
    getdate(G, g.times, g.labels);
    return g;
}

void print_resampling(std::int32_t G, int verbose, std::ostream& out) {
    if (verbose != 0) out << "\nCalculated datapoints: " << G << "\n\n";
    out << "Calculate equal timestep-data...\n";
}

GridFiller::GridFiller(Grid& grid)
    : g_(grid),
      sum_(static_cast<std::size_t>(grid.sum.rows())),
      sw_(static_cast<std::size_t>(grid.sum.rows())) {}

void GridFiller::feed(std::span<const std::int32_t> t, SeriesView sum, SeriesView sw,
                      std::size_t from, std::size_t to) {
    const int nlys = g_.sum.rows();
    std::size_t k = from;
    for (; k < to && next_ < g_.G; ++k) {
        const auto c = static_cast<std::int32_t>(k);
        // The column before this one: column k - 1, or the last one of the call before.
        const bool kept = k == from;
        const std::int32_t t_before = kept ? t_ : t[k - 1];
        // The grid steps up to this stamp: the first raw column at or after a grid time is the
        // one whose stamp is not before it; the one before it lies before the grid time.
        for (; next_ < g_.G; ++next_) {
            const std::int32_t gi = g_.times[static_cast<std::size_t>(next_)];
            if (next_ > 0 && t[k] < gi) break;
            if (next_ == 0 || t[k] == gi) {
                for (int l = 0; l < nlys; ++l) {
                    g_.sum.at(l, next_) = sum.at(l, c);
                    g_.sw.at(l, next_) = sw.at(l, c);
                }
            } else {
                const double t0 = static_cast<double>(t_before);
                const double t1 = static_cast<double>(t[k]);
                const double w = (static_cast<double>(gi) - t0) / (t1 - t0);
                for (int l = 0; l < nlys; ++l) {
                    const auto u = static_cast<std::size_t>(l);
                    const double sum0 = kept ? sum_[u] : sum.at(l, c - 1);
                    const double sw0 = kept ? sw_[u] : sw.at(l, c - 1);
                    g_.sum.at(l, next_) = (sum.at(l, c) - sum0) * w + sum0;
                    g_.sw.at(l, next_) = (sw.at(l, c) - sw0) * w + sw0;
                }
            }
            if (next_ == 0) {
                ++next_;
                break;
            }
        }
    }
    // The last column taken is the one before the next call's first.
    if (k > from) {
        const auto c = static_cast<std::int32_t>(k - 1);
        t_ = t[k - 1];
        for (int l = 0; l < nlys; ++l) {
            sum_[static_cast<std::size_t>(l)] = sum.at(l, c);
            sw_[static_cast<std::size_t>(l)] = sw.at(l, c);
        }
    }
}

Grid equaltimestep(std::span<const std::int32_t> t, std::int32_t n, const SeriesMatrix& sum,
                   const SeriesMatrix& sw, int nlys, int verbose, std::ostream& out) {
    Grid g = make_grid(t[0], t[static_cast<std::size_t>(n - 1)], nlys);
    print_resampling(g.G, verbose, out);
    GridFiller filler(g);
    filler.feed(t, sum, sw, 0, static_cast<std::size_t>(n));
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
