#include "lysi/filters/smoothing.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lysi/error.hpp"

namespace lysi {

namespace {

// Full windows of the moving mean summed side by side, each with its own accumulator.
constexpr std::size_t kMeanLanes = 8;

void check_window(std::span<const double> series, int m) {
    if (m < 1)
        throw RunError(
            "ERROR IN USING GLIDING MEAN. n is not in the valid range. Only values n>=1 are "
            "valid.\n\nABORT",
            1);
    if (static_cast<std::int64_t>(m) > static_cast<std::int64_t>(series.size()))
        throw RunError(
            "ERROR IN USING GLIDING MEAN. n is greater than the number of datapoints\n\nABORT", 1);
}

// Points before (p) and after (q) the centre of a window of length m.
struct WindowSplit {
    std::size_t before;
    std::size_t after;
};

WindowSplit split_window(int m) {
    const auto um = static_cast<std::size_t>(m);
    if (um % 2 != 0) return {(um - 1) / 2, (um - 1) / 2};
    return {um / 2 - 1, um / 2};
}

bool is_negative_zero(double x) {
    return x == 0.0 && std::signbit(x);
}

// The numbers of the current median window in ascending order, in a caller-owned buffer, with
// counts of the values that make the order of a plain Shell sort matter: NaN (kept out of the
// buffer) and negative zero (equal to +0.0, so its place among the zeros is not fixed).
// The first element of the sorted range [first, first + n) for which before(element) is false,
// as std::partition_point finds it, but with conditional moves instead of branches on the data
// (the branches of a search over a wide window mispredict at every step).
template <class Before>
double* find_sorted(double* first, std::size_t n, Before before) {
    if (n == 0) return first;
    while (n > 1) {
        const std::size_t half = n / 2;
        first = before(first[half]) ? first + half : first;
        n -= half;
    }
    return first + (before(*first) ? 1 : 0);
}

// The same, searched outwards from hint in steps that double: a smooth series puts each new value
// (and each value that leaves) next to the one before it, so the cost does not grow with the
// window.
template <class Before>
double* find_sorted_near(double* first, double* last, double* hint, Before before) {
    hint = std::clamp(hint, first, last);
    double* lo;
    double* hi;
    std::size_t step = 1;
    if (hint < last && before(*hint)) {  // the place lies behind hint
        lo = hint + 1;
        for (;;) {
            hi = lo + (step - 1);
            if (hi >= last) {
                hi = last;
                break;
            }
            if (!before(*hi)) break;
            lo = hi + 1;
            step *= 2;
        }
    } else {  // the place is hint or before it
        hi = hint;
        for (;;) {
            if (static_cast<std::size_t>(hi - first) < step) {
                lo = first;
                break;
            }
            double* probe = hi - step;
            if (before(*probe)) {
                lo = probe + 1;
                break;
            }
            hi = probe;
            step *= 2;
        }
    }
    return find_sorted(lo, static_cast<std::size_t>(hi - lo), before);
}

// std::lower_bound and std::upper_bound of x in [first, last), the window holding no NaN. A
// narrow window is searched plainly (its branches predict well); a wide one outwards from hint.
constexpr std::size_t kWideWindow = 64;

double* lower_place(double* first, double* last, double x, double* hint) {
    if (last - first <= static_cast<std::ptrdiff_t>(kWideWindow))
        return std::lower_bound(first, last, x);
    return find_sorted_near(first, last, hint, [x](double e) { return e < x; });
}
double* upper_place(double* first, double* last, double x, double* hint) {
    if (last - first <= static_cast<std::ptrdiff_t>(kWideWindow))
        return std::upper_bound(first, last, x);
    return find_sorted_near(first, last, hint, [x](double e) { return !(x < e); });
}

// What a sorted window keeps beside its numbers: its NaN values, only counted, and the count of
// negative zeros among the numbers; with them the sorted numbers may not give the median that the
// Shell sort gives.
class WindowTally {
  public:
    // Counts x in; false for a NaN, which stays out of the sorted numbers.
    bool in(double x) {
        if (std::isnan(x)) {
            ++nan_;
            return false;
        }
        if (is_negative_zero(x)) ++negative_zeros_;
        return true;
    }
    // Counts x out; false for a NaN.
    bool out(double x) {
        if (std::isnan(x)) {
            --nan_;
            return false;
        }
        if (is_negative_zero(x)) --negative_zeros_;
        return true;
    }
    // Whether the sorted numbers are the whole window.
    bool no_nan() const { return nan_ == 0; }
    // In a window without NaN: true when v, the sorted numbers' value at the median's place, is
    // the Shell sort's median bit for bit, which a negative zero whose place would decide the
    // sign of a zero median prevents.
    bool decides(double v) const { return !(negative_zeros_ != 0 && v == 0.0); }
    // The median where decides(v) holds: every zero of the window is then +0.0.
    static double median(double v) { return v == 0.0 ? 0.0 : v; }

  private:
    std::size_t nan_ = 0;
    std::size_t negative_zeros_ = 0;
};

// The numbers of the window (NaN values only counted), sorted, in a buffer with room on both
// sides: a value is inserted or removed by shifting the shorter side, so that a window that
// drifts (its oldest value the smallest, its newest the largest, as in a trending series) costs
// O(1) per step instead of a shift of the whole window.
class SortedWindow {
  public:
    // buffer holds capacity(m) doubles.
    static std::size_t capacity(std::size_t m) { return 4 * m + 8; }
    SortedWindow(double* buffer, std::size_t m)
        : base_(buffer), cap_(capacity(m)), head_(cap_ / 2) {}

    void add(double x) {
        if (!tally_.in(x)) return;
        if (head_ == 0 || head_ + size_ == cap_) recenter();
        double* first = base_ + head_;
        double* last = first + size_;
        double* at = upper_place(first, last, x, base_ + add_hint_);
        if (at - first < last - at) {
            std::move(first, at, first - 1);
            --head_;
            --at;
        } else {
            std::move_backward(at, last, last + 1);
        }
        *at = x;
        add_hint_ = static_cast<std::size_t>(at - base_);
        ++size_;
    }

    void remove(double x) {
        if (!tally_.out(x)) return;
        double* first = base_ + head_;
        double* last = first + size_;
        double* at = lower_place(first, last, x, base_ + remove_hint_);
        remove_hint_ = static_cast<std::size_t>(at - base_);
        if (at - first < last - at) {
            std::move_backward(first, at, at + 1);
            ++head_;
        } else {
            std::move(at + 1, last, at);
        }
        --size_;
    }

    // Drops old_x and takes new_x (neither NaN): one shift of the values between their places
    // where that is shorter than a removal and an insertion of their own.
    void replace(double old_x, double new_x) {
        double* first = base_ + head_;
        double* last = first + size_;
        double* at = lower_place(first, last, old_x, base_ + remove_hint_);
        double* dest = new_x < old_x ? upper_place(first, at, new_x, base_ + add_hint_)
                                     : lower_place(at + 1, last, new_x, base_ + add_hint_);
        const std::ptrdiff_t between = dest > at ? dest - at : at - dest;
        const std::ptrdiff_t apart =
            std::min(at - first, last - at) + std::min(dest - first, last - dest);
        if (between > apart) {
            remove(old_x);
            add(new_x);
            return;
        }
        tally_.out(old_x);
        tally_.in(new_x);
        remove_hint_ = static_cast<std::size_t>(at - base_);
        if (new_x < old_x) {
            std::move_backward(dest, at, at + 1);
        } else {
            std::move(at + 1, dest, at);
            --dest;
        }
        *dest = new_x;
        add_hint_ = static_cast<std::size_t>(dest - base_);
    }

    // The sorted numbers' value at index.
    double at(std::size_t index) const { return base_[head_ + index]; }
    const WindowTally& tally() const { return tally_; }

  private:
    // Moves the values to the middle of the buffer, so that both sides have room again.
    void recenter() {
        const std::size_t head = (cap_ - size_) / 2;
        std::memmove(base_ + head, base_ + head_, size_ * sizeof(double));
        head_ = head;
    }

    double* base_;
    std::size_t cap_;
    std::size_t head_;
    std::size_t size_ = 0;
    // Where the last value went in and where the last one came out: where the search starts.
    std::size_t add_hint_ = 0;
    std::size_t remove_hint_ = 0;
    WindowTally tally_;
};

// The same for a narrow window (at most kWideWindow values), in a plain array: a value that
// replaces another slides from the old one's place to its own, one neighbour at a time, which
// for a smooth series is a step or two.
class NarrowWindow {
  public:
    // buffer holds capacity(m) doubles.
    static std::size_t capacity(std::size_t m) { return m; }
    NarrowWindow(double* buffer, std::size_t) : a_(buffer) {}

    void add(double x) {
        if (!tally_.in(x)) return;
        std::size_t at = size_++;
        for (; at > 0 && x < a_[at - 1]; --at) a_[at] = a_[at - 1];
        a_[at] = x;
    }

    void remove(double x) {
        if (!tally_.out(x)) return;
        const std::size_t at = place_of(x);
        std::move(a_ + at + 1, a_ + size_, a_ + at);
        --size_;
    }

    // Drops old_x and takes new_x (neither NaN).
    void replace(double old_x, double new_x) {
        tally_.out(old_x);
        tally_.in(new_x);
        std::size_t at = place_of(old_x);
        if (new_x < old_x) {
            for (; at > 0 && new_x < a_[at - 1]; --at) a_[at] = a_[at - 1];
        } else {
            for (; at + 1 < size_ && a_[at + 1] < new_x; ++at) a_[at] = a_[at + 1];
        }
        a_[at] = new_x;
    }

    double at(std::size_t index) const { return a_[index]; }
    const WindowTally& tally() const { return tally_; }

  private:
    // The place of a value equal to x (x is in the window): the values below it, counted
    // without a branch.
    std::size_t place_of(double x) const {
        std::size_t before = 0;
        std::size_t k = 0;
#if defined(__SSE2__)
        // Two at a time: a true comparison is -1 in its lane.
        const __m128i zero = _mm_setzero_si128();
        __m128i counts = zero;
        const __m128d xx = _mm_set1_pd(x);
        for (; k + 2 <= size_; k += 2)
            counts =
                _mm_sub_epi64(counts, _mm_castpd_si128(_mm_cmplt_pd(_mm_loadu_pd(a_ + k), xx)));
        before = static_cast<std::size_t>(_mm_cvtsi128_si64(counts)) +
                 static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(counts, zero)));
#endif
        for (; k < size_; ++k) before += a_[k] < x ? 1 : 0;
        return before;
    }

    double* a_;
    std::size_t size_ = 0;
    WindowTally tally_;
};

// The moving median of series into result with the sorted window Window; sort_buffer (indices
// 1 .. m) serves the windows that the sorted numbers do not decide.
template <class Window>
void median_with(std::span<const double> series, std::size_t p, std::size_t q, Window& window,
                 double* result, double* sort_buffer) {
    const std::size_t n = series.size();
    for (std::size_t k = 0; k <= q; ++k) window.add(series[k]);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) {
            const bool drops = i - 1 >= p;
            const bool takes = i + q < n;
            // A NaN in or out is only counted: no place to take or to leave.
            if (drops && takes && !std::isnan(series[i - 1 - p]) && !std::isnan(series[i + q])) {
                window.replace(series[i - 1 - p], series[i + q]);
            } else {
                if (drops) window.remove(series[i - 1 - p]);
                if (takes) window.add(series[i + q]);
            }
        }
        const std::size_t lo = i >= p ? i - p : 0;
        const std::size_t hi = std::min(n - 1, i + q);
        const std::size_t c = hi - lo + 1;
        const std::size_t pick = (c + 1) / 2;  // 1-based; the lower middle for even c
        const WindowTally& tally = window.tally();
        double v = 0.0;
        if (tally.no_nan() && tally.decides(v = window.at(pick - 1))) {
            result[i] = WindowTally::median(v);
        } else {
            std::copy(series.begin() + static_cast<std::ptrdiff_t>(lo),
                      series.begin() + static_cast<std::ptrdiff_t>(hi + 1), sort_buffer + 1);
            shellsort(static_cast<int>(c), sort_buffer);
            result[i] = sort_buffer[pick];
        }
    }
}

double window_sum(const double* first, const double* last) {
    double sum = 0.0;
    for (const double* x = first; x != last; ++x) sum += *x;
    return sum;
}

}  // namespace

void shellsort(int c, double* buffer) {
    if (c < 2) return;
    std::int64_t h = 1;
    while (h <= c) h = 3 * h + 1;
    do {
        h /= 3;
        const auto gap = static_cast<int>(h);
        for (int i = gap + 1; i <= c; ++i) {
            const double v = buffer[i];
            int j = i;
            // NaN on either side is never greater: the value stops there.
            while (j > gap && buffer[j - gap] > v) {
                buffer[j] = buffer[j - gap];
                j -= gap;
            }
            buffer[j] = v;
        }
    } while (h > 1);
}

int runmedian(std::span<double> series, int m) {
    check_window(series, m);
    const std::size_t n = series.size();
    const auto um = static_cast<std::size_t>(m);
    const auto [p, q] = split_window(m);

    // Result, sorted window and the Shell-sort buffer (indices 1 ... m) in one block.
    const bool narrow = um <= kWideWindow;
    const std::size_t window_room =
        narrow ? NarrowWindow::capacity(um) : SortedWindow::capacity(um);
    std::vector<double> scratch(n + window_room + um + 1);
    double* result = scratch.data();
    double* sort_buffer = result + n + window_room;
    if (narrow) {
        NarrowWindow window(result + n, um);
        median_with(series, p, q, window, result, sort_buffer);
    } else {
        SortedWindow window(result + n, um);
        median_with(series, p, q, window, result, sort_buffer);
    }
    std::copy(result, result + n, series.begin());
    return 0;
}

int runmean(std::span<double> series, int m) {
    check_window(series, m);
    const std::size_t n = series.size();
    const auto um = static_cast<std::size_t>(m);
    const auto [p, q] = split_window(m);
    const double* v = series.data();
    std::vector<double> result(n);

    // p + q = m - 1 < n, so the start windows, the full windows and the end windows follow
    // each other without overlap.
    std::size_t i = 0;
    for (; i < p; ++i) {
        const std::size_t c = i + q + 1;
        result[i] = window_sum(v, v + c) / static_cast<double>(c);
    }
    const std::size_t full_end = n - q;
    for (; i + kMeanLanes <= full_end; i += kMeanLanes) {
        // Eight named accumulators stay in registers; each still adds its window left to right.
        const double* x = v + (i - p);
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0, s5 = 0.0, s6 = 0.0, s7 = 0.0;
        for (std::size_t k = 0; k < um; ++k, ++x) {
            s0 += x[0];
            s1 += x[1];
            s2 += x[2];
            s3 += x[3];
            s4 += x[4];
            s5 += x[5];
            s6 += x[6];
            s7 += x[7];
        }
        const double c = static_cast<double>(um);
        double* out = result.data() + i;
        out[0] = s0 / c;
        out[1] = s1 / c;
        out[2] = s2 / c;
        out[3] = s3 / c;
        out[4] = s4 / c;
        out[5] = s5 / c;
        out[6] = s6 / c;
        out[7] = s7 / c;
    }
    for (; i < full_end; ++i)
        result[i] = window_sum(v + (i - p), v + (i + q + 1)) / static_cast<double>(um);
    for (; i < n; ++i) {
        const std::size_t c = n - i + p;
        result[i] = window_sum(v + (i - p), v + n) / static_cast<double>(c);
    }
    std::copy(result.begin(), result.end(), series.begin());
    return 0;
}

}  // namespace lysi
