#include "companion/tune/twins.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "companion/synthetic/calendar.hpp"
#include "companion/synthetic/pulses.hpp"
#include "companion/synthetic/random.hpp"
#include "companion/synthetic/simple.hpp"
#include "companion/synthetic/weather.hpp"
#include "lysi/data/civiltime.hpp"
#include "lysi/series.hpp"

namespace lysi::companion::tune {

namespace {

// The most that the low band is scaled up by.
constexpr double kMaxSlowGain = 4.0;

// Streams of the twins' own draws (the families' weather).
constexpr std::uint64_t kShapeStream = 60;

double log_uniform(synthetic::Rng& rng, double lo, double hi) {
    return std::exp(rng.uniform(std::log(lo), std::log(hi)));
}

// Mean true precipitation of a station, mm per lysimeter and day.
double mean_p_mm_day(const synthetic::Station& st) {
    const synthetic::TrueBalance& t = st.truth;
    if (t.minutes() < 2 || t.nlys == 0) return 0;
    double p = 0;
    for (int i = 0; i < t.nlys; ++i) p += synthetic::TrueBalance::mm(t.at(t.minutes() - 1, i).p);
    return p / t.nlys / (static_cast<double>(t.minutes() - 1) / 1440.0);
}

// The weather of each family, drawn over its range; rain scales the frequency of its rain.
synthetic::Station model_station(int nlys, std::int64_t step, std::int64_t start, std::int64_t days,
                                 std::uint64_t seed, double rain) {
    synthetic::Rng rng(seed, kShapeStream);
    synthetic::Config c;
    c.nlys = nlys;
    c.seed = seed;
    c.clean = true;
    c.step = step;
    c.start = start;
    c.days = days;
    c.shape.rain_rate = log_uniform(rng, 0.6, 1.7) * rain;
    c.shape.intensity = log_uniform(rng, 0.6, 1.6);
    c.shape.drizzle = rng.uniform(0.1, 0.6);
    c.shape.dew = log_uniform(rng, 0.5, 3.0);
    c.shape.catch_spread = rng.uniform(0.5, 3.0);
    c.shape.et_spread = rng.uniform(0.5, 2.0);
    return synthetic::make_station(c);
}

synthetic::Station simple_station(int nlys, std::int64_t step, std::int64_t start,
                                  std::int64_t days, std::uint64_t seed, double rain) {
    synthetic::Rng rng(seed, kShapeStream + 1);
    synthetic::SimpleStation s;
    s.nlys = nlys;
    s.step = step;
    s.start = start;
    s.days = days;
    s.seed = seed;
    s.wind = 0;
    s.summer = synthetic::season_of(synthetic::floor_div(start + days * 43200, 86400));
    s.rain_rate = log_uniform(rng, 0.6, 1.7) * rain;
    s.intensity = log_uniform(rng, 0.4, 1.5);
    s.catch_spread = rng.uniform(0.5, 2.5);
    s.et_spread = rng.uniform(0.5, 1.5);
    s.drizzle = rng.uniform(0.0, 0.5);
    s.dew_mm = rng.uniform(0.0, 0.3);
    return synthetic::make_simple_station(s);
}

synthetic::Station pulse_station(int nlys, std::int64_t step, std::int64_t start, std::int64_t days,
                                 std::uint64_t seed, double rain) {
    synthetic::Rng rng(seed, kShapeStream + 2);
    synthetic::PulseStation s;
    s.nlys = nlys;
    s.step = step;
    s.start = start;
    s.days = days;
    s.seed = seed;
    synthetic::PulseWeather& w = s.weather;
    const double season = synthetic::season_of(synthetic::floor_div(start + days * 43200, 86400));
    w.storms_per_day = log_uniform(rng, 0.2, 0.9) * (0.6 + 0.8 * season) * rain;
    w.cells = rng.uniform(2.0, 8.0);
    w.cell_spread_h = rng.uniform(0.5, 4.0);
    w.cell_minutes = rng.uniform(10.0, 60.0);
    w.cell_mm_h = log_uniform(rng, 0.5, 5.0);
    w.drizzle_per_day = log_uniform(rng, 0.2, 2.0) * rain;
    w.drizzle_mm_h = log_uniform(rng, 0.01, 0.15);
    w.dew_chance = rng.uniform(0.1, 0.8);
    w.dew_mm_h = log_uniform(rng, 0.01, 0.06);
    w.catch_sd = rng.uniform(0.005, 0.08);
    w.et_sd = rng.uniform(0.03, 0.2);
    return synthetic::make_pulse_station(s);
}

bool readable(double v) {
    return !std::isnan(v) && v != missingvalue;
}

double quantize(double v, double resolution) {
    return std::nearbyint(v / resolution) * resolution;
}

// The largest divisor of a minute not above step, so that the noise-free record has a line at
// every minute boundary, where its rates change.
std::int64_t model_step(double step) {
    static constexpr std::int64_t kDivisors[] = {60, 30, 20, 15, 12, 10, 6, 5, 4, 3, 2, 1};
    for (const std::int64_t d : kDivisors)
        if (static_cast<double>(d) <= step) return d;
    return 1;
}

// Text of a filter stamp that the tool reads as the zone-free time z: the host's standard
// offset and the tool's +3600 s undone.
std::string filter_stamp(std::int64_t z) {
    const UtcTime probe = utc_breakdown(z);
    CivilFields f{probe.year, probe.month, probe.day, probe.hour, probe.minute, 0};
    const std::int64_t offset = naive_seconds(f) - mktime_standard(f);
    char buf[32];
    const int len = format_date(buf, utc_breakdown(z + offset - kTimeShift));
    return std::string(buf, static_cast<std::size_t>(len));
}

// The gain g at which the size of the second differences base + g * low is target, by
// bisection (that size grows with g), between 0 and kMaxSlowGain.
double gain_for_slow_size(const std::vector<double>& base_d2, const std::vector<double>& low_d2,
                          double target) {
    auto size_at = [&](double g) {
        std::vector<float> v(base_d2.size());
        for (std::size_t j = 0; j < v.size(); ++j)
            v[j] = static_cast<float>(std::fabs(base_d2[j] + g * low_d2[j]));
        return slow_size_of(std::move(v));
    };
    double lo = 0, hi = kMaxSlowGain;
    if (size_at(lo) >= target) return 0;
    if (size_at(hi) <= target) return hi;
    for (int it = 0; it < 20; ++it) {
        const double mid = 0.5 * (lo + hi);
        (size_at(mid) < target ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// The smoother that separates the residual also takes away the slow part of the noise, which
// is the part that passes long filter windows. It is put back as the smoother's output on a
// noise of the measured size (hour by hour), correlation time and shared part. When the noise
// loses its correlation within one logger step, its correlation time is not measured (only
// bounded by the step), and neither is the size of that slow part: the band is then scaled
// (0 to kMaxSlowGain) so that the twin's moving mean of the total mass moves over kSlowLag as
// much as the station's does (Profile::slow_noise_kg).
void add_low_band(Twin& tw, const Profile& p, const TwinOptions& o) {
    const int nlys = tw.sw.rows();
    const std::size_t n = tw.times.size();
    if (n < 2 || p.noise_hourly_kg.empty()) return;
    synthetic::Rng rng(o.first_seed + static_cast<std::uint64_t>(tw.window), 77);
    const double tau = std::max(p.correlation_s, 1.0);
    const double shared = std::clamp(p.shared, 0.0, 1.0);
    const double a = std::sqrt(shared), b = std::sqrt(1.0 - shared);
    std::vector<double> common(n), sigma(n);
    // One step of a correlated noise of unit variance from line k - 1 to line k.
    const auto advance = [&](double x, std::size_t k) {
        const double dt =
            static_cast<double>(static_cast<std::int64_t>(tw.times[k]) - tw.times[k - 1]);
        const double rho = std::exp(-dt / tau);
        return rho * x + std::sqrt(1.0 - rho * rho) * rng.normal();
    };
    double c = rng.normal();
    for (std::size_t k = 0; k < n; ++k) {
        if (k > 0) c = advance(c, k);
        common[k] = c;
        const auto h = static_cast<std::size_t>(
            std::max<std::int64_t>(0, static_cast<std::int64_t>(tw.times[k]) - p.first_time) /
            3600);
        const double s = h < p.noise_hourly_kg.size() ? p.noise_hourly_kg[h] : -1;
        sigma[k] = s > 0 ? s : p.noise_kg;
    }
    const std::size_t every =
        std::max<std::size_t>(1, n * static_cast<std::size_t>(nlys) / (1u << 19));
    const bool scaled = p.slow_noise_kg > 0 && p.correlation_s < p.step_s;
    std::vector<std::vector<double>> lows(static_cast<std::size_t>(nlys));
    // The second differences of the twin's mean mass without the band, and of the band's mean,
    // at the same lines.
    std::vector<double> base_d2, low_d2;
    std::vector<double> z(n), sum(n);
    for (int i = 0; i < nlys; ++i) {
        double own = rng.normal();
        for (std::size_t k = 0; k < n; ++k) {
            if (k > 0) own = advance(own, k);
            z[k] = sigma[k] * (a * common[k] + b * own);
        }
        auto& low = lows[static_cast<std::size_t>(i)];
        low = moving_median(tw.times, z, kSmootherHalfWidth);
        if (!scaled) continue;
        // Moving means are linear: the twin's with the band at gain g is s + g l, line by line.
        std::vector<char> gaps(n, 0);
        for (std::size_t k = 0; k < n; ++k) {
            const double sw = tw.sw.at(i, static_cast<std::int32_t>(k));
            const double lys = tw.lys.at(i, static_cast<std::int32_t>(k));
            sum[k] =
                readable(sw) && readable(lys) ? sw + lys : std::numeric_limits<double>::quiet_NaN();
            gaps[k] = std::isnan(sum[k]);
        }
        const std::vector<double> l =
            second_differences(tw.times, moving_mean(tw.times, low, &gaps, kSmootherHalfWidth),
                               &gaps, kSlowLag, every);
        const std::vector<double> s =
            second_differences(tw.times, moving_mean(tw.times, sum, &gaps, kSmootherHalfWidth),
                               &gaps, kSlowLag, every);
        for (std::size_t j = 0; j < l.size(); ++j)
            if (!std::isnan(l[j]) && !std::isnan(s[j])) {
                base_d2.push_back(s[j]);
                low_d2.push_back(l[j]);
            }
    }
    const double gain =
        scaled && !base_d2.empty() ? gain_for_slow_size(base_d2, low_d2, p.slow_noise_kg) : 1.0;
    tw.slow_gain = gain;
    for (int i = 0; i < nlys; ++i) {
        const auto& low = lows[static_cast<std::size_t>(i)];
        const double resolution = p.lys_resolution[static_cast<std::size_t>(i)];
        for (std::size_t k = 0; k < n; ++k) {
            double& v = tw.lys.at(i, static_cast<std::int32_t>(k));
            if (readable(v) && !std::isnan(low[k])) v = quantize(v + gain * low[k], resolution);
        }
    }
}

}  // namespace

const char* family_name(Family f) {
    switch (f) {
        case Family::kModel:
            return "model";
        case Family::kSimple:
            return "simple";
        case Family::kPulses:
            return "pulses";
    }
    return "?";
}

int twin_count(const TwinOptions& o) {
    return o.count * std::clamp(o.families, 1, kFamilies);
}

synthetic::Station clean_station(Family f, int nlys, std::int64_t step, std::int64_t start,
                                 std::int64_t days, std::uint64_t seed, double visible_mm_day) {
    const auto make = [&](double rain) {
        switch (f) {
            case Family::kSimple:
                return simple_station(nlys, step, start, days, seed, rain);
            case Family::kPulses:
                return pulse_station(nlys, step, start, days, seed, rain);
            case Family::kModel:
                break;
        }
        return model_station(nlys, step, start, days, seed, rain);
    };
    synthetic::Station st = make(1.0);
    if (visible_mm_day <= 0) return st;
    // The record shows its rain only down to the noise of a quarter-hour mean: the twin's
    // precipitation is set to a drawn multiple of what is visible, from a little less (rain is
    // lost in the noise of the reading) to well more (drizzle and dew that it cannot show).
    synthetic::Rng rng(seed, kShapeStream + 10);
    const double target = visible_mm_day * log_uniform(rng, 0.8, 1.8);
    const double have = mean_p_mm_day(st);
    if (have <= 0) return st;
    return make(std::clamp(target / have, 0.25, 4.0));
}

RawRecord Twin::record() const {
    RawRecord r;
    r.times = times;
    r.sw = sw.clone();
    r.lys = lys.clone();
    return r;
}

std::vector<std::pair<std::size_t, std::size_t>> twin_windows(const TimeVector& times,
                                                              const TwinOptions& o) {
    std::vector<std::pair<std::size_t, std::size_t>> w;
    const std::size_t n = times.size();
    if (n == 0) return w;
    for (const auto& [a, b] : twin_window_stamps(times[0], times[n - 1], o)) {
        const auto first = static_cast<std::size_t>(
            std::lower_bound(times.begin(), times.end(), a,
                             [](std::int32_t x, std::int64_t y) { return x < y; }) -
            times.begin());
        const auto last = static_cast<std::size_t>(
            std::upper_bound(times.begin(), times.end(), b,
                             [](std::int64_t y, std::int32_t x) { return y < x; }) -
            times.begin());
        w.emplace_back(first, std::max(last, std::min(first + 1, n)));
    }
    return w;
}

std::vector<std::pair<std::int64_t, std::int64_t>> twin_window_stamps(std::int64_t first,
                                                                      std::int64_t last,
                                                                      const TwinOptions& o) {
    std::vector<std::pair<std::int64_t, std::int64_t>> w;
    const std::int64_t span = last - first;
    const std::int64_t length = o.window_days * 86400;
    for (int k = 0; k < o.count; ++k) {
        std::int64_t offset = 0;
        if (span > length && o.count > 1) offset = (span - length) * k / (o.count - 1);
        w.emplace_back(first + offset, first + offset + length);
    }
    return w;
}

Twin make_twin(const RawRecord& st, const Residuals& res, const Profile& profile,
               const std::optional<std::string>& filter_text, std::size_t first, std::size_t last,
               int k, Family f, const TwinOptions& o) {
    Twin tw;
    tw.window = k;
    tw.family = f;
    tw.index = static_cast<int>(f) * o.count + k;
    tw.seed = o.first_seed + static_cast<std::uint64_t>(k);
    const int nlys = st.sw.rows();
    const std::int64_t t0 = st.times[first];
    const std::int64_t span = static_cast<std::int64_t>(st.times[last - 1]) - t0;
    const std::int64_t days = std::max<std::int64_t>(1, (span + 86399) / 86400);
    const synthetic::Station model = clean_station(f, nlys, model_step(profile.step_s), t0, days,
                                                   tw.seed, visible_precipitation(st, first, last));
    tw.truth = model.truth;

    const std::size_t n = last - first;
    tw.times.assign(st.times.begin() + static_cast<std::ptrdiff_t>(first),
                    st.times.begin() + static_cast<std::ptrdiff_t>(last));
    tw.sw = SeriesMatrix(nlys, static_cast<std::int32_t>(n));
    tw.lys = SeriesMatrix(nlys, static_cast<std::int32_t>(n));
    const auto& stamps = model.record.stamps;
    std::size_t m = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const std::int64_t at = tw.times[j];
        while (m + 2 < stamps.size() && stamps[m + 1] <= at) ++m;
        const double span_m = static_cast<double>(stamps[m + 1] - stamps[m]);
        const double w =
            span_m > 0 ? std::clamp(static_cast<double>(at - stamps[m]) / span_m, 0.0, 1.0) : 0.0;
        const std::size_t line = first + j;
        for (int i = 0; i < nlys; ++i) {
            const auto li = static_cast<std::size_t>(i);
            const auto& msw = model.record.sw[li];
            const auto& mlys = model.record.lys[li];
            const double sw = msw[m] + (msw[m + 1] - msw[m]) * w;
            const double lys = mlys[m] + (mlys[m + 1] - mlys[m]) * w;
            const double rsw = res.sw[li][line];
            const double rlys = static_cast<double>(res.sum[li][line]) - rsw;
            const double own_sw = st.sw.at(i, static_cast<std::int32_t>(line));
            const double own_lys = st.lys.at(i, static_cast<std::int32_t>(line));
            tw.sw.at(i, static_cast<std::int32_t>(j)) =
                readable(own_sw) ? quantize(sw + rsw, profile.sw_resolution[li]) : own_sw;
            tw.lys.at(i, static_cast<std::int32_t>(j)) =
                readable(own_lys) ? quantize(lys + rlys, profile.lys_resolution[li]) : own_lys;
        }
    }
    add_low_band(tw, profile, o);
    tw.filter_text = filter_text;
    return tw;
}

Twin station_window(const RawRecord& window, const std::optional<std::string>& filter_text, int k) {
    Twin tw;
    tw.index = -1;
    tw.window = k;
    tw.station = true;
    tw.times = window.times;
    tw.sw = window.sw.clone();
    tw.lys = window.lys.clone();
    tw.filter_text = filter_text;
    return tw;
}

Twin make_default_twin(int nlys, std::int64_t step, std::int32_t start, std::int64_t days, int k,
                       const TwinOptions& o) {
    Twin tw;
    tw.index = k;
    tw.window = k;
    tw.seed = o.first_seed + static_cast<std::uint64_t>(k);
    tw.own_noise = false;
    synthetic::Config c;
    c.nlys = nlys;
    c.seed = tw.seed;
    c.step = std::clamp<std::int64_t>(step, 1, 3600);
    c.start = start;
    c.days = std::max<std::int64_t>(1, days);
    const synthetic::Station s = synthetic::make_station(c);
    tw.truth = s.truth;
    const std::size_t n = s.record.lines();
    tw.times.resize(n);
    for (std::size_t j = 0; j < n; ++j) tw.times[j] = static_cast<std::int32_t>(s.record.stamps[j]);
    tw.sw = SeriesMatrix(nlys, static_cast<std::int32_t>(n));
    tw.lys = SeriesMatrix(nlys, static_cast<std::int32_t>(n));
    for (int i = 0; i < nlys; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            tw.sw.at(i, static_cast<std::int32_t>(j)) = s.record.sw[static_cast<std::size_t>(i)][j];
            tw.lys.at(i, static_cast<std::int32_t>(j)) =
                s.record.lys[static_cast<std::size_t>(i)][j];
        }
    std::string text = "lys code start end remark\n";
    for (const synthetic::FilterLine& f : s.maintenance.lines) {
        text += std::to_string(f.lysimeter) + " " + std::to_string(f.code) + " " +
                filter_stamp(start + f.start_minute * 60) + " " +
                filter_stamp(start + f.end_minute * 60) + " visit\n";
    }
    tw.filter_text = text;
    return tw;
}

}  // namespace lysi::companion::tune
