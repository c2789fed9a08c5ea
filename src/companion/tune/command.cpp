// lysi tune: parameters for the user's own station, chosen on synthetic twins of it.
#include <unistd.h>
#include <CLI/CLI.hpp>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "companion/commands.hpp"
#include "companion/common/atomic_file.hpp"
#include "companion/common/progress.hpp"
#include "companion/tune/jobs.hpp"
#include "companion/tune/paramfile.hpp"
#include "companion/tune/tune.hpp"

namespace lysi::companion {

namespace {

namespace fs = std::filesystem;
using namespace tune;

// The defaults, the cost formula and the limits quoted here are plain text, not built from the
// constants in use, so a change to the sweep or the ranking has to be repeated here.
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

// The exit statuses listed here are those that run returns and the callback sets; keep them in
// step.
constexpr const char* kFooter =
    "Examples:\n"
    "  lysi tune st                 measure st, sweep, write st/param.tuned.dat\n"
    "  lysi tune st --apply         the same, then st/param.dat is replaced (the old one is kept\n"
    "                               as st/param.dat.orig)\n"
    "  lysi tune st --json          the profile and the ranking as JSON on standard output\n"
    "  lysi tune st --emit-jobs jobs.txt && parallel < jobs.txt && lysi tune st --collect "
    "st/tune-jobs\n"
    "\n"
    "Exit status: 0 tuned, 1 the station cannot be processed (the message is lysiproc's) or a\n"
    "file could not be written, 2 wrong command line.";

// What the command line fills in and run reads. An empty emit_jobs, collect or results and a job
// of -1 mean that the option was not given. The range check on --best keeps best at 1 or more, so
// its later cast to an unsigned size cannot wrap.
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

// The link gives the full path of the running program, so emitted job lines start the same binary
// from another directory or with another PATH. If it cannot be read, the plain name is left for
// the shell to look up.
std::string self_path() {
    std::error_code ec;
    const fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("lysi") : p.string();
}

// Writes the first candidate of the ranking as param.tuned.dat and, with --apply, as param.dat.
// The ranking must not be empty, which run checks beforehand. Messages go to note, so the caller
// decides which stream they land on.
void write_tuned(const State& s, const TuneResult& r, std::ostream& note) {
    const Ranked& winner = r.ranking.front();
    const RunParams& p = r.prepared.candidates[winner.candidate];
    // Starts from the parameter text kept in the prepared data, not from a new read of param.dat.
    // The backup below uses that same text, so both match what the sweep was based on.
    const RewrittenParams out = rewrite_params(r.prepared.param_text, p);
    const fs::path dir(s.dir);
    // Written before the --apply part, so the tuned file is there even when applying is refused
    // below.
    write_file_atomically(dir / "param.tuned.dat", out.text);
    if (out.changes.empty()) {
        note << "the current param.dat is the best candidate; "
             << (dir / "param.tuned.dat").string() << " is a copy of it\n";
    } else {
        note << "wrote " << (dir / "param.tuned.dat").string() << " (" << out.changes.size()
             << " value" << (out.changes.size() == 1 ? "" : "s") << " changed:";
        for (const ParamChange& c : out.changes)
            note << " " << c.key << " " << c.before << " -> " << c.after;
        note << ")\n";
    }
    if (s.apply) {
        const fs::path orig = dir / "param.dat.orig";
        std::error_code ec;
        // A second --apply would otherwise overwrite the user's first param.dat with an already
        // tuned one. Throwing here leaves param.dat as it was.
        if (fs::exists(orig, ec))
            throw std::runtime_error(orig.string() +
                                     " exists already; move it away to apply the tuned values");
        // The backup comes first: if writing it fails, param.dat is untouched, and if the second
        // write fails, the old text exists under the backup name.
        write_file_atomically(orig, r.prepared.param_text);
        write_file_atomically(dir / "param.dat", out.text);
        note << "replaced " << (dir / "param.dat").string() << "; the old one is " << orig.string()
             << "\n";
    }
}

// Carries out one mode and returns the exit status. The modes are tried in a fixed order,
// residual, single job, job list, and the first that applies returns early; what remains is a full
// result, either collected from job files or computed here, which is then reported and written.
// Failures other than the ones handled here leave as exceptions for the callback to turn into a
// status.
int run(State& s) {
    TuneOptions& o = s.options;
    if (!o.write_residual.empty()) {
        // The file name travels to prepare inside the options; here the outcome is only reported.
        // No candidate is run in this mode.
        const Prepared pr = prepare(s.dir, o);
        std::cout << "wrote " << o.write_residual << ": the residual of " << pr.station_lines
                  << " lines (lysi station --clean --add-residual " << o.write_residual
                  << " makes a twin)\n";
        if (!pr.profile.measured) std::cout << "note: " << pr.profile.why << "\n";
        return 0;
    }
    if (s.job >= 0) {
        if (s.results.empty()) {
            std::cerr << "lysi tune: --job needs --results DIR\n";
            return 2;
        }
        // A job is a process of its own, so it prepares the station again and depends on getting
        // the same list of candidates and twins as the process that wrote the job lines.
        const Prepared pr = prepare(s.dir, o);
        const auto jobs = static_cast<long long>(pr.candidates.size() * pr.twins.size());
        // run_job indexes candidates and twins without a check of its own, so the number is
        // bounded here: 40 candidates on 3 twins allow jobs 0 to 119.
        if (s.job >= jobs) {
            std::cerr << "lysi tune: job " << s.job << " does not exist (this sweep has " << jobs
                      << " jobs)\n";
            return 2;
        }
        // An existing directory is no error, so jobs that share it can start in any order.
        fs::create_directories(s.results);
        write_file_atomically(fs::path(s.results) / job_file_name(s.job), run_job(pr, s.job));
        return 0;
    }
    if (!s.emit_jobs.empty()) {
        const Prepared pr = prepare(s.dir, o);
        // The default directory is settled here and written into the job lines, since --job
        // refuses to run without --results.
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
        // The job files hold errors but not the station or the candidates, so these are prepared
        // again for the checks in collect_jobs and for the report.
        r.prepared = prepare(s.dir, o);
        r.errors = collect_jobs(r.prepared, s.collect);
        r.ranking = rank(r.prepared.candidates, r.errors, record_windows(r.prepared, o));
        // Zero threads because the runs took place in other processes; the seconds cover
        // preparing, collecting and ranking in this one.
        r.threads = 0;
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    } else {
        r = tune::tune(s.dir, o);
    }
    // Relies on rank placing failed candidates behind finished ones: when the first is not ok,
    // there is no winner to write, and its failure text serves as the reason.
    if (r.ranking.empty() || !r.ranking.front().ok) {
        std::cerr << "lysi tune: no candidate finished on every twin ("
                  << (r.ranking.empty() ? std::string("none") : r.ranking.front().failure) << ")\n";
        return 1;
    }
    if (s.json) {
        std::cout << format_json(r, s.dir, static_cast<std::size_t>(s.best));
        // The notes go to standard error here so that standard output holds nothing but the JSON;
        // the plain report shares standard output with them.
        write_tuned(s, r, std::cerr);
    } else {
        std::cout << format_report(r, s.dir, static_cast<std::size_t>(s.best));
        write_tuned(s, r, std::cout);
    }
    return 0;
}

}  // namespace

// Adds the subcommand to app. The callback keeps a reference to status and sets it when the
// command line is parsed, so the caller's variable must live until then.
void add_tune_command(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand(
        "tune", "choose param.dat's filter values on synthetic twins of the station");
    cmd->description(kDescription);
    cmd->footer(kFooter);
    // Shared because the options store the addresses of its members and are filled after this
    // function has returned; the copy in the callback keeps it alive.
    auto s = std::make_shared<State>();
    cmd->add_option("DIR", s->dir, "working directory of the station (default .)")
        ->type_name("DIR");
    cmd->add_option("--days", s->options.twins.window_days,
                    "length of each twin's window of the record in days (default 30)")
        ->check(CLI::Range(1, 3650))
        ->type_name("N");
    cmd->add_option("--seeds", s->options.twins.count,
                    "number of twins, one noise-free record per seed (default 3)")
        ->check(CLI::Range(1, 100))
        ->type_name("N");
    cmd->add_option("--first-seed", s->options.twins.first_seed,
                    "seed of the first twin's noise-free record; the others follow (default 1)")
        ->type_name("N");
    cmd->add_option("--threads", s->options.threads,
                    "threads for the sweep (default: every core this process may use)")
        ->check(CLI::Range(1, 1024))
        ->type_name("N");
    cmd->add_option("--best", s->best, "candidates to show (default 5)")
        ->check(CLI::Range(1, 1000))
        ->type_name("N");
    // disable_flag_override makes this a pure switch: a form such as --json=false is rejected
    // instead of being read as a value.
    cmd->add_flag("--json", s->json,
                  "print the measured profile and the ranking as JSON (notes go to standard "
                  "error)")
        ->disable_flag_override();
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
    auto* job = cmd->add_option("--job", s->job, "run job K of the sweep and write its result")
                    ->check(CLI::NonNegativeNumber)
                    ->type_name("K");
    // CLI11 refuses these pairs while parsing, so run does not have to settle which of them was
    // meant.
    emit->excludes(collect);
    residual->excludes(emit);
    residual->excludes(collect);
    job->excludes(emit);
    job->excludes(collect);
    cmd->add_flag("-q,--quiet", s->options.quiet, "no progress line on a terminal")
        ->disable_flag_override();

    // Turns exceptions into an exit status here, so they do not travel through the parser.
    // bad_alloc derives from std::exception and has to be caught ahead of it.
    cmd->callback([s, &status] {
        try {
            status = run(*s);
        } catch (const RunError& e) {
            // The station as lysiproc would see it: the same message, on standard output.
            std::cout << e.what() << std::flush;
            // Standard output was flushed first, so that on a terminal the message really stands
            // above this line.
            std::cerr << "lysi tune: lysiproc would refuse " << s->dir
                      << " (the message above); nothing was tuned\n";
            status = 1;
        } catch (const std::bad_alloc&) {
            std::cerr << "lysi tune: not enough memory\n";
            status = 1;
        } catch (const std::exception& e) {
            std::cerr << "lysi tune: " << e.what() << "\n";
            status = 1;
        }
    });
}

}  // namespace lysi::companion
