// lysi score: a finished run of a synthetic station against its true water balance.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <string>

#include "companion/commands.hpp"
#include "companion/common/cli.hpp"
#include "companion/score/score.hpp"

namespace lysi::companion {

namespace {

// Carries the option values from registration to execution: add_score_command hands the fields to
// the option helpers, and the callback reads the directory from here.
struct ScoreArgs {
    std::string dir = ".";
    bool quiet = false;
};

cli::Help score_help() {
    cli::Help h;
    h.summary = "score a finished run of a synthetic station";
    h.description =
        "Compares DIR/output/waterbalance.dat and DIR/output/dailyprecipitation.dat (a finished "
        "run)\n"
        "with DIR/truth/waterbalance.dat and DIR/truth/dailyprecipitation.dat (written by\n"
        "lysi station) and prints, per lysimeter and in total, the error of P and ET over the "
        "period\n"
        "(mm and %) and per day (mean absolute error, worst day). Errors are tool minus truth.\n"
        "Daily ET is taken from the cumulative ET of waterbalance.dat at the midnights that start\n"
        "the days of dailyprecipitation.dat.\n"
        "An output/ that is older than param.dat, input/mass.dat or input/filterfile_mass.dat, or\n"
        "that a failed run left behind, is refused instead of scored.";
    // lysiproc runs in a subshell, so the cd ends with it and the last command still finds st from
    // the starting directory.
    h.examples = {
        {"lysi station --out st --days 30 && (cd st && TZ=CET-1 lysiproc) && lysi score st", ""}};
    h.done = "score printed";
    h.failure = "a file is missing, malformed or from an earlier or failed run";
    return h;
}

}  // namespace

void add_score_command(CLI::App& app, int& status) {
    auto* cmd = cli::add_command(app, "score", score_help());
    // The callback holds a copy of this pointer, which keeps the arguments alive after the
    // function has returned.
    auto args = std::make_shared<ScoreArgs>();
    cli::add_dir(cmd, args->dir, "working directory written by lysi station and run by lysiproc");
    cli::add_quiet(cmd, args->quiet);
    cli::on_run(cmd, status, {&args->dir, ""}, [args] {
        // The score is complete before anything is printed, so a ScoreError leaves no partial
        // table on the output. It is not caught here but passes out of the callback.
        const score::Score s = score::score_directory(args->dir);
        std::cout << score::format_score(s, args->dir);
        return cli::kDone;
    });
}

}  // namespace lysi::companion
