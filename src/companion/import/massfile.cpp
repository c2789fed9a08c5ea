#include "companion/import/massfile.hpp"

#include "companion/common/param_template.hpp"

#include <algorithm>

namespace lysi::companion::import {

namespace {

// A tab inside a name would add a column to the header and a line break would split it, so each
// becomes one space.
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

std::string starting_params(int nlys, std::int64_t grid_minutes, const std::string& source) {
    NewParams p;
    p.about = {
        "Parameters of a station imported by lysi import from " + source,
        "#",
        "# Starting values only: they suit the usual wind. Run \"lysi check\" to look the",
        "# directory over, then \"lysi tune\" to choose the rate bounds and the windows for this",
        "# station. Each parameter stands on its own line: its name, its value, a note.",
        "# Rate bounds are in kg per minute times 1000 (lysiproc divides them by 1000);",
        "# on 1 m^2 one kg is 1/0.9982 mm of water, so rain of 40 mm/h rises by 670.",
        "# The rate bounds below are wide, so that rain passes."};
    p.nlys = nlys;
    // A window of a short record spans no more than a tenth of its grid (lysi check warns
    // about longer ones); both are odd, so that they sit on their centre minute.
    const auto window = [&](std::int64_t start) {
        std::int64_t w =
            std::min<std::int64_t>(start, std::max<std::int64_t>(grid_minutes / 10, 1));
        if (w % 2 == 0) --w;
        return w;
    };
    p.median_n = window(kStartMedianMinutes);
    p.runmean_n = window(kStartMeanMinutes);
    p.synchro = starting_synchro(nlys);
    return new_param_dat(p);
}

}  // namespace lysi::companion::import
