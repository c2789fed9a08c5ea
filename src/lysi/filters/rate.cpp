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

void SeepageRow::feed(std::span<double> v, std::span<const std::int32_t> times,
                      std::span<double> log, std::size_t from, std::size_t to, double lower,
                      double upper) {
    const bool logged = !log.empty();
    // The state in locals: stores to v could otherwise alias it, and it would be stored and
    // loaded again for every position.
    bool started = started_;
    double in = in_, out = out_;
    std::int32_t t = t_;
    for (std::size_t j = from; j < to; ++j) {
        if (logged) log[j] = 0.0;
        const double incoming = v[j];
        if (!started) {
            started = true;
        } else {
            // The rate of the step into j comes from the incoming values of both ends.
            double rate =
                times[j] == t ? 0.0 : (incoming - in) / time_difference(times[j], t) * 60.0;
            // A NaN rate fails both bounds; it is rejected too, so one NaN cannot spread.
            if (lower > rate || rate > upper || std::isnan(rate)) {
                if (logged) log[j - 1] = log_entry(rate);
                rate = 0.0;
            }
            v[j] = time_difference(times[j], t) * (rate / 60.0) + out;
        }
        in = incoming;
        out = v[j];
        t = times[j];
    }
    started_ = started;
    in_ = in;
    out_ = out;
    t_ = t;
}

void MassRow::judge(std::span<double> v, std::span<const std::int32_t> times, std::span<double> log,
                    std::size_t from, std::size_t to, double lower, double upper) {
    bool judged = judged_;
    double a = a_;
    std::int32_t ta = ta_;
    for (std::size_t j = from; j < to; ++j) {
        if (!judged) {  // the first point is never judged
            judged = true;
            a = v[j];
            ta = times[j];
            continue;
        }
        const double rate = (v[j] - a) / time_difference(times[j], ta) * 60.0;
        // A NaN rate passes the band (0/0: unchanged mass over unchanged time); a NaN value
        // does not.
        if (lower > rate || rate > upper || std::isnan(v[j])) {
            v[j] = missingvalue;
            if (!log.empty()) log[j] = log_entry(rate);
        } else {
            a = v[j];
            ta = times[j];
        }
    }
    judged_ = judged;
    a_ = a;
    ta_ = ta;
}

void MassRow::bridge(std::span<double> v, std::span<const std::int32_t> times, std::size_t to) {
    std::size_t k = next_;
    bool has_left = has_left_;
    double left = left_;
    std::int32_t tleft = tleft_;
    std::ptrdiff_t run = run_;
    for (; k < to; ++k) {
        if (!has_left) {  // the first point is never replaced
            has_left = true;
        } else if (v[k] == missingvalue) {
            if (run < 0) run = static_cast<std::ptrdiff_t>(k);
            continue;
        } else if (run >= 0) {
            const auto first = static_cast<std::size_t>(run);
            if (times[k] == tleft) {
                // No time between the two accepted points: flat.
                for (std::size_t p = first; p < k; ++p) v[p] = left;
            } else {
                const double slope = (v[k] - left) / time_difference(times[k], tleft);
                for (std::size_t p = first; p < k; ++p)
                    v[p] = time_difference(times[p], tleft) * slope + left;
            }
            run = -1;
        }
        left = v[k];
        tleft = times[k];
    }
    next_ = k;
    has_left_ = has_left;
    left_ = left;
    tleft_ = tleft;
    run_ = run;
}

void MassRow::finish(std::span<double> v) {
    // No accepted point after the run: flat.
    if (run_ >= 0)
        for (auto p = static_cast<std::size_t>(run_); p < v.size(); ++p) v[p] = left_;
    run_ = -1;
}

void MassRow::shift(std::size_t d) {
    next_ -= d;
    if (run_ >= 0) run_ -= static_cast<std::ptrdiff_t>(d);
}

void FillStartRow::feed(std::span<double> v) {
    if (found_) return;
    while (next_ < v.size() && is_unreadable(v[next_])) ++next_;
    if (next_ == v.size()) return;
    found_ = true;
    std::fill(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(next_), v[next_]);
}

int thresholdfilter_vartime(SeriesMatrix& series, const TimeVector& times, SeriesMatrix& log,
                            int nlys, std::int32_t nrows, double lower, double upper, int threads) {
    const auto n = static_cast<std::size_t>(std::max<std::int32_t>(nrows, 0));
    const bool logged = log.rows() != 0;
    // Rows are independent and may be filtered (and their log rows cleared) on several threads.
    parallel_for(threads, nlys, [&](std::int64_t row) {
        const int l = static_cast<int>(row);
        SeepageRow filter;
        filter.feed(series.row(l), times, logged ? log.row(l).first(n) : std::span<double>(), 0, n,
                    lower, upper);
    });
    return 0;
}

int thresholdfilter2_vartime(SeriesMatrix& series, const TimeVector& times, SeriesMatrix& log,
                             int nlys, std::int32_t nrows, double lower, double upper,
                             int threads) {
    const auto n = static_cast<std::size_t>(std::max<std::int32_t>(nrows, 0));
    // Pass 1: judge every point from the last accepted one; pass 2: replace each run of
    // rejected points. Both passes are per row.
    parallel_for(threads, nlys, [&](std::int64_t row) {
        const int l = static_cast<int>(row);
        const std::span<double> m = series.row(l).first(n);
        MassRow filter;
        filter.judge(m, times, log.rows() != 0 ? log.row(l) : std::span<double>(), 0, n, lower,
                     upper);
        filter.bridge(m, times, n);
        filter.finish(m);
    });
    return 0;
}

void fill_unreadable_start(std::span<double> row) {
    FillStartRow fill;
    fill.feed(row);
}

}  // namespace lysi
