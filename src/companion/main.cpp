// lysi: the companion of lysiproc, with one subcommand per task around the engine.
#include <CLI/CLI.hpp>
#include <iostream>
#include <new>

#include "companion/commands.hpp"

int main(int argc, char** argv) {
    CLI::App app{
        "lysi: the companion of lysiproc. It makes synthetic stations, scores runs against their\n"
        "truth, checks a working directory before a run, tunes its parameters, draws a report\n"
        "of a run and imports logger files."};
    app.set_version_flag("--version", std::string("lysi ") + LYSI_VERSION);
    app.require_subcommand(1);
    app.fallthrough(false);
    int status = 0;
    lysi::companion::add_station_command(app, status);
    lysi::companion::add_score_command(app, status);
    lysi::companion::add_check_command(app, status);
    lysi::companion::add_tune_command(app, status);
    lysi::companion::add_report_command(app, status);
    lysi::companion::add_import_command(app, status);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version end with 0; every other parse error is a usage error.
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    } catch (const std::bad_alloc&) {
        std::cerr << "lysi: not enough memory\n";
        return 1;
    }
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "lysi: standard output cannot be written\n";
        return 1;
    }
    return status;
}
