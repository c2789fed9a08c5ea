#include "companion/import/massfile.hpp"

#include "companion/common/starting_values.hpp"

#include <algorithm>

namespace lysi::companion::import {

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 20;

std::string clean_name(std::string name) {
    for (char& c : name)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return name;
}

}  // namespace

std::string mass_header(const Columns& c) {
    std::string h = clean_name(c.time_name);
    for (int k = 0; k < c.nlys(); ++k) {
        const auto i = static_cast<std::size_t>(k);
        h += '\t' + clean_name(c.sw_names[i]) + '\t' + clean_name(c.lys_names[i]);
    }
    return h + "\r\n";
}

MassFileWriter::MassFileWriter(const std::filesystem::path& path) : file_(path) {
    buffer_.reserve(kBlock + 4096);
}

void MassFileWriter::write(std::string_view text) {
    if (text.size() >= kBlock / 4) {
        // Large runs go straight from the converted file.
        file_.stream().write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        buffer_.clear();
        file_.stream().write(text.data(), static_cast<std::streamsize>(text.size()));
        return;
    }
    buffer_ += text;
    if (buffer_.size() >= kBlock) {
        file_.stream().write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        buffer_.clear();
    }
}

void MassFileWriter::commit() {
    file_.stream().write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
    file_.commit();
}

std::string starting_params(int nlys, std::int64_t grid_minutes, const std::string& source) {
    // A window of a short record spans no more than a tenth of its grid (lysi check warns
    // about longer ones); both are odd, so that they sit on their centre minute.
    const auto window = [&](std::int64_t start) {
        std::int64_t w =
            std::min<std::int64_t>(start, std::max<std::int64_t>(grid_minutes / 10, 1));
        if (w % 2 == 0) --w;
        return w;
    };
    const std::int64_t median = window(kStartMedianMinutes);
    const std::int64_t mean = window(kStartMeanMinutes);
    std::string t;
    t += "Parameters of a station imported by lysi import from " + source + "\r\n";
    t += "#\r\n";
    t += "# Starting values only: they suit the usual wind. Run \"lysi check\" to look "
         "the\r\n";
    t += "# directory over, then \"lysi tune\" to choose the rate bounds and the windows for "
         "this\r\n";
    t += "# station. Each parameter stands on its own line: its name, its value, a note.\r\n";
    t += "# Rate bounds are in kg per minute times 1000 (lysiproc divides them by 1000);\r\n";
    t += "# on 1 m^2 one kg is 1/0.9982 mm of water, so rain of 40 mm/h rises by 670.\r\n";
    t += "#\r\n";
    t += "# --- layout of input/mass.dat (written by lysi import)\r\n";
    const auto entry = [&](std::string_view key, const std::string& value, std::string_view note) {
        t += param_entry(key, value, note);
        t += "\r\n";
    };
    entry("ntimecols", "1", "time columns: 1 = time stamp only");
    entry("nlys", std::to_string(nlys), "lysimeters, one Sw and one Lys column each");
    t += "#\r\n";
    t += "# --- rate filters (seepage tank, then total mass); wide, so that rain passes\r\n";
    entry("maxSPF", "800", "steepest rise of the tank mass");
    entry("minSPF", "-800", "steepest fall of the tank mass; a pump emptying it is faster");
    entry("maxLF", "3200", "steepest rise of the total mass; heavy rain passes");
    entry("minLF", "-3200", "steepest fall of the total mass; wind sway passes");
    t += "#\r\n";
    t += "# --- smoothing on the one-minute grid\r\n";
    entry("median_n", std::to_string(median), "window of the moving median (minutes)");
    entry("runmean_n", std::to_string(mean), "window of the moving mean (minutes)");
    entry("noisethresh", kStartNoiseBand, "band of the fixed noise threshold (kg)");
    entry("synchro", std::to_string(starting_synchro(nlys)),
          "0 = fixed band, 1 = adaptive, 2 = adaptive over five lysimeters");
    t += "#\r\n";
    t += "# --- console and intermediate files\r\n";
    entry("verbose", "0", "1 = report data lines and grid points");
    entry("printinter", "0", "1 = write the tables of every filter stage");
    entry("printlog", "0", "1 = write the log of the total-mass filter");
    return t;
}

}  // namespace lysi::companion::import
