#include "companion/import/massfile.hpp"

#include "companion/common/starting_values.hpp"

#include <algorithm>
#include <cstdio>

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
    // Windows must not be longer than the record's grid; odd for the median.
    std::int64_t median =
        std::min<std::int64_t>(kStartMedianMinutes, std::max<std::int64_t>(grid_minutes, 1));
    if (median % 2 == 0) --median;
    const std::int64_t mean =
        std::min<std::int64_t>(kStartMeanMinutes, std::max<std::int64_t>(grid_minutes, 1));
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
    t += "ntimecols     1         time columns: 1 = time stamp only\r\n";
    char line[160];
    std::snprintf(line, sizeof line,
                  "nlys          %-9d lysimeters, one Sw and one Lys column each\r\n", nlys);
    t += line;
    t += "#\r\n";
    t += "# --- rate filters (seepage tank, then total mass); wide, so that rain passes\r\n";
    t += "maxSPF        800       steepest rise of the tank mass\r\n";
    t += "minSPF        -800      steepest fall of the tank mass; a pump emptying it is faster\r\n";
    t += "maxLF         3200      steepest rise of the total mass; heavy rain passes\r\n";
    t += "minLF         -3200     steepest fall of the total mass; wind sway passes\r\n";
    t += "#\r\n";
    t += "# --- smoothing on the one-minute grid\r\n";
    std::snprintf(line, sizeof line,
                  "median_n      %-9lld window of the moving median (minutes)\r\n",
                  static_cast<long long>(median));
    t += line;
    std::snprintf(line, sizeof line, "runmean_n     %-9lld window of the moving mean (minutes)\r\n",
                  static_cast<long long>(mean));
    t += line;
    std::snprintf(line, sizeof line,
                  "noisethresh   %-9s band of the fixed noise threshold (kg)\r\n", kStartNoiseBand);
    t += line;
    std::snprintf(line, sizeof line,
                  "synchro       %-9d 0 = fixed band, 1 = adaptive, 2 = adaptive over five "
                  "lysimeters\r\n",
                  starting_synchro(nlys));
    t += line;
    t += "#\r\n";
    t += "# --- console and intermediate files\r\n";
    t += "verbose       0         1 = report data lines and grid points\r\n";
    t += "printinter    0         1 = write the tables of every filter stage\r\n";
    t += "printlog      0         1 = write the log of the total-mass filter\r\n";
    return t;
}

}  // namespace lysi::companion::import
