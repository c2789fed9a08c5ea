// lysi: the companion of lysiproc, with one subcommand per task around the engine.
#include <CLI/CLI.hpp>
#include <string>

#include "companion/commands.hpp"
#include "companion/common/cli.hpp"

// Registers the subcommands on one app and hands it to run_app. They all receive the same status
// variable, which run_app gets as well.
int main(int argc, char** argv) {
    CLI::App app{
        "lysi: the companion of lysiproc. It makes synthetic stations, scores runs "
        "against their\ntruth, checks a working directory before a run, tunes its "
        "parameters, draws a report\nof a run and imports logger files."};
    app.set_version_flag("--version", std::string("lysi ") + LYSI_VERSION);
    // Exactly one subcommand must be given; a bare "lysi" is a usage error.
    app.require_subcommand(1);
    // An option a subcommand does not know is not passed up to lysi itself. CLI11 hands this
    // setting down when a subcommand is created, so it stands before the add calls.
    app.fallthrough(false);
    app.footer(
        "lysi COMMAND --help (or lysi help COMMAND) shows the options, examples and exit\n"
        "statuses of a command.");
    int status = 0;
    lysi::companion::add_station_command(app, status);
    lysi::companion::add_score_command(app, status);
    lysi::companion::add_check_command(app, status);
    lysi::companion::add_tune_command(app, status);
    lysi::companion::add_report_command(app, status);
    lysi::companion::add_import_command(app, status);
    return lysi::companion::cli::run_app(app, argc, argv, status);
}
