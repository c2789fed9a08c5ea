#include "lysi/filters/smoothing.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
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
class SortedWindow {
  public:
    explicit SortedWindow(double* buffer) : buf_(buffer) {}

    void add(double x) {
        if (std::isnan(x)) {
            ++nan_count_;
            return;
        }
        if (is_negative_zero(x)) ++negzero_count_;
        double* end = buf_ + size_;
        double* at = std::upper_bound(buf_, end, x);
        std::move_backward(at, end, end + 1);
        *at = x;
        ++size_;
    }

    void remove(double x) {
        if (std::isnan(x)) {
            --nan_count_;
            return;
        }
        if (is_negative_zero(x)) --negzero_count_;
        double* end = buf_ + size_;
        double* at = std::lower_bound(buf_, end, x);
        std::move(at + 1, end, at);
        --size_;
    }

    // Drops old_x and takes new_x in one shift of the values between their places.
    void replace(double old_x, double new_x) {
        if (std::isnan(old_x) || std::isnan(new_x)) {
            remove(old_x);
            add(new_x);
            return;
        }
        if (is_negative_zero(old_x)) --negzero_count_;
        if (is_negative_zero(new_x)) ++negzero_count_;
        double* end = buf_ + size_;
        double* at = std::lower_bound(buf_, end, old_x);
        if (new_x < old_x) {
            double* dest = std::upper_bound(buf_, at, new_x);
            std::move_backward(dest, at, at + 1);
            *dest = new_x;
        } else {
            double* dest = std::lower_bound(at + 1, end, new_x);
            std::move(at + 1, dest, at);
            *(dest - 1) = new_x;
        }
    }

    // True when the sorted numbers give the Shell sort's median bit for bit: no NaN in the
    // window, and no negative zero whose place would decide the sign of a zero median.
    bool decides(std::size_t index) const {
        if (nan_count_ != 0) return false;
        return !(negzero_count_ != 0 && buf_[index] == 0.0);
    }

    // Only valid where decides(index) holds; every zero of the window is then +0.0.
    double at(std::size_t index) const { return buf_[index] == 0.0 ? 0.0 : buf_[index]; }

  private:
    double* buf_;
    std::size_t size_ = 0;
    std::size_t nan_count_ = 0;
    std::size_t negzero_count_ = 0;
};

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

    // Result, sorted window (m values) and the Shell-sort buffer (indices 1 ... m) in one block.
    std::vector<double> scratch(n + um + um + 1);
    double* result = scratch.data();
    double* sort_buffer = result + n + um;
    SortedWindow window(result + n);

    for (std::size_t k = 0; k <= q; ++k) window.add(series[k]);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) {
            const bool drops = i - 1 >= p;
            const bool takes = i + q < n;
            if (drops && takes)
                window.replace(series[i - 1 - p], series[i + q]);
            else if (drops)
                window.remove(series[i - 1 - p]);
            else if (takes)
                window.add(series[i + q]);
        }
        const std::size_t lo = i >= p ? i - p : 0;
        const std::size_t hi = std::min(n - 1, i + q);
        const std::size_t c = hi - lo + 1;
        const std::size_t pick = (c + 1) / 2;  // 1-based; the lower middle for even c
        if (window.decides(pick - 1)) {
            result[i] = window.at(pick - 1);
        } else {
            std::copy(series.begin() + static_cast<std::ptrdiff_t>(lo),
                      series.begin() + static_cast<std::ptrdiff_t>(hi + 1), sort_buffer + 1);
            shellsort(static_cast<int>(c), sort_buffer);
            result[i] = sort_buffer[pick];
        }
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
