#include "companion/tune/profile.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <optional>

#include "companion/common/stats.hpp"
#include "companion/common/timeline.hpp"
#include "lysi/parallel.hpp"
#include "lysi/series.hpp"

namespace lysi::companion::tune {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Values taken into one median at most; longer sets are thinned evenly.
constexpr std::size_t kMaxSample = 1 << 21;
// Least mass of a load that is no part of the noise (a person, a tool box), kg.
constexpr double kLoadKg = 3.0;
// How long after its start a rise must still stand (steepest_rise), s.
constexpr std::int64_t kRiseKept = 2400;

bool readable(double v) {
    return !std::isnan(v) && v != missingvalue;
}

// Robust standard deviation of values around 0.
template <class T>
double robust_sigma(std::vector<T>& abs_values) {
    return kMadToSigma * median_of(abs_values, kMaxSample);
}

// The periods of the filter file as the residual sees them: for each lysimeter the stamps
// [a, b] in which its total mass (sum) or its tank (sw) carries no residual, each period widened
// by the smoother's half width, merged and in time order; and the periods that touch the record
// from first to last, with their minutes in it. A period wholly outside the record masks nothing.
struct FilterMasks {
    using Spans = std::vector<std::pair<std::int64_t, std::int64_t>>;
    std::vector<Spans> sum, sw;
    int periods = 0;
    double minutes = 0;
};

FilterMasks filter_masks(const std::vector<FilterLine>& filter, int nlys, std::int64_t first,
                         std::int64_t last) {
    FilterMasks m;
    const auto nl = static_cast<std::size_t>(nlys);
    m.sum.assign(nl, {});
    m.sw.assign(nl, {});
    for (const FilterLine& f : filter) {
        if (f.end < first || f.start > last) continue;
        ++m.periods;
        m.minutes += static_cast<double>(std::min<std::int64_t>(f.end, last) -
                                         std::max<std::int64_t>(f.start, first)) /
                     60.0;
        const std::int64_t a = static_cast<std::int64_t>(f.start) - kSmootherHalfWidth;
        const std::int64_t b = static_cast<std::int64_t>(f.end) + kSmootherHalfWidth;
        const bool lys = f.code == 1 || f.code == 2;
        const bool sw = f.code == 0 || f.code == 2;
        for (int i = 0; i < nlys; ++i) {
            if (f.lysimeter != 7 && f.lysimeter != i + 1) continue;
            if (lys || sw) m.sum[static_cast<std::size_t>(i)].emplace_back(a, b);
            if (sw) m.sw[static_cast<std::size_t>(i)].emplace_back(a, b);
        }
    }
    for (auto* all : {&m.sum, &m.sw})
        for (FilterMasks::Spans& spans : *all) {
            std::sort(spans.begin(), spans.end());
            FilterMasks::Spans merged;
            for (const auto& s : spans)
                if (!merged.empty() && s.first <= merged.back().second)
                    merged.back().second = std::max(merged.back().second, s.second);
                else
                    merged.push_back(s);
            spans = std::move(merged);
        }
    return m;
}

// The sums of each total mass (Sw + Lys) over the quarter hours of a record from its first stamp
// t0 to its last t1, lines with a NAN or empty reading left out; and the precipitation they show
// (visible_precipitation).
class QuarterHours {
  public:
    static constexpr std::int64_t kLength = 900;
    QuarterHours(int nlys, std::int64_t t0, std::int64_t t1)
        : t0_(t0),
          t1_(t1),
          sum_(static_cast<std::size_t>(nlys),
               std::vector<double>(static_cast<std::size_t>((t1 - t0) / kLength + 1), 0.0)),
          count_(static_cast<std::size_t>(nlys),
                 std::vector<int>(static_cast<std::size_t>((t1 - t0) / kLength + 1), 0)) {}
    void add(std::size_t i, std::int64_t t, double sw, double lys) {
        if (std::isnan(sw) || std::isnan(lys) || sw == missingvalue || lys == missingvalue) return;
        const auto b = static_cast<std::size_t>((t - t0_) / kLength);
        sum_[i][b] += sw + lys;
        ++count_[i][b];
    }
    double visible_mm_day() const;

  private:
    std::int64_t t0_, t1_;
    std::vector<std::vector<double>> sum_;
    std::vector<std::vector<int>> count_;
};

}  // namespace

void Resolution::add(double v) {
    if (done_ || !readable(v) || std::fabs(v) > 1e9) return;
    static constexpr double kScale[kDigits] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    bool open = false;
    for (int k = 0; k < kDigits; ++k) {
        const auto d = static_cast<std::size_t>(k);
        if (broken_[d] || seen_[d] > kSeen) continue;
        const double x = v * kScale[d];
        if (std::fabs(x - std::nearbyint(x)) > 1e-6 * std::max(1.0, std::fabs(x)) + 1e-9)
            broken_[d] = true;
        else
            ++seen_[d];
        open = open || (!broken_[d] && seen_[d] <= kSeen);
    }
    done_ = !open;
}

double Resolution::value() const {
    for (int k = 0; k < kDigits; ++k)
        if (!broken_[static_cast<std::size_t>(k)]) return 1.0 / std::pow(10.0, k);
    return 1e-6;
}

double resolution_of(std::span<const double> values) {
    Resolution r;
    for (const double v : values) r.add(v);
    return r.value();
}

// Mean of the counted values within half seconds on either side, both ends included. Two indices
// move only forward and update a running sum, so the cost does not grow with the window; this
// needs ascending times. A skipped line adds nothing but still receives the mean of its
// neighbours, and an empty window gives NaN.
std::vector<double> moving_mean(std::span<const std::int32_t> times, std::span<const double> values,
                                const std::vector<char>* skip, std::int32_t half) {
    const std::size_t n = values.size();
    std::vector<double> out(n, kNaN);
    auto counted = [&](std::size_t k) { return readable(values[k]) && !(skip && (*skip)[k]); };
    // Sums relative to the first counted value, so that masses of tonnes keep their grams.
    double origin = 0;
    for (std::size_t k = 0; k < n; ++k)
        if (counted(k)) {
            origin = values[k];
            break;
        }
    double total = 0;
    std::int64_t count = 0;
    std::size_t lo = 0, hi = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const std::int64_t t = times[j];
        while (hi < n && static_cast<std::int64_t>(times[hi]) <= t + half) {
            if (counted(hi)) {
                total += values[hi] - origin;
                ++count;
            }
            ++hi;
        }
        while (lo < hi && static_cast<std::int64_t>(times[lo]) < t - half) {
            if (counted(lo)) {
                total -= values[lo] - origin;
                --count;
            }
            ++lo;
        }
        if (count > 0) out[j] = origin + total / static_cast<double>(count);
    }
    return out;
}

// The value lag seconds before, minus twice the value here, plus the value lag seconds after. A
// steady rise cancels: 10, 12, 14 gives 0, while 10, 13, 14 gives -2. The result for line k sits
// at k / every, with NaN where none could be formed.
std::vector<double> second_differences(std::span<const std::int32_t> times,
                                       std::span<const double> smooth,
                                       const std::vector<char>* skip, std::int32_t lag,
                                       std::size_t every) {
    const std::size_t n = times.size();
    every = std::max<std::size_t>(every, 1);
    std::vector<double> out((n + every - 1) / every, kNaN);
    auto usable = [&](std::size_t k) {
        return k < n && !std::isnan(smooth[k]) && !(skip && (*skip)[k]);
    };
    std::size_t lo = 0, hi = 0;
    for (std::size_t k = 0; k < n; k += every) {
        const std::int64_t t = times[k];
        while (lo < n && static_cast<std::int64_t>(times[lo]) < t - lag) ++lo;
        while (hi < n && static_cast<std::int64_t>(times[hi]) < t + lag) ++hi;
        if (hi >= n) break;
        // lo and hi are the first lines at or after the wanted times. If one is 30 s or more late,
        // as behind a gap, the points are unevenly spaced and a steady slope would no longer
        // cancel.
        if (t - lag < times[0] || static_cast<std::int64_t>(times[lo]) - (t - lag) >= 30 ||
            static_cast<std::int64_t>(times[hi]) - (t + lag) >= 30)
            continue;
        if (usable(lo) && usable(k) && usable(hi))
            out[k / every] = smooth[lo] - 2 * smooth[k] + smooth[hi];
    }
    return out;
}

// The 0.9 quantile, its rank cut off and not rounded as in quantile_of: six values give 0.9 * 5 =
// 4.5, so index 4.
double slow_size_of(std::vector<float> abs_values) {
    if (abs_values.empty()) return 0;
    const auto k = static_cast<std::size_t>(0.9 * static_cast<double>(abs_values.size() - 1));
    std::nth_element(abs_values.begin(), abs_values.begin() + static_cast<std::ptrdiff_t>(k),
                     abs_values.end());
    return abs_values[k];
}

// Keeps the readable values of the window sorted, so that the median is read by index. NaN has to
// stay out, as it would break the binary searches. The tests hi <= j and lo < j hold line j in its
// own window even where times run backwards.
std::vector<double> moving_median(std::span<const std::int32_t> times,
                                  std::span<const double> values, std::int32_t half) {
    const std::size_t n = values.size();
    std::vector<double> out(n, kNaN);
    std::vector<double> window;
    std::size_t lo = 0, hi = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const std::int64_t t = times[j];
        while (hi < n && (times[hi] <= t + half || hi <= j)) {
            if (readable(values[hi]))
                window.insert(std::upper_bound(window.begin(), window.end(), values[hi]),
                              values[hi]);
            ++hi;
        }
        while (lo < hi && lo < j && times[lo] < t - half) {
            if (readable(values[lo])) {
                // Removes one copy only: equal readings each have an entry, and the others may
                // belong to lines still in the window.
                const auto at = std::lower_bound(window.begin(), window.end(), values[lo]);
                if (at != window.end() && *at == values[lo]) window.erase(at);
            }
            ++lo;
        }
        // The lower middle value for an even count, so the result is one of the readings: 1, 2, 3,
        // 4 gives 2.
        if (!window.empty()) out[j] = window[(window.size() - 1) / 2];
    }
    return out;
}

namespace {

// What the steps of measure() share.
struct Measuring {
    const RawRecord& rec;
    const std::vector<FilterLine>& filter;
    Residuals& res;
    Profile& p;
    int threads;
    const TimeVector& t = rec.times;
    std::size_t n = rec.times.size();
    std::size_t nl = static_cast<std::size_t>(rec.sw.rows());
    int nlys = rec.sw.rows();
    // Lines at which the record goes on after lines left out of it, in order.
    std::span<const std::size_t> joins{};
    // The first and last stamp of the record and its hours from the first (a piece of a record
    // is measured in the record's terms).
    std::int64_t first_stamp = 0, last_stamp = 0, hours = 1;
    // Lines in (or near) a period of the filter file: [lysimeter][line], for the sum and the tank.
    std::vector<std::vector<char>> masked{}, sw_masked{};

    // Whether a join lies in (a, b]: lines a and b are not neighbours in the record.
    bool across(std::size_t a, std::size_t b) const {
        const auto j = std::upper_bound(joins.begin(), joins.end(), a);
        return j != joins.end() && *j <= b;
    }

    void measure_clock();
    void measure_readings();
    void mask_filter_periods();
    void residual_row(int i, std::vector<double>& rise, std::vector<double>& sw_rise,
                      std::vector<std::vector<float>>& curvature);
    void measure_residuals();
    std::size_t hour_of(std::size_t k) const;
    std::vector<double> hourly_sigma() const;
    void mask_spikes();
    void measure_noise();
    void measure_steps();
    void measure_correlation();
    void measure_shared();
    void judge_measurable();
};

// The clock: step, jitter, gaps and equal stamps.
void Measuring::measure_clock() {
    // By the companion's one timeline rule.
    {
        Timeline clock;
        for (std::size_t k = 0; k < n; ++k) clock.add(std::int64_t{t[k]} * 1000);
        p.equal_stamps = clock.equal_stamps();
        p.step_s = static_cast<double>(clock.usual_step_ms()) / 1000;
        p.gaps = clock.gap_count();
        const std::vector<TimelineStep> longest = clock.longest_gaps(1);
        p.longest_gap_s = longest.empty() ? 0 : static_cast<double>(longest.front().ms()) / 1000;
        p.jitter_s = static_cast<double>(clock.jitter_ms()) / 1000;
    }
}

// Dropouts and the resolution of the readings.
void Measuring::measure_readings() {
    for (int i = 0; i < nlys; ++i) {
        for (const SeriesMatrix* series : {&rec.sw, &rec.lys})
            for (const double v : series->row(i)) {
                if (std::isnan(v)) ++p.nan_fields;
                if (v == missingvalue) ++p.empty_fields;
            }
        p.sw_resolution[static_cast<std::size_t>(i)] = resolution_of(rec.sw.row(i));
        p.lys_resolution[static_cast<std::size_t>(i)] = resolution_of(rec.lys.row(i));
    }
}

void Measuring::mask_filter_periods() {
    // The periods of the filter file, widened by the smoother's half width: lines in them carry
    // no residual. masked[i][k] for the sum, sw_masked for the tank.
    masked.assign(nl, std::vector<char>(n, 0));
    sw_masked.assign(nl, std::vector<char>(n, 0));
    const FilterMasks m = filter_masks(filter, nlys, first_stamp, last_stamp);
    p.filter_periods = m.periods;
    p.filtered_minutes = m.minutes;
    for (std::size_t i = 0; i < nl; ++i)
        for (auto [spans, mask] : {std::pair{&m.sum[i], &masked[i]}, {&m.sw[i], &sw_masked[i]}})
            for (const auto& [a, b] : *spans) {
                const auto first = static_cast<std::size_t>(
                    std::lower_bound(t.begin(), t.end(), a,
                                     [](std::int32_t x, std::int64_t y) { return x < y; }) -
                    t.begin());
                for (std::size_t k = first; k < n && t[k] <= b; ++k) (*mask)[k] = 1;
            }
}

// The steepest rise of a smoothed series over ten to fifteen minutes (kg per minute), lines in
// skip left out, that the series keeps: 40 minutes after it began it still stands 80 % of the
// rise above where the rise began. Rain stays on the scale; a load (a visitor nobody noted,
// a tool set down) comes off again, and the rate bounds must not pass it.
// Lines [from, to) are the starts looked at (to 0: every line), best the steepest so far.
double steepest_rise(std::span<const std::int32_t> t, const std::vector<double>& smooth,
                     const std::vector<char>& skip, std::size_t from = 0, std::size_t to = 0,
                     double best = 0) {
    const std::size_t n = t.size();
    if (to == 0) to = n;
    std::size_t e = from, z = from;
    for (std::size_t k = from; k < to; ++k) {
        if (skip[k] || std::isnan(smooth[k])) continue;
        while (e < n && static_cast<std::int64_t>(t[e]) < t[k] + 600) ++e;
        if (e >= n) break;
        if (skip[e] || std::isnan(smooth[e])) continue;
        const double dt = static_cast<double>(static_cast<std::int64_t>(t[e]) - t[k]);
        if (dt < 600 || dt > 900) continue;
        const double rise = smooth[e] - smooth[k];
        if (rise / dt * 60.0 <= best) continue;
        z = std::max(z, e);
        while (z < n && static_cast<std::int64_t>(t[z]) < t[k] + kRiseKept) ++z;
        const bool kept =
            z < n && !skip[z] && !std::isnan(smooth[z]) && smooth[z] - smooth[k] >= 0.8 * rise;
        if (kept) best = rise / dt * 60.0;
    }
    return best;
}

// The pump emptyings among the lines [from, to) of a smoothed tank: it falls by more than 3 kg
// within five minutes, half an hour or more after the last one (last: its stamp, kept from one
// call to the next).
int pump_emptyings(std::span<const std::int32_t> t, const std::vector<double>& med,
                   std::size_t from, std::size_t to, std::int64_t& last) {
    const std::size_t n = t.size();
    int count = 0;
    std::size_t e = from;
    for (std::size_t k = from; k < to; ++k) {
        if (std::isnan(med[k])) continue;
        while (e < n && static_cast<std::int64_t>(t[e]) < t[k] + 300) ++e;
        if (e >= n) break;
        if (!std::isnan(med[e]) && med[k] - med[e] > 3.0 &&
            static_cast<std::int64_t>(t[k]) > last + 1800) {
            ++count;
            last = t[e];
        }
    }
    return count;
}

// The residual pass of lysimeter i: its residuals, the steepest rises of its smoothed total
// mass and tank, the curvature of its quarter-hour mean, and its pump emptyings.
void Measuring::residual_row(int i, std::vector<double>& rise, std::vector<double>& sw_rise,
                             std::vector<std::vector<float>>& curvature) {
    const auto li = static_cast<std::size_t>(i);
    const auto sw = rec.sw.row(i);
    const auto lys = rec.lys.row(i);
    std::vector<double> sum(n);
    for (std::size_t k = 0; k < n; ++k)
        sum[k] = readable(sw[k]) && readable(lys[k]) ? sw[k] + lys[k] : kNaN;
    {
        const std::vector<double> med = moving_median(t, sum, kSmootherHalfWidth);
        auto& r = res.sum[li];
        r.assign(n, 0.0f);
        for (std::size_t k = 0; k < n; ++k)
            if (!masked[li][k] && !std::isnan(sum[k]) && !std::isnan(med[k]))
                r[k] = static_cast<float>(sum[k] - med[k]);
        rise[li] = steepest_rise(t, med, masked[li]);
        for (const double d : second_differences(
                 t, moving_mean(t, sum, &masked[li], kSmootherHalfWidth), &masked[li], kSlowLag,
                 std::max<std::size_t>(1, n * nl / kMaxSample)))
            if (!std::isnan(d)) curvature[li].push_back(static_cast<float>(std::fabs(d)));
    }
    {
        const std::vector<double> med = moving_median(t, sw, kSmootherHalfWidth);
        auto& r = res.sw[li];
        r.assign(n, 0.0f);
        for (std::size_t k = 0; k < n; ++k)
            if (!sw_masked[li][k] && readable(sw[k]) && !std::isnan(med[k]))
                r[k] = static_cast<float>(sw[k] - med[k]);
        sw_rise[li] = steepest_rise(t, med, sw_masked[li]);
        std::int64_t last_pump = INT64_MIN;
        p.pump_emptyings[li] = pump_emptyings(t, med, 0, n, last_pump);
    }
}

void Measuring::measure_residuals() {
    // Residuals after the smoother, the smoothed series' steepest rises, and pump emptyings.
    std::vector<double> rise(nl, 0), sw_rise(nl, 0);
    std::vector<std::vector<float>> curvature(nl);
    // Each lysimeter's pass holds three series of doubles; no more than 256 MB of them at once.
    const int row_threads = static_cast<int>(std::clamp<std::int64_t>(
        static_cast<std::int64_t>((256u << 20) / (24 * std::max<std::size_t>(n, 1))), 1, threads));
    parallel_for(row_threads, nlys, [&](std::int64_t row) {
        residual_row(static_cast<int>(row), rise, sw_rise, curvature);
    });
    p.heaviest_rise_kg_min = *std::max_element(rise.begin(), rise.end());
    {
        std::vector<float> all;
        for (auto& c : curvature) {
            all.insert(all.end(), c.begin(), c.end());
            c = {};
        }
        p.slow_noise_kg = slow_size_of(std::move(all));
    }
    p.heaviest_sw_rise_kg_min = *std::max_element(sw_rise.begin(), sw_rise.end());
}

// The hour of line k from the first stamp (clamped: a record out of time order is measured
// before the run that refuses it).
std::size_t Measuring::hour_of(std::size_t k) const {
    return static_cast<std::size_t>(std::clamp<std::int64_t>(
        (static_cast<std::int64_t>(t[k]) - first_stamp) / 3600, 0, hours - 1));
}

// The robust noise of each hour of the record (-1: too few residuals); one hour at a time, as
// the lines of an hour follow each other.
std::vector<double> Measuring::hourly_sigma() const {
    std::vector<double> sigma(static_cast<std::size_t>(hours), -1);
    std::vector<float> values;
    for (std::size_t k0 = 0; k0 < n;) {
        const std::size_t h = hour_of(k0);
        std::size_t k1 = k0;
        while (k1 < n && hour_of(k1) == h) ++k1;
        values.clear();
        for (std::size_t li = 0; li < nl; ++li)
            for (std::size_t k = k0; k < k1; ++k)
                if (res.sum[li][k] != 0.0f) values.push_back(std::fabs(res.sum[li][k]));
        if (h < sigma.size() && values.size() >= 30) sigma[h] = robust_sigma(values);
        k0 = k1;
    }
    return sigma;
}

void Measuring::mask_spikes() {
    // Spikes that the filter file does not mark (a visitor nobody noted, a load): points far
    // outside their hour's noise and of more than a few kg (gusts and single odd readings are
    // the station's noise and stay), and the smoother's window around them, carry no residual.
    {
        const std::vector<double> sigma = hourly_sigma();
        const double floor =
            3 * *std::max_element(p.lys_resolution.begin(), p.lys_resolution.end());
        std::int64_t spikes = 0;
        for (std::size_t li = 0; li < nl; ++li) {
            std::vector<char> spike(n, 0);
            bool any = false;
            for (std::size_t k = 0; k < n; ++k) {
                const double s = sigma[hour_of(k)];
                if (s > 0 && std::fabs(res.sum[li][k]) > std::max(8 * s, kLoadKg) + floor) {
                    spike[k] = 1;
                    any = true;
                }
            }
            if (!any) continue;
            std::size_t lo = 0;
            std::int64_t until = INT64_MIN;
            for (std::size_t k = 0; k < n; ++k) {
                if (!spike[k]) continue;
                ++spikes;
                while (lo < n && static_cast<std::int64_t>(t[lo]) < t[k] - kSmootherHalfWidth) ++lo;
                for (std::size_t j = lo;
                     j < n && static_cast<std::int64_t>(t[j]) <= t[k] + kSmootherHalfWidth; ++j)
                    if (static_cast<std::int64_t>(t[j]) > until || j >= k) res.sum[li][j] = 0.0f;
                until = static_cast<std::int64_t>(t[k]) + kSmootherHalfWidth;
            }
        }
        p.spikes = spikes;
    }
}

void Measuring::measure_noise() {
    // Long records are sampled evenly for the overall statistics.
    const std::size_t stride = std::max<std::size_t>(1, n * nl / kMaxSample);
    // The noise: overall, by hour of the day, and the spread of the record's hours.
    {
        std::vector<float> all;
        std::array<std::vector<float>, 24> by_hod;
        for (std::size_t li = 0; li < nl; ++li)
            for (std::size_t k = 0; k < n; k += stride) {
                const float r = res.sum[li][k];
                if (r == 0.0f) continue;
                all.push_back(std::fabs(r));
                const std::int64_t hod = (static_cast<std::int64_t>(t[k]) / 3600) % 24;
                by_hod[static_cast<std::size_t>(hod)].push_back(std::fabs(r));
            }
        p.noise_kg = robust_sigma(all);
        for (std::size_t h = 0; h < 24; ++h) p.noise_by_hour[h] = robust_sigma(by_hod[h]);
        std::vector<double> sigma = hourly_sigma();
        p.noise_hourly_kg = sigma;
        sigma.erase(std::remove_if(sigma.begin(), sigma.end(), [](double s) { return s < 0; }),
                    sigma.end());
        p.noise_p10_kg = quantile_of(sigma, 0.1);
        p.noise_p50_kg = quantile_of(sigma, 0.5);
        p.noise_p90_kg = quantile_of(sigma, 0.9);
    }
}

void Measuring::measure_steps() {
    // Long records are sampled evenly for the overall statistics.
    const std::size_t stride = std::max<std::size_t>(1, n * nl / kMaxSample);
    // The change from one line to the next, as the rate filters see it.
    {
        std::vector<double> d, dsw;
        for (int i = 0; i < nlys; ++i) {
            const auto li = static_cast<std::size_t>(i);
            const auto sw = rec.sw.row(i);
            const auto lys = rec.lys.row(i);
            for (std::size_t k = 1; k < n; k += stride) {
                if (masked[li][k] || masked[li][k - 1] || res.sum[li][k] == 0.0f) continue;
                if (!joins.empty() && across(k - 1, k)) continue;
                if (!readable(sw[k]) || !readable(sw[k - 1]) || !readable(lys[k]) ||
                    !readable(lys[k - 1]))
                    continue;
                d.push_back(std::fabs((sw[k] + lys[k]) - (sw[k - 1] + lys[k - 1])));
                if (!sw_masked[li][k] && !sw_masked[li][k - 1] && res.sw[li][k] != 0.0f)
                    dsw.push_back(std::fabs(sw[k] - sw[k - 1]));
            }
        }
        p.noise_diff_kg = robust_sigma(d);
        p.sw_noise_diff_kg = robust_sigma(dsw);
    }
}

void Measuring::measure_correlation() {
    // Correlation time: the lag at which the residual's autocorrelation falls below 1/e.
    {
        const double target = std::exp(-1.0);
        double previous = 1.0;
        p.correlation_s = 0;
        const std::size_t every = std::max<std::size_t>(1, n * nl / 4000000);
        for (std::size_t lag = 1; lag <= 120 && lag < n; ++lag) {
            double xy = 0, xx = 0, yy = 0;
            for (std::size_t li = 0; li < nl; ++li)
                for (std::size_t k = 0; k + lag < n; k += every) {
                    const double a = res.sum[li][k], b = res.sum[li][k + lag];
                    if (a == 0.0 || b == 0.0) continue;
                    if (!joins.empty() && across(k, k + lag)) continue;
                    xy += a * b;
                    xx += a * a;
                    yy += b * b;
                }
            const double rho = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
            if (rho < target) {
                const double f = (previous - target) / std::max(previous - rho, 1e-12);
                p.correlation_s = (static_cast<double>(lag) - 1.0 + f) * p.step_s;
                break;
            }
            previous = rho;
            p.correlation_s = static_cast<double>(lag) * p.step_s;
        }
    }
}

void Measuring::measure_shared() {
    // Shared part: the variance of the lysimeters' mean against the mean of their variances.
    if (nlys >= 2) {
        double var_mean = 0, mean_var = 0;
        for (std::size_t k = 0; k < n; ++k) {
            double s = 0, s2 = 0;
            bool all = true;
            for (std::size_t li = 0; li < nl && all; ++li) {
                const double r = res.sum[li][k];
                all = r != 0.0;
                s += r;
                s2 += r * r;
            }
            if (!all) continue;
            const double mean = s / nlys;
            var_mean += mean * mean;
            mean_var += s2 / nlys;
        }
        if (mean_var > 0) {
            const double nd = nlys;
            p.shared = std::clamp((var_mean - mean_var / nd) / (mean_var * (1 - 1 / nd)), 0.0, 1.0);
        }
    }
}

// Whether the record is long and noisy enough to be measured; why not, when it is not.
void Measuring::judge_measurable() {
    const double resolution = *std::max_element(p.lys_resolution.begin(), p.lys_resolution.end());
    if (p.lines < 360 || p.span_s < 6 * 3600.0) {
        p.why = "the record is too short to measure (" + std::to_string(p.lines) +
                " lines; at least 360 lines over 6 hours are needed)";
    } else if (!(p.noise_kg >= 0.5 * resolution)) {
        // Rounding alone leaves a residual of about 0.37 of the resolution (the robust standard
        // deviation of an even spread over one step); a noise below half the resolution cannot
        // be told from it. Above that the readings flip between their steps with the noise, and
        // the residual carries it.
        p.why =
            "the record is too quiet to measure (its noise is below half the resolution of the "
            "readings)";
    } else {
        p.measured = true;
    }
}

}  // namespace

Profile measure(const RawRecord& rec, const std::vector<FilterLine>& filter, Residuals& res,
                int threads, std::span<const std::size_t> joins) {
    Profile p;
    const int nlys = rec.sw.rows();
    const std::size_t n = rec.times.size();
    const auto& t = rec.times;
    p.nlys = nlys;
    p.lines = static_cast<std::int64_t>(n);
    const auto nl = static_cast<std::size_t>(nlys);
    p.sw_resolution.assign(nl, 0);
    p.lys_resolution.assign(nl, 0);
    p.pump_emptyings.assign(nl, 0);
    res.sum.assign(nl, {});
    res.sw.assign(nl, {});
    if (n == 0) {
        p.why = "the record holds no data line";
        return p;
    }
    p.span_s = static_cast<double>(static_cast<std::int64_t>(t[n - 1]) - t[0]);
    p.first_time = t[0];
    Measuring m{rec, filter, res, p, threads};
    m.joins = joins;
    m.first_stamp = t[0];
    m.last_stamp = t[n - 1];
    m.hours = static_cast<std::int64_t>(p.span_s / 3600.0) + 1;
    m.measure_clock();
    m.measure_readings();
    m.mask_filter_periods();
    m.measure_residuals();
    m.mask_spikes();
    m.measure_noise();
    m.measure_steps();
    m.measure_correlation();
    m.measure_shared();
    m.judge_measurable();
    return p;
}

// What the survey holds between blocks: the figures so far, and the lines that the smoother's
// window and the rise's forty minutes still need.
struct RecordSurvey::State {
    int nlys;
    std::size_t nl;
    int threads;
    std::int64_t first, last;
    std::int64_t lines = 0;
    Timeline clock;
    std::int64_t nan_fields = 0, empty_fields = 0;
    FilterMasks masks;
    std::vector<std::size_t> sum_span, sw_span;  // the first span of masks not yet passed
    std::optional<QuarterHours> quarters;        // for a record of a day or more
    // The lines held: stamps, and for each lysimeter the total mass (NaN unless both readings
    // are numbers), the tank and whether the filter file masks them.
    std::vector<std::int32_t> t;
    std::vector<std::vector<double>> sum, sw;
    std::vector<std::vector<char>> masked, sw_masked;
    std::size_t next = 0;  // the first held line not yet looked at as a rise or a pump's start
    std::vector<double> rise, sw_rise;
    std::vector<int> pumps;
    std::vector<std::int64_t> last_pump;

    // Looks at the held lines whose rises and pump emptyings the held lines decide (at the end
    // of the record: all of them), then lets go of the lines that no later one needs.
    void follow(bool end);
};

RecordSurvey::RecordSurvey(int nlys, const std::vector<FilterLine>& filter, std::int32_t first,
                           std::int32_t last, int threads)
    : s_(std::make_unique<State>()) {
    State& s = *s_;
    s.nlys = nlys;
    s.nl = static_cast<std::size_t>(nlys);
    s.threads = threads;
    s.first = first;
    s.last = last;
    s.masks = filter_masks(filter, nlys, first, last);
    s.sum_span.assign(s.nl, 0);
    s.sw_span.assign(s.nl, 0);
    if (std::int64_t{last} - first >= 86400) s.quarters.emplace(nlys, first, last);
    s.sum.assign(s.nl, {});
    s.sw.assign(s.nl, {});
    s.masked.assign(s.nl, {});
    s.sw_masked.assign(s.nl, {});
    s.rise.assign(s.nl, 0);
    s.sw_rise.assign(s.nl, 0);
    s.pumps.assign(s.nl, 0);
    s.last_pump.assign(s.nl, INT64_MIN);
}

RecordSurvey::~RecordSurvey() = default;

void RecordSurvey::add(std::span<const std::int32_t> times, SeriesView sw, SeriesView lys) {
    State& s = *s_;
    const std::size_t m = times.size();
    for (const std::int32_t x : times) s.clock.add(std::int64_t{x} * 1000);
    s.lines += static_cast<std::int64_t>(m);
    s.t.insert(s.t.end(), times.begin(), times.end());
    // Whether stamp x lies in a span of spans, the spans before at passed.
    auto in = [](const FilterMasks::Spans& spans, std::size_t& at, std::int64_t x) {
        while (at < spans.size() && spans[at].second < x) ++at;
        return at < spans.size() && spans[at].first <= x;
    };
    for (int i = 0; i < s.nlys; ++i) {
        const auto li = static_cast<std::size_t>(i);
        const auto row_sw = sw.row(i);
        const auto row_lys = lys.row(i);
        for (std::size_t k = 0; k < m; ++k) {
            const double a = row_sw[k], b = row_lys[k];
            for (const double v : {a, b}) {
                if (std::isnan(v)) ++s.nan_fields;
                if (v == missingvalue) ++s.empty_fields;
            }
            s.sum[li].push_back(readable(a) && readable(b) ? a + b : kNaN);
            s.sw[li].push_back(a);
            s.masked[li].push_back(in(s.masks.sum[li], s.sum_span[li], times[k]) ? 1 : 0);
            s.sw_masked[li].push_back(in(s.masks.sw[li], s.sw_span[li], times[k]) ? 1 : 0);
            if (s.quarters) s.quarters->add(li, times[k], a, b);
        }
    }
    s.follow(false);
}

void RecordSurvey::State::follow(bool end) {
    const std::size_t n = t.size();
    // A start k is decided once the line forty minutes after it (z) is held, and the lines that
    // its smoothed value takes: a line more than the smoother's half width after z.
    std::size_t until = n;
    if (!end) {
        std::size_t z = next;
        for (until = next; until < n; ++until) {
            while (z < n && static_cast<std::int64_t>(t[z]) < std::int64_t{t[until]} + kRiseKept)
                ++z;
            if (z >= n || !(std::int64_t{t[n - 1]} > std::int64_t{t[z]} + kSmootherHalfWidth))
                break;
        }
        if (until == next) return;
    }
    parallel_for(threads, nlys, [&](std::int64_t row) {
        const auto li = static_cast<std::size_t>(row);
        const std::vector<double> med = moving_median(t, sum[li], kSmootherHalfWidth);
        rise[li] = steepest_rise(t, med, masked[li], next, until, rise[li]);
        const std::vector<double> sw_med = moving_median(t, sw[li], kSmootherHalfWidth);
        sw_rise[li] = steepest_rise(t, sw_med, sw_masked[li], next, until, sw_rise[li]);
        pumps[li] += pump_emptyings(t, sw_med, next, until, last_pump[li]);
    });
    // The smoothed values of the lines from until on take the lines down to the smoother's half
    // width before it.
    const std::size_t drop =
        until >= n
            ? n
            : static_cast<std::size_t>(
                  std::lower_bound(t.begin(), t.end(), std::int64_t{t[until]} - kSmootherHalfWidth,
                                   [](std::int32_t x, std::int64_t y) { return x < y; }) -
                  t.begin());
    auto cut = [drop](auto& v) {
        v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(drop));
    };
    cut(t);
    for (std::size_t li = 0; li < nl; ++li) {
        cut(sum[li]);
        cut(sw[li]);
        cut(masked[li]);
        cut(sw_masked[li]);
    }
    next = until - drop;
}

void RecordSurvey::finish(Profile& p) {
    State& s = *s_;
    s.follow(true);
    p.nlys = s.nlys;
    p.lines = s.lines;
    p.span_s = static_cast<double>(s.last - s.first);
    p.first_time = static_cast<std::int32_t>(s.first);
    p.equal_stamps = s.clock.equal_stamps();
    p.step_s = static_cast<double>(s.clock.usual_step_ms()) / 1000;
    p.gaps = s.clock.gap_count();
    const std::vector<TimelineStep> longest = s.clock.longest_gaps(1);
    p.longest_gap_s = longest.empty() ? 0 : static_cast<double>(longest.front().ms()) / 1000;
    p.jitter_s = static_cast<double>(s.clock.jitter_ms()) / 1000;
    p.nan_fields = s.nan_fields;
    p.empty_fields = s.empty_fields;
    p.filter_periods = s.masks.periods;
    p.filtered_minutes = s.masks.minutes;
    p.pump_emptyings = s.pumps;
    p.heaviest_rise_kg_min = s.rise.empty() ? 0 : *std::max_element(s.rise.begin(), s.rise.end());
    p.heaviest_sw_rise_kg_min =
        s.sw_rise.empty() ? 0 : *std::max_element(s.sw_rise.begin(), s.sw_rise.end());
    p.visible_p_mm_day = s.quarters && s.lines >= 2 ? s.quarters->visible_mm_day() : 0;
}

namespace {

// The residuals of the lines of piece, a piece of a record from stamp first to stamp last whose
// lines of the resolution lys_resolution: each line's as measure() finds it on the whole record
// when the piece holds every line within kPieceMargin of it.
Residuals piece_residuals(const RawRecord& piece, std::int64_t first, std::int64_t last,
                          const std::vector<FilterLine>& filter,
                          const std::vector<double>& lys_resolution, int threads) {
    const auto nl = static_cast<std::size_t>(piece.sw.rows());
    Residuals res;
    res.sum.assign(nl, {});
    res.sw.assign(nl, {});
    if (piece.times.empty()) return res;
    Profile p;
    p.lys_resolution = lys_resolution;
    p.sw_resolution.assign(nl, 0);
    p.pump_emptyings.assign(nl, 0);
    Measuring m{piece, filter, res, p, threads};
    m.first_stamp = first;
    m.last_stamp = last;
    m.hours = (std::int64_t{piece.times.back()} - first) / 3600 + 1;
    m.mask_filter_periods();
    m.measure_residuals();
    m.mask_spikes();
    return res;
}

}  // namespace

ResidualStream::ResidualStream(int nlys, const std::vector<FilterLine>& filter, std::int32_t first,
                               std::int32_t last, std::vector<double> lys_resolution, int threads,
                               Emit emit, std::int64_t piece_hours)
    : nlys_(nlys),
      filter_(filter),
      first_(first),
      last_(last),
      resolution_(std::move(lys_resolution)),
      threads_(threads),
      emit_(std::move(emit)),
      piece_s_(3600 * std::max<std::int64_t>(1, piece_hours)),
      start_(first),
      sw_(static_cast<std::size_t>(nlys)),
      lys_(static_cast<std::size_t>(nlys)) {}

void ResidualStream::add(std::span<const std::int32_t> times, SeriesView sw, SeriesView lys) {
    t_.insert(t_.end(), times.begin(), times.end());
    for (int i = 0; i < nlys_; ++i) {
        const auto a = sw.row(i), b = lys.row(i);
        sw_[static_cast<std::size_t>(i)].insert(sw_[static_cast<std::size_t>(i)].end(), a.begin(),
                                                a.end());
        lys_[static_cast<std::size_t>(i)].insert(lys_[static_cast<std::size_t>(i)].end(), b.begin(),
                                                 b.end());
    }
    // A piece is made once a line after its margin came: no more lines of the margin can follow.
    while (!t_.empty() && std::int64_t{t_.back()} > start_ + piece_s_ + kPieceMargin) {
        piece(start_ + piece_s_);
        start_ += piece_s_;
    }
}

void ResidualStream::finish() {
    piece(INT64_MAX);
    start_ = INT64_MAX;
}

void ResidualStream::piece(std::int64_t end) {
    auto at = [this](std::int64_t x) {
        return static_cast<std::size_t>(
            std::lower_bound(t_.begin(), t_.end(), x,
                             [](std::int32_t a, std::int64_t b) { return a < b; }) -
            t_.begin());
    };
    // Lines more than the margin before the piece are needed no more.
    const std::size_t drop = at(start_ - kPieceMargin);
    auto cut = [drop](auto& v) {
        v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(drop));
    };
    cut(t_);
    for (std::size_t i = 0; i < sw_.size(); ++i) {
        cut(sw_[i]);
        cut(lys_[i]);
    }
    const std::size_t from = at(start_);
    const std::size_t to = end == INT64_MAX ? t_.size() : at(end);
    if (from == to) return;
    const std::size_t upto = end == INT64_MAX ? t_.size() : at(end + kPieceMargin + 1);
    RawRecord part;
    const auto n = static_cast<std::int32_t>(upto);
    part.times.assign(t_.begin(), t_.begin() + static_cast<std::ptrdiff_t>(upto));
    part.sw = SeriesMatrix(nlys_, n);
    part.lys = SeriesMatrix(nlys_, n);
    for (int i = 0; i < nlys_; ++i) {
        const auto li = static_cast<std::size_t>(i);
        std::copy_n(sw_[li].begin(), upto, part.sw.row(i).begin());
        std::copy_n(lys_[li].begin(), upto, part.lys.row(i).begin());
    }
    const Residuals res = piece_residuals(part, first_, last_, filter_, resolution_, threads_);
    emit_(part.times, res, from, to);
}

double visible_precipitation(const RawRecord& r, std::size_t first, std::size_t last) {
    if (last == 0 || last > r.times.size()) last = r.times.size();
    if (last < first + 2) return 0;
    const std::int64_t t0 = r.times[first];
    const std::int64_t t1 = r.times[last - 1];
    if (t1 - t0 < 86400) return 0;
    const int nlys = r.sw.rows();
    QuarterHours q(nlys, t0, t1);
    for (int i = 0; i < nlys; ++i)
        for (std::size_t k = first; k < last; ++k)
            q.add(static_cast<std::size_t>(i), r.times[k], r.sw.at(i, static_cast<std::int32_t>(k)),
                  r.lys.at(i, static_cast<std::int32_t>(k)));
    return q.visible_mm_day();
}

namespace {

double QuarterHours::visible_mm_day() const {
    if (t1_ - t0_ < 86400) return 0;
    const std::size_t blocks = sum_.empty() ? 0 : sum_.front().size();
    const auto nlys = static_cast<int>(sum_.size());
    double total = 0;
    for (std::size_t i = 0; i < sum_.size(); ++i) {
        const std::vector<double>& sum = sum_[i];
        const std::vector<int>& count = count_[i];
        std::vector<double> d;
        for (std::size_t b = 0; b + 1 < blocks; ++b)
            if (count[b] > 0 && count[b + 1] > 0)
                d.push_back(sum[b + 1] / count[b + 1] - sum[b] / count[b]);
        if (d.empty()) continue;
        // Evaporation by day lowers the means steadily: a falling median of the changes over
        // six hours either side is taken off (a rising one, rain, is not).
        {
            std::vector<double> trend(d.size()), window;
            constexpr std::size_t kHalf = 24;
            for (std::size_t j = 0; j < d.size(); ++j) {
                const std::size_t a = j > kHalf ? j - kHalf : 0;
                const std::size_t z = std::min(d.size(), j + kHalf + 1);
                window.assign(d.begin() + static_cast<std::ptrdiff_t>(a),
                              d.begin() + static_cast<std::ptrdiff_t>(z));
                std::nth_element(window.begin(),
                                 window.begin() + static_cast<std::ptrdiff_t>(window.size() / 2),
                                 window.end());
                trend[j] = std::min(0.0, window[window.size() / 2]);
            }
            for (std::size_t j = 0; j < d.size(); ++j) d[j] -= trend[j];
        }
        std::vector<double> dev(d);
        std::nth_element(dev.begin(), dev.begin() + static_cast<std::ptrdiff_t>(dev.size() / 2),
                         dev.end());
        const double med = dev[dev.size() / 2];
        // The noise of the calm hours: the 30th percentile of the absolute deviations is 0.385
        // standard deviations of a normal noise. Windy hours swing both ways and cancel below.
        for (double& v : dev) v = std::fabs(v - med);
        const std::size_t q = dev.size() * 3 / 10;
        std::nth_element(dev.begin(), dev.begin() + static_cast<std::ptrdiff_t>(q), dev.end());
        const double sigma = dev[q] / 0.385;
        // Noise moves the means both ways, rain only up: the falls of the same size are taken
        // off the rises.
        double rise = 0;
        for (const double v : d)
            if (std::fabs(v) > 4.0 * sigma && std::fabs(v) < 5.0) rise += v;
        total += std::max(rise, 0.0) / kWaterDensityDivisor;
    }
    const double days = static_cast<double>(t1_ - t0_) / 86400.0;
    return nlys > 0 ? total / nlys / days : 0;
}

}  // namespace

}  // namespace lysi::companion::tune
