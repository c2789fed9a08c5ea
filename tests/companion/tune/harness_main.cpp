// The subcommands station, score and tune alone, for measuring the tuning by hand while the rest
// of lysi is built elsewhere: `lysi_tune_harness tune DIR` is `lysi tune DIR`.
#include <CLI/CLI.hpp>
#include <iostream>

#include "companion/commands.hpp"

int main(int argc, char** argv) {
    CLI::App app{"station, score and tune of lysi"};
    app.require_subcommand(1);
    int status = 0;
    lysi::companion::add_station_command(app, status);
    lysi::companion::add_score_command(app, status);
    lysi::companion::add_tune_command(app, status);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    std::cout.flush();
    return status;
}
