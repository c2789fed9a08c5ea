// A residual to add to a station's record: per line of a logger record, the disturbance of each
// lysimeter's total mass and of its tank (kg), as `lysi tune --write-residual` measures it from a
// real station. With --clean, `lysi station --add-residual FILE` then gives that station's twin.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lysi::companion::synthetic {

struct AddedResidual {
    int lysimeters = 0;
    std::vector<std::int64_t> seconds;  // from the first stamp, not decreasing
    std::vector<double> sum, sw;        // row-major: [row * lysimeters + lysimeter]

    // The row that holds at s seconds: the last one at or before s; -1 before the first one.
    // Rows are asked for in rising order of s; row is the caller's cursor.
    std::int64_t row_at(std::int64_t s, std::size_t& row) const;
};

// Parses the text of a residual file (a header "seconds sum_1 sw_1 ...", then one row per line,
// TAB separated); throws std::runtime_error naming name and the line.
AddedResidual parse_residual(std::string_view text, const std::string& name);

// The header of a residual file for nlys lysimeters, with its line end.
std::string residual_header(int nlys);

}  // namespace lysi::companion::synthetic
