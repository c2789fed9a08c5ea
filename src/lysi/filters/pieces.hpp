// Centred moving filters on long rows, in pieces of columns on several threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "lysi/parallel.hpp"

namespace lysi {

// Applies filter(row, m), a centred moving filter of length m whose every value is a function of
// the values of its window alone (shortened at the ends of the row), such as runmedian and
// runmean, to rows row(0) ... row(count - 1), each n values long, on up to threads threads. A
// row of two pieces or more is filtered in pieces of piece columns (the last takes the rest): a
// piece is filtered as a row of its own that reaches m columns past each of its ends (or to the
// row's end), so that the window of each of its columns is whole, and keeps the values of its
// own columns, which are those that the whole row gives. A window that does not fit the row
// goes to filter with the whole row, which reports it.
template <class Row, class Filter>
void filter_in_pieces(std::int64_t count, std::int64_t n, int m, int threads, std::int64_t piece,
                      Row row, Filter filter) {
    const std::int64_t pieces = piece > 0 ? n / piece : 0;
    if (threads <= 1 || pieces < 2 || m < 1 || m > n) {
        parallel_for(threads, count, [&](std::int64_t r) { filter(row(r), m); });
        return;
    }
    struct Piece {
        std::int64_t lo = 0, first = 0, last = 0, hi = 0;  // [first, last) and its reach [lo, hi)
        std::vector<double> before, after;                 // the values of [lo, first), [last, hi)
    };
    const std::int64_t tasks = count * pieces;
    std::vector<Piece> work(static_cast<std::size_t>(tasks));
    // The reach of every piece is kept before any piece is written over.
    parallel_for(threads, tasks, [&](std::int64_t k) {
        Piece& w = work[static_cast<std::size_t>(k)];
        const std::int64_t c = k % pieces;
        w.first = c * piece;
        w.last = c + 1 == pieces ? n : w.first + piece;
        w.lo = std::max<std::int64_t>(0, w.first - m);
        w.hi = std::min<std::int64_t>(n, w.last + m);
        const std::span<double> r = row(k / pieces);
        w.before.assign(r.begin() + w.lo, r.begin() + w.first);
        w.after.assign(r.begin() + w.last, r.begin() + w.hi);
    });
    parallel_for(threads, tasks, [&](std::int64_t k) {
        const Piece& w = work[static_cast<std::size_t>(k)];
        const std::span<double> r = row(k / pieces);
        std::vector<double> x(w.before);
        x.insert(x.end(), r.begin() + w.first, r.begin() + w.last);
        x.insert(x.end(), w.after.begin(), w.after.end());
        filter(std::span<double>(x), m);
        std::copy_n(x.begin() + (w.first - w.lo), w.last - w.first, r.begin() + w.first);
    });
}

}  // namespace lysi
