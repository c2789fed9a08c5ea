// lysi import: the command line of the import.
#include <CLI/CLI.hpp>
#include <iostream>
#include <sstream>

#include "companion/commands.hpp"
#include "companion/common/cli.hpp"
#include "companion/import/error.hpp"
#include "companion/import/importer.hpp"

namespace lysi::companion {

namespace {

using import::ImportRequest;

using cli::UsageError;

struct ImportArgs {
    std::string out, sw, lys, time, time_format, separator, on_conflict = "error";
    std::string missing, scale_sw = "1", scale_lys = "1";
    std::vector<std::string> files;
    bool force = false, quiet = false, decimal_comma = false;
    int threads = 0;
};

void check_pattern(const std::string& option, const std::string& pattern) {
    const auto at = pattern.find("{n}");
    if (at == std::string::npos || pattern.find("{n}", at + 1) != std::string::npos)
        throw UsageError(
            option + " \"" + pattern +
            "\" must hold {n} once, where the lysimeter number stands (e.g. 'Sw_{n}')");
}

import::DecimalFactor factor(const std::string& option,
                             const std::string& text){import::DecimalFactor f;
if (!import::parse_factor(text, f))
    throw UsageError(option + " \"" + text + "\" is not a decimal number other than 0");
return f;
}  // namespace

ImportRequest make_request(const ImportArgs& a) {
    ImportRequest r;
    r.out = a.out;
    r.files = a.files;
    check_pattern("--sw", a.sw);
    check_pattern("--lys", a.lys);
    r.options.sw_pattern = a.sw;
    r.options.lys_pattern = a.lys;
    r.options.time_column = a.time;
    r.options.time_format = a.time_format;
    try {
        const import::StampFormat probe(a.time_format);
    } catch (const std::invalid_argument& e) {
        throw UsageError(std::string("--time-format: ") + e.what());
    }
    if (a.separator.empty())
        r.options.separator = 0;
    else if (a.separator == "," || a.separator == "comma")
        r.options.separator = ',';
    else if (a.separator == ";" || a.separator == "semicolon")
        r.options.separator = ';';
    else if (a.separator == "\t" || a.separator == "tab" || a.separator == "TAB")
        r.options.separator = '\t';
    else
        throw UsageError("--separator \"" + a.separator + "\": give comma, semicolon or tab");
    std::stringstream codes(a.missing);
    for (std::string code; std::getline(codes, code, ',');) {
        while (!code.empty() && code.front() == ' ') code.erase(0, 1);
        while (!code.empty() && code.back() == ' ') code.pop_back();
        if (code.empty()) continue;
        if (!import::is_decimal_number(code))
            throw UsageError("--missing: \"" + code + "\" is not a number");
        r.options.missing.push_back(import::number_value(code));
    }
    r.options.scale_sw = factor("--scale-sw", a.scale_sw);
    r.options.scale_lys = factor("--scale-lys", a.scale_lys);
    r.options.decimal_comma = a.decimal_comma;
    if (a.decimal_comma && r.options.separator == ',')
        throw UsageError("--decimal-comma needs another field separator than the comma");
    if (a.on_conflict == "error")
        r.on_conflict = import::OnConflict::error;
    else if (a.on_conflict == "first")
        r.on_conflict = import::OnConflict::first;
    else if (a.on_conflict == "last")
        r.on_conflict = import::OnConflict::last;
    else
        throw UsageError("--on-conflict \"" + a.on_conflict + "\": give error, first or last");
    r.force = a.force;
    r.quiet = a.quiet;
    r.threads = a.threads;
    return r;
}

cli::Help import_help() {
    cli::Help h;
    h.summary = "make a working directory of lysiproc from logger files (TOA5 or CSV)";
    h.description =
        "Makes a working directory of lysiproc from logger files: TOA5 files or CSV exports with\n"
        "a header line, in any order, overlapping or not. Writes DIR/input/mass.dat, "
        "DIR/param.dat\n"
        "(when there is none yet, with starting values) and DIR/output/.";
    h.examples = {{"lysi import --out st --sw 'Sw_{n}' --lys 'Lys_{n}' logger/*.dat",
                   "TOA5 files of a logger into the working directory st"},
                  {"lysi import --out st --sw 'Tank {n} (kg)' --lys 'Lys {n} (kg)' --separator "
                   "semicolon --decimal-comma export.csv",
                   "a CSV export with decimal commas"}};
    h.done = "imported";
    h.failure = "a file cannot be read or merged, or DIR cannot be written (nothing is written)";
    return h;
}

}  // namespace lysi::companion

void add_import_command(CLI::App& app, int& status) {
    auto args = std::make_shared<ImportArgs>();
    auto* cmd = cli::add_command(app, "import", import_help());
    cmd->add_option("--out", args->out, "working directory to write")
        ->option_text("DIR REQUIRED")
        ->required();
    cmd->add_option("--sw", args->sw,
                    "field name of the seepage tank masses with {n} for the lysimeter number, "
                    "e.g. 'Sw_{n}' or 'Tank {n} (kg)'")
        ->option_text("PATTERN REQUIRED")
        ->required();
    cmd->add_option("--lys", args->lys,
                    "field name of the lysimeter masses with {n}, e.g. 'Lys_{n}'")
        ->option_text("PATTERN REQUIRED")
        ->required();
    cmd->add_option("--time", args->time,
                    "field of the time stamps (default TIMESTAMP, else the first field)")
        ->option_text("COLUMN");
    cmd->add_option("--time-format", args->time_format,
                    "time stamp format in strptime notation, e.g. '%d.%m.%Y %H:%M:%S' "
                    "(default ISO: YYYY-MM-DD hh:mm:ss[.fff])")
        ->option_text("FORMAT");
    cmd->add_option("--separator", args->separator,
                    "field separator of CSV files: comma, semicolon or tab (default: detected)")
        ->option_text("SEP");
    cmd->add_option("--missing", args->missing,
                    "logger error codes that stand for a failed reading, e.g. -99.8,999.8,-991 "
                    "(NAN, NA, empty fields, INF and -INF always are); write --missing=LIST")
        ->option_text("LIST");
    cmd->add_option("--scale-sw", args->scale_sw, "factor for the Sw masses, e.g. 0.001 for g")
        ->option_text("F");
    cmd->add_option("--scale-lys", args->scale_lys, "factor for the Lys masses")->option_text("F");
    cmd->add_flag("--decimal-comma", args->decimal_comma,
                  "masses are written with a decimal comma (CSV with ; or TAB)");
    cmd->add_option("--on-conflict", args->on_conflict,
                    "a stamp that two files hold with different values: error (default), first "
                    "(keep the earlier file's row) or last")
        ->option_text("WHICH");
    cmd->add_flag("--force", args->force, "replace an existing DIR/input/mass.dat");
    cli::add_quiet(cmd, args->quiet);
    cli::add_threads(cmd, args->threads, "one of them merges and writes");
    cmd->add_option("FILE", args->files, "logger files (TOA5 or CSV)")->required();
    cli::on_run(cmd, status, {nullptr, "nothing was written"}, [args] {
        const ImportRequest request = make_request(*args);
        import::run_import(request, std::cout);
        return cli::kDone;
    });
}

}  // namespace lysi::companion
