// lysi tune: parameters for the user's own station, chosen on synthetic twins of it.
#include <unistd.h>
#include <CLI/CLI.hpp>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <string>

#include "companion/commands.hpp"
#include "companion/common/cli.hpp"
#include "companion/common/files.hpp"
#include "companion/common/progress.hpp"
#include "companion/common/text.hpp"
#include "companion/tune/jobs.hpp"
#include "companion/tune/paramfile.hpp"
#include "companion/tune/tune.hpp"

namespace lysi::companion {

namespace {

namespace fs = std::filesystem;
using namespace tune;

constexpr const char* kDescription =
    "Chooses the filter parameters for a station (DIR, default .: param.dat and input/) on\n"
    "synthetic twins of it whose true water balance is known, and prints the expected error of\n"
    "the current param.dat beside the best candidates.\n"
    "\n"
    "1. Measures the station's disturbances from input/mass.dat: logger step and jitter, the\n"
    "   noise of the total mass (hour by hour, its correlation time, the share the lysimeters\n"
    "   have in common), the resolution of the readings, pump emptyings, dropouts, gaps and the\n"
    "   periods of the filter file.\n"
    "2. Makes twins (--seeds, default 3; each a window of up to --days days of the record, spread\n"
    "   over it): the noise-free record of the station model at the station's own time stamps,\n"
    "   plus the station's own residual after a centred quarter-hour moving median (visits of the\n"
    "   filter file and other spikes taken out), its dropouts and its filter file, and the slow\n"
    "   part of the noise that the smoother took away, made again from the measured noise; when\n"
    "   the noise loses its correlation within one logger step, that part is scaled so that the\n"
    "   twin's quarter-hour mean of the total mass moves as much over a quarter hour as the\n"
    "   station's. A record too short or too quiet to measure gets twins with the generator's\n"
    "   default noise instead.\n"
    "3. Runs every candidate on every twin in memory, on all cores: the current param.dat and a\n"
    "   grid of median_n x runmean_n x noisethresh x two rate bounds (synchro 0), and the windows\n"
    "   with synchro 1 and, for six or more lysimeters, synchro 2. Band widths and rate bounds\n"
    "   come from the measured noise and the heaviest rain of the record (at least 40 mm/h).\n"
    "4. Ranks by the expected error over the twins, lowest first:\n"
    "     cost = max(|mean P error| + spread, |mean ET error| + spread)   (total P, ET in %)\n"
    "            + 20 x max(mean daily MAE of P, of ET)                   (mm; 0.1 mm = 2 %)\n"
    "   where spread is the standard deviation over the twins; ties go to the smaller windows.\n"
    "   The current param.dat stays first unless the best is clearly better on the station:\n"
    "   twin by twin its error costs less, by a mean over the twins that exceeds the standard\n"
    "   deviation of that advantage x sqrt(1/twins + 1/windows), windows being the record's\n"
    "   length in twin windows (at least 1).\n"
    "   Writes the winner as DIR/param.tuned.dat: param.dat with only the changed values\n"
    "   replaced and a comment line below each change.";

cli::Help tune_help() {
    cli::Help h;
    h.summary = "choose param.dat's filter values on synthetic twins of the station";
    h.description = kDescription;
    h.examples = {
        {"lysi tune st", "measure st, sweep, write st/param.tuned.dat"},
        {"lysi tune st --apply",
         "the same, then st/param.dat is replaced (the old one is kept as st/param.dat.orig)"},
        {"lysi tune st --json", "the profile and the ranking as JSON on standard output"},
        {"lysi tune st --emit-jobs jobs.txt && parallel < jobs.txt && lysi tune st --collect "
         "st/tune-jobs",
         "the sweep as independent jobs"}};
    h.done = "tuned";
    h.failure = "lysiproc would fail on DIR (its message is quoted) or a file cannot be written";
    return h;
}

struct State {
    std::string dir = ".";
    TuneOptions options;
    bool json = false;
    bool apply = false;
    int best = 5;
    std::string emit_jobs;
    std::string collect;
    std::string results;
    long long job = -1;
};

std::string self_path() {
    std::error_code ec;
    const fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("lysi") : p.string();
}

void write_tuned(const State& s, const TuneResult& r, std::ostream& note) {
    const Ranked& winner = r.ranking.front();
    const RunParams& p = r.prepared.candidates[winner.candidate];
    const RewrittenParams out = rewrite_params(r.prepared.param_text, p);
    const fs::path dir(s.dir);
    write_file_atomically(dir / "param.tuned.dat", out.text);
    if (out.changes.empty()) {
        note << "the current param.dat is the best candidate; "
             << (dir / "param.tuned.dat").string() << " is a copy of it\n";
    } else {
        note << "wrote " << (dir / "param.tuned.dat").string() << " ("
             << count_text(static_cast<std::int64_t>(out.changes.size()), "value", "values")
             << " changed:";
        for (const ParamChange& c : out.changes)
            note << " " << c.key << " " << c.before << " -> " << c.after;
        note << ")\n";
    }
    if (s.apply) {
        const fs::path orig = dir / "param.dat.orig";
        std::error_code ec;
        if (fs::exists(orig, ec))
            throw std::runtime_error(orig.string() +
                                     " exists already; move it away to apply the tuned values");
        write_file_atomically(orig, r.prepared.param_text);
        write_file_atomically(dir / "param.dat", out.text);
        note << "replaced " << (dir / "param.dat").string() << "; the old one is " << orig.string()
             << "\n";
    }
}

int run(State& s) {
    TuneOptions& o = s.options;
    if (!o.write_residual.empty()) {
        const Prepared pr = prepare(s.dir, o);
        std::cout << "wrote " << o.write_residual << ": the residual of " << pr.station_lines
                  << " lines (lysi station --clean --add-residual " << o.write_residual
                  << " makes a twin)\n";
        if (!pr.profile.measured) std::cout << "note: " << pr.profile.why << "\n";
        return 0;
    }
    if (s.job >= 0) {
        if (s.results.empty()) throw cli::UsageError("--job needs --results DIR");
        const Prepared pr = prepare(s.dir, o);
        const auto jobs = static_cast<long long>(pr.candidates.size() * pr.twins.size());
        if (s.job >= jobs)
            throw cli::UsageError("job " + std::to_string(s.job) +
                                  " does not exist (this sweep has " + std::to_string(jobs) +
                                  " jobs, 0.." + std::to_string(jobs - 1) + ")");
        fs::create_directories(s.results);
        write_file_atomically(fs::path(s.results) / job_file_name(s.job), run_job(pr, s.job));
        return 0;
    }
    if (!s.emit_jobs.empty()) {
        const Prepared pr = prepare(s.dir, o);
        const std::string results =
            s.results.empty() ? (fs::path(s.dir) / "tune-jobs").string() : s.results;
        write_file_atomically(s.emit_jobs, job_lines(pr, self_path(), s.dir, o, results));
        std::cout << "wrote " << s.emit_jobs << ": " << pr.candidates.size() * pr.twins.size()
                  << " jobs (" << pr.candidates.size() << " candidates x " << pr.twins.size()
                  << " twins), results into " << results << "\n"
                  << "then: lysi tune " << s.dir << " --collect " << results << "\n";
        return 0;
    }

    TuneResult r;
    if (!s.collect.empty()) {
        const auto t0 = std::chrono::steady_clock::now();
        r.prepared = prepare(s.dir, o);
        r.errors = collect_jobs(r.prepared, s.collect);
        r.ranking = rank(r.prepared.candidates, r.errors, record_windows(r.prepared, o));
        r.threads = 0;
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    } else {
        r = tune::tune(s.dir, o);
    }
    if (r.ranking.empty() || !r.ranking.front().ok)
        throw std::runtime_error(
            "no candidate finished on every twin (" +
            (r.ranking.empty() ? std::string("none") : r.ranking.front().failure) +
            "); try more --days or another --first-seed");
    if (s.json) {
        std::cout << format_json(r, s.dir, static_cast<std::size_t>(s.best));
        write_tuned(s, r, std::cerr);
    } else {
        std::cout << format_report(r, s.dir, static_cast<std::size_t>(s.best));
        write_tuned(s, r, std::cout);
    }
    return 0;
}

}  // namespace

void add_tune_command(CLI::App& app, int& status) {
    auto* cmd = cli::add_command(app, "tune", tune_help());
    auto s = std::make_shared<State>();
    cli::add_dir(cmd, s->dir, "working directory of the station");
    cli::add_whole_number(cmd, "--days", s->options.twins.window_days, 1, 3650,
                          "length of each twin's window of the record in days (default 30)");
    cli::add_whole_number(cmd, "--seeds", s->options.twins.count, 1, 100,
                          "number of twins, one noise-free record per seed (default 3)");
    cmd->add_option("--first-seed", s->options.twins.first_seed,
                    "seed of the first twin's noise-free record; the others follow (default 1)")
        ->type_name("N");
    cli::add_threads(cmd, s->options.threads);
    cli::add_whole_number(cmd, "--best", s->best, 1, 1000, "candidates to show (default 5)");
    cli::add_json(cmd, s->json,
                  "print the measured profile and the ranking as JSON (notes go to standard "
                  "error)");
    cmd->add_flag("--apply", s->apply,
                  "also replace DIR/param.dat with the tuned one, keeping DIR/param.dat.orig")
        ->disable_flag_override();
    auto* emit = cmd->add_option("--emit-jobs", s->emit_jobs,
                                 "write one command line per twin x candidate to FILE (for GNU "
                                 "parallel or an array job) instead of running the sweep")
                     ->type_name("FILE");
    auto* collect = cmd->add_option("--collect", s->collect,
                                    "rank the results that the jobs wrote into DIR (same DIR, "
                                    "--days and --seeds as for --emit-jobs)")
                        ->type_name("DIR");
    auto* residual = cmd->add_option("--write-residual", s->options.write_residual,
                                     "write the measured residual of the record to FILE (for "
                                     "lysi station --clean --add-residual FILE) and stop")
                         ->type_name("FILE");
    cmd->add_option("--results", s->results,
                    "where the jobs write their results (default DIR/tune-jobs)")
        ->type_name("DIR");
    auto* job =
        cli::add_whole_number(cmd, "--job", s->job, 0, std::numeric_limits<std::int64_t>::max(),
                              "run job K of the sweep and write its result")
            ->type_name("K");
    emit->excludes(collect);
    residual->excludes(emit);
    residual->excludes(collect);
    job->excludes(emit);
    job->excludes(collect);
    cli::add_quiet(cmd, s->options.quiet);

    cli::on_run(cmd, status, {&s->dir, "nothing was tuned"}, [s] { return run(*s); });
}

}  // namespace lysi::companion
