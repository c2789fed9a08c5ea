// output/: whether lysiproc can write its tables there, files of an earlier run, and how much
// the run will write.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <set>

#include "companion/workdir/checks.hpp"
#include "lysi/data/output.hpp"

namespace lysi::companion::check {

namespace {

namespace fs = std::filesystem;

// The run writes more than this: worth a word (a sparse record over years, printinter on a
// long one).
constexpr double kLargeOutputBytes = 1e9;
// Characters of one row's day number, date and line end, and of one value column ("\t%.5lf" of
// a mass of thousands of kg, of a flux, of a balance term).
constexpr double kRowHeadChars = 10 + 1 + 19 + 2;
// Counts the tab, four digits, the point and five decimals: 1 + 4 + 1 + 5 = 11.
constexpr double kMassColumnChars = 11;
constexpr double kFluxColumnChars = 9;
constexpr double kBalanceColumnChars = 10;

// One row of the list that both checks below walk: grid picks the row count and flux the column
// width in check_size, while when decides through written() whether this run produces the file at
// all.
struct OutputFile {
    const char* name;
    bool grid;  // on the grid (else on the raw time base)
    bool flux;  // a flux table (narrow values)
    int when;   // 0 always, 1 printinter, 2 printlog
};

// The order shows in the messages, since check_tables quotes the first match as its example.
// check_size also picks out some entries by their exact name or by "_points.log", so a rename here
// has to be made there too.
constexpr OutputFile kFiles[] = {
    {"00_signal_Sw.dat", false, false, 0},
    {"00_signal_Lys.dat", false, false, 0},
    {"00_signal_sum.dat", false, false, 0},
    {"00_signal_topflux.dat", false, true, 0},
    {"00_signal_bottomflux.dat", false, true, 0},
    {"01_manual_Sw.dat", false, false, 1},
    {"01_manual_Lys.dat", false, false, 1},
    {"01_manual_sum.dat", false, false, 1},
    {"01_manual_topflux.dat", false, true, 1},
    {"01_manual_bottomflux.dat", false, true, 1},
    {"02_logfile_thresh_Sw_all.log", false, true, 1},
    {"02_logfile_thresh_Sw_points.log", false, true, 1},
    {"02_logfile_thresh_Lys_all.log", false, true, 2},
    {"02_logfile_thresh_Lys_points.log", false, true, 2},
    {"02_threshold_Sw.dat", false, false, 1},
    {"02_threshold_sum.dat", false, false, 1},
    {"02_threshold_topflux.dat", false, true, 1},
    {"02_threshold_bottomflux.dat", false, true, 1},
    {"03a_median_Sw.dat", true, false, 1},
    {"03a_median_sum.dat", true, false, 1},
    {"03a_median_topflux.dat", true, true, 1},
    {"03a_median_bottomflux.dat", true, true, 1},
    {"03b_runmean_Sw.dat", true, false, 1},
    {"03b_runmean_sum.dat", true, false, 1},
    {"03b_runmean_topflux.dat", true, true, 1},
    {"03b_runmean_bottomflux.dat", true, true, 1},
    {"Filtered_01_Sw_mass.dat", true, false, 0},
    {"Filtered_02_masssum.dat", true, false, 0},
    {"Filtered_03_topflux.dat", true, true, 0},
    {"Filtered_04_bottomflux.dat", true, true, 0},
    {"waterbalance.dat", true, false, 0},
    {"waterbalance_end_values.dat", true, false, 0},
    {"dailyprecipitation.dat", true, false, 0},
};

// Any nonzero printinter or printlog counts as on. A when outside 0 to 2 yields false, so such a
// file would be treated as left alone and add nothing to the size.
bool written(const OutputFile& f, const RunParams& p) {
    return f.when == 0 || (f.when == 1 && p.printinter != 0) || (f.when == 2 && p.printlog != 0);
}

// Files of lysiproc's names in output/: those that cannot be replaced, those this run leaves
// alone, and those older than the inputs.
void check_tables(Context& ctx, const fs::path& dir) {
    const RunParams& p = ctx.plan.params;
    std::error_code ec;
    // The newest input's time; a default file_time_type is no "never" (libstdc++'s epoch lies
    // in the year 2174), so the newest starts from the first input found.
    std::optional<fs::file_time_type> inputs;
    // An input whose time cannot be read is skipped. If none can be read, inputs stays empty and
    // no table is called older.
    for (const char* input : {kParamFile, kMassFile, kFilterFile}) {
        const auto t = fs::last_write_time(ctx.path(input), ec);
        if (!ec && (!inputs || t > *inputs)) inputs = t;
    }
    std::vector<std::string> kept, older;
    for (const OutputFile& f : kFiles) {
        const fs::path path = dir / f.name;
        // symlink_status looks at the entry itself, so a link whose target is gone still counts as
        // present.
        const fs::file_status fst = fs::symlink_status(path, ec);
        if (!fs::exists(fst)) continue;
        const bool writes = written(f, p);
        const std::string name = std::string("output/") + f.name;
        // The directory test is needed because access() can grant W_OK on a directory, which still
        // cannot be opened as a file for writing. Files this run does not write are not tested, as
        // their permissions cannot stop it.
        if (writes &&
            (fs::is_directory(fs::status(path, ec)) || ::access(path.c_str(), W_OK) != 0)) {
            ctx.add(Severity::error, name, 0, "run-fails",
                    "lysiproc stops: " + one_line(open_failure_message(name)),
                    "remove " + name + " or make it a writable file");
            // A table already reported as blocking the run is not also listed as older.
            continue;
        }
        if (!writes) {
            kept.push_back(f.name);
        } else {
            // Only a strictly earlier time counts: a table stamped the same as the newest input is
            // not older. If the time cannot be read, the file is left out without a message.
            const auto t = fs::last_write_time(path, ec);
            if (!ec && inputs && t < *inputs) older.push_back(f.name);
        }
    }
    // All leftovers share one finding that names the first: three kept files starting with
    // 01_manual_Sw.dat read "(01_manual_Sw.dat, ...)", a single one has no dots.
    if (!kept.empty())
        ctx.add(Severity::warning, kOutputDir, 0, "output-stale",
                count_text(static_cast<std::int64_t>(kept.size()), "file", "files") +
                    " of an earlier run stay in output/ (" + kept.front() +
                    (kept.size() > 1 ? ", ..." : "") + "): this run does not write them " +
                    "(printinter " + std::to_string(p.printinter) + ", printlog " +
                    std::to_string(p.printlog) + "), so they will not match its results",
                "remove them before the run (e.g. rm output/*)");
    if (!older.empty())
        ctx.add(Severity::note, kOutputDir, 0, "output-stale",
                count_text(static_cast<std::int64_t>(older.size()), "file", "files") +
                    " in output/ (" + older.front() + (older.size() > 1 ? ", ..." : "") +
                    ") are older than the inputs: they hold an earlier run's results until "
                    "lysiproc runs again",
                "run lysiproc before reading them");
}

// How much the run writes.
void check_size(Context& ctx) {
    const RunParams& p = ctx.plan.params;
    // Without both row counts there is nothing to multiply, so no estimate is made.
    if (ctx.data_lines <= 0 || ctx.grid_steps <= 0) return;
    const double nlys = p.nlys;
    // The arithmetic is done in double, so rows times columns times width cannot overflow an
    // integer over a long record.
    const double raw = static_cast<double>(ctx.data_lines),
                 grid = static_cast<double>(ctx.grid_steps);
    double bytes = 0;
    for (const OutputFile& f : kFiles) {
        if (!written(f, p)) continue;
        const std::string name = f.name;
        if (name.find("_points.log") != std::string::npos ||
            name == "waterbalance_end_values.dat" || name == "dailyprecipitation.dat")
            continue;  // a few rows
        // The balance table has four columns per lysimeter. With nlys 3 that is 12 columns, and a
        // row takes 32 + 12 * 10 = 152 characters.
        const double columns = name == "waterbalance.dat" ? 4 * nlys : nlys;
        const double width = name == "waterbalance.dat" ? kBalanceColumnChars
                             : f.flux                   ? kFluxColumnChars
                                                        : kMassColumnChars;
        // For a grid mass table with nlys 3, a row is 32 + 3 * 11 = 65 bytes, so a year of 525600
        // minutes comes to about 34 MB.
        bytes += (f.grid ? grid : raw) * (kRowHeadChars + columns * width);
    }
    if (bytes <= kLargeOutputBytes) return;
    std::string why = "the grid has " + count_text(ctx.grid_steps, "minute", "minutes") +
                      " from the first stamp to the last, each a row of the grid tables";
    // The sparse record is blamed only when grid minutes exceed four times the data lines: 100000
    // lines over 500000 minutes qualify, over 400000 they do not. The factor 60 turns minutes into
    // seconds for duration_text.
    if (grid > 4 * raw)
        why += ", for only " + count_text(ctx.data_lines, "data line", "data lines") +
               ": a sparse record over " + duration_text(grid * 60);
    if (p.printinter != 0) why += "; printinter 1 adds the tables of every stage";
    ctx.add(Severity::warning, kOutputDir, 0, "output-large",
            "the run will write about " + size_text(bytes) + " into output/: " + why,
            p.printinter != 0 ? "set printinter 0 unless the stage tables are needed"
                              : "check that the record's first and last stamps are right");
}

}  // namespace

// Tests the directory first and returns at the first fault there, because the checks of single
// files make sense only inside a usable output/.
void check_output(Context& ctx) {
    const fs::path dir = ctx.path("output");
    std::error_code ec;
    // status() follows links, so output may be a link to a directory. With ec passed, a failure
    // shows in st instead of throwing.
    const fs::file_status st = fs::status(dir, ec);
    // This name is the first entry of kFiles and has when 0, so the failure text fits whatever
    // printinter and printlog say.
    const std::string first_file = "output/00_signal_Sw.dat";
    if (!fs::exists(st)) {
        ctx.add(Severity::error, kOutputDir, 0, "output-missing",
                "output/ does not exist, and lysiproc does not create it", "mkdir output");
        ctx.add(Severity::error, kOutputDir, 0, "run-fails",
                "lysiproc stops: " + one_line(open_failure_message(first_file)), "mkdir output");
        return;
    }
    // Creating files in a directory takes both write and search permission, hence W_OK and X_OK
    // together.
    if (!fs::is_directory(st) || ::access(dir.c_str(), W_OK | X_OK) != 0) {
        ctx.add(Severity::error, kOutputDir, 0, "run-fails",
                "lysiproc stops: " + one_line(open_failure_message(first_file)),
                fs::is_directory(st) ? "make output/ writable (chmod u+w output)"
                                     : "replace output by a directory (mkdir output)");
        return;
    }
    // Both remaining checks depend on printinter, printlog or nlys, so they wait for valid
    // parameters; the directory findings above do not need them.
    if (!ctx.params_ok) return;
    check_tables(ctx, dir);
    check_size(ctx);
}

}  // namespace lysi::companion::check
