// lysi check: the findings of a working directory on standard output, as text or JSON.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "companion/commands.hpp"
#include "companion/workdir/check.hpp"

namespace lysi::companion {

namespace {

struct CheckArgs {
    std::string dir = ".";
    bool json = false;
    bool quiet = false;
    int threads = 0;
};

}  // namespace

void add_check_command(CLI::App& app, int& status) {
    auto args = std::make_shared<CheckArgs>();
    auto* cmd = app.add_subcommand(
        "check",
        "Find what would make a run of lysiproc fail, or quietly give wrong numbers, before the "
        "run: reads param.dat, input/mass.dat and input/filterfile_mass.dat the way lysiproc "
        "does and looks at output/ and the host's time zone. Writes nothing.");
    cmd->add_option("DIR", args->dir, "working directory of a station (default .)")
        ->check(CLI::ExistingDirectory);
    cmd->add_flag("--json", args->json,
                  "print the findings as a JSON array of objects with the keys severity, file, "
                  "line, code, message and fix");
    cmd->add_flag("-q,--quiet", args->quiet, "no progress line on a terminal");
    cmd->add_option("--threads", args->threads, "threads that read the mass file (default: all)")
        ->check(CLI::Range(1, 256));
    cmd->footer(
        "Each finding is printed as\n"
        "  FILE:LINE: SEVERITY: message [CODE]\n"
        "    fix: what to do\n"
        "most severe first, then a summary line. SEVERITY is error (the run would fail or read\n"
        "the input wrongly), warning (probably not what you mean) or note (worth knowing).\n\n"
        "Example:\n"
        "  lysi check examples/station\n"
        "  lysi check --json . | jq '.[] | select(.code == \"gaps\")'\n\n"
        "Exit status: 0 no error found, 1 an error found, 2 wrong command line.");
    cmd->callback([args, &status] {
        CheckOptions options;
        if (args->threads > 0) options.threads = args->threads;
        options.quiet = args->quiet;
        const std::vector<Finding> findings = check_directory(args->dir, options);
        if (args->json) {
            std::cout << format_json(findings);
        } else {
            for (const Finding& f : findings) std::cout << format_text(f);
            std::cout << summary_line(findings) << '\n';
        }
        status = has_error(findings) ? 1 : 0;
    });
}

}  // namespace lysi::companion
