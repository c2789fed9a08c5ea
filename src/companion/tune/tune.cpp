/*
 * Reads a station's record once as a stream, builds twins from the windows held during that pass,
 * runs a grid of parameter sets on them and turns the ranked errors into text or JSON. prepare()
 * does the pass, the noise measurement, the twins and the candidates; tune() adds the sweep and
 * the ranking; the two format functions only read the finished TuneResult. One indexing holds
 * throughout: errors[c][t] belongs to candidates[c] and twins[t], and a Ranked entry points back
 * with its candidate number, 0 being the current parameters. Generated twins stand before the
 * station's own windows, and code that takes the last seed relies on that order.
 */
#include "companion/tune/tune.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

#include "companion/common/files.hpp"
#include "companion/common/json.hpp"
#include "companion/common/progress.hpp"
#include "companion/common/text.hpp"
#include "companion/synthetic/residual.hpp"
#include "lysi/data/textlines.hpp"
#include "lysi/parallel.hpp"
#include "lysi/run/pipeline.hpp"
#include "lysi/run/plan.hpp"
#include "lysi/series.hpp"

namespace lysi::companion::tune {

namespace fs = std::filesystem;

namespace {

// The lines [first, last) of a record, and of its residuals.
RawRecord slice(const RawRecord& r, std::size_t first, std::size_t last) {
    RawRecord s;
    const int nlys = r.sw.rows();
    const auto n = static_cast<std::int32_t>(last - first);
    s.times.assign(r.times.begin() + static_cast<std::ptrdiff_t>(first),
                   r.times.begin() + static_cast<std::ptrdiff_t>(last));
    s.sw = SeriesMatrix(nlys, n);
    s.lys = SeriesMatrix(nlys, n);
    for (int i = 0; i < nlys; ++i) {
        const auto a = r.sw.row(i).subspan(first, last - first);
        const auto b = r.lys.row(i).subspan(first, last - first);
        std::copy(a.begin(), a.end(), s.sw.row(i).begin());
        std::copy(b.begin(), b.end(), s.lys.row(i).begin());
    }
    return s;
}

// The same cut for residuals, so that column k of a sliced record and of its sliced residuals is
// the same line. Each row has to reach at least to last.
Residuals slice(const Residuals& r, std::size_t first, std::size_t last) {
    Residuals s;
    // Comparing the source pointer picks the matching destination, so one loop body serves both
    // sets of rows and keeps their order by lysimeter.
    for (const auto* from : {&r.sum, &r.sw}) {
        auto& to = from == &r.sum ? s.sum : s.sw;
        for (const auto& row : *from)
            to.emplace_back(row.begin() + static_cast<std::ptrdiff_t>(first),
                            row.begin() + static_cast<std::ptrdiff_t>(last));
    }
    return s;
}

// The lines of the filter file's text (none without a file).
std::vector<FilterLine> filter_lines_of(const std::optional<std::string>& filter, int nlys) {
    // No file is an ordinary case and gives an empty list, which the callers pass on as "nothing
    // filtered".
    if (!filter) return {};
    TextCursor lines{*filter, 0};
    // The first line is skipped before parsing starts. A RunError from the parsing goes to the
    // caller, which is why StationPass::begin() wraps its call.
    nextline(lines);
    return readfilterlines(lines, nlys);
}

// Writes a bare value, so inside an object the caller has to set the key first, as json_entry()
// does with "params".
void json_params(JsonWriter& json, const RunParams& p) {
    json.begin_object()
        .member("maxSPF", p.maxSPF)
        .member("minSPF", p.minSPF)
        .member("maxLF", p.maxLF)
        .member("minLF", p.minLF)
        .member("median_n", p.median_n)
        .member("runmean_n", p.runmean_n)
        .member("noisethresh", p.noisethresh)
        .member("synchro", p.synchro)
        .end_object();
}

// "name": {"mean": m, "low": l, "high": h, "spread": sd}: the 90 % interval and the spread.
void json_interval(JsonWriter& json, const char* name, const Interval& i, const Spread& s) {
    // The mean comes from the interval; of the Spread only sd is used, so s.mean does not appear
    // in the output.
    json.key(name)
        .begin_object()
        .member("mean", i.mean)
        .member("low", i.low)
        .member("high", i.high)
        .member("spread", s.sd)
        .end_object();
}

void json_spread(JsonWriter& json, const char* name, const Spread& s) {
    json.key(name).begin_object().member("mean", s.mean).member("spread", s.sd).end_object();
}

// The families of the twins, in the order of their first twin.
std::vector<Family> families_of(const Prepared& pr) {
    // Costs and advantages per family are matched to this list by position, so its order must stay
    // that of the first appearance in pr.twins. Twins of families A, A, B, B followed by a station
    // window give {A, B}; the station window is skipped as it belongs to no generated family.
    std::vector<Family> f;
    for (const Twin& t : pr.twins)
        if (!t.station && std::find(f.begin(), f.end(), t.family) == f.end()) f.push_back(t.family);
    return f;
}

// Which families count in the ranking (counting_families), in the order of families_of.
std::vector<char> counted_families(const TuneResult& r) {
    const Prepared& pr = r.prepared;
    // The weights are computed again from the stored errors rather than kept in the result. Report
    // and JSON both come through here, so they mark the same families.
    return counting_families(twin_families(pr),
                             twin_weights(r.errors, twin_families(pr), twin_windows_of(pr)));
}

// "cost by family: model 1.23, simple 0.98, pulses 2.10 (worst: pulses)"; a family that does
// not count: "pulses 4.20 (unlike the station)".
std::string family_text(const Ranked& r, const std::vector<Family>& families,
                        const std::vector<char>& counted) {
    std::string s = "cost by family:";
    // Index 0 is only a starting point and may be a family that does not count; the test inside
    // the loop replaces it in that case.
    std::size_t worst = 0;
    for (std::size_t f = 0; f < r.family_cost.size() && f < families.size(); ++f) {
        // A family beyond the end of counted is treated as counting.
        const bool counts = f >= counted.size() || counted[f];
        append_format(s, "%s %s %.2f%s", f ? "," : "", family_name(families[f]), r.family_cost[f],
                      counts ? "" : " (unlike the station)");
        const bool worst_counts = worst >= counted.size() || counted[worst];
        // The first counting family replaces a worst that does not count, whatever their costs;
        // after that only a higher cost does. With costs 4.20 (not counting), 1.23 and 2.10, worst
        // goes from 0 to 1 to 2, so the 4.20 is printed but never named as the worst.
        if (counts && (!worst_counts || r.family_cost[f] > r.family_cost[worst])) worst = f;
    }
    // With a single family the note would say nothing new, so it is left out.
    if (r.family_cost.size() > 1 && worst < families.size())
        append_format(s, " (worst: %s)", family_name(families[worst]));
    return s;
}

// The measured profile as a JSON object.
void json_profile(JsonWriter& json, const Profile& f) {
    // Units are in the key names, with the span converted from seconds to days: 129600 s becomes
    // 1.5.
    json.begin_object()
        .member("lysimeters", f.nlys)
        .member("lines", f.lines)
        .member("days", f.span_s / 86400.0)
        .member("step_s", f.step_s)
        .member("jitter_s", f.jitter_s)
        .member("gaps", f.gaps)
        .member("longest_gap_s", f.longest_gap_s)
        .member("equal_stamps", f.equal_stamps)
        .member("noise_kg", f.noise_kg)
        .member("noise_hours_p10_kg", f.noise_p10_kg)
        .member("noise_hours_p50_kg", f.noise_p50_kg)
        .member("noise_hours_p90_kg", f.noise_p90_kg)
        .key("noise_by_hour_kg")
        .numbers({f.noise_by_hour.begin(), f.noise_by_hour.end()})
        .member("noise_step_to_step_kg", f.noise_diff_kg)
        .member("sw_noise_step_to_step_kg", f.sw_noise_diff_kg)
        .member("correlation_s", f.correlation_s)
        .member("shared", f.shared)
        .member("slow_noise_kg", f.slow_noise_kg)
        .key("lys_resolution_kg")
        .numbers(f.lys_resolution)
        .key("sw_resolution_kg")
        .numbers(f.sw_resolution)
        .key("pump_emptyings")
        .numbers({f.pump_emptyings.begin(), f.pump_emptyings.end()})
        .member("nan_fields", f.nan_fields)
        .member("empty_fields", f.empty_fields)
        .member("spikes", f.spikes)
        .member("filter_periods", f.filter_periods)
        .member("filtered_minutes", f.filtered_minutes)
        .member("heaviest_rise_kg_min", f.heaviest_rise_kg_min)
        .member("measured", f.measured);
    // The reason is written only when the measurement failed, so a reader of the JSON has to test
    // "measured" before looking for "why".
    if (!f.measured) json.member("why", f.why);
    json.member("visible_p_mm_day", f.visible_p_mm_day).end_object();
}

// The weight of each twin, with its family and window, as a JSON array.
void json_weights(JsonWriter& json, const TuneResult& r) {
    const Prepared& pr = r.prepared;
    // Weights and distances are made from the same three inputs and are both indexed by twin,
    // station windows included, so one t serves for both and for pr.twins.
    const std::vector<double> weights =
        twin_weights(r.errors, twin_families(pr), twin_windows_of(pr));
    const std::vector<double> distances =
        twin_distances(r.errors, twin_families(pr), twin_windows_of(pr));
    json.begin_array();
    for (std::size_t t = 0; t < pr.twins.size() && t < weights.size(); ++t) {
        // A station window has no truth and gets no entry. As those windows stand last, skipping
        // them leaves the array positions equal to the twin indices.
        if (pr.twins[t].station) continue;
        json.begin_object()
            .member("family", family_name(pr.twins[t].family))
            .member("window", pr.twins[t].window)
            .member("weight", weights[t])
            .member("distance", distances[t])
            .end_object();
    }
    json.end_array();
}

// {"model": v, "simple": v, ...}: one value per family.
void json_by_family(JsonWriter& json, const std::vector<double>& v,
                    const std::vector<Family>& families) {
    // v[k] belongs to families[k]. The shorter of the two ends the loop, and an empty v gives an
    // empty object.
    json.begin_object();
    for (std::size_t k = 0; k < v.size() && k < families.size(); ++k)
        json.member(family_name(families[k]), v[k]);
    json.end_object();
}

// One ranked entry as a JSON object.
void json_entry(JsonWriter& json, const TuneResult& r, const std::vector<Family>& families,
                const Ranked& x) {
    // x.candidate, not the place in the ranking, leads to the parameters and to the row of errors,
    // because ranking reorders the entries but not those two vectors.
    const Prepared& pr = r.prepared;
    json.begin_object().key("params");
    json_params(json, pr.candidates[x.candidate]);
    json.member("ok", x.ok);
    if (!x.ok) json.member("failure", x.failure);
    json_interval(json, "p_percent", x.p_interval, x.p_percent);
    json_interval(json, "et_percent", x.et_interval, x.et_percent);
    json_spread(json, "p_daily_mae_mm", x.p_mae_mm);
    json_spread(json, "et_daily_mae_mm", x.et_mae_mm);
    json.member("cost", x.cost);
    if (x.candidate < r.errors.size()) {
        // the twins' own errors, in the order of twin_weights
        std::vector<double> p, et;
        // Station windows are passed over here as in json_weights(), so element k of these arrays
        // goes with element k of "twin_weights".
        for (std::size_t t = 0; t < pr.twins.size(); ++t) {
            if (pr.twins[t].station) continue;
            p.push_back(r.errors[x.candidate][t].p_percent);
            et.push_back(r.errors[x.candidate][t].et_percent);
        }
        json.key("p_percent_by_twin").numbers(p).key("et_percent_by_twin").numbers(et);
    }
    json.key("family_cost");
    json_by_family(json, x.family_cost, families);
    // The keys "kept" and "advantage_of_best" are absent for other entries, instead of being
    // written as false or empty.
    if (x.kept) {
        json.member("kept", true).key("advantage_of_best");
        json_by_family(json, x.advantage, families);
    }
    json.end_object();
}

// The measured profile as the report's first lines.
void profile_report(std::string& out, const Profile& f, const std::string& dir) {
    // Works from the profile alone, so it prints the same lines for a record that could not be
    // measured and adds a note at the end. Shares are stored as fractions and times in seconds: a
    // shared value of 0.35 is printed as 35 %.
    append_format(out, "station %s: %d lysimeters, %lld lines over %s\n", dir.c_str(), f.nlys,
                  static_cast<long long>(f.lines), duration_text(f.span_s).c_str());
    append_format(out, "  logger step %s (jitter %s), %s (longest %s), %s\n",
                  duration_text(f.step_s).c_str(), duration_text(f.jitter_s).c_str(),
                  count_text(f.gaps, "gap", "gaps").c_str(), duration_text(f.longest_gap_s).c_str(),
                  count_text(f.equal_stamps, "equal stamp", "equal stamps").c_str());
    append_format(out,
                  "  noise of the total mass at the logger step: %.3f kg (hours: 10 %% below %.3f, "
                  "90 %% below %.3f kg), step to step %.3f kg\n",
                  f.noise_kg, f.noise_p10_kg, f.noise_p90_kg, f.noise_diff_kg);
    append_format(out,
                  "  correlation time %s, shared by the lysimeters %.0f %%; slow part %.4f kg (90 "
                  "%% of the %d-minute second differences of the quarter-hour mean below it)\n",
                  duration_text(f.correlation_s).c_str(), 100.0 * f.shared, f.slow_noise_kg,
                  kSlowLag / 60);
    // Every third hour is shown, 00, 03 and so on to 21, which makes eight values; the JSON
    // carries the full list.
    out += "  noise by hour of the day (kg):";
    for (std::size_t h = 0; h < 24; h += 3)
        append_format(out, " %02zu:%.3f", h, f.noise_by_hour[h]);
    out += "\n";
    // One figure stands for the station: the coarsest resolution among the lysimeters and the sum
    // of their pump emptyings. The loop runs over lys_resolution, so sw_resolution and
    // pump_emptyings need at least as many entries.
    double lys_res = 0, sw_res = 0;
    int pumps = 0;
    for (std::size_t i = 0; i < f.lys_resolution.size(); ++i) {
        lys_res = std::max(lys_res, f.lys_resolution[i]);
        sw_res = std::max(sw_res, f.sw_resolution[i]);
        pumps += f.pump_emptyings[i];
    }
    append_format(out,
                  "  resolution Lys %s kg, Sw %s kg; %s; dropouts %lld NAN, %lld empty; %s outside "
                  "the filter file\n",
                  number_text(lys_res).c_str(), number_text(sw_res).c_str(),
                  count_text(pumps, "pump emptying", "pump emptyings").c_str(),
                  static_cast<long long>(f.nan_fields), static_cast<long long>(f.empty_fields),
                  count_text(f.spikes, "spike", "spikes").c_str());
    // The profile counts filtered minutes while duration_text() takes seconds, hence the factor
    // 60.
    append_format(out, "  filter file: %s, %s\n",
                  count_text(f.filter_periods, "period", "periods").c_str(),
                  duration_text(60 * f.filtered_minutes).c_str());
    if (!f.measured)
        append_format(out, "note: %s; the twins carry the generator's default noise instead\n",
                      f.why.c_str());
}

// The residual of every line of the record as the file of lysi station --add-residual, made
// piece by piece in a second pass over source (first and last: the record's first and last
// stamp; lys_resolution: of its Lys rows).
void write_residual_file(const std::string& path, RawSource& source, int nlys,
                         const std::vector<FilterLine>& filter, std::int32_t first,
                         std::int32_t last, std::vector<double> lys_resolution, int threads) {
    // commit() is reached only after the whole record has gone through, so an exception from the
    // source or the stream leaves the function without it.
    AtomicFile file(path);
    file.put(synthetic::residual_header(nlys));
    char buf[48];
    // The callback gets a range [from, to) of finished lines. Its calls share one buffer and one
    // file, so they have to come in line order and one at a time.
    ResidualStream stream(
        nlys, filter, first, last, std::move(lys_resolution), threads,
        [&](std::span<const std::int32_t> times, const Residuals& residuals, std::size_t from,
            std::size_t to) {
            for (std::size_t k = from; k < to; ++k) {
                // The time column counts seconds from the record's first stamp, so the first line
                // has 0. The stamp is widened to 64 bits before the subtraction so that the
                // difference cannot overflow.
                file.put(std::to_string(static_cast<std::int64_t>(times[k]) - first));
                for (std::size_t i = 0; i < residuals.sum.size(); ++i) {
                    // A lysimeter without a residual row is written as 0.0000, which keeps the
                    // number of columns the same on each line: the time and two values per
                    // lysimeter.
                    const int len = std::snprintf(
                        buf, sizeof buf, "\t%.4f\t%.4f",
                        static_cast<double>(residuals.sum[i].empty() ? 0.0f : residuals.sum[i][k]),
                        static_cast<double>(residuals.sw[i].empty() ? 0.0f : residuals.sw[i][k]));
                    // snprintf returns the length it would have needed, or a negative number on
                    // failure. The clamp keeps the view inside what buf can hold, 47 characters
                    // and the terminating zero.
                    file.put(
                        std::string_view(buf, static_cast<std::size_t>(std::clamp(len, 0, 47))));
                }
                file.put('\n');
            }
        });
    // The first pass has read the source to its end, so it must be set back before it yields lines
    // again.
    source.rewind();
    const std::int32_t block = raw_block_columns(nlys);
    const auto b = static_cast<std::size_t>(block);
    // The buffers are allocated once for a full block and used again for each. Row i starts at i *
    // b even when a block brings fewer than b lines, so both views get b as stride and got as
    // width.
    std::vector<std::int32_t> times(b);
    std::vector<double> sw(b * static_cast<std::size_t>(nlys)), lys(sw.size());
    for (;;) {
        const std::int32_t got = source.next(block, {times.data(), sw.data(), lys.data(), b});
        // Zero or less ends the reading; otherwise got is the number of valid columns, and what
        // lies behind them is left from an earlier block.
        if (got <= 0) break;
        stream.add(std::span<const std::int32_t>(times.data(), static_cast<std::size_t>(got)),
                   SeriesView(sw.data(), b, nlys, got), SeriesView(lys.data(), b, nlys, got));
    }
    // The callback writes into file, so the stream has to be ended before the file is committed.
    stream.finish();
    file.commit();
}

// The one pass over the station's record, a sink of the run that lysiproc would make (whatever
// it refuses ends the tune with its message): the survey of the whole record, and the lines of
// the twins' windows with the smoother's margin around each, held as one record.
class StationPass final : public StageSink {
  public:
    // Lines this far before and after a window are held too, so that the residual and the
    // slow noise of the window's lines are those of the whole record.
    static constexpr std::int64_t kMargin = kSmootherHalfWidth + kSlowLag;

    // filter is kept as a reference because it is still empty at this point: prepare() fills it
    // from the callback it gives to run_stages(), and begin() looks at it when the first block
    // arrives. The optional therefore has to outlive the pass.
    StationPass(int nlys, const std::optional<std::string>& filter, const TwinOptions& o,
                int threads)
        : nlys_(nlys), filter_(filter), options_(o), threads_(threads) {}

    // Asks for the record in blocks, which is what raw() is written for: it keeps its counts
    // between calls and uses s.first to turn a column of the block into a line number of the
    // record.
    RawView raw_view() const override { return RawView::blocks; }

    // Counts, for each window, the lines before it and up to its end, and copies the lines that
    // lie in or near a window. The counting relies on stamps that do not decrease; equal stamps
    // are fine.
    void raw(const RawStage& s) override {
        // The totals of the record come with the first block. begin() must run before the next
        // line, which uses the survey it creates.
        if (s.first == 0) begin(s);
        survey_->add(s.times, s.sw, *s.lys);
        // The resolution takes in lines that are not held as well, since write_residual_file()
        // needs it for the whole record.
        for (int i = 0; i < nlys_; ++i)
            for (const double v : s.lys->row(i)) resolution_[static_cast<std::size_t>(i)].add(v);
        for (std::size_t j = 0; j < s.times.size(); ++j) {
            const std::int64_t t = s.times[j];
            bool hold = false;
            for (std::size_t k = 0; k < spans_.size(); ++k) {
                const auto [a, b] = spans_[k];
                if (t < a) {
                    ++below_[k];
                } else if (!started_[k]) {
                    started_[k] = 1;  // the window's first line, held even when it lies after b
                    hold = true;
                }
                if (t <= b) ++upto_[k];
                // The flag is shared by the windows, so a line in the margins of two of them is
                // stored once. The loop goes on after a hit because the counts of the remaining
                // windows still need this line.
                hold = hold || (t >= a - kMargin && t <= b + kMargin);
            }
            if (!hold) continue;
            const std::int64_t line = s.first + static_cast<std::int64_t>(j);
            if (runs_.empty() || line != last_held_ + 1)
                runs_.push_back({line, static_cast<std::int64_t>(times_.size())});
            last_held_ = line;
            // Taken before the push, so it is the column that this line gets in the held record.
            const auto at = static_cast<std::int32_t>(times_.size());
            times_.push_back(s.times[j]);
            for (int i = 0; i < nlys_; ++i) {
                const double sw = s.sw.at(i, static_cast<std::int32_t>(j));
                const double lys = s.lys->at(i, static_cast<std::int32_t>(j));
                // Both branches store the same values. The matrix can be written directly only
                // because its final width is known beforehand.
                if (all_) {
                    all_sw_.at(i, at) = sw;
                    all_lys_.at(i, at) = lys;
                } else {
                    sw_[static_cast<std::size_t>(i)].push_back(sw);
                    lys_[static_cast<std::size_t>(i)].push_back(lys);
                }
            }
        }
    }

    // After the run: the lines held as record, the lines of record at which it goes on after
    // lines left out (joins), and each window's lines of record.
    void take(RawRecord& record, std::vector<std::size_t>& joins,
              std::vector<std::pair<std::size_t, std::size_t>>& windows) {
        // Moves or frees the held lines, so it can be called once only, after the last block. The
        // counts and runs stay, and the windows are computed from them below.
        const auto n = static_cast<std::int32_t>(times_.size());
        record.times = std::move(times_);
        if (all_) {
            // every line was held, into rows of the record's length
            record.sw = std::move(all_sw_);
            record.lys = std::move(all_lys_);
        } else {
            record.sw = SeriesMatrix(nlys_, n);
            record.lys = SeriesMatrix(nlys_, n);
        }
        // Skipped when the matrices were moved above; the rows are then already in place.
        for (int i = 0; i < nlys_ && !all_; ++i) {
            auto& sw = sw_[static_cast<std::size_t>(i)];
            auto& lys = lys_[static_cast<std::size_t>(i)];
            std::copy(sw.begin(), sw.end(), record.sw.row(i).begin());
            std::copy(lys.begin(), lys.end(), record.lys.row(i).begin());
            std::vector<double>().swap(sw);  // each row given back before the next is copied
            std::vector<double>().swap(lys);
        }
        // The first run starts at column 0 and is no join. For the runs {100, 0} and {500, 100}
        // the list is {100}: columns 99 and 100 are neighbours in record but not in the station's
        // record, and measure() is told so.
        for (std::size_t r = 1; r < runs_.size(); ++r)
            joins.push_back(static_cast<std::size_t>(runs_[r].held));
        // Where a line of the station's record is in record.
        auto held = [this](std::int64_t line) {
            auto r = std::upper_bound(runs_.begin(), runs_.end(), line,
                                      [](std::int64_t x, const Run& y) { return x < y.line; });
            --r;
            return static_cast<std::size_t>(r->held + (line - r->line));
        };
        for (std::size_t k = 0; k < spans_.size(); ++k) {
            const std::int64_t first = below_[k];
            // A window that falls into a gap still gets one line. With stamps 0, 10, 500 and a
            // window from 20 to 40, below_ and upto_ are both 2, and last becomes max(2, min(3,
            // 3)) = 3. This is why raw() holds the first line at or after the window's start even
            // when it lies past the end.
            const std::int64_t last = std::max(upto_[k], std::min(first + 1, columns_));
            // The lines of a window are held without a break, so its length in record is the same
            // as in the station's record and only the start has to be looked up.
            windows.emplace_back(held(first), held(first) + static_cast<std::size_t>(last - first));
        }
    }

    // After the run: the figures of the whole record into p (RecordSurvey::finish).
    void survey(Profile& p) { survey_->finish(p); }
    // The resolution of each Lys row of the whole record.
    std::vector<double> lys_resolution() const {
        std::vector<double> r;
        for (const Resolution& x : resolution_) r.push_back(x.value());
        return r;
    }
    // These are time stamps, not line numbers, and are set by begin().
    std::int32_t first() const { return first_; }
    std::int32_t last() const { return last_; }

  private:
    // Sets up what depends on the size and the time range of the record, which the constructor
    // does not know yet. s.columns is the length of the whole record, not of the block.
    void begin(const RawStage& s) {
        columns_ = s.columns;
        first_ = s.t0;
        last_ = s.t1;
        resolution_.assign(static_cast<std::size_t>(nlys_), Resolution{});
        std::vector<FilterLine> lines;
        // A filter file that the manual filter refuses ends the run after the raw stages.
        try {
            lines = filter_lines_of(filter_, nlys_);
        } catch (const RunError&) {
            // The survey goes on without filter lines; the refusal itself is left to the run.
            lines.clear();
        }
        // survey_ is an optional for this reason: it needs the record's first and last stamp when
        // it is made.
        survey_.emplace(nlys_, lines, s.t0, s.t1, threads_);
        spans_ = twin_window_stamps(s.t0, s.t1, options_);
        below_.assign(spans_.size(), 0);
        upto_.assign(spans_.size(), 0);
        started_.assign(spans_.size(), 0);
        sw_.assign(static_cast<std::size_t>(nlys_), {});
        lys_.assign(static_cast<std::size_t>(nlys_), {});
        // Room for the lines of the windows, as the share of the record's time they cover.
        std::int64_t covered = 0, until = s.t0;
        std::vector<std::pair<std::int64_t, std::int64_t>> around;
        for (const auto& [a, b] : spans_) around.emplace_back(a - kMargin, b + kMargin);
        // The union below is summed in one sweep, which works only when the intervals come in
        // ascending order of their start.
        std::sort(around.begin(), around.end());
        for (const auto& [a, b] : around) {
            // Overlaps are counted once and parts outside the record not at all. For a record from
            // 0 to 1000 and the intervals -50 to 300 and 200 to 600, the first adds 300, the
            // second starts at until = 300 and adds another 300, so covered is 600.
            const std::int64_t from = std::max(a, until), to = std::min<std::int64_t>(b, s.t1);
            if (to > from) covered += to - from;
            until = std::max(until, to);
        }
        // Windows that cover the record hold every line: straight into rows of its length.
        all_ = covered == std::int64_t{s.t1} - s.t0;
        if (all_) {
            const auto n = static_cast<std::int32_t>(s.columns);
            all_sw_ = SeriesMatrix(nlys_, n);
            all_lys_ = SeriesMatrix(nlys_, n);
            times_.reserve(static_cast<std::size_t>(n));
            return;
        }
        const std::int64_t span = std::max<std::int64_t>(1, std::int64_t{s.t1} - s.t0);
        // 100000 lines with 600 of 1000 s covered give 100000 * 0.6 * 1.02 + 1024 = 62224. This
        // assumes evenly spread lines and is only a reservation: a window denser than the average
        // makes the rows grow but loses nothing. More than the record's length is not reserved.
        const auto room = static_cast<std::size_t>(std::min<std::int64_t>(
            s.columns, static_cast<std::int64_t>(static_cast<double>(s.columns) *
                                                 static_cast<double>(covered) /
                                                 static_cast<double>(span) * 1.02) +
                           1024));
        times_.reserve(room);
        for (auto* rows : {&sw_, &lys_})
            for (auto& row : *rows) row.reserve(room);
    }

    // A run of consecutive lines of the record (from line) held from index held on.
    struct Run {
        std::int64_t line, held;
    };
    int nlys_;
    // A reference to the caller's optional, see the constructor.
    const std::optional<std::string>& filter_;
    TwinOptions options_;
    int threads_;
    std::optional<RecordSurvey> survey_;
    // First and last stamp of each window, both inclusive and without the margin, which is added
    // where it is needed.
    std::vector<std::pair<std::int64_t, std::int64_t>> spans_;
    // For each window: the lines before its first stamp, those up to its last, whether its
    // first line was seen.
    std::vector<std::int64_t> below_, upto_;
    std::vector<char> started_;
    std::vector<Run> runs_;
    // Line number in the station's record of the line held last; raw() compares with it to see
    // whether a run continues.
    std::int64_t last_held_ = -1;
    std::int64_t columns_ = 0;
    std::int32_t first_ = 0, last_ = 0;
    std::vector<Resolution> resolution_;
    TimeVector times_;
    // One growing row per lysimeter, used when only part of the record is held.
    std::vector<std::vector<double>> sw_, lys_;
    bool all_ = false;  // every line is held, in all_sw_ and all_lys_
    SeriesMatrix all_sw_, all_lys_;
};

// The twins of every family for each window (parts: the windows of the record and their
// residuals), and the windows of the station itself; or, for a record that cannot be measured,
// twins of the station model with its default noise.
void make_twins(Prepared& pr, std::vector<std::pair<RawRecord, Residuals>>& parts,
                const std::vector<std::pair<std::size_t, std::size_t>>& windows,
                const std::optional<std::string>& filter, std::int32_t start, double span,
                const TuneOptions& o, int threads) {
    const RunParams& p = pr.current;
    if (pr.profile.measured) {
        // Limited to the families that exist, with at least one, so that the cast to Family below
        // stays in range.
        const int families = std::clamp(o.twins.families, 1, kFamilies);
        const auto per_family = static_cast<std::int64_t>(parts.size());
        pr.twins.resize(static_cast<std::size_t>(per_family * families));
        // j counts the windows within a family first: with 4 windows and 3 families, j = 9 is
        // window 9 % 4 = 1 of family 9 / 4 = 2. The vector has its final size before the threads
        // start and each job writes only its own element, so no lock is needed.
        parallel_for(threads, per_family * families, [&](std::int64_t j) {
            const auto& [rec, res] = parts[static_cast<std::size_t>(j % per_family)];
            pr.twins[static_cast<std::size_t>(j)] = make_twin(
                rec, res, pr.profile, filter, 0, rec.times.size(), static_cast<int>(j % per_family),
                static_cast<Family>(j / per_family), o.twins);
        });
    } else {
        // Here parts is empty, as prepare() cuts no windows from such a record; only the number of
        // windows is used, one twin for each.
        pr.twins.resize(windows.size());
        // A measured step below one second would not give a usable whole number, so 10 s is taken
        // instead; 59.7 s becomes 60 s.
        const std::int64_t step = pr.profile.step_s >= 1 ? std::llround(pr.profile.step_s) : 10;
        // Begun days count in full: a span of 200000 s is 2.31 days and gives 3, unless
        // window_days is smaller. The clamp needs window_days to be at least 1.
        const std::int64_t days = std::clamp<std::int64_t>(std::llround(std::ceil(span / 86400.0)),
                                                           1, o.twins.window_days);
        parallel_for(threads, static_cast<std::int64_t>(windows.size()), [&](std::int64_t k) {
            pr.twins[static_cast<std::size_t>(k)] =
                make_default_twin(p.nlys, step, start, days, static_cast<int>(k), o.twins);
        });
    }
    // Appended last and numbered like the windows the twins were made from, so the errors of a
    // twin and of its station window can be matched by window number.
    if (pr.profile.measured)
        for (std::size_t k = 0; k < parts.size(); ++k)
            pr.twins.push_back(station_window(parts[k].first, filter, static_cast<int>(k)));
    // Releases the slices before the sweep, whose number of parallel runs is limited by memory.
    parts.clear();
}

}  // namespace

// The order of the steps keeps memory low: the record and the residuals are dropped as soon as
// their last user is done. Failures of the plan, of param.dat or of the run leave as exceptions.
Prepared prepare(const fs::path& dir, const TuneOptions& o) {
    const int threads = o.threads > 0 ? o.threads : default_threads();
    const std::string d = dir.string();
    Prepared pr;
    RunPlan plan = make_run_plan(d, threads);
    if (plan.failure) throw *plan.failure;
    pr.current = plan.params;
    if (!read_whole_file((dir / "param.dat").string(), pr.param_text))
        throw RunError(
            "\n\nDatei param.dat kann nicht ge\xc3\xb6"
            "ffnet werden!\n\n");
    const RunParams& p = pr.current;

    // A stream without a buffer swallows what is written to it, so the run prints nothing.
    std::ostream discard(nullptr);
    const std::string filter_path = (dir / "input" / "filterfile_mass.dat").string();
    // The run that lysiproc would make, on the record as it streams: whatever it refuses ends
    // here, with its message. The same pass surveys the whole record and keeps the windows.
    std::optional<std::string> filter;
    // filter is declared before pass, which keeps a reference to it.
    StationPass pass(p.nlys, filter, o.twins, threads);
    std::unique_ptr<RawSource> source = mass_file_source(d, p, discard, threads);
    {
        StageSink* sinks[] = {&pass};
        run_stages(
            p, *source,
            [&filter, &filter_path] {
                // The text is both kept for the twins and returned to the run, so that both work
                // from the same reading of the file.
                filter = read_filter_file(filter_path);
                return filter;
            },
            sinks, discard, discard, threads);
    }
    RawRecord record;
    std::vector<std::size_t> joins;
    std::vector<std::pair<std::size_t, std::size_t>> windows;
    pass.take(record, joins, windows);
    pr.held_lines = static_cast<std::int64_t>(record.times.size());

    // The noise and the residual from the lines of the windows, the rest from the whole record.
    Residuals residuals;
    // measure() sets the whole profile from the held lines, so it has to come before survey(),
    // which then puts in the figures of the full record. In the other order those figures would be
    // lost.
    pr.profile = measure(record, filter_lines_of(filter, p.nlys), residuals, threads, joins);
    pass.survey(pr.profile);
    // Read after survey(), so it counts the station's lines, while held_lines counts those kept in
    // memory.
    pr.station_lines = pr.profile.lines;
    if (!o.write_residual.empty()) {
        // The second pass needs none of this, so it is freed first. This branch returns without
        // twins or candidates.
        record = RawRecord{};
        residuals = Residuals{};
        write_residual_file(o.write_residual, *source, p.nlys, filter_lines_of(filter, p.nlys),
                            pass.first(), pass.last(), pass.lys_resolution(), threads);
        return pr;
    }
    source.reset();
    std::vector<std::pair<RawRecord, Residuals>> parts;
    if (pr.profile.measured)
        for (const auto& [first, last] : windows)
            parts.emplace_back(slice(record, first, last), slice(residuals, first, last));
    residuals = Residuals{};
    // Start and span are taken from the profile, since the record is about to be released.
    const std::int32_t start = pr.profile.first_time;
    const double span = pr.profile.span_s;
    record = RawRecord{};

    make_twins(pr, parts, windows, filter, start, span, o, threads);

    // The ranges of the grid come from the noise of what the twins carry.
    Profile grid_profile = pr.profile;
    // Without a measured noise the profile offers no base for the grid. The first twin carries the
    // generator's noise, so measuring it gives ranges that fit what the candidates will run on.
    if (!pr.profile.measured) {
        Residuals unused;
        const Twin& t = pr.twins.front();
        std::vector<FilterLine> twin_lines;
        if (t.filter_text) {
            TextCursor lines{*t.filter_text, 0};
            nextline(lines);
            twin_lines = readfilterlines(lines, p.nlys);
        }
        grid_profile = measure(t.record(), twin_lines, unused, threads);
    }
    // The shortest twin decides, because each candidate runs on each twin. Stamps from 0 to 864000
    // s give 864000 / 60 + 1 = 14401 minutes, both ends counted.
    std::int64_t minutes = INT64_MAX;
    for (const Twin& t : pr.twins)
        minutes = std::min<std::int64_t>(
            minutes, (static_cast<std::int64_t>(t.times.back()) - t.times.front()) / 60 + 1);
    pr.candidates = make_candidates(p, grid_profile, minutes);
    return pr;
}

TuneResult tune(const fs::path& dir, const TuneOptions& o) {
    // Taken before prepare(), so the reported seconds include the pass over the record.
    const auto t0 = std::chrono::steady_clock::now();
    TuneResult r;
    r.prepared = prepare(dir, o);
    const int threads = o.threads > 0 ? o.threads : default_threads();
    // From here on r.threads is the number of runs side by side, which can be lower than the
    // threads asked for.
    r.threads = threads_for_memory(r.prepared.twins, threads);
    // Fewer runs side by side than cores: each run gets a share of the rest.
    const int per_run = std::max(1, threads / r.threads);
    r.threads_per_run = per_run;
    // Station windows are run like the other twins, so they count in the total.
    Progress progress(
        "tuning, runs",
        static_cast<std::int64_t>(r.prepared.candidates.size() * r.prepared.twins.size()), o.quiet);
    r.errors = sweep(r.prepared.candidates, r.prepared.twins, r.threads, per_run,
                     [&progress] { progress.step(); });
    progress.finish();
    r.ranking = rank(r.prepared.candidates, r.errors, twin_families(r.prepared),
                     twin_windows_of(r.prepared));
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return r;
}

std::vector<int> twin_families(const Prepared& pr) {
    std::vector<int> f;
    // -1 marks a station window, which has no family. The vector keeps one entry per twin so that
    // it can be indexed together with the errors.
    for (const Twin& t : pr.twins) f.push_back(t.station ? -1 : static_cast<int>(t.family));
    return f;
}

std::vector<int> twin_windows_of(const Prepared& pr) {
    std::vector<int> w;
    for (const Twin& t : pr.twins) w.push_back(t.window);
    return w;
}

std::size_t real_twins(const Prepared& pr) {
    // As the generated twins come first, this is also the index of the first station window.
    return static_cast<std::size_t>(
        std::count_if(pr.twins.begin(), pr.twins.end(), [](const Twin& t) { return !t.station; }));
}

const Ranked& current_entry(const TuneResult& r) {
    // The ranking may have put the current parameters anywhere. The fallback to the first entry
    // needs a ranking that is not empty.
    for (const Ranked& x : r.ranking)
        if (x.candidate == 0) return x;
    return r.ranking.front();
}

std::string error_text(const Ranked& r) {
    // A failed entry shows its message in place of the figures.
    if (!r.ok) return "failed: " + r.failure;
    std::string s;
    append_format(
        s, "P %s %% (90 %%: %s … %s), ET %s %% (90 %%: %s … %s), daily MAE P %.3f mm, ET %.3f mm",
        signed_text(r.p_interval.mean, 1).c_str(), signed_text(r.p_interval.low, 1).c_str(),
        signed_text(r.p_interval.high, 1).c_str(), signed_text(r.et_interval.mean, 1).c_str(),
        signed_text(r.et_interval.low, 1).c_str(), signed_text(r.et_interval.high, 1).c_str(),
        r.p_mae_mm.mean, r.et_mae_mm.mean);
    return s;
}

// With a base only the values that differ are listed, so a candidate that changes just median_n to
// 7 is described by that one item. Without a base nothing is compared and the values are listed in
// full.
std::string params_text(const RunParams& p, const RunParams* base) {
    std::string s;
    auto item = [&](const char* key, double v, double b) {
        if (base && v == b) return;
        if (!s.empty()) s += ", ";
        s += key;
        s += ' ';
        s += number_text(v);
    };
    const RunParams none{};
    const RunParams& b = base ? *base : none;
    item("median_n", p.median_n, b.median_n);
    item("runmean_n", p.runmean_n, b.runmean_n);
    // The threshold is listed only with synchro 0, the mode for which the grid varies it.
    if (p.synchro == 0) item("noisethresh", p.noisethresh, base ? b.noisethresh : -1);
    item("synchro", p.synchro, base ? b.synchro : -1);
    item("maxLF", p.maxLF, b.maxLF);
    item("minLF", p.minLF, b.minLF);
    item("maxSPF", p.maxSPF, b.maxSPF);
    item("minSPF", p.minSPF, b.minSPF);
    // Reached when nothing listed differs from base, as for the current parameters themselves.
    if (s.empty()) s = "as param.dat";
    return s;
}

std::string format_report(const TuneResult& r, const std::string& dir, std::size_t best) {
    const Prepared& pr = r.prepared;
    const Profile& f = pr.profile;
    std::string out;
    profile_report(out, f, dir);
    // The first twin stands for the others in what is said about length and kind of noise. This
    // needs at least one twin.
    const Twin& t0 = pr.twins.front();
    const std::vector<Family> families = families_of(pr);
    std::string names;
    for (const Family fam : families)
        names += std::string(names.empty() ? "" : ", ") + family_name(fam);
    // The last generated twin, at real_twins - 1, gives the end of the seed range. The minutes
    // include both ends, so one is taken off: 14401 minutes are 14400 / 1440 = 10.0 days.
    append_format(out, "twins: %zu (weather families %s; seeds %llu..%llu), %.1f days each, %s\n",
                  real_twins(pr), names.c_str(),
                  static_cast<unsigned long long>(pr.twins.front().seed),
                  static_cast<unsigned long long>(pr.twins[real_twins(pr) - 1].seed),
                  static_cast<double>(t0.truth.minutes() - 1) / 1440.0,
                  t0.own_noise ? "with the station's own residual, dropouts and filter file"
                               : "with the generator's default noise");
    if (t0.own_noise)
        append_format(
            out,
            "  precipitation visible at the hour scale: %.2f mm/day; each twin's is drawn "
            "from 0.8 to 1.8 times that of its window\n",
            f.visible_p_mm_day);
    if (t0.own_noise && f.slow_noise_kg > 0 && f.correlation_s < f.step_s) {
        // Range of the gain over the generated twins, started from the first one so that no
        // artificial limit can show up in the text.
        double lo = t0.slow_gain, hi = t0.slow_gain;
        for (const Twin& t : pr.twins) {
            if (t.station) continue;
            lo = std::min(lo, t.slow_gain);
            hi = std::max(hi, t.slow_gain);
        }
        append_format(
            out,
            "  the noise loses its correlation within one step: its slow part scaled by %.2f "
            "to %.2f to the measured %.4f kg\n",
            lo, hi, f.slow_noise_kg);
    }
    // What remains after the generated twins are the station's own windows; it is 0 for a record
    // that could not be measured.
    const std::size_t windows = pr.twins.size() - real_twins(pr);
    append_format(out,
                  "sweep: %zu candidates x (%zu twins + %zu windows of the station) = %zu runs, %d "
                  "side by side",
                  pr.candidates.size(), real_twins(pr), windows,
                  pr.candidates.size() * pr.twins.size(), r.threads);
    if (r.threads_per_run > 1) append_format(out, " on %d threads each", r.threads_per_run);
    append_format(out, ", %s\n", duration_text(r.seconds).c_str());
    out +=
        "expected error over the twins (mean, and the 90 % interval over every family and "
        "seed), cost of each family:\n";
    const Ranked& cur = current_entry(r);
    const std::vector<char> counted = counted_families(r);
    append_format(out, "  current: %s\n      %s\n", error_text(cur).c_str(),
                  family_text(cur, families, counted).c_str());
    if (cur.kept) {
        out +=
            "  kept: no candidate is better than the current one on "
            "every family that counts (the lowest cost is lower by";
        // advantage follows the order of families_of(), so k indexes both.
        for (std::size_t k = 0; k < cur.advantage.size(); ++k)
            append_format(out, "%s %s %.2f", k ? "," : "", family_name(families[k]),
                          cur.advantage[k]);
        out += ")\n";
    }
    std::size_t shown = 0;
    for (const Ranked& x : r.ranking) {
        // Stops after best entries or at the end of the ranking, whichever comes first; with best
        // = 0 only the current parameters are reported.
        if (shown == best) break;
        ++shown;
        // Parameters are given as differences from the current ones, which keeps the line short
        // and shows what would have to change in param.dat.
        append_format(out, "  %s%zu: %s\n      %s\n      %s\n", shown == 1 ? "best " : "     ",
                      shown, error_text(x).c_str(), family_text(x, families, counted).c_str(),
                      params_text(pr.candidates[x.candidate], &pr.current).c_str());
    }
    return out;
}

std::string format_json(const TuneResult& r, const std::string& dir, std::size_t best) {
    const Prepared& pr = r.prepared;
    const std::vector<Family> families = families_of(pr);
    std::string out;
    JsonWriter json(out);
    // next_line() and end_line() only lay out the text; keys and values must still alternate as
    // the writer expects them.
    json.begin_object().next_line("  ").member("station", dir).next_line("  ").key("profile");
    json_profile(json, pr.profile);
    json.next_line("  ").member("twins", static_cast<std::int64_t>(real_twins(pr)));
    json.key("families").begin_array();
    for (const Family fam : families) json.string(family_name(fam));
    json.end_array().key("families_counted").begin_array();
    const std::vector<char> counted = counted_families(r);
    // Lists the names of the counting families only; "families" above has the full list in the
    // order used for the costs.
    for (std::size_t k = 0; k < families.size() && k < counted.size(); ++k)
        if (counted[k]) json.string(family_name(families[k]));
    json.end_array().key("twin_weights");
    json_weights(json, r);
    json.member("candidates", static_cast<std::int64_t>(pr.candidates.size()))
        .member("threads", r.threads)
        .member("seconds", r.seconds);
    json.next_line("  ").key("current");
    json_entry(json, r, families, current_entry(r));
    json.next_line("  ").key("chosen");
    // The chosen set is whatever rank() put first, so it appears again as the first element of
    // "ranking" unless best is 0.
    json_entry(json, r, families, r.ranking.front());
    json.next_line("  ").key("ranking").begin_array();
    // best may be larger than the ranking, so the smaller of the two limits the loop.
    for (std::size_t k = 0; k < std::min(best, r.ranking.size()); ++k) {
        json.next_line("    ");
        json_entry(json, r, families, r.ranking[k]);
    }
    json.end_line("  ").end_array().end_line("").end_object();
    out += '\n';
    return out;
}

}  // namespace lysi::companion::tune
