// lysi report: one HTML page that shows what the filters did and what the water balance is.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <string>

#include "companion/commands.hpp"
#include "companion/report/report.hpp"
#include "lysi/error.hpp"

namespace lysi::companion {

namespace {

constexpr const char* kDescription =
    "Runs the filter chain of the working directory DIR (default .) in memory, exactly as\n"
    "lysiproc runs it, and writes DIR/report/:\n"
    "  report.html  one self-contained page (works offline): cumulative and daily P, ET,\n"
    "               seepage and storage per lysimeter, the spread across lysimeters, total\n"
    "               mass and seepage tank raw against filtered with the filter file's periods,\n"
    "               the rejected points and the pump emptyings; tables of the end values, of\n"
    "               P and ET after every filter stage, of the parameters (with their param.dat\n"
    "               lines), of the input and the findings of lysi check. Every plot can be\n"
    "               saved as PNG.\n"
    "  report.json  the page's numbers (tables and daily values) for scripts\n"
    "  daily.csv    one row per whole day: P, ET, seepage, storage change per lysimeter (mm)\n"
    "lysiproc's tables in output/ are neither read nor written. The time stamps are read in\n"
    "the host's standard time, as lysiproc reads them (set TZ as for lysiproc).\n"
    "When lysiproc would fail on DIR, the report prints lysiproc's message and writes nothing.\n"
    "A report folder left by an earlier report is replaced; one that holds other files is\n"
    "refused.";

constexpr const char* kFooter =
    "Example:\n"
    "  lysi station --out st --days 30 && TZ=CET-1 lysi report st\n"
    "  (then open st/report/report.html in a browser)\n"
    "\n"
    "Exit status: 0 report written, 1 lysiproc would fail on DIR or the report cannot be\n"
    "written, 2 wrong command line.";

// The parser writes into these fields. out stays empty and threads 0 when the options are absent,
// and both are passed on like that.
struct Settings {
    std::string dir = ".";
    std::string out;
    bool quiet = false;
    int threads = 0;
    bool no_check = false;
    bool tables = false;
};

}  // namespace

// Only registers the subcommand; the run itself happens in the callback while the command line is
// parsed. status is set there and stays untouched when another subcommand is chosen, and since it
// is captured by reference it has to outlive the parse.
void add_report_command(CLI::App& app, int& status) {
    auto* cmd =
        app.add_subcommand("report", "draw one HTML page of a run: balance, filters, input");
    cmd->footer(std::string(kDescription) + "\n\n" + kFooter);
    // Shared, because the options hold references into it and the callback runs after this
    // function has returned; the callback's copy of the pointer keeps it alive.
    auto s = std::make_shared<Settings>();
    // In CLI11 a check returns an error text, and an empty text accepts the value.
    cmd->add_option("DIR", s->dir, "working directory (default .)")
        ->type_name("")
        ->check([](const std::string& v) { return v.empty() ? "an empty directory name" : ""; });
    cmd->add_option("-o,--out", s->out, "folder of the report (default DIR/report)")
        ->type_name("FOLDER");
    // Zero and negative numbers are refused, so 0 in threads means that the option was not given.
    cmd->add_option("-j,--threads", s->threads, "threads of the run (default: every core)")
        ->check(CLI::PositiveNumber)
        ->type_name("N");
    // With overrides disabled the flag takes no value: a form such as --no-check=false is refused.
    cmd->add_flag("--no-check", s->no_check, "leave out the findings of lysi check")
        ->disable_flag_override();
    cmd->add_flag("--tables", s->tables,
                  "also write lysiproc's tables into DIR/output/ from the same run, as lysiproc "
                  "would (under the print switches of param.dat)")
        ->disable_flag_override();
    cmd->add_flag("-q,--quiet", s->quiet, "no progress line on a terminal")
        ->disable_flag_override();
    cmd->callback([s, &status] {
        report::ReportOptions o;
        o.dir = s->dir;
        o.out = s->out;
        o.quiet = s->quiet;
        o.threads = s->threads;
        o.check = !s->no_check;
        o.tables = s->tables;
        o.version = LYSI_REPORT_VERSION;
        // std::bad_alloc is itself a std::exception, so its handler has to stand before the
        // general one. Each handler sets status to 1 instead of letting the error travel up
        // through the parser.
        try {
            const report::Written w = report::write_report(o);
            char size[32];
            // Decimal megabytes: 3400000 bytes print as 3.4 MB.
            std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(w.html_bytes) / 1e6);
            std::cout << "wrote " << (w.folder / "report.html").string() << " (" << size
                      << "), report.json and daily.csv\n";
            status = 0;
        } catch (const RunError& e) {
            // lysiproc's own message, on standard output as lysiproc prints it.
            std::cout << e.what() << std::flush;
            // The report's own line goes to standard error, so standard output holds just the
            // message.
            std::cerr << "lysi report: lysiproc would fail on " << s->dir
                      << " (the message above); no report was written\n";
            status = 1;
        } catch (const std::bad_alloc&) {
            std::cout << "\n\nNOT ENOUGH MEMORY\n\nABORT PROCESS\n\n" << std::flush;
            std::cerr << "lysi report: not enough memory; no report was written\n";
            status = 1;
        } catch (const std::exception& e) {
            // Flushed first so that text already written to standard output appears ahead of the
            // error line.
            std::cout.flush();
            std::cerr << "lysi report: " << e.what() << "\n";
            status = 1;
        }
    });
}

}  // namespace lysi::companion
