/*
 * Puts the text of a parameter file together in a fixed order: the caller's opening lines, then
 * groups of keys under comment headings. Two small lambdas do the appending: entry lays out key,
 * value and note through param_entry, and line adds the text and the line end. Values are not
 * checked here, so what the caller sets is what the file says.
 */
#include "companion/common/param_template.hpp"

#include <algorithm>

namespace lysi::companion {

namespace {

// One line without its line end: the key, its value from column 15 and the note from column 25
// (each a space further where the one before is longer).
std::string param_entry(std::string_view key, std::string_view value, std::string_view note) {
    std::string s(key);
    // Padding to 14 characters puts the value in column 15: "nlys" gets ten spaces. A key of 14 or
    // more characters still gets one space, so key and value never run together.
    s.resize(std::max<std::size_t>(s.size() + 1, 14), ' ');
    s += value;
    // The same for the note: "800" ends at 17 and is padded to 24, while a value of ten or more
    // characters pushes the note to the right.
    s.resize(std::max<std::size_t>(s.size() + 1, 24), ' ');
    s += note;
    return s;
}

}  // namespace

std::string new_param_dat(const NewParams& p) {
    std::string t;
    // Every line goes through here, the last one included, so the whole file has the one line end
    // in p.eol.
    const auto line = [&](std::string_view text) {
        t += text;
        t += p.eol;
    };
    const auto entry = [&](std::string_view key, const std::string& value, std::string_view note) {
        line(param_entry(key, value, note));
    };
    // Copied as they stand: no comment sign is added, so the caller supplies any that is needed.
    for (const std::string& l : p.about) line(l);
    line("#");
    line("# --- layout of input/mass.dat");
    entry("ntimecols", std::to_string(p.ntimecols),
          "time columns: 1 = time stamp, 2 = record number and time stamp");
    entry("nlys", std::to_string(p.nlys), "lysimeters, one Sw and one Lys column each");
    line("#");
    line("# --- rate filters (seepage tank, then total mass)");
    // The rate limits and noisethresh are strings, so their spelling reaches the file unchanged;
    // the other values are integers formatted here.
    entry("maxSPF", p.max_spf, "steepest rise of the tank mass; drainage stays far below");
    entry("minSPF", p.min_spf, "steepest fall of the tank mass; the pump empties it faster");
    entry("maxLF", p.max_lf,
          "steepest rise of the total mass; heavy rain passes, a visitor does not");
    entry("minLF", p.min_lf, "steepest fall of the total mass; wind sway passes");
    line("#");
    line("# --- smoothing on the one-minute grid");
    line("# (starting values that suit the usual wind; lysi tune chooses them for a station)");
    entry("median_n", std::to_string(p.median_n), "window of the moving median (minutes)");
    entry("runmean_n", std::to_string(p.runmean_n), "window of the moving mean (minutes)");
    entry("noisethresh", p.noisethresh, "band of the fixed noise threshold (kg)");
    entry("synchro", std::to_string(p.synchro),
          "0 = fixed band, 1 = adaptive, 2 = adaptive over five lysimeters");
    line("#");
    line("# --- console and intermediate files");
    entry("verbose", std::to_string(p.verbose), "1 = report data lines and grid points");
    entry("printinter", std::to_string(p.printinter), "1 = write the tables of every filter stage");
    entry("printlog", std::to_string(p.printlog), "1 = write the log of the total-mass filter");
    return t;
}

}  // namespace lysi::companion
