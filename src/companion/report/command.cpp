// lysi report: one HTML page that shows what the filters did and what the water balance is.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "companion/commands.hpp"
#include "companion/common/cli.hpp"
#include "companion/common/text.hpp"
#include "companion/report/report.hpp"
#include "lysi/memory.hpp"

namespace lysi::companion {

namespace {

// The output names and the default folder given here are repeated in the option texts and the
// closing message of add_report_command, so a renamed file has to be changed in both places.
cli::Help report_help() {
    cli::Help h;
    h.summary = "draw one HTML page of a run: balance, filters, input";
    h.description =
        "Runs the filter chain of the working directory DIR in memory, exactly as lysiproc runs\n"
        "it, and writes DIR/report/:\n"
        "  report.html  one self-contained page (works offline): cumulative and daily P, ET,\n"
        "               seepage and storage per lysimeter, the spread across lysimeters, total\n"
        "               mass and seepage tank raw against filtered with the filter file's "
        "periods,\n"
        "               the rejected points and the pump emptyings; tables of the end values, of\n"
        "               P and ET after every filter stage, of the parameters (with their "
        "param.dat\n"
        "               lines), of the input and the findings of lysi check. Every plot can be\n"
        "               saved as PNG.\n"
        "  report.json  the page's numbers (tables and daily values) for scripts\n"
        "  daily.csv    one row per whole day: P, ET, seepage, storage change per lysimeter (mm)\n"
        "lysiproc's tables in output/ are neither read nor written. The time stamps are read in\n"
        "the host's standard time, as lysiproc reads them (set TZ as for lysiproc).\n"
        "When lysiproc would fail on DIR, the report quotes lysiproc's message and writes "
        "nothing.\n"
        "A report folder left by an earlier report is replaced; one that holds other files is\n"
        "refused.";
    h.examples = {{"lysi station --out st --days 30 && TZ=CET-1 lysi report st",
                   "then open st/report/report.html in a browser"}};
    h.done = "report written";
    h.failure = "lysiproc would fail on DIR or the report cannot be written";
    return h;
}

// Targets for the parsed options, holding the defaults that apply when an option is absent. An
// empty out is handed on as it is and stands for DIR/report.
struct Settings {
    std::string dir = ".";
    std::string out;
    bool quiet = false;
    int threads = 0;
    bool no_check = false;
    bool tables = false;
};

}  // namespace

// The settings live in a shared_ptr because the parser fills them after this function has
// returned. The options bind to fields of the object and the run callback holds a copy of the
// pointer, which keeps those fields alive until the command has run.
void add_report_command(CLI::App& app, int& status) {
    auto* cmd = cli::add_command(app, "report", report_help());
    auto s = std::make_shared<Settings>();
    cli::add_dir(cmd, s->dir, "working directory");
    cmd->add_option("-o,--out", s->out, "folder of the report (default DIR/report)")
        ->type_name("FOLDER");
    cli::add_threads(cmd, s->threads);
    // Without disable_flag_override, CLI11 would take a value on the flag, so that
    // --no-check=false switched it off again; with it such a value is refused.
    cmd->add_flag("--no-check", s->no_check, "leave out the findings of lysi check")
        ->disable_flag_override();
    cmd->add_flag("--tables", s->tables,
                  "also write lysiproc's tables into DIR/output/ from the same run, as lysiproc "
                  "would (under the print switches of param.dat)")
        ->disable_flag_override();
    cli::add_quiet(cmd, s->quiet);
    // The body runs after parsing, so the fields read here hold what the user gave. It captures s
    // by value; a reference would dangle once add_report_command returns.
    cli::on_run(cmd, status, {&s->dir, "no report was written"}, [s] {
        return_large_buffers();  // one run in this process
        report::ReportOptions o;
        o.dir = s->dir;
        o.out = s->out;
        o.quiet = s->quiet;
        o.threads = s->threads;
        // The option is phrased as a negative and the report's field as a positive, hence the
        // inversion: without --no-check, no_check is false and check is true.
        o.check = !s->no_check;
        o.tables = s->tables;
        o.version = LYSI_REPORT_VERSION;
        const report::Written w = report::write_report(o);
        // Reached once write_report has returned, so an exception thrown there leaves this line
        // unprinted. The folder comes from the result and not from s->out, which may be empty.
        std::cout << "wrote " << (w.folder / "report.html").string() << " ("
                  << size_text(static_cast<double>(w.html_bytes))
                  << "), report.json and daily.csv\n";
        return cli::kDone;
    });
}

}  // namespace lysi::companion
