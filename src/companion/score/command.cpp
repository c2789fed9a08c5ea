// lysi score: a finished run of a synthetic station against its true water balance.
#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "companion/commands.hpp"
#include "companion/score/score.hpp"

namespace lysi::companion {

namespace {

constexpr const char* kDescription =
    "Compares DIR/output/waterbalance.dat and DIR/output/dailyprecipitation.dat (a finished run)\n"
    "with DIR/truth/waterbalance.dat and DIR/truth/dailyprecipitation.dat (written by\n"
    "lysi station) and prints, per lysimeter and in total, the error of P and ET over the period\n"
    "(mm and %) and per day (mean absolute error, worst day). Errors are tool minus truth.\n"
    "Daily ET is taken from the cumulative ET of waterbalance.dat at the midnights that start\n"
    "the days of dailyprecipitation.dat.\n"
    "An output/ that is older than param.dat, input/mass.dat or input/filterfile_mass.dat, or\n"
    "that a failed run left behind, is refused instead of scored.";

constexpr const char* kFooter =
    "Example:\n"
    "  lysi station --out st --days 30 && (cd st && TZ=CET-1 lysiproc) && lysi score st\n"
    "\n"
    "Exit status: 0 score printed, 1 a file is missing, malformed or from an earlier or failed\n"
    "run, 2 wrong command line.";

}  // namespace

// Only declares the subcommand; the scoring runs later, when the caller parses the command line
// and CLI11 invokes the callback. The outcome goes back through status.
void add_score_command(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand("score", "score a finished run of a synthetic station");
    cmd->footer(std::string(kDescription) + "\n\n" + kFooter);
    // The option writes into this string after the function has returned, so it lives on the heap,
    // and the callback's copy of the pointer keeps it alive.
    auto dir = std::make_shared<std::string>();
    cmd->add_option("DIR", *dir, "working directory written by lysi station and run by lysiproc")
        ->required()
        ->type_name("")
        ->check([](const std::string& v) { return v.empty() ? "an empty directory name" : ""; });
    // status is held by reference, so the caller's variable must outlive the parse.
    cmd->callback([dir, &status] {
        try {
            const score::Score s = score::score_directory(*dir);
            std::cout << score::format_score(s, *dir);
            status = 0;
        } catch (const std::bad_alloc&) {
            // bad_alloc derives from std::exception, so its handler has to come first to give this
            // fixed text instead of what().
            std::cerr << "lysi score: not enough memory\n";
            status = 1;
        } catch (const std::exception& e) {
            // Pushes out score text still in the buffer, so that it stays ahead of the error when
            // both streams go to one terminal.
            std::cout.flush();
            std::cerr << "lysi score: " << e.what() << "\n";
            status = 1;
        }
    });
}

}  // namespace lysi::companion
