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

// The option values as typed; CLI11 fills them and make_request checks and translates them. A 0 in
// header_line, data_line or average and an empty time, separator or missing mean that the option
// was not given, so these defaults must stay values that a user cannot usefully give.
struct ImportArgs {
    std::string out, sw, lys, time, separator, on_conflict = "error";
    std::string missing, scale_sw = "1", scale_lys = "1";
    std::vector<std::string> files, time_formats;
    std::int64_t header_line = 0, data_line = 0, average = 0;
    bool force = false, quiet = false, decimal_comma = false;
    int threads = 0;
};

// A pattern holds {n} once; anything else is a list of field names. Returns how many fields a
// list names (0 for a pattern).
std::size_t check_fields(const std::string& option, const std::string& choice) {
    // The search for {n} covers the whole text before any comma is looked at, so "Sw_{n},Lys"
    // counts as one pattern and not as a list of two names.
    const auto at = choice.find("{n}");
    if (at != std::string::npos && choice.find("{n}", at + 1) != std::string::npos)
        throw UsageError(option + " \"" + choice +
                         "\" holds {n} twice: give a pattern with {n} once, where the lysimeter "
                         "number stands (e.g. 'Sw_{n}'), or the field names, comma separated");
    // How many fields a pattern finds depends on the header of a file, so there is no number to
    // compare yet.
    if (at != std::string::npos) return 0;
    // Empty items do not count: "Sw_1, Sw_2," names 2 fields, and "," alone names none and is
    // refused.
    const std::size_t n = import::split_list(choice).size();
    if (n == 0)
        throw UsageError(option + " \"" + choice +
                         "\" names no field: give a pattern such as 'Sw_{n}' or the field names, "
                         "comma separated");
    return n;
}

import::DecimalFactor factor(const std::string& option,
                             const std::string& text){import::DecimalFactor f;
// A factor that is not given passes here too, as the default text "1". The option's name comes in
// as a parameter so that the message tells which of the two scales is wrong.
if (!import::parse_factor(text, f))
    throw UsageError(option + " \"" + text + "\" is not a decimal number other than 0");
return f;
}  // namespace

// Turns the typed options into a request and throws UsageError at the first one that does not fit.
// All of this needs only the command line, so a mistake is reported before the import starts. What
// depends on a file's header, such as whether a field exists, is left to the import.
ImportRequest make_request(const ImportArgs& a) {
    ImportRequest r;
    r.out = a.out;
    r.files = a.files;
    const std::size_t sw_names = check_fields("--sw", a.sw);
    const std::size_t lys_names = check_fields("--lys", a.lys);
    // Only two lists can be compared here, since a pattern counts as 0. A list of 3 names beside a
    // pattern passes, and find_columns compares the numbers once it has a header.
    if (sw_names > 0 && lys_names > 0 && sw_names != lys_names)
        throw UsageError("--sw names " + std::to_string(sw_names) + " fields, --lys " +
                         std::to_string(lys_names) + ": give one of each per lysimeter");
    r.options.sw_pattern = a.sw;
    r.options.lys_pattern = a.lys;
    // Two cases fail: more than two names, and a text that is not empty but names nothing, such as
    // ",". An empty text is fine and leaves the choice of the field to find_time.
    if (import::split_list(a.time).size() > 2 ||
        (!a.time.empty() && import::split_list(a.time).empty()))
        throw UsageError("--time \"" + a.time +
                         "\": give one field, or two (date, time of day) separated by a comma");
    r.options.time_column = a.time;
    r.options.time_formats = a.time_formats;
    // Each format is built once only to have it checked: the constructor's exception becomes a
    // usage error with the option's name, instead of surfacing later while a file is read.
    for (const std::string& f : a.time_formats) {
        try {
            const import::StampFormat probe(f);
        } catch (const std::invalid_argument& e) {
            throw UsageError(std::string("--time-format: ") + e.what());
        }
    }
    r.options.header_line = a.header_line;
    r.options.data_line = a.data_line;
    if (a.header_line > 0 && a.data_line > 0 && a.data_line <= a.header_line)
        throw UsageError("--data-line " + std::to_string(a.data_line) +
                         " must lie behind --header-line " + std::to_string(a.header_line));
    r.average_seconds = a.average;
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
    // The codes are split at commas, so they are written with a decimal point even when the masses
    // have a decimal comma. "-99.8, ,999.8" gives two codes, as blanks around a code are cut and
    // an empty item is passed over.
    std::stringstream codes(a.missing);
    for (std::string code; std::getline(codes, code, ',');) {
        while (!code.empty() && code.front() == ' ') code.erase(0, 1);
        while (!code.empty() && code.back() == ' ') code.pop_back();
        if (code.empty()) continue;
        // The text is checked first, so that number_value is only asked about text that is a
        // number.
        if (!import::is_decimal_number(code))
            throw UsageError("--missing: \"" + code + "\" is not a number");
        r.options.missing.push_back(import::number_value(code));
    }
    r.options.scale_sw = factor("--scale-sw", a.scale_sw);
    r.options.scale_lys = factor("--scale-lys", a.scale_lys);
    r.options.decimal_comma = a.decimal_comma;
    // This test reads the separator set above and has to come after it. A separator of 0, still to
    // be detected, passes.
    if (a.decimal_comma && r.options.separator == ',')
        throw UsageError("--decimal-comma needs another field separator than the comma");
    // The words are matched exactly, in lower case; "error" is also the default set in ImportArgs,
    // so an option that is not given takes the first branch.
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
    // CLI11 keeps references to the fields of args and fills them while parsing, after this
    // function has returned. The callback below holds a copy of the pointer, which keeps the
    // fields alive until the command runs.
    auto args = std::make_shared<ImportArgs>();
    auto* cmd = cli::add_command(app, "import", import_help());
    cmd->add_option("--out", args->out, "working directory to write")
        ->option_text("DIR REQUIRED")
        ->required();
    cmd->add_option("--sw", args->sw,
                    "field name of the seepage tank masses with {n} for the lysimeter number, "
                    "e.g. 'Sw_{n}' or 'Tank {n} (kg)' (the lysimeters in ascending order of n), "
                    "or the field names, one per lysimeter, comma separated")
        ->option_text("PATTERN|LIST REQUIRED")
        ->required();
    cmd->add_option("--lys", args->lys,
                    "field name of the lysimeter masses with {n}, e.g. 'Lys_{n}', or the field "
                    "names, comma separated; as many as --sw gives")
        ->option_text("PATTERN|LIST REQUIRED")
        ->required();
    cmd->add_option("--time", args->time,
                    "field of the time stamps (default TIMESTAMP, else the first field), or two "
                    "fields, date and time of day, e.g. 'Datum,Uhrzeit', joined by a blank")
        ->option_text("FIELD[,FIELD]");
    // An option bound to a vector would otherwise take all the words that follow it, and the
    // logger files after a format would be read as further formats. With one value per use,
    // several formats need the option several times.
    cmd->add_option("--time-format", args->time_formats,
                    "time stamp format in strptime notation, e.g. '%d.%m.%Y %H:%M:%S'; give it "
                    "once per kind of file, each file takes the first that reads its first "
                    "stamp (default: ISO YYYY-MM-DD hh:mm:ss[.fff], M/D/YYYY H:MM[:SS] and "
                    "D.M.YYYY H:MM[:SS], recognised per file)")
        ->option_text("FORMAT")
        ->allow_extra_args(false);
    // The check refuses a typed 0, which would look the same as the option not being given.
    // --data-line and --average have it for the same reason.
    cmd->add_option("--header-line", args->header_line,
                    "CSV: the line of the field names (default: the first)")
        ->option_text("N")
        ->check(CLI::PositiveNumber);
    cmd->add_option("--data-line", args->data_line,
                    "CSV: the first line of readings (default: the one after the field names); "
                    "lines between them (units) are skipped")
        ->option_text("M")
        ->check(CLI::PositiveNumber);
    cmd->add_option("--average", args->average,
                    "write the mean of each whole interval of SECONDS (from midnight) instead of "
                    "every reading: for loggers faster than once a second, or to thin a record")
        ->option_text("SECONDS")
        ->check(CLI::PositiveNumber);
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
    // Any word is accepted while parsing; make_request compares it with the three choices. The
    // same holds for --separator.
    cmd->add_option("--on-conflict", args->on_conflict,
                    "a stamp that two files hold with different values: error (default), first "
                    "(keep the earlier file's row) or last")
        ->option_text("WHICH");
    cmd->add_flag("--force", args->force, "replace an existing DIR/input/mass.dat");
    cli::add_quiet(cmd, args->quiet);
    cli::add_threads(cmd, args->threads, "one of them merges and writes");
    cmd->add_option("FILE", args->files, "logger files (TOA5 or CSV)")->required();
    // The request is built inside the callback because the fields of args have their values only
    // after parsing. A UsageError from make_request leaves before run_import is called.
    cli::on_run(cmd, status, {nullptr, "nothing was written"}, [args] {
        const ImportRequest request = make_request(*args);
        import::run_import(request, std::cout);
        return cli::kDone;
    });
}

}  // namespace lysi::companion
