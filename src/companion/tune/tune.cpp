#include "companion/tune/tune.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "companion/common/files.hpp"
#include "companion/common/json.hpp"
#include "companion/common/progress.hpp"
#include "companion/common/text.hpp"
#include "companion/station/residual.hpp"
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

Residuals slice(const Residuals& r, std::size_t first, std::size_t last) {
    Residuals s;
    for (const auto* from : {&r.sum, &r.sw}) {
        auto& to = from == &r.sum ? s.sum : s.sw;
        for (const auto& row : *from)
            to.emplace_back(row.begin() + static_cast<std::ptrdiff_t>(first),
                            row.begin() + static_cast<std::ptrdiff_t>(last));
    }
    return s;
}

void json_params(JsonWriter& json, const RunParams& p) {
    json.begin_object();
    json.member("maxSPF", p.maxSPF).member("minSPF", p.minSPF);
    json.member("maxLF", p.maxLF).member("minLF", p.minLF);
    json.member("median_n", p.median_n).member("runmean_n", p.runmean_n);
    json.member("noisethresh", p.noisethresh).member("synchro", p.synchro);
    json.end_object();
}

void json_spread(JsonWriter& json, const char* name, const Spread& s) {
    json.key(name).begin_object().member("mean", s.mean).member("spread", s.sd).end_object();
}

template <class T>
void json_list(JsonWriter& json, const char* name, const std::vector<T>& v) {
    json.key(name).begin_array();
    for (const T& x : v) json.number(static_cast<double>(x));
    json.end_array();
}

void json_profile(JsonWriter& json, const Profile& f) {
    json.begin_object();
    json.member("lysimeters", f.nlys).member("lines", static_cast<std::int64_t>(f.lines));
    json.member("days", f.span_s / 86400.0).member("step_s", f.step_s);
    json.member("jitter_s", f.jitter_s).member("gaps", static_cast<std::int64_t>(f.gaps));
    json.member("longest_gap_s", f.longest_gap_s);
    json.member("equal_stamps", static_cast<std::int64_t>(f.equal_stamps));
    json.member("noise_kg", f.noise_kg).member("noise_hours_p10_kg", f.noise_p10_kg);
    json.member("noise_hours_p50_kg", f.noise_p50_kg).member("noise_hours_p90_kg", f.noise_p90_kg);
    json.key("noise_by_hour_kg").begin_array();
    for (const double v : f.noise_by_hour) json.number(v);
    json.end_array();
    json.member("noise_step_to_step_kg", f.noise_diff_kg);
    json.member("sw_noise_step_to_step_kg", f.sw_noise_diff_kg);
    json.member("correlation_s", f.correlation_s).member("shared", f.shared);
    json.member("slow_noise_kg", f.slow_noise_kg);
    json_list(json, "lys_resolution_kg", f.lys_resolution);
    json_list(json, "sw_resolution_kg", f.sw_resolution);
    json_list(json, "pump_emptyings", f.pump_emptyings);
    json.member("nan_fields", static_cast<std::int64_t>(f.nan_fields));
    json.member("empty_fields", static_cast<std::int64_t>(f.empty_fields));
    json.member("spikes", static_cast<std::int64_t>(f.spikes));
    json.member("filter_periods", f.filter_periods).member("filtered_minutes", f.filtered_minutes);
    json.member("heaviest_rise_kg_min", f.heaviest_rise_kg_min).member("measured", f.measured);
    if (!f.measured) json.member("why", f.why);
    json.end_object();
}

void json_entry(JsonWriter& json, const Prepared& pr, const Ranked& x) {
    json.begin_object().key("params");
    json_params(json, pr.candidates[x.candidate]);
    json.member("ok", x.ok);
    if (!x.ok) json.member("failure", x.failure);
    json_spread(json, "p_percent", x.p_percent);
    json_spread(json, "et_percent", x.et_percent);
    json_spread(json, "p_daily_mae_mm", x.p_mae_mm);
    json_spread(json, "et_daily_mae_mm", x.et_mae_mm);
    json.member("cost", x.cost);
    if (x.kept) {
        json.member("kept", true);
        json_spread(json, "advantage_of_best", x.advantage);
    }
    json.end_object();
}

}  // namespace

namespace {

// The lines of a filter file's text (its first line is a header).
std::vector<FilterLine> filter_lines_of(const std::optional<std::string>& text, int nlys) {
    if (!text) return {};
    TextCursor lines{*text, 0};
    nextline(lines);
    return readfilterlines(lines, nlys);
}

// The residual of the record, for lysi station --add-residual: seconds from the first stamp,
// then the total-mass and the tank residual of each lysimeter.
void write_residual(const std::string& path, const RawRecord& record, const Residuals& residuals,
                    int nlys) {
    std::string text = station::residual_header(nlys);
    char buf[48];
    for (std::size_t k = 0; k < record.times.size(); ++k) {
        text += std::to_string(static_cast<std::int64_t>(record.times[k]) - record.times[0]);
        for (std::size_t i = 0; i < residuals.sum.size(); ++i) {
            std::snprintf(
                buf, sizeof buf, "\t%.4f\t%.4f",
                static_cast<double>(residuals.sum[i].empty() ? 0.0f : residuals.sum[i][k]),
                static_cast<double>(residuals.sw[i].empty() ? 0.0f : residuals.sw[i][k]));
            text += buf;
        }
        text += '\n';
    }
    write_file_atomically(path, text);
}

// The twins: of the station's own windows when its noise was measured, else of the generator's
// default noise over as many windows.
void make_twins(Prepared& pr, std::vector<std::pair<RawRecord, Residuals>>& parts,
                std::size_t windows, std::int32_t start, const std::optional<std::string>& filter,
                const TuneOptions& o, int threads) {
    pr.twins.resize(windows);
    if (pr.profile.measured) {
        parallel_for(threads, static_cast<std::int64_t>(parts.size()), [&](std::int64_t k) {
            const auto& [rec, res] = parts[static_cast<std::size_t>(k)];
            pr.twins[static_cast<std::size_t>(k)] = make_twin(
                rec, res, pr.profile, filter, 0, rec.times.size(), static_cast<int>(k), o.twins);
        });
    } else {
        const std::int64_t step = pr.profile.step_s >= 1 ? std::llround(pr.profile.step_s) : 10;
        const std::int64_t days = std::clamp<std::int64_t>(
            std::llround(std::ceil(pr.profile.span_s / 86400.0)), 1, o.twins.window_days);
        parallel_for(threads, static_cast<std::int64_t>(windows), [&](std::int64_t k) {
            pr.twins[static_cast<std::size_t>(k)] =
                make_default_twin(pr.current.nlys, step, start, days, static_cast<int>(k), o.twins);
        });
    }
    parts.clear();
}

// The candidates; the ranges of the grid come from the noise of what the twins carry.
std::vector<RunParams> candidates_for(const Prepared& pr, int threads) {
    Profile grid_profile = pr.profile;
    if (!pr.profile.measured) {
        Residuals unused;
        const Twin& t = pr.twins.front();
        grid_profile =
            measure(t.record(), filter_lines_of(t.filter_text, pr.current.nlys), unused, threads);
    }
    std::int64_t minutes = INT64_MAX;
    for (const Twin& t : pr.twins)
        minutes = std::min<std::int64_t>(
            minutes, (static_cast<std::int64_t>(t.times.back()) - t.times.front()) / 60 + 1);
    return make_candidates(pr.current, grid_profile, minutes);
}

}  // namespace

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

    std::ostream discard(nullptr);
    RawRecord record = read_record(d, p, discard, threads);
    pr.station_lines = static_cast<std::int64_t>(record.times.size());
    const std::optional<std::string> filter =
        read_filter_file((dir / "input" / "filterfile_mass.dat").string());

    Residuals residuals;
    pr.profile = measure(record, filter_lines_of(filter, p.nlys), residuals, threads);
    if (!o.write_residual.empty()) {
        write_residual(o.write_residual, record, residuals, p.nlys);
        return pr;
    }
    const auto windows = twin_windows(record.times, o.twins);
    std::vector<std::pair<RawRecord, Residuals>> parts;
    if (pr.profile.measured)
        for (const auto& [first, last] : windows)
            parts.emplace_back(slice(record, first, last), slice(residuals, first, last));
    residuals = Residuals{};
    const std::int32_t start = record.times.empty() ? 0 : record.times.front();

    // The run that lysiproc would make: whatever it refuses ends here, with its message.
    (void)run_balance_only(
        p, std::move(record), [&filter] { return filter; }, threads);

    make_twins(pr, parts, windows.size(), start, filter, o, threads);
    pr.candidates = candidates_for(pr, threads);
    return pr;
}

TuneResult tune(const fs::path& dir, const TuneOptions& o) {
    const auto t0 = std::chrono::steady_clock::now();
    TuneResult r;
    r.prepared = prepare(dir, o);
    const int threads = o.threads > 0 ? o.threads : default_threads();
    r.threads = threads_for_memory(r.prepared.twins, threads);
    // Fewer runs side by side than cores: each run gets a share of the rest.
    const int per_run = std::max(1, threads / r.threads);
    r.threads_per_run = per_run;
    Progress progress(
        "tuning, runs",
        static_cast<std::int64_t>(r.prepared.candidates.size() * r.prepared.twins.size()), o.quiet);
    r.errors = sweep(r.prepared.candidates, r.prepared.twins, r.threads, per_run,
                     [&progress] { progress.step(); });
    progress.finish();
    r.ranking = rank(r.prepared.candidates, r.errors, record_windows(r.prepared, o));
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return r;
}

double record_windows(const Prepared& pr, const TuneOptions& o) {
    const double window =
        static_cast<double>(std::max<std::int64_t>(o.twins.window_days, 1)) * 86400.0;
    return std::max(1.0, pr.profile.span_s / window);
}

const Ranked& current_entry(const TuneResult& r) {
    for (const Ranked& x : r.ranking)
        if (x.candidate == 0) return x;
    return r.ranking.front();
}

std::string error_text(const Ranked& r) {
    if (!r.ok) return "failed: " + r.failure;
    std::string s;
    append_format(s, "P %s ± %.1f %%, ET %s ± %.1f %%, daily MAE P %.3f mm, ET %.3f mm",
                  signed_text(r.p_percent.mean, 1).c_str(), r.p_percent.sd,
                  signed_text(r.et_percent.mean, 1).c_str(), r.et_percent.sd, r.p_mae_mm.mean,
                  r.et_mae_mm.mean);
    return s;
}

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
    if (p.synchro == 0) item("noisethresh", p.noisethresh, base ? b.noisethresh : -1);
    item("synchro", p.synchro, base ? b.synchro : -1);
    item("maxLF", p.maxLF, b.maxLF);
    item("minLF", p.minLF, b.minLF);
    item("maxSPF", p.maxSPF, b.maxSPF);
    item("minSPF", p.minSPF, b.minSPF);
    if (s.empty()) s = "as param.dat";
    return s;
}

namespace {

// What the record showed: the profile, a line or two per kind of disturbance.
void report_profile(std::string& out, const Profile& f, const std::string& dir) {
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
    out += "  noise by hour of the day (kg):";
    for (std::size_t h = 0; h < 24; h += 3)
        append_format(out, " %02zu:%.3f", h, f.noise_by_hour[h]);
    out += "\n";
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
    append_format(out, "  filter file: %s, %s\n",
                  count_text(f.filter_periods, "period", "periods").c_str(),
                  duration_text(60 * f.filtered_minutes).c_str());
    if (!f.measured)
        append_format(out, "note: %s; the twins carry the generator's default noise instead\n",
                      f.why.c_str());
}

// The twins and the sweep over them.
void report_sweep(std::string& out, const TuneResult& r) {
    const Prepared& pr = r.prepared;
    const Profile& f = pr.profile;
    const Twin& t0 = pr.twins.front();
    append_format(out, "twins: %zu, %s each, seeds %llu..%llu, %s\n", pr.twins.size(),
                  duration_text(60.0 * static_cast<double>(t0.truth.minutes() - 1)).c_str(),
                  static_cast<unsigned long long>(pr.twins.front().seed),
                  static_cast<unsigned long long>(pr.twins.back().seed),
                  t0.own_noise ? "with the station's own residual, dropouts and filter file"
                               : "with the generator's default noise");
    if (t0.own_noise && f.slow_noise_kg > 0 && f.correlation_s < f.step_s) {
        double lo = t0.slow_gain, hi = t0.slow_gain;
        for (const Twin& t : pr.twins) {
            lo = std::min(lo, t.slow_gain);
            hi = std::max(hi, t.slow_gain);
        }
        append_format(
            out,
            "  the noise loses its correlation within one step: its slow part scaled by %.2f "
            "to %.2f to the measured %.4f kg\n",
            lo, hi, f.slow_noise_kg);
    }
    append_format(out, "sweep: %zu candidates x %zu twins = %zu runs, %d side by side",
                  pr.candidates.size(), pr.twins.size(), pr.candidates.size() * pr.twins.size(),
                  r.threads);
    if (r.threads_per_run > 1) append_format(out, " on %d threads each", r.threads_per_run);
    append_format(out, ", %s\n", duration_text(r.seconds).c_str());
}

}  // namespace

std::string format_report(const TuneResult& r, const std::string& dir, std::size_t best) {
    const Prepared& pr = r.prepared;
    std::string out;
    report_profile(out, pr.profile, dir);
    report_sweep(out, r);
    out += "expected error over the twins (mean ± spread):\n";
    const Ranked& cur = current_entry(r);
    append_format(out, "  current: %s\n", error_text(cur).c_str());
    if (cur.kept)
        append_format(
            out,
            "  kept: the candidate of the lowest cost is better than the current one by %.2f "
            "± %.2f twin by twin, too little to be sure of it on the station\n",
            cur.advantage.mean, cur.advantage.sd);
    std::size_t shown = 0;
    for (const Ranked& x : r.ranking) {
        if (shown == best) break;
        ++shown;
        append_format(out, "  %s%zu: %s\n      %s\n", shown == 1 ? "best " : "     ", shown,
                      error_text(x).c_str(),
                      params_text(pr.candidates[x.candidate], &pr.current).c_str());
    }
    return out;
}

std::string format_json(const TuneResult& r, const std::string& dir, std::size_t best) {
    const Prepared& pr = r.prepared;
    std::string out;
    JsonWriter json(out);
    json.begin_object().next_line("  ").member("station", dir);
    json.next_line("  ").key("profile");
    json_profile(json, pr.profile);
    json.next_line("  ").member("twins", static_cast<std::int64_t>(pr.twins.size()));
    json.member("candidates", static_cast<std::int64_t>(pr.candidates.size()));
    json.member("threads", r.threads).member("seconds", r.seconds);
    json.next_line("  ").key("current");
    json_entry(json, pr, current_entry(r));
    json.next_line("  ").key("ranking").begin_array();
    for (std::size_t k = 0; k < std::min(best, r.ranking.size()); ++k) {
        json.next_line("    ");
        json_entry(json, pr, r.ranking[k]);
    }
    json.end_line("  ").end_array().end_line("").end_object();
    return out + "\n";
}

}  // namespace lysi::companion::tune
