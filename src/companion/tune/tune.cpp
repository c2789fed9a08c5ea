#include "companion/tune/tune.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "companion/common/atomic_file.hpp"
#include "companion/common/json.hpp"
#include "companion/common/progress.hpp"
#include "companion/synthetic/residual.hpp"
#include "lysi/data/textlines.hpp"
#include "lysi/parallel.hpp"
#include "lysi/run/pipeline.hpp"
#include "lysi/run/plan.hpp"
#include "lysi/series.hpp"

namespace lysi::companion::tune {

namespace fs = std::filesystem;

namespace {

void append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string& out, const char* format, ...) {
    char buf[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n > 0) out.append(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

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

std::string signed_text(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%+.*f", decimals, v);
    return buf;
}

void json_number(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    out += buf;
}

void json_params(std::string& out, const RunParams& p) {
    out += "{\"maxSPF\": ";
    json_number(out, p.maxSPF);
    out += ", \"minSPF\": ";
    json_number(out, p.minSPF);
    out += ", \"maxLF\": ";
    json_number(out, p.maxLF);
    out += ", \"minLF\": ";
    json_number(out, p.minLF);
    append(out, ", \"median_n\": %d, \"runmean_n\": %d, \"noisethresh\": ", p.median_n,
           p.runmean_n);
    json_number(out, p.noisethresh);
    append(out, ", \"synchro\": %d}", p.synchro);
}

void json_spread(std::string& out, const char* name, const Spread& s) {
    append(out, "\"%s\": {\"mean\": ", name);
    json_number(out, s.mean);
    out += ", \"spread\": ";
    json_number(out, s.sd);
    out += "}";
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
    std::vector<FilterLine> filter_lines;
    if (filter) {
        TextCursor lines{*filter, 0};
        nextline(lines);
        filter_lines = readfilterlines(lines, p.nlys);
    }

    Residuals residuals;
    pr.profile = measure(record, filter_lines, residuals, threads);
    if (!o.write_residual.empty()) {
        std::string text = synthetic::residual_header(p.nlys);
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
        write_file_atomically(o.write_residual, text);
        return pr;
    }
    const auto windows = twin_windows(record.times, o.twins);
    std::vector<std::pair<RawRecord, Residuals>> parts;
    if (pr.profile.measured)
        for (const auto& [first, last] : windows)
            parts.emplace_back(slice(record, first, last), slice(residuals, first, last));
    residuals = Residuals{};
    const std::int32_t start = record.times.empty() ? 0 : record.times.front();
    const double span = pr.profile.span_s;

    // The run that lysiproc would make: whatever it refuses ends here, with its message.
    (void)run_balance_only(
        p, std::move(record), [&filter] { return filter; }, threads);

    pr.twins.resize(windows.size());
    if (pr.profile.measured) {
        parallel_for(threads, static_cast<std::int64_t>(parts.size()), [&](std::int64_t k) {
            const auto& [rec, res] = parts[static_cast<std::size_t>(k)];
            pr.twins[static_cast<std::size_t>(k)] = make_twin(
                rec, res, pr.profile, filter, 0, rec.times.size(), static_cast<int>(k), o.twins);
        });
    } else {
        const std::int64_t step = pr.profile.step_s >= 1 ? std::llround(pr.profile.step_s) : 10;
        const std::int64_t days = std::clamp<std::int64_t>(std::llround(std::ceil(span / 86400.0)),
                                                           1, o.twins.window_days);
        parallel_for(threads, static_cast<std::int64_t>(windows.size()), [&](std::int64_t k) {
            pr.twins[static_cast<std::size_t>(k)] =
                make_default_twin(p.nlys, step, start, days, static_cast<int>(k), o.twins);
        });
    }
    parts.clear();

    // The ranges of the grid come from the noise of what the twins carry.
    Profile grid_profile = pr.profile;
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
    std::int64_t minutes = INT64_MAX;
    for (const Twin& t : pr.twins)
        minutes = std::min<std::int64_t>(
            minutes, (static_cast<std::int64_t>(t.times.back()) - t.times.front()) / 60 + 1);
    pr.candidates = make_candidates(p, grid_profile, minutes);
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
    append(s, "P %s ± %.1f %%, ET %s ± %.1f %%, daily MAE P %.3f mm, ET %.3f mm",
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
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", v);
        s += buf;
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

std::string format_report(const TuneResult& r, const std::string& dir, std::size_t best) {
    const Prepared& pr = r.prepared;
    const Profile& f = pr.profile;
    std::string out;
    append(out, "station %s: %d lysimeters, %lld lines over %.1f days\n", dir.c_str(), f.nlys,
           static_cast<long long>(f.lines), f.span_s / 86400.0);
    append(out,
           "  logger step %.0f s (jitter %.0f s), %lld gaps (longest %.0f s), %lld equal stamps\n",
           f.step_s, f.jitter_s, static_cast<long long>(f.gaps), f.longest_gap_s,
           static_cast<long long>(f.equal_stamps));
    append(out,
           "  noise of the total mass at the logger step: %.3f kg (hours: 10 %% below %.3f, "
           "90 %% below %.3f kg), step to step %.3f kg\n",
           f.noise_kg, f.noise_p10_kg, f.noise_p90_kg, f.noise_diff_kg);
    append(out,
           "  correlation time %.0f s, shared by the lysimeters %.0f %%; slow part %.4f kg (90 %% "
           "of the %d-minute second differences of the quarter-hour mean below it)\n",
           f.correlation_s, 100.0 * f.shared, f.slow_noise_kg, kSlowLag / 60);
    out += "  noise by hour of the day (kg):";
    for (std::size_t h = 0; h < 24; h += 3) append(out, " %02zu:%.3f", h, f.noise_by_hour[h]);
    out += "\n";
    double lys_res = 0, sw_res = 0;
    int pumps = 0;
    for (std::size_t i = 0; i < f.lys_resolution.size(); ++i) {
        lys_res = std::max(lys_res, f.lys_resolution[i]);
        sw_res = std::max(sw_res, f.sw_resolution[i]);
        pumps += f.pump_emptyings[i];
    }
    append(out,
           "  resolution Lys %g kg, Sw %g kg; %d pump emptyings; dropouts %lld NAN, %lld empty; "
           "%lld spikes outside the filter file\n",
           lys_res, sw_res, pumps, static_cast<long long>(f.nan_fields),
           static_cast<long long>(f.empty_fields), static_cast<long long>(f.spikes));
    append(out, "  filter file: %d periods, %.0f minutes\n", f.filter_periods, f.filtered_minutes);
    if (!f.measured)
        append(out, "note: %s; the twins carry the generator's default noise instead\n",
               f.why.c_str());

    const Twin& t0 = pr.twins.front();
    append(out, "twins: %zu, %.1f days each, seeds %llu..%llu, %s\n", pr.twins.size(),
           static_cast<double>(t0.truth.minutes() - 1) / 1440.0,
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
        append(out,
               "  the noise loses its correlation within one step: its slow part scaled by %.2f "
               "to %.2f to the measured %.4f kg\n",
               lo, hi, f.slow_noise_kg);
    }
    append(out, "sweep: %zu candidates x %zu twins = %zu runs, %d side by side",
           pr.candidates.size(), pr.twins.size(), pr.candidates.size() * pr.twins.size(),
           r.threads);
    if (r.threads_per_run > 1) append(out, " on %d threads each", r.threads_per_run);
    append(out, ", %.1f s\n", r.seconds);
    out += "expected error over the twins (mean ± spread):\n";
    const Ranked& cur = current_entry(r);
    append(out, "  current: %s\n", error_text(cur).c_str());
    if (cur.kept)
        append(out,
               "  kept: the candidate of the lowest cost is better than the current one by %.2f "
               "± %.2f twin by twin, too little to be sure of it on the station\n",
               cur.advantage.mean, cur.advantage.sd);
    std::size_t shown = 0;
    for (const Ranked& x : r.ranking) {
        if (shown == best) break;
        ++shown;
        append(out, "  %s%zu: %s\n      %s\n", shown == 1 ? "best " : "     ", shown,
               error_text(x).c_str(), params_text(pr.candidates[x.candidate], &pr.current).c_str());
    }
    return out;
}

std::string format_json(const TuneResult& r, const std::string& dir, std::size_t best) {
    const Prepared& pr = r.prepared;
    const Profile& f = pr.profile;
    std::string out = "{\n  \"station\": " + json_string(dir) + ",\n  \"profile\": {";
    append(out, "\"lysimeters\": %d, \"lines\": %lld, \"days\": ", f.nlys,
           static_cast<long long>(f.lines));
    json_number(out, f.span_s / 86400.0);
    out += ", \"step_s\": ";
    json_number(out, f.step_s);
    out += ", \"jitter_s\": ";
    json_number(out, f.jitter_s);
    append(out, ", \"gaps\": %lld, \"longest_gap_s\": ", static_cast<long long>(f.gaps));
    json_number(out, f.longest_gap_s);
    append(out, ", \"equal_stamps\": %lld", static_cast<long long>(f.equal_stamps));
    out += ", \"noise_kg\": ";
    json_number(out, f.noise_kg);
    out += ", \"noise_hours_p10_kg\": ";
    json_number(out, f.noise_p10_kg);
    out += ", \"noise_hours_p50_kg\": ";
    json_number(out, f.noise_p50_kg);
    out += ", \"noise_hours_p90_kg\": ";
    json_number(out, f.noise_p90_kg);
    out += ", \"noise_by_hour_kg\": [";
    for (std::size_t h = 0; h < 24; ++h) {
        if (h) out += ", ";
        json_number(out, f.noise_by_hour[h]);
    }
    out += "], \"noise_step_to_step_kg\": ";
    json_number(out, f.noise_diff_kg);
    out += ", \"sw_noise_step_to_step_kg\": ";
    json_number(out, f.sw_noise_diff_kg);
    out += ", \"correlation_s\": ";
    json_number(out, f.correlation_s);
    out += ", \"shared\": ";
    json_number(out, f.shared);
    out += ", \"slow_noise_kg\": ";
    json_number(out, f.slow_noise_kg);
    auto list = [&out](const char* name, const auto& v) {
        append(out, ", \"%s\": [", name);
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ", ";
            json_number(out, static_cast<double>(v[i]));
        }
        out += "]";
    };
    list("lys_resolution_kg", f.lys_resolution);
    list("sw_resolution_kg", f.sw_resolution);
    list("pump_emptyings", f.pump_emptyings);
    append(out, ", \"nan_fields\": %lld, \"empty_fields\": %lld, \"spikes\": %lld",
           static_cast<long long>(f.nan_fields), static_cast<long long>(f.empty_fields),
           static_cast<long long>(f.spikes));
    append(out, ", \"filter_periods\": %d, \"filtered_minutes\": ", f.filter_periods);
    json_number(out, f.filtered_minutes);
    out += ", \"heaviest_rise_kg_min\": ";
    json_number(out, f.heaviest_rise_kg_min);
    append(out, ", \"measured\": %s", f.measured ? "true" : "false");
    if (!f.measured) out += ", \"why\": " + json_string(f.why);
    append(out, "},\n  \"twins\": %zu, \"candidates\": %zu, \"threads\": %d, \"seconds\": ",
           pr.twins.size(), pr.candidates.size(), r.threads);
    json_number(out, r.seconds);
    auto entry = [&](const Ranked& x) {
        out += "{\"params\": ";
        json_params(out, pr.candidates[x.candidate]);
        append(out, ", \"ok\": %s, ", x.ok ? "true" : "false");
        if (!x.ok) out += "\"failure\": " + json_string(x.failure) + ", ";
        json_spread(out, "p_percent", x.p_percent);
        out += ", ";
        json_spread(out, "et_percent", x.et_percent);
        out += ", ";
        json_spread(out, "p_daily_mae_mm", x.p_mae_mm);
        out += ", ";
        json_spread(out, "et_daily_mae_mm", x.et_mae_mm);
        out += ", \"cost\": ";
        json_number(out, x.cost);
        if (x.kept) {
            out += ", \"kept\": true, ";
            json_spread(out, "advantage_of_best", x.advantage);
        }
        out += "}";
    };
    out += ",\n  \"current\": ";
    entry(current_entry(r));
    out += ",\n  \"ranking\": [";
    for (std::size_t k = 0; k < std::min(best, r.ranking.size()); ++k) {
        out += k ? ",\n    " : "\n    ";
        entry(r.ranking[k]);
    }
    out += "\n  ]\n}\n";
    return out;
}

}  // namespace lysi::companion::tune
