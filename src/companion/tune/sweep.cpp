#include "companion/tune/sweep.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "lysi/error.hpp"
#include "lysi/parallel.hpp"
#include "lysi/series.hpp"

namespace lysi::companion::tune {

namespace {

// Rain of 40 mm/h in kg per minute on 1 m^2: the least rain rate the bounds always keep.
constexpr double kHeavyRainKgMin = 40.0 * kWaterDensityDivisor / 60.0;
// Memory that the twins (and the windows of the station) and the runs held at the same time
// may take together; the runs get what the twins leave, at most kMemoryBudget.
constexpr double kMemoryBudget = 640.0 * 1024 * 1024;
constexpr double kTotalBudget = 880.0 * 1024 * 1024;

// Two significant digits, so that param.dat gets readable values.
// (through the text, so that the value is the double nearest to its two digits).
double two_digits(double v) {
    // Zero, negative values and NaN pass through unchanged; 1146 becomes 1100.
    if (!(v > 0)) return v;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2g", v);
    return std::strtod(buf, nullptr);
}

// Keeps what scoring needs of a run: the balance at the end, P at the day starts, and the
// total mass there (daily ET is daily P less the change of the total mass).
class ScoreSink final : public StageSink {
  public:
    RawView raw_view() const override { return RawView::none; }
    void balance(const BalanceSummary& b, const Grid& g) override {
        summary = b;
        const auto nlys = static_cast<std::size_t>(b.nlys);
        const std::size_t days = nlys == 0 ? 0 : b.P_at_day_start.size() / nlys;
        sum_at_day_start.resize(days * nlys);
        for (std::size_t d = 0; d < days; ++d)
            for (int i = 0; i < b.nlys; ++i)
                sum_at_day_start[d * nlys + static_cast<std::size_t>(i)] =
                    g.sum.at(i, b.day_start + static_cast<std::int32_t>(d) * kDaySteps);
        done = true;
    }
    BalanceSummary summary;
    std::vector<double> sum_at_day_start;
    bool done = false;
};

}  // namespace

RateBounds derived_bounds(const Profile& p, double k) {
    // A step below 1 s, also the 0 of an unmeasured profile, counts as 1 s and keeps the divisions
    // below finite.
    const double step = std::max(p.step_s, 1.0);
    const double rain = std::max(kHeavyRainKgMin, 1.25 * p.heaviest_rise_kg_min);
    // Noise between two lines looks like a rate once divided by the step: 0.02 kg at a 10 s step
    // and k = 4 adds 4 * 0.02 * 60 / 10 = 0.48 kg/min to the rain.
    const double lf = rain + k * p.noise_diff_kg * 60.0 / step;
    const double drain = std::max(0.1, 1.25 * p.heaviest_sw_rise_kg_min);
    const double spf = drain + k * p.sw_noise_diff_kg * 60.0 / step;
    const double lf1000 = two_digits(lf * 1000.0);
    const double spf1000 = two_digits(spf * 1000.0);
    return {spf1000, -spf1000, lf1000, -lf1000};
}

std::vector<RunParams> make_candidates(const RunParams& current, const Profile& p,
                                       std::int64_t grid_minutes) {
    std::vector<RunParams> c;
    // Index 0 must stay the current parameters: rank() and current_entry() recognise them by it.
    c.push_back(current);
    static constexpr int kMedians[] = {1, 5, 15, 31, 61};
    static constexpr int kMeans[] = {5, 15, 31, 61, 121};
    // A twin of 100 minutes gives 25, which leaves medians up to 15 and means up to 15. Below 20
    // minutes no mean fits, and the current parameters are the only candidate.
    const std::int64_t longest = std::max<std::int64_t>(1, grid_minutes / 4);
    // Bands from half the typical noise to four times that of the windy hours.
    const double sigma = p.noise_kg > 0 ? p.noise_kg : 0.1;
    const double windy = std::max(p.noise_p90_kg, sigma);
    // The two floors keep the range usable when the noise is tiny. Since hi is at least 0.3 and at
    // least four times sigma, it lies above lo, so the bands rise.
    const double lo = std::max(0.02, 0.5 * sigma);
    const double hi = std::max(0.3, 4.0 * windy);
    constexpr int kBands = 7;
    std::vector<double> bands;
    for (int b = 0; b < kBands; ++b) {
        // Geometric steps: with sigma 0.1 and windy 0.2 the range is 0.05 to 0.8, and each band is
        // 16^(1/6) = 1.59 times the one before (0.05, 0.079, 0.13 and so on).
        const double v = two_digits(lo * std::pow(hi / lo, b / double(kBands - 1)));
        if (bands.empty() || v != bands.back()) bands.push_back(v);
    }
    const RateBounds tight = derived_bounds(p, 4.0);
    const RateBounds loose = derived_bounds(p, 8.0);
    auto with = [&](int median, int mean, double band, int synchro, const RateBounds& r) {
        // Starts from a copy of the current set, so parameters outside the grid, such as nlys,
        // stay as the station has them.
        RunParams q = current;
        q.median_n = median;
        q.runmean_n = mean;
        q.noisethresh = band;
        q.synchro = synchro;
        q.maxSPF = r.maxSPF;
        q.minSPF = r.minSPF;
        q.maxLF = r.maxLF;
        q.minLF = r.minLF;
        return q;
    };
    for (const int median : kMedians) {
        if (median > longest) continue;
        for (const int mean : kMeans) {
            if (mean > longest) continue;
            for (const RateBounds* r : {&tight, &loose})
                for (const double band : bands) c.push_back(with(median, mean, band, 0, *r));
            // The synchro variants are not crossed with the bands: they keep the current
            // noisethresh and use the loose bounds only.
            c.push_back(with(median, mean, current.noisethresh, 1, loose));
            // synchro 2 counts the lysimeters 2..nlys and needs five of them to agree.
            if (current.nlys >= 6) c.push_back(with(median, mean, current.noisethresh, 2, loose));
        }
    }
    return c;
}

TwinError evaluate(const RunParams& p, const Twin& twin, int threads) {
    TwinError e;
    ScoreSink sink;
    StageSink* sinks[] = {&sink};
    std::ostream discard(nullptr);
    const FilterSource filter = [&twin] { return twin.filter_text; };
    try {
        run_stages(p, twin.record(), filter, sinks, discard, discard, threads);
    } catch (const RunError& err) {
        e.failure = err.what();
        return e;
    }
    if (!sink.done) {
        e.failure = "no balance";
        return e;
    }
    const BalanceSummary& b = sink.summary;
    const int nlys = b.nlys;
    const auto nl = static_cast<std::size_t>(nlys);
    const auto& truth = twin.truth;
    for (int i = 0; i < nlys; ++i) {
        e.p_mm += b.at_end[static_cast<std::size_t>(i)].P / std::max(nlys, 1);
        e.et_mm += b.at_end[static_cast<std::size_t>(i)].ET / std::max(nlys, 1);
    }
    if (truth.minutes() == 0) {
        e.ok = std::isfinite(e.p_mm) && std::isfinite(e.et_mm);
        if (!e.ok) e.failure = "the balance is not a number";
        return e;
    }
    const std::size_t last =
        std::min<std::size_t>(static_cast<std::size_t>(b.G) - 1, truth.minutes() - 1);
    double p_tool = 0, p_true = 0, et_tool = 0, et_true = 0;
    for (int i = 0; i < nlys; ++i) {
        p_tool += b.at_end[static_cast<std::size_t>(i)].P;
        et_tool += b.at_end[static_cast<std::size_t>(i)].ET;
        p_true += synthetic::TrueBalance::mm(truth.at(last, i).p - truth.at(0, i).p);
        et_true += synthetic::TrueBalance::mm(truth.at(last, i).et - truth.at(0, i).et);
    }
    const double floor_mm = static_cast<double>(nlys);
    e.p_percent = (p_tool - p_true) / std::max(p_true, floor_mm) * 100.0;
    e.et_percent = (et_tool - et_true) / std::max(et_true, floor_mm) * 100.0;
    e.p_true_mm = p_true / nlys;
    e.et_true_mm = et_true / nlys;
    const std::size_t days = nl == 0 ? 0 : b.P_at_day_start.size() / nl;
    double p_abs = 0, et_abs = 0;
    std::int64_t count = 0;
    for (std::size_t d = 0; d + 1 < days; ++d) {
        const auto a = static_cast<std::size_t>(b.day_start) + d * kDaySteps;
        const std::size_t z = a + kDaySteps;
        if (z > last) break;
        for (std::size_t i = 0; i < nl; ++i) {
            const int li = static_cast<int>(i);
            const double p_day = b.P_at_day_start[(d + 1) * nl + i] - b.P_at_day_start[d * nl + i];
            const double et_day = p_day - (sink.sum_at_day_start[(d + 1) * nl + i] -
                                           sink.sum_at_day_start[d * nl + i]) /
                                              kWaterDensityDivisor;
            const double p_t = synthetic::TrueBalance::mm(truth.at(z, li).p - truth.at(a, li).p);
            const double et_t = synthetic::TrueBalance::mm(truth.at(z, li).et - truth.at(a, li).et);
            p_abs += std::fabs(p_day - p_t);
            et_abs += std::fabs(et_day - et_t);
            ++count;
        }
    }
    e.days = count / std::max(nlys, 1);
    e.p_mae_mm = count > 0 ? p_abs / static_cast<double>(count) : 0;
    e.et_mae_mm = count > 0 ? et_abs / static_cast<double>(count) : 0;
    e.ok = std::isfinite(e.p_percent) && std::isfinite(e.et_percent) && std::isfinite(e.p_mae_mm) &&
           std::isfinite(e.et_mae_mm);
    if (!e.ok) e.failure = "the balance is not a number";
    return e;
}

int threads_for_memory(const std::vector<Twin>& twins, int threads) {
    double largest = 0, held = 0;
    for (const Twin& t : twins) {
        const double raw = static_cast<double>(t.times.size()) * t.sw.rows() * 8.0;
        const double grid = static_cast<double>(t.truth.minutes()) * t.sw.rows() * 8.0;
        largest = std::max(largest, 4.2 * raw + 4.0 * grid);
        held += static_cast<double>(t.times.size()) * (4.0 + 16.0 * t.sw.rows());
    }
    if (largest <= 0) return threads;
    const double budget = std::min(kMemoryBudget, kTotalBudget - held);
    const int fit = static_cast<int>(budget / largest);
    return std::clamp(fit, 1, std::max(threads, 1));
}

std::vector<std::vector<TwinError>> sweep(const std::vector<RunParams>& candidates,
                                          const std::vector<Twin>& twins, int runs_at_once,
                                          int threads_per_run, const std::function<void()>& step) {
    std::vector<std::vector<TwinError>> out(candidates.size(),
                                            std::vector<TwinError>(twins.size()));
    const auto nt = static_cast<std::int64_t>(twins.size());
    parallel_for(runs_at_once, static_cast<std::int64_t>(candidates.size()) * nt,
                 [&](std::int64_t k) {
                     // Numbers the pairs twin by twin within a candidate: with three twins, k = 7
                     // is candidate 2 on twin 1.
                     const auto c = static_cast<std::size_t>(k / nt);
                     const auto t = static_cast<std::size_t>(k % nt);
                     out[c][t] = evaluate(candidates[c], twins[t], threads_per_run);
                     // Called from inside the job, so step has to stand concurrent calls when runs
                     // go side by side.
                     if (step) step();
                 });
    return out;
}

}  // namespace lysi::companion::tune
