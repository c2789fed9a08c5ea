#include "companion/report/collect.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "companion/common/timeline.hpp"
#include "lysi/data/output.hpp"
#include "lysi/parallel.hpp"

namespace lysi::companion::report {

namespace {

// Candidate bucket widths in seconds. choose_detail_width returns the first that fits and falls
// back on the last, so the order has to stay ascending.
constexpr std::int32_t kWidths[] = {60,   120,  300,   600,   900,   1200, 1800,
                                    3600, 7200, 10800, 21600, 43200, 86400};

// Far beyond any mass (kg) or logged rate (mm/h) of a lysimeter, far below the missing value.
constexpr double kImplausible = 1e12;

// The missing value is an ordinary number to the arithmetic, so it is tested by exact comparison
// beside NaN; an infinity passes as a number.
bool is_number(double v) {
    return !std::isnan(v) && v != missingvalue;
}

std::string label_text(const Label& l) {
    return std::string(l.data(), strnlen(l.data(), l.size()));
}

// The balance rule of the library on two neighbouring values of the total mass.
void add_step(double& P, double& ET, double before, double after) {
    // The mass change in kg becomes mm of water here. No change gives w = 0 and goes to P, where
    // it adds nothing; a fall gives a negative w, so subtracting it makes ET grow.
    const double w = (after - before) / kWaterDensityDivisor;
    if (w >= 0) {  // a NaN w counts as a loss, as in the library
        P = P + w;
    } else {
        ET = ET - w;
    }
}

}  // namespace

// Tries the full series first and then the widths from the finest up, comparing estimated bytes
// with the budget. For 5 lysimeters, a year of one-minute stamps (525601 points) and 9000000
// bytes, the full series needs 84096160; 300 s buckets need 16819360 and 600 s buckets 8409760, so
// the result is 600.
std::int32_t choose_detail_width(std::int64_t raw_points, std::int64_t span, int nlys,
                                 std::int64_t budget_bytes) {
    const std::int64_t grid_points = span / 60 + 1;
    // Explicit: an offset and a value per point; two raw and two grid series per lysimeter.
    const std::int64_t full = std::int64_t{nlys} * (2 * raw_points * 8 + 2 * grid_points * 8);
    if (full <= budget_bytes) return 0;
    for (std::int32_t w : kWidths) {
        const std::int64_t buckets = span / w + 1;
        // Four series per lysimeter, a least and a greatest value per bucket.
        if (std::int64_t{nlys} * 4 * buckets * 2 * 4 <= budget_bytes) return w;
    }
    // When no width fits, the coarsest is used although it exceeds the budget, so the budget is a
    // target and no hard limit.
    return kWidths[std::size(kWidths) - 1];
}

namespace {

// A level with no values yet, for the times [t0, t1].
Level empty_level(std::int64_t t0, std::int64_t t1, std::int32_t width) {
    Level level;
    level.t0 = t0;
    level.width = width;
    if (width > 0) {
        const auto buckets = static_cast<std::size_t>((t1 - t0) / width + 1);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        level.min.assign(buckets, nan);
        level.max.assign(buckets, nan);
    }
    return level;
}

// Adds the values get(r), r = 0 .. n-1, at times[r] (later than those added before) to the
// level; get returns NaN for a gap.
template <class Get>
void extend_level(Level& level, std::span<const std::int32_t> times, std::size_t n, Get get) {
    const std::int64_t t0 = level.t0;
    if (level.width == 0) {
        for (std::size_t r = 0; r < n; ++r) {
            const double v = get(r);
            if (!is_number(v)) continue;
            level.offset.push_back(static_cast<std::int32_t>(times[r] - t0));
            level.min.push_back(static_cast<float>(v));
        }
        return;
    }
    const std::size_t buckets = level.min.size();
    for (std::size_t r = 0; r < n; ++r) {
        const double v = get(r);
        if (!is_number(v)) continue;
        const auto k = static_cast<std::size_t>((times[r] - t0) / level.width);
        if (k >= buckets) continue;
        // float min/max of the rounded values, so that min <= max after rounding too
        const auto f = static_cast<float>(v);
        if (!(level.min[k] <= f)) level.min[k] = f;  // NaN: the bucket's first value
        if (!(level.max[k] >= f)) level.max[k] = f;
    }
}

// The total mass of row i at step r, NaN wherever Sw or Lys holds no number while Lys is still
// there (a missing field would otherwise count as a mass of -1e15 kg).
struct SumWithGaps {
    std::span<const double> sum, sw, lys;
    double operator()(std::size_t r) const {
        if (!lys.empty() && (!is_number(sw[r]) || !is_number(lys[r])))
            return std::numeric_limits<double>::quiet_NaN();
        return sum[r];
    }
};

// A stage without Lys yields an empty span, which switches the gap test of operator() off.
SumWithGaps sum_with_gaps(const RawStage& s, int i) {
    return {s.sum.row(i), s.sw.row(i),
            s.lys != nullptr ? s.lys->row(i) : std::span<const double>()};
}

}  // namespace

Level make_level(std::span<const std::int32_t> times, std::span<const double> values,
                 std::int64_t t0, std::int64_t t1, std::int32_t width) {
    Level level = empty_level(t0, t1, width);
    if (width == 0) {
        level.offset.reserve(values.size());
        level.min.reserve(values.size());
    }
    extend_level(level, times, values.size(), [&](std::size_t r) { return values[r]; });
    return level;
}

// The lists of curves, markers and counts get their full size here, since the parallel loops write
// to them by index and must not resize a shared vector.
ReportSink::ReportSink(int nlys, int threads, Resolution resolution, std::ostream* console)
    : threads_(threads), resolution_(resolution), console_(console) {
    data_.nlys = nlys;
    const auto n = static_cast<std::size_t>(nlys);
    data_.raw_sum.resize(n);
    data_.final_sum.resize(n);
    data_.raw_sw.resize(n);
    data_.final_sw.resize(n);
    data_.rejected.resize(n);
    data_.emptyings.resize(n);
    data_.markers_capped.assign(n, 0);
    data_.rejections.resize(n);
    seepage_entries_.resize(n);
}

void ReportSink::raw_budget(RawBudget& budget, const RawStage& s) {
    const auto n = static_cast<std::size_t>(data_.nlys);
    if (budget.before.empty()) {
        budget.P.assign(n, 0);
        budget.ET.assign(n, 0);
        budget.skipped.assign(n, 0);
        budget.before.assign(n, 0);
    }
    parallel_for(threads_, data_.nlys, [&](std::int64_t k) {
        const int i = static_cast<int>(k);
        const auto u = static_cast<std::size_t>(i);
        const SumWithGaps row = sum_with_gaps(s, i);
        const std::size_t m = row.sum.size();
        double P = budget.P[u], ET = budget.ET[u];
        std::int64_t skipped = budget.skipped[u];
        // The record's first value starts the steps; a block goes on from the one before it.
        double before = s.first == 0 && m > 0 ? row(0) : budget.before[u];
        for (std::size_t r = s.first == 0 ? 1 : 0; r < m; ++r) {
            const double after = row(r);
            if (!is_number(before) || !is_number(after)) {
                ++skipped;
            } else {
                add_step(P, ET, before, after);
            }
            before = after;
        }
        budget.P[u] = P;
        budget.ET[u] = ET;
        budget.skipped[u] = skipped;
        budget.before[u] = before;
    });
}

void ReportSink::keep_budget(const char* name, RawBudget& budget) {
    StageBudget b;
    b.name = name;
    b.P = std::move(budget.P);
    b.ET = std::move(budget.ET);
    b.skipped = std::move(budget.skipped);
    if (b.P.empty()) {
        const auto n = static_cast<std::size_t>(data_.nlys);
        b.P.assign(n, 0);
        b.ET.assign(n, 0);
        b.skipped.assign(n, 0);
    }
    data_.stages.push_back(std::move(b));
    budget = RawBudget();
}

// The zeros in skipped keep the three lists equally long, as the stage table reads them by the
// same index.
void ReportSink::grid_budget(const char* name, const Grid& g) {
    const BalanceSummary sum = summarize_balance(g.sum, g.sw, g.labels);
    StageBudget b;
    b.name = name;
    for (const BalanceTerms& t : sum.at_end) {
        b.P.push_back(t.P);
        b.ET.push_back(t.ET);
        b.skipped.push_back(0);
    }
    data_.stages.push_back(std::move(b));
}

void ReportSink::raw(const RawStage& s) {
    const int nlys = data_.nlys;
    const auto n = static_cast<std::size_t>(s.times.size());
    InputStats& in = data_.input;
    if (s.first == 0) {
        const std::int64_t N = s.columns;
        t0_ = s.t0;
        t1_ = s.t1;
        const std::int64_t span = t1_ - t0_;
        overview_width_ = static_cast<std::int32_t>(std::max<std::int64_t>(
            1,
            (span + resolution_.overview_columns - 1) / std::max(1, resolution_.overview_columns)));
        detail_width_ = choose_detail_width(N, span, nlys, resolution_.detail_bytes);
        in.data_lines = N;
        in.first_time = s.t0;
        in.last_time = s.t1;
        in.sw_gaps.assign(static_cast<std::size_t>(nlys), 0);
        in.lys_gaps.assign(static_cast<std::size_t>(nlys), 0);
        for (int i = 0; i < nlys; ++i) {
            const auto u = static_cast<std::size_t>(i);
            for (PlotSeries* p : {&data_.raw_sw[u], &data_.raw_sum[u]}) {
                p->overview = empty_level(t0_, t1_, overview_width_);
                p->detail = empty_level(t0_, t1_, detail_width_);
            }
        }
    }
    // The clock by the companion's one timeline rule, block after block.
    for (std::size_t r = 0; r < n; ++r) clock_.add(std::int64_t{s.times[r]} * 1000);
    parallel_for(threads_, 3 * static_cast<std::int64_t>(nlys), [&](std::int64_t k) {
        const int i = static_cast<int>(k / 3);
        const auto u = static_cast<std::size_t>(i);
        switch (k % 3) {
            case 0: {
                const auto row = s.sw.row(i);
                in.sw_gaps[u] +=
                    std::count_if(row.begin(), row.end(), [](double v) { return !is_number(v); });
                const auto get = [&](std::size_t r) { return row[r]; };
                extend_level(data_.raw_sw[u].overview, s.times, n, get);
                extend_level(data_.raw_sw[u].detail, s.times, n, get);
                break;
            }
            case 1:
                in.lys_gaps[u] += std::count_if(s.lys->row(i).begin(), s.lys->row(i).end(),
                                                [](double v) { return !is_number(v); });
                break;
            default: {
                const SumWithGaps sum = sum_with_gaps(s, i);
                extend_level(data_.raw_sum[u].overview, s.times, n, sum);
                extend_level(data_.raw_sum[u].detail, s.times, n, sum);
            }
        }
    });
    raw_budget(raw_budget_, s);
}

void ReportSink::raw_end() {
    // The input's intervals, by the companion's one timeline rule.
    InputStats& in = data_.input;
    in.equal_stamps = clock_.equal_stamps();
    in.median_step = static_cast<double>(clock_.usual_step_ms()) / 1000;
    in.dropouts = clock_.gap_count();
    in.missing_time = clock_.gap_excess_ms() / 1000;
    in.longest_interval = clock_.longest_step().ms() / 1000;
    clock_ = Timeline();
    keep_budget("raw", raw_budget_);
    keep_budget("manual filter", manual_budget_);
    keep_budget("rate filters", rate_budget_);
    for (auto& entries : seepage_entries_)
        std::vector<std::pair<std::int64_t, double>>().swap(entries);
}

void ReportSink::manual(const RawStage& s) {
    raw_budget(manual_budget_, s);
}

void ReportSink::seepage_log(const RawStage& s, SeriesView log) {
    parallel_for(threads_, data_.nlys, [&](std::int64_t k) {
        const int i = static_cast<int>(k);
        const auto u = static_cast<std::size_t>(i);
        const auto row = log.row(i);
        const auto sw = s.sw.row(i);
        auto& entries = seepage_entries_[u];
        LysimeterRejections& rej = data_.rejections[u];
        for (std::size_t j = 0; j < row.size(); ++j) {
            if (row[j] == 0) continue;  // a NaN rejection is an entry too
            entries.emplace_back(s.first + static_cast<std::int64_t>(j), row[j]);
            ++rej.seepage_steps;
            // A fall between two readings is the pump; one into a field without a number
            // (the missing value) has a rate of about 1e18 and is a gap.
            if (row[j] < 0 && row[j] > -kImplausible) {
                ++rej.pump_emptyings;
                if (data_.emptyings[u].size() < resolution_.max_markers)
                    data_.emptyings[u].push_back(
                        {static_cast<std::int32_t>(s.times[j] - t0_), static_cast<float>(sw[j])});
                else
                    data_.markers_capped[u] = 1;
            }
        }
    });
}

void ReportSink::rate(const RawStage& s, const SeriesView* log) {
    raw_budget(rate_budget_, s);
    if (log == nullptr) return;
    const auto nlys = static_cast<std::size_t>(data_.nlys);
    if (accepted_.empty()) {
        accepted_.assign(nlys, {0, 0});
        next_entry_.assign(nlys, 0);
    }
    parallel_for(threads_, data_.nlys, [&](std::int64_t k) {
        const int i = static_cast<int>(k);
        const auto u = static_cast<std::size_t>(i);
        const auto row = log->row(i);
        const auto sum = s.sum.row(i);
        const auto& seepage = seepage_entries_[u];
        std::size_t& next = next_entry_[u];  // the next seepage entry
        // The last accepted point: its total mass and stamp.
        auto& [accepted_sum, accepted_time] = accepted_[u];
        for (std::size_t r = 0; r < row.size(); ++r) {
            const std::int64_t j = s.first + static_cast<std::int64_t>(r);
            if (j == 0) {
                accepted_sum = sum[r];
                accepted_time = s.times[r];
                continue;
            }
            while (next < seepage.size() && seepage[next].first < j) ++next;
            const double cell = row[r];
            const bool seepage_cell = next < seepage.size() && seepage[next].first == j &&
                                      (seepage[next].second == cell ||
                                       (std::isnan(cell) && std::isnan(seepage[next].second)));
            if (cell == 0 || seepage_cell) {
                accepted_sum = sum[r];
                accepted_time = s.times[r];
                continue;
            }
            ++data_.rejections[u].mass_points;
            // The value the filter judged, from its logged rate (mm/h) and the last accepted
            // point, which the filter leaves as it was.
            const double rate = cell * 998.2 / 60000.0;
            double value =
                accepted_sum + rate * static_cast<double>(s.times[r] - accepted_time) / 60.0;
            // A point that held no number (a mass near the missing value) is marked where the
            // filter put it.
            if (!(std::abs(value) < kImplausible)) value = sum[r];
            if (data_.rejected[u].size() < resolution_.max_markers)
                data_.rejected[u].push_back(
                    {static_cast<std::int32_t>(s.times[r] - t0_), static_cast<float>(value)});
            else
                data_.markers_capped[u] = 1;
        }
    });
}

void ReportSink::grid(const Grid& g) {
    data_.grid_steps = g.G;
    grid_budget("grid", g);
}

void ReportSink::median(const Grid& g) {
    grid_budget("median", g);
}

void ReportSink::mean(const Grid& g) {
    grid_budget("mean", g);
}

// Even k is the total mass, odd k the tank. The range and widths come from raw(), so a filtered
// curve's buckets cover the same times as the raw curve's.
void ReportSink::final(const Grid& g) {
    parallel_for(threads_, 2 * static_cast<std::int64_t>(data_.nlys), [&](std::int64_t k) {
        const int i = static_cast<int>(k / 2);
        const auto u = static_cast<std::size_t>(i);
        const SeriesMatrix& m = k % 2 == 0 ? g.sum : g.sw;
        PlotSeries& p = k % 2 == 0 ? data_.final_sum[u] : data_.final_sw[u];
        p.overview = make_level(g.times, m.row(i), t0_, t1_, overview_width_);
        p.detail = make_level(g.times, m.row(i), t0_, t1_, detail_width_);
    });
}

void ReportSink::balance(const BalanceSummary& b, const Grid& g) {
    data_.stages.push_back({"noise threshold (final)", {}, {}, {}});
    StageBudget& last = data_.stages.back();
    data_.end.first_label = label_text(g.labels.front());
    data_.end.last_label = label_text(g.labels.back());
    data_.end.terms = b.at_end;
    for (const BalanceTerms& t : b.at_end) {
        last.P.push_back(t.P);
        last.ET.push_back(t.ET);
        last.skipped.push_back(0);
    }
}

void ReportSink::daily(const BalanceSummary& b, const Grid& g) {
    if (console_ != nullptr) {
        // The daily table itself is not kept: its console lines are (the day start, or that
        // there is no midnight).
        TextBuffer table;
        write_dailyprecip(table, b, g.labels, *console_);
    }
    const int nlys = data_.nlys;
    const auto n = static_cast<std::size_t>(nlys);
    const std::int32_t G = g.G;
    const std::int32_t l = b.day_start;
    // A day counts only when the next midnight is on the grid too. With 1440 steps a day and l =
    // 0, a grid of 4321 steps holds 3 days, one of 4320 steps only 2.
    std::int64_t days = 0;
    if (l < G)
        while (static_cast<std::int64_t>(l) + (days + 1) * kDaySteps < G) ++days;
    const auto D = static_cast<std::size_t>(days);

    // The cumulative balance by the library's rule, kept at the day starts and at the samples.
    CumulativeSeries& c = data_.cumulative;
    c.t0 = g.times.front();
    // Gives at most 4000 regular samples: 43201 steps make every = 11 and the last regular sample
    // step 43197, after which step 43200 is added so that the curve ends on the final value.
    c.every = std::max<std::int32_t>(1, (G + 3999) / 4000);
    for (std::int32_t j = 0; j < G; j += c.every) c.steps.push_back(j);
    if (c.steps.back() != G - 1) c.steps.push_back(G - 1);
    c.P.assign(n, {});
    c.ET.assign(n, {});
    c.seepage.assign(n, {});
    c.storage.assign(n, {});
    std::vector<std::vector<BalanceTerms>> at_day(n, std::vector<BalanceTerms>(D + 1));
    parallel_for(threads_, nlys, [&](std::int64_t k) {
        const int i = static_cast<int>(k);
        const auto u = static_cast<std::size_t>(i);
        const auto sum = g.sum.row(i);
        const auto sw = g.sw.row(i);
        BalanceTerms t;
        std::size_t sample = 0;
        for (std::int32_t j = 0; j < G; ++j) {
            const auto r = static_cast<std::size_t>(j);
            if (j > 0) {
                // The total mass includes the tank, so the tank's change is seepage and the
                // remainder storage: a rise of 1 kg with 0.4 kg of it in the tank is 0.6 kg of
                // storage, while the whole 1 kg counts as P.
                const double dW = sum[r] - sum[r - 1];
                const double dS = sw[r] - sw[r - 1];
                t.Storage = t.Storage + (dW - dS) / kWaterDensityDivisor;
                t.seepage = t.seepage + dS / kWaterDensityDivisor;
                const double w = dW / kWaterDensityDivisor;
                if (w >= 0) {
                    t.P = t.P + w;
                } else {
                    t.ET = t.ET - w;
                }
            }
            // Recorded after the step into j was added, so a day's difference runs from just after
            // its first midnight up to and including the next. The test j >= l is needed because
            // an earlier step can give a zero remainder as well.
            if (j >= l && (j - l) % kDaySteps == 0) {
                const auto day = static_cast<std::size_t>((j - l) / kDaySteps);
                if (day <= D) at_day[u][day] = t;
            }
            if (sample < c.steps.size() && c.steps[sample] == j) {
                c.P[u].push_back(static_cast<float>(t.P));
                c.ET[u].push_back(static_cast<float>(t.ET));
                c.seepage[u].push_back(static_cast<float>(t.seepage));
                c.storage[u].push_back(static_cast<float>(t.Storage));
                ++sample;
            }
        }
    });

    DailyBalance& d = data_.daily;
    for (std::size_t day = 0; day < D; ++day) {
        d.dates.push_back(label_text(g.labels[static_cast<std::size_t>(l) + day * kDaySteps]));
        std::vector<double> P(n), ET(n), seepage(n), storage(n);
        // P_at_day_start is flat with n values per day: for n = 5, day 2 and u = 3 the change is
        // entry 18 minus entry 13.
        for (std::size_t u = 0; u < n; ++u) {
            // P as the daily precipitation file has it: the library's P at the day starts.
            P[u] = b.P_at_day_start[(day + 1) * n + u] - b.P_at_day_start[day * n + u];
            ET[u] = at_day[u][day + 1].ET - at_day[u][day].ET;
            seepage[u] = at_day[u][day + 1].seepage - at_day[u][day].seepage;
            storage[u] = at_day[u][day + 1].Storage - at_day[u][day].Storage;
        }
        d.P.push_back(std::move(P));
        d.ET.push_back(std::move(ET));
        d.seepage.push_back(std::move(seepage));
        d.storage.push_back(std::move(storage));
    }
}

}  // namespace lysi::companion::report
