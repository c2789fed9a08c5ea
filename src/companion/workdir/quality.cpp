// The smoothing windows against the grid, and the parameters judged on a sample of the record
// run through the library's own stage sequence (manual filter, rate filters, grid, median, mean).
#include <algorithm>
#include <cmath>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "companion/common/stats.hpp"
#include "companion/workdir/checks.hpp"
#include "lysi/filters/smoothing.hpp"
#include "lysi/run/pipeline.hpp"

namespace lysi::companion::check {

namespace {

// A median longer than an hour erases showers shorter than half of it from the total mass.
constexpr int kMaxMedianMinutes = 60;
// A mean longer than four hours spreads a shower over the neighbouring hours, and across
// midnight into the next day's total.
constexpr int kMaxMeanMinutes = 240;
// A window longer than a tenth of the grid is shortened at both ends over much of the record.
constexpr std::int64_t kWindowShareOfGrid = 10;
// The slow part of the total mass (evapotranspiration, drainage) is taken out with a mean of
// an hour; what is left after the median and the mean is the noise that reaches the band.
constexpr int kTrendMinutes = 61;
// A band narrower than 4 s, for noise of standard deviation s, is broken by the noise again and
// again: on generated stations (lysi score against their truth) such bands made P 3 % or more
// too high, and ET more still.
constexpr double kBandSigmas = 4.0;
// synchro 2: agreement on at least 99 % of the steps means the adaptive threshold stays at its
// start almost everywhere; on at most 1 % it rises to its ceiling almost everywhere.
constexpr double kAlwaysAgree = 0.99;
constexpr double kNeverAgree = 0.01;

// Keeps the series after the moving mean.
class MeanSink : public StageSink {
  public:
    RawView raw_view() const override { return RawView::none; }
    std::vector<std::vector<double>> sum;
    void mean(const Grid& g) override {
        sum.resize(static_cast<std::size_t>(g.sum.rows()));
        for (int i = 0; i < g.sum.rows(); ++i) {
            const auto row = g.sum.row(i);
            sum[static_cast<std::size_t>(i)].assign(row.begin(), row.end());
        }
    }
};

// Robust standard deviation of what is left of row after its hourly trend.
double residual_noise(const std::vector<double>& row) {
    if (static_cast<std::int64_t>(row.size()) < 2 * kTrendMinutes) return 0;
    std::vector<double> trend = row;
    runmean(trend, kTrendMinutes);
    std::vector<double> r(row.size());
    for (std::size_t k = 0; k < row.size(); ++k) r[k] = row[k] - trend[k];
    const double m = median_of(r);
    for (double& x : r) x = std::fabs(x - m);
    return kMadToSigma * median_of(r);
}

// The sample as a record of the stage sequence: times, and nlys values of Sw and of Lys per line.
std::optional<RawRecord> sample_record(std::vector<std::int32_t> times,
                                       const std::vector<double>& sw,
                                       const std::vector<double>& lys, int nlys) {
    const auto n = static_cast<std::int32_t>(times.size());
    if (n < 2) return std::nullopt;
    RawRecord record;
    record.times = std::move(times);
    record.sw = SeriesMatrix(nlys, n);
    record.lys = SeriesMatrix(nlys, n);
    for (std::int32_t r = 0; r < n; ++r)
        for (int i = 0; i < nlys; ++i) {
            const auto at = static_cast<std::size_t>(r) * static_cast<std::size_t>(nlys) +
                            static_cast<std::size_t>(i);
            record.sw.at(i, r) = sw[at];
            record.lys.at(i, r) = lys[at];
        }
    return record;
}

// The sample through the manual filter, the rate filters, the grid, the median and the mean.
std::vector<std::vector<double>> run_sample(RunParams q, std::optional<RawRecord> record,
                                            const std::string& filter_path, int threads) {
    if (!record) return {};
    q.synchro = -1;  // the series after the mean is all that is needed
    q.verbose = 0;
    MeanSink sink;
    StageSink* sinks[] = {&sink};
    const FilterSource filter = [&] { return read_filter_file(filter_path); };
    std::ostream discard(nullptr);
    try {
        run_stages(q, std::move(*record), filter, sinks, discard, discard, threads);
    } catch (const RunError&) {
        return {};  // the sample is too short for the windows, or the filter file fails (reported)
    }
    return std::move(sink.sum);
}

}  // namespace

void check_windows(Context& ctx) {
    const RunParams& p = ctx.plan.params;
    for (const auto& [key, m, limit] : {std::tuple{"median_n", p.median_n, kMaxMedianMinutes},
                                        std::tuple{"runmean_n", p.runmean_n, kMaxMeanMinutes}}) {
        const std::int64_t line = ctx.param_line(key);
        const std::string name = key;
        if (m < 1) {
            ctx.add(Severity::error, kParamFile, line, "run-fails",
                    "lysiproc stops: ERROR IN USING GLIDING MEAN. n is not in the valid range. "
                    "Only values n>=1 are valid. ABORT (" +
                        name + " " + std::to_string(m) + ")",
                    "set " + name + " to 1 (no smoothing) or more");
            continue;
        }
        if (ctx.grid_steps > 0 && m > ctx.grid_steps) {
            ctx.add(Severity::error, kParamFile, line, "run-fails",
                    "lysiproc stops: ERROR IN USING GLIDING MEAN. n is greater than the number "
                    "of datapoints ABORT (" +
                        name + " " + std::to_string(m) + ", a grid of " +
                        count_text(ctx.grid_steps, "minute", "minutes") + ")",
                    "set " + name + " to at most " + std::to_string(ctx.grid_steps) +
                        ", or give the record more minutes");
            continue;
        }
        const bool long_for_rain = m > limit;
        // A window of one minute smooths nothing, however short the grid.
        const bool long_for_grid =
            ctx.grid_steps > 0 && m > 1 &&
            static_cast<std::int64_t>(m) * kWindowShareOfGrid > ctx.grid_steps;
        if (!long_for_rain && !long_for_grid) continue;
        std::string why = long_for_rain ? (name == "median_n"
                                               ? "a median this long erases showers shorter than " +
                                                     std::to_string(m / 2) + " minutes"
                                               : "a mean this long spreads each shower over " +
                                                     std::to_string(m) +
                                                     " minutes, across midnight into the next day")
                                        : "it is more than a tenth of the grid of " +
                                              count_text(ctx.grid_steps, "minute", "minutes") +
                                              ", so much of the record sees shortened windows";
        ctx.add(Severity::warning, kParamFile, line, "window-too-large",
                name + " " + std::to_string(m) + " minutes is large: " + why,
                "use a shorter window (e.g. median_n 5, runmean_n 15)");
    }
}

bool judges_parameters(const RunParams& p) {
    return (p.synchro == 0 || p.synchro == 2) && p.median_n >= 1 && p.runmean_n >= 1;
}

void start_sample_run(Context& ctx, int threads) {
    const RunParams& p = ctx.plan.params;
    if (!judges_parameters(p) || ctx.sample_run.valid()) return;
    ctx.sample_run = std::async(
        std::launch::async,
        [p, threads, times = std::move(ctx.sample_times), sw = std::move(ctx.sample_sw),
         lys = std::move(ctx.sample_lys), filter = ctx.path(kFilterFile)]() mutable {
            return run_sample(p, sample_record(std::move(times), sw, lys, p.nlys), filter, threads);
        });
}

void check_quality(Context& ctx) {
    const RunParams& p = ctx.plan.params;
    if (!judges_parameters(p) || !ctx.record_ok || ctx.median_step <= 0) return;
    start_sample_run(ctx, std::max(1, ctx.options.threads));
    const std::vector<std::vector<double>> sum = ctx.sample_run.get();
    if (sum.empty()) return;
    const std::size_t steps = sum.front().size();

    if (p.synchro == 0) {
        double worst = 0;
        std::size_t worst_lys = 0;
        for (std::size_t i = 0; i < sum.size(); ++i) {
            const double s = residual_noise(sum[i]);
            if (s > worst) {
                worst = s;
                worst_lys = i;
            }
        }
        if (worst > 0 && p.noisethresh < kBandSigmas * worst)
            ctx.add(Severity::warning, kParamFile, ctx.param_line("noisethresh"),
                    "noise-band-small",
                    "noisethresh " + number_text(p.noisethresh) +
                        " is below the noise left after the median and the mean (standard "
                        "deviation " +
                        number_text(worst) + " on lysimeter " + std::to_string(worst_lys + 1) +
                        ", over the first " +
                        count_text(static_cast<std::int64_t>(steps), "minute", "minutes") +
                        "): the noise will be counted as precipitation and evapotranspiration",
                    "raise noisethresh to at least " + number_text(kBandSigmas * worst) +
                        " (lysi tune finds a value)");
    }
    if (p.synchro == 2 && steps > 1) {
        std::int64_t agree = 0;
        for (std::size_t j = 1; j < steps; ++j) {
            int up = 0, down = 0;
            for (std::size_t i = 1; i < sum.size(); ++i) {
                const double d = sum[i][j] - sum[i][j - 1];
                up += d >= 0 ? 1 : 0;
                down += d <= 0 ? 1 : 0;
            }
            agree += up > 4 || down > 4 ? 1 : 0;
        }
        const double share = static_cast<double>(agree) / static_cast<double>(steps - 1);
        if (share >= kAlwaysAgree || share <= kNeverAgree) {
            char pct[32];
            std::snprintf(pct, sizeof pct, "%.1f", 100 * share);
            const bool always = share >= kAlwaysAgree;
            ctx.add(Severity::warning, kParamFile, ctx.param_line("synchro"),
                    "synchro-five-of-many",
                    "synchro 2 counts a step as agreed when at least five of lysimeters 2 .. " +
                        std::to_string(p.nlys) + " change alike; on this record that holds on " +
                        pct + " % of the minutes" +
                        (always ? ", so the adaptive threshold stays at 0.01 nearly everywhere "
                                  "and the noise is counted as precipitation"
                                : ", so the threshold rises to its ceiling nearly everywhere "
                                  "and small rain is flattened away") +
                        (p.nlys <= 5
                             ? " (with " + std::to_string(p.nlys) + " lysimeters it can never hold)"
                             : ""),
                    "use synchro 1 (all lysimeters) or synchro 0 with a fitting noisethresh");
        }
    }
}

}  // namespace lysi::companion::check
