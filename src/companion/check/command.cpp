// lysi check: the findings of a working directory on standard output, as text or JSON.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "companion/commands.hpp"
#include "companion/common/cli.hpp"
#include "companion/workdir/check.hpp"

namespace lysi::companion {

namespace {

// A threads value of 0 stands for no -j on the command line: add_threads accepts 1 or more, so a
// user cannot type it.
struct CheckArgs {
    std::string dir = ".";
    bool json = false;
    bool quiet = false;
    int threads = 0;
};

// help_footer lays these texts out. An example whose second string is empty is printed as its
// command line alone, without an explanation below it.
cli::Help check_help() {
    cli::Help h;
    h.summary = "find what would make a run of lysiproc fail or go wrong";
    h.description =
        "Reads param.dat, input/mass.dat and input/filterfile_mass.dat of DIR the way lysiproc\n"
        "does, looks at output/ and the host's time zone, and prints what would make a run\n"
        "fail, or quietly give wrong numbers. Writes nothing.\n"
        "\n"
        "Each finding is printed as\n"
        "  FILE:LINE: SEVERITY: message [CODE]\n"
        "    fix: what to do\n"
        "most severe first, then a summary line. SEVERITY is error (the run would fail or read\n"
        "the input wrongly), warning (probably not what you mean) or note (worth knowing).";
    h.examples = {{"lysi check examples/station", ""},
                  {"lysi check --json . | jq '.[] | select(.code == \"gaps\")'",
                   "only the findings about gaps"}};
    h.done = "no error found";
    h.failure = "an error found or DIR cannot be read";
    return h;
}

}  // namespace

void add_check_command(CLI::App& app, int& status) {
    // Shared because this function returns before the command line is parsed: the options write
    // into args through references, and the callback's copy of the pointer keeps it alive until
    // the body reads it.
    auto args = std::make_shared<CheckArgs>();
    auto* cmd = cli::add_command(app, "check", check_help());
    cli::add_dir(cmd, args->dir, "working directory of a station");
    cli::add_json(cmd, args->json,
                  "print the findings as a JSON array of objects with the keys severity, file, "
                  "line, code, message and fix");
    cli::add_quiet(cmd, args->quiet);
    cli::add_threads(cmd, args->threads);
    // on_run tests the directory before the body runs, and takes its address because the value is
    // not known until parsing. The empty string adds nothing to failure messages.
    cli::on_run(cmd, status, {&args->dir, ""}, [args] {
        CheckOptions options;
        // Without -j the default of CheckOptions stays in force.
        if (args->threads > 0) options.threads = args->threads;
        options.quiet = args->quiet;
        const std::vector<Finding> findings = check_directory(args->dir, options);
        if (args->json) {
            std::cout << format_json(findings);
        } else {
            for (const Finding& f : findings) std::cout << format_text(f);
            std::cout << summary_line(findings) << '\n';
        }
        // on_run stores this value as the exit status, so a check that ran to its end still exits
        // with 1 when it found an error.
        return has_error(findings) ? cli::kFailure : cli::kDone;
    });
}

}  // namespace lysi::companion
