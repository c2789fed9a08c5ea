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
#include "lysi/memory.hpp"

namespace lysi::companion {

namespace {

namespace fs = std::filesystem;
using namespace tune;

// The long help text, passed on by tune_help. Its numbers are plain text that nothing ties to the
// code, so a changed default, range or ranking rule has to be carried over here by hand, and
// likewise into the option texts of add_tune_command.
constexpr const char* kDescription =
    "Chooses the filter parameters for a station (DIR, default .: param.dat and input/) on\n"
    "synthetic twins of it whose true water balance is known, and prints the expected error of\n"
    "the current param.dat beside the best candidates.\n"
    "\n"
    "1. Measures the station's disturbances from input/mass.dat: logger step and jitter, the\n"
    "   noise of the total mass (hour by hour, its correlation time, the share the lysimeters\n"
    "   have in common), the resolution of the readings, pump emptyings, dropouts, gaps and the\n"
    "   periods of the filter file.\n"
    "2. Makes twins from three weather families (--seeds windows of up to --days days of the\n"
    "   record, spread over it, and one twin of each family per window): the noise-free record\n"
    "   of the station model, of a simple generator (block rain, half-sine ET) and of clustered\n"
    "   rain pulses with long drizzle and dew, each with its weather drawn over a range (rain\n"
    "   frequency and intensity, the share of drizzle, dew, how much the lysimeters' catch and\n"
    "   ET differ); their precipitation is drawn from 0.8 to 1.8 times what the window shows at\n"
    "   the hour scale (rises of the quarter-hour mean of the total mass above its noise).\n"
    "   Each twin is sampled at the station's own time stamps and carries the station's own\n"
    "   residual after a centred quarter-hour moving median (visits of the filter file and other\n"
    "   spikes taken out), its dropouts and its filter file, and the slow part of the noise\n"
    "   that the smoother took away, made again from the measured noise; when the noise loses\n"
    "   its correlation within one logger step, that part is scaled so that the twin's\n"
    "   quarter-hour mean of the total mass moves as much over a quarter hour as the\n"
    "   station's. A record too short or too quiet to measure gets twins of the station model\n"
    "   with its default noise instead.\n"
    "3. Runs every candidate on every twin in memory, on all cores: the current param.dat and a\n"
    "   grid of median_n x runmean_n x noisethresh x two rate bounds (synchro 0), and the windows\n"
    "   with synchro 1 and, for six or more lysimeters, synchro 2. Band widths and rate bounds\n"
    "   come from the measured noise and the heaviest rain of the record that stays (at least\n"
    "   40 mm/h). Every candidate also runs on each window of the station itself: a twin weighs\n"
    "   the more the more alike its window it answers the candidates (what each finds relative\n"
    "   to the median candidate), w = exp(-D^2 / (2 D50^2)), D50 the median distance.\n"
    "4. Ranks robustly: a candidate is as good as its worst family. On each family\n"
    "     family cost = max(|mean P error| + spread, |mean ET error| + spread)   (total, %)\n"
    "                   + 20 x max(mean daily MAE of P, of ET)        (mm; 0.1 mm = 2 %)\n"
    "   weighted mean and spread (standard deviation) over the family's twins, each twin's\n"
    "   error taken in the station's terms (below); where the station's window holds less than\n"
    "   25 mm the % are scaled so that 0.5 mm per lysimeter counts as 2 %. A\n"
    "   candidate's cost is its largest regret: max over the families of its family cost less\n"
    "   the lowest family cost of any candidate there (so that a family on which every\n"
    "   candidate errs does not decide alone). Ties go to the smaller windows. The choice is the "
    "candidate of the\n"
    "   lowest cost among those whose family cost is lower than the current param.dat's on\n"
    "   every family; when none is, the current param.dat is kept.\n"
    "   The expected error of total P and ET is printed as a 90 % interval over all twins of\n"
    "   every family and seed (Student's t prediction interval for one more twin with the\n"
    "   effective count of the weighted twins, widened to hold every twin of at least half the\n"
    "   largest weight), each twin's error taken in the station's terms (its loss in mm in %\n"
    "   of what the station's window would hold had it lost as much): it covers how the\n"
    "   weather families and their draws differ, under the station's own noise. It cannot\n"
    "   cover a weather or a fault unlike any family (rain below the noise of a kind no family\n"
    "   makes, drift of a load cell, a logger fault that the residual does not show), nor the\n"
    "   difference between the twins' and the station's truth.\n"
    "   The result is also written as DIR/tune.json (the JSON of --json), which lysi report\n"
    "   reads to show the interval beside P and ET.\n"
    "   Writes the choice as DIR/param.tuned.dat: param.dat with only the changed values\n"
    "   replaced and a comment line below each change.";

cli::Help tune_help() {
    cli::Help h;
    h.summary = "choose param.dat's filter values on synthetic twins of the station";
    h.description = kDescription;
    // The last example collects from st/tune-jobs because run falls back to that directory when
    // --emit-jobs comes without --results; the two have to stay in step.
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

// What the command line says, filled by the options that add_tune_command registers and read by
// run. An empty string means that the option was not given, and the values set here are the
// defaults.
struct State {
    std::string dir = ".";
    TuneOptions options;
    bool json = false;
    bool apply = false;
    int best = 5;
    std::string emit_jobs;
    std::string collect;
    std::string results;
    // -1 lies outside the range the option accepts, so it stands for no job; 0 is a real job
    // number.
    long long job = -1;
};

// The full path of the running program, for the command lines that --emit-jobs writes, so that the
// jobs start the same program whatever their PATH holds. The link belongs to Linux's /proc; where
// it cannot be read, the plain name is used and PATH decides.
std::string self_path() {
    std::error_code ec;
    const fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("lysi") : p.string();
}

// Writes the winner's parameters and the JSON into DIR and, with --apply, replaces param.dat too.
// The ranking must not be empty, as its front is taken unasked; run checks this before. Messages
// go to note, because standard output may be taken by the JSON.
void write_tuned(const State& s, const TuneResult& r, const std::string& json, std::ostream& note) {
    const Ranked& winner = r.ranking.front();
    // The ranking holds indexes, so it is only valid together with the candidates of the same
    // prepared data.
    const RunParams& p = r.prepared.candidates[winner.candidate];
    const RewrittenParams out = rewrite_params(r.prepared.param_text, p);
    const fs::path dir(s.dir);
    write_file_atomically(dir / "param.tuned.dat", out.text);
    write_file_atomically(dir / "tune.json", json);
    // No changed value means that the current settings won. The files are written all the same,
    // and --apply still goes through its backup and replacement.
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
        // An existing backup probably holds the parameters from before an earlier --apply, and
        // writing over it would lose them. By now param.tuned.dat and tune.json are written, so
        // only the replacement is refused.
        if (fs::exists(orig, ec))
            throw std::runtime_error(orig.string() +
                                     " exists already; move it away to apply the tuned values");
        // The backup is written before param.dat is touched, so a failure between the two writes
        // leaves the old file in place. A second --apply is then refused until the backup has been
        // moved away. Its text is the one that rewrite_params started from.
        write_file_atomically(orig, r.prepared.param_text);
        write_file_atomically(dir / "param.dat", out.text);
        note << "replaced " << (dir / "param.dat").string() << "; the old one is " << orig.string()
             << "\n";
    }
}

// Handles one mode per call and returns 0, while errors leave as exceptions. Writing the residual,
// running a single job and emitting the job list each return early. A full sweep and --collect
// differ only in how they get their result and share the check, the report and the files at the
// end.
int run(State& s) {
    share_heaps(3);  // the runs side by side
    TuneOptions& o = s.options;
    if (!o.write_residual.empty()) {
        // The file name travels to prepare inside the options; this branch itself only reports the
        // outcome.
        const Prepared pr = prepare(s.dir, o);
        std::cout << "wrote " << o.write_residual << ": the residual of " << pr.station_lines
                  << " lines (lysi station --clean --add-residual " << o.write_residual
                  << " makes a twin)\n";
        // Without a measured profile the reason is passed on to the user, but the command still
        // ends as a success.
        if (!pr.profile.measured) std::cout << "note: " << pr.profile.why << "\n";
        return 0;
    }
    if (s.job >= 0) {
        // The fallback to DIR/tune-jobs is used only when emitting jobs; a job has to be told
        // where its result goes.
        if (s.results.empty()) throw cli::UsageError("--job needs --results DIR");
        // Each job prepares the candidates and twins again from DIR and the options. A job number
        // therefore means the same pair only when DIR and the options that shape the sweep are
        // those given to --emit-jobs.
        const Prepared pr = prepare(s.dir, o);
        const auto jobs = static_cast<long long>(pr.candidates.size() * pr.twins.size());
        // The number of jobs is known only after preparing, so the option itself cannot check the
        // upper end. With 200 candidates and 9 twins there are 1800 jobs, 0 to 1799, and --job
        // 1800 is refused.
        if (s.job >= jobs)
            throw cli::UsageError("job " + std::to_string(s.job) +
                                  " does not exist (this sweep has " + std::to_string(jobs) +
                                  " jobs, 0.." + std::to_string(jobs - 1) + ")");
        // Another job may have made the directory already; create_directories accepts that, so
        // jobs can start in any order.
        fs::create_directories(s.results);
        write_file_atomically(fs::path(s.results) / job_file_name(s.job), run_job(pr, s.job));
        return 0;
    }
    if (!s.emit_jobs.empty()) {
        const Prepared pr = prepare(s.dir, o);
        // The directory is settled once here, so that the job lines and the --collect hint printed
        // below name the same one.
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
        // Prepares again instead of loading a saved state: the results are matched to candidates
        // and twins made anew, which is why --collect needs the same DIR, --days and --seeds as
        // the jobs.
        r.prepared = prepare(s.dir, o);
        r.errors = collect_jobs(r.prepared, s.collect);
        r.ranking = rank(r.prepared.candidates, r.errors, twin_families(r.prepared),
                         twin_windows_of(r.prepared));
        // No sweep ran in this process, hence no threads; the seconds cover preparing, collecting
        // and ranking, not the time the jobs took.
        r.threads = 0;
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    } else {
        // Qualified because tune alone names the namespace as well as the function.
        r = tune::tune(s.dir, o);
    }
    // write_tuned takes the front of the ranking as the winner, so this stops the command before
    // any file in DIR is written or replaced. An empty ranking has no failure text to quote and is
    // reported as none.
    if (r.ranking.empty() || !r.ranking.front().ok)
        throw std::runtime_error(
            "no candidate finished on every twin (" +
            (r.ranking.empty() ? std::string("none") : r.ranking.front().failure) +
            "); try more --days or another --first-seed");
    // Made even without --json, since tune.json is written either way; with --json the printed
    // text and the file are the same string.
    const std::string json = format_json(r, s.dir, static_cast<std::size_t>(s.best));
    if (s.json) {
        std::cout << json;
        // With --json the notes go to standard error, so that standard output holds nothing but
        // the JSON and can be piped into a parser.
        write_tuned(s, r, json, std::cerr);
    } else {
        std::cout << format_report(r, s.dir, static_cast<std::size_t>(s.best));
        write_tuned(s, r, json, std::cout);
    }
    return 0;
}

}  // namespace

// Registers the command and its options; nothing is tuned until the command line has been parsed
// and the function given to on_run is called.
void add_tune_command(CLI::App& app, int& status) {
    auto* cmd = cli::add_command(app, "tune", tune_help());
    // The options keep references to these fields and are filled after this function has returned,
    // so a local State would be gone by then. The lambda given to on_run holds a copy of the
    // pointer and keeps the State alive until run has used it.
    auto s = std::make_shared<State>();
    cli::add_dir(cmd, s->dir, "working directory of the station");
    cli::add_whole_number(cmd, "--days", s->options.twins.window_days, 1, 3650,
                          "length of each twin's window of the record in days (default 30)");
    cli::add_whole_number(cmd, "--seeds", s->options.twins.count, 1, 100,
                          "twins per weather family, one window of the record and one seed each "
                          "(default 3)");
    // Families are taken from the front of the list, so 1 means the station model alone and 2 adds
    // the simple generator.
    cli::add_whole_number(cmd, "--families", s->options.twins.families, 1, kFamilies,
                          "weather families of the twins, the first N of model, simple, pulses "
                          "(default 3)");
    cmd->add_option("--first-seed", s->options.twins.first_seed,
                    "seed of the first twin's noise-free record; the others follow (default 1)")
        ->type_name("N");
    cli::add_threads(cmd, s->options.threads);
    cli::add_whole_number(cmd, "--best", s->best, 1, 1000, "candidates to show (default 5)");
    cli::add_json(cmd, s->json,
                  "print the measured profile and the ranking as JSON (notes go to standard "
                  "error)");
    // Refuses a value such as --apply=false, so the flag can only be given or left out.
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
                                     "write the measured residual of every line of the record "
                                     "to FILE (for lysi station --clean --add-residual FILE) and "
                                     "stop")
                         ->type_name("FILE");
    cmd->add_option("--results", s->results,
                    "where the jobs write their results (default DIR/tune-jobs)")
        ->type_name("DIR");
    // Only negative numbers are turned away here; run compares the number with the size of the
    // sweep once that is known.
    auto* job =
        cli::add_whole_number(cmd, "--job", s->job, 0, std::numeric_limits<std::int64_t>::max(),
                              "run job K of the sweep and write its result")
            ->type_name("K");
    // An exclusion holds in both directions, so each pair is named once. --results is left out of
    // them because it goes with --emit-jobs as well as with --job.
    emit->excludes(collect);
    residual->excludes(emit);
    residual->excludes(collect);
    job->excludes(emit);
    job->excludes(collect);
    cli::add_quiet(cmd, s->options.quiet);

    cli::on_run(cmd, status, {&s->dir, "nothing was tuned"}, [s] { return run(*s); });
}

}  // namespace lysi::companion
