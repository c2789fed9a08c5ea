// lysi station: writes the working directory of a synthetic station with a known true balance.
#include <CLI/CLI.hpp>
#include <charconv>
#include <exception>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>

#include "companion/commands.hpp"
#include "companion/common/cli.hpp"
#include "companion/common/files.hpp"
#include "companion/loggerfiles/logger_files.hpp"
#include "companion/station/write.hpp"
#include "companion/synthetic/calendar.hpp"
#include "companion/synthetic/residual.hpp"

namespace lysi::companion {

namespace {

using synthetic::Config;
using synthetic::Separator;

// The opening part of the long help text. station_help() puts a blank line and then kAbout after
// it, so neither string needs a line break at its end.
constexpr const char* kDescription =
    "Writes the working directory of a synthetic lysimeter station with a known true water\n"
    "balance: DIR/param.dat, DIR/input/mass.dat, DIR/input/filterfile_mass.dat, an empty\n"
    "DIR/output/ (files already in it are removed) and DIR/truth/ (see DIR/truth/README.txt).\n"
    "The same options and seed always give the same bytes.";

// In a POSIX TZ string the offset is what must be added to local time to reach UTC, so CET-1 is
// one hour ahead of UTC. It names no summer time rule, so the clock never jumps within a record.
constexpr const char* kAbout =
    "The masses imitate a station of weighing lysimeters: lysimeters of 2500-3500 kg and\n"
    "seepage tanks of 0-50 kg (1 kg = 1 mm / 0.9982 on 1 m^2), evapotranspiration with a\n"
    "diurnal and seasonal cycle, rain events from drizzle to 40 mm/h, dew on some nights,\n"
    "drainage lagging the rain, pump emptying of the tanks, wind noise, maintenance spikes\n"
    "(marked in the filter file), logger dropouts (empty fields and NAN), jittered time stamps,\n"
    "a few duplicate stamps and missing minutes. Lys is written with 3 decimals for odd and\n"
    "2 decimals for even lysimeter numbers, Sw with 3 decimals.\n"
    "\n"
    "The time stamps are station time, UTC+1: run lysiproc on the station with TZ=CET-1.";

cli::Help station_help() {
    cli::Help h;
    h.summary = "make a synthetic station with a known true balance";
    h.description = std::string(kDescription) + "\n\n" + kAbout;
    // The second example works on the directory st that the first one makes. Its parentheses run
    // cd in a subshell, so lysi score st still starts from the parent directory.
    h.examples = {{"lysi station --out st --days 30 --seed 4", "a month at 10 s"},
                  {"(cd st && TZ=CET-1 lysiproc) && lysi score st", "run and scored"}};
    h.done = "written";
    h.failure = "a file could not be read or written";
    return h;
}

// Whole numbers in decimal only, as the option texts say (no octal, hex or exponents).
template <class T>
void add_integer(CLI::App* cmd, const std::string& name, T& target, std::int64_t lo,
                 std::int64_t hi, const std::string& what) {
    // T is deduced from the Config field, so one helper serves fields of different types. Both
    // limits are inclusive, as in 1..64 for --nlys.
    cli::add_whole_number(cmd, name, target, lo, hi, what);
}

// Everything the command line can set. The options keep pointers and references into this object
// and fill it during parsing, so it has to stay at one address and outlive the CLI11 command that
// uses it.
struct State {
    Config config;
    std::string out;
    bool quiet = false;
    std::string format = "mass";
    bool daily_files = false;
    std::string residual;
};

// --out and what shapes the record: its length, clock, lysimeters, start, seed and layout.
void add_record_options(CLI::App* cmd, State* state) {
    Config& c = state->config;
    // In CLI11 a check returns an empty string to accept a value and an error text to refuse it.
    // An empty name has to be refused because the path "" / "output" is just "output": the station
    // would be written into the current directory, and the files in its output/ would be removed.
    cmd->add_option("--out", state->out, "directory to write (created if needed)")
        ->required()
        ->type_name("DIR")
        ->check([](const std::string& v) { return v.empty() ? "an empty directory name" : ""; });
    add_integer(cmd, "--days", c.days, 1, 25000, "length of the record in days (default 7)");
    add_integer(cmd, "--step-seconds", c.step, 1, 3600,
                "nominal logger step in seconds, 1..3600 (default 10)");
    add_integer(cmd, "--nlys", c.nlys, 1, 64, "number of lysimeters, 1..64 (default 6)");
    // The date is parsed straight into c.start, so there is no text left to convert later. The
    // ValidationError makes CLI11 report a bad date like any other bad option value.
    cmd->add_option_function<std::string>(
           "--start",
           [&c](const std::string& text) {
               if (!synthetic::parse_start(text, c.start))
                   throw CLI::ValidationError("--start", "invalid date '" + text +
                                                             "' (YYYY-MM-DD or YYYY/MM/DD, "
                                                             "optionally _hh:mm)");
           },
           "first time stamp, YYYY-MM-DD or YYYY/MM/DD, optionally followed by _hh:mm "
           "(default 2012-06-01, i.e. midnight); the record must end before 2038")
        ->type_name("DATE");
    cmd->add_option_function<std::string>(
           "--seed",
           [&c](const std::string& text) {
               // The whole text must be used up. For "4x" from_chars reads 4 and stops at the x,
               // so r.ptr differs from end and the value is refused; a number too large for the
               // seed's type sets r.ec instead.
               const char* end = text.data() + text.size();
               const auto r = std::from_chars(text.data(), end, c.seed);
               if (text.empty() || r.ec != std::errc{} || r.ptr != end)
                   throw CLI::ValidationError("--seed", "invalid value '" + text +
                                                            "' (a whole number 0.." +
                                                            "18446744073709551615)");
           },
           "seed of the random generator (default 1)")
        ->type_name("N");
    // Without flag override CLI11 refuses a value attached to the flag, such as --lf=false; the
    // flag is either given or left out.
    cmd->add_flag("--lf", c.lf, "end input lines with LF alone (default CR LF)")
        ->disable_flag_override();
    cmd->add_option_function<std::string>(
           "--separator",
           [&c](const std::string& text) {
               // Each name maps to one Separator value. Any other text, including different case
               // such as "Tab", ends in the error, and c.separator then keeps its earlier value.
               if (text == "tab")
                   c.separator = Separator::kTab;
               else if (text == "semicolon")
                   c.separator = Separator::kSemicolon;
               else if (text == "comma")
                   c.separator = Separator::kComma;
               else if (text == "mixed")
                   c.separator = Separator::kMixed;
               else
                   throw CLI::ValidationError(
                       "--separator",
                       "invalid value '" + text + "' (tab, semicolon, comma or mixed)");
           },
           "field separator of input/mass.dat: tab, semicolon, comma or mixed (mixed varies it "
           "per line and field; default tab)")
        ->type_name("SEP");
}

// The values written to param.dat, and the record's layout.
void add_param_options(CLI::App* cmd, Config& c) {
    add_integer(cmd, "--ntimecols", c.ntimecols, 1, 2,
                "1: time stamp only; 2: a record number before the time stamp (default 1)");
    // c.synchro stays unset unless this option is given. write_param() then takes the starting
    // value for the number of lysimeters, so an explicit 0 is different from leaving the option
    // out.
    add_integer(cmd, "--synchro", c.synchro, -1000, 1000,
                "value of synchro in param.dat (default 2, the adaptive threshold over five "
                "lysimeters, for 6 to 8 lysimeters; else 0, the fixed noise band)");
    add_integer(cmd, "--verbose", c.verbose, -1000000, 1000000,
                "value of verbose in param.dat (default 0)");
    add_integer(cmd, "--printinter", c.printinter, -1000000, 1000000,
                "value of printinter in param.dat (default 0)");
    add_integer(cmd, "--printlog", c.printlog, -1000000, 1000000,
                "value of printlog in param.dat (default 0)");
}

// The disturbances, the logger files and the residual to add.
void add_output_options(CLI::App* cmd, State* state) {
    Config& c = state->config;
    cmd->add_flag("--clean", c.clean,
                  "no disturbances at all: no wind noise, maintenance, dropouts, jitter, duplicate "
                  "stamps or missing minutes (pump emptying stays; truth/ is the same as without "
                  "--clean; the masses keep the logger's resolution of 0.01 or 0.001 kg)")
        ->disable_flag_override();
    cmd->add_option("--wind-factor", c.wind,
                    "factor of the wind noise: 0 calm, 1 the default site, 3 a very windy one "
                    "(0..20; the truth does not change)")
        ->check(cli::number_between(0, 20))
        ->type_name("X");
    // The check lets just these three words through, and run_station() relies on it: whatever is
    // neither mass nor toa5 is treated there as csv.
    cmd->add_option("--format", state->format,
                    "mass: the working directory only (default); toa5 or csv: also the record as "
                    "a station's logger writes it, in DIR/logger/ (TOA5 files, or a CSV export "
                    "with a header of field names), for lysi import")
        ->check([](const std::string& v) -> std::string {
            return v == "mass" || v == "toa5" || v == "csv"
                       ? ""
                       : "invalid value '" + v + "' (mass, toa5 or csv)";
        })
        ->type_name("FORMAT");
    // Read only when logger files are written, so with --format mass this flag changes nothing.
    cmd->add_flag("--daily-files", state->daily_files,
                  "with --format toa5 or csv: one logger file per day instead of one file")
        ->disable_flag_override();
    // Only the file name is stored here. run_station() reads and parses the file, so a bad file is
    // reported after the command line has been parsed.
    cmd->add_option("--add-residual", state->residual,
                    "add a measured residual to the readings (a file of lysi tune "
                    "--write-residual: seconds from the first stamp, then the total-mass and the "
                    "tank residual of each lysimeter, kg); with --clean the record is a twin of "
                    "the station it was measured on; truth/ does not change")
        ->type_name("FILE");
    cli::add_quiet(cmd, state->quiet);
}

// Reads the residual to add, checks the config and writes the station (and its logger files).
int run_station(State& s) {
    // The residual is loaded before the config is checked and before any directory is touched, so
    // an unreadable or malformed file stops the run with nothing written or removed. The file name
    // goes to the parser as well, for its messages.
    if (!s.residual.empty()) {
        const std::string text = read_text_file(s.residual);
        s.config.residual = std::make_shared<const synthetic::AddedResidual>(
            synthetic::parse_residual(text, s.residual));
    }
    // write_station() checks the config again, but checking here turns a ConfigError into a
    // UsageError, so that a bad combination of options is reported as wrong usage and not as a
    // failed run.
    try {
        synthetic::validate(s.config);
    } catch (const synthetic::ConfigError& e) {
        throw cli::UsageError(e.what());
    }
    // Has to finish before the logger files are made, because they are derived from the
    // input/mass.dat that it writes.
    station::write_station(s.config, s.out, s.quiet);
    if (s.format != "mass") {
        loggerfiles::LoggerFileOptions options;
        options.format =
            s.format == "toa5" ? loggerfiles::LoggerFormat::toa5 : loggerfiles::LoggerFormat::csv;
        options.daily = s.daily_files;
        options.dir = std::filesystem::path(s.out) / "logger";
        options.ntimecols = s.config.ntimecols;
        loggerfiles::write_logger_files(std::filesystem::path(s.out) / "input" / "mass.dat",
                                        options);
    }
    return cli::kDone;
}

}  // namespace

// The option helpers get raw pointers into the state, while the run lambda holds a shared_ptr to
// it. That copy keeps the state alive after this function returns, until parsing and the run are
// over.
void add_station_command(CLI::App& app, int& status) {
    auto* cmd = cli::add_command(app, "station", station_help());
    auto state = std::make_shared<State>();
    // As with most command lines, an option given twice takes its last value.
    cmd->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    add_record_options(cmd, state.get());
    add_param_options(cmd, state->config);
    add_output_options(cmd, state.get());
    cli::on_run(cmd, status, {nullptr, ""}, [state] { return run_station(*state); });
}

}  // namespace lysi::companion
