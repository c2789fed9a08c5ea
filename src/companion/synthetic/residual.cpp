/*
 * Reads a tab-separated table of residuals over time and finds the row in force at a given second.
 * The parser accepts only seconds that never decrease, and the lookup relies on that order to move
 * its cursor forward.
 */
#include "companion/synthetic/residual.hpp"

#include "companion/common/files.hpp"
#include "companion/common/text.hpp"

#include <charconv>
#include <system_error>

namespace lysi::companion::synthetic {

// The caller keeps the cursor, which never moves back, so successive calls need non-decreasing s.
// With seconds 0, 60, 60, 120 and s = 90 it stops at row 2, the later of the equal stamps. Before
// the first row, or in an empty table, the result is -1.
std::int64_t AddedResidual::row_at(std::int64_t s, std::size_t& row) const {
    while (row + 1 < seconds.size() && seconds[row + 1] <= s) ++row;
    if (seconds.empty() || seconds[row] > s) return -1;
    return static_cast<std::int64_t>(row);
}

std::string residual_header(int nlys) {
    std::string h = "seconds";
    for (int i = 1; i <= nlys; ++i)
        h.append("\tsum_").append(std::to_string(i)).append("\tsw_").append(std::to_string(i));
    return h + "\n";
}

AddedResidual parse_residual(std::string_view text, const std::string& name) {
    AddedResidual r;
    const std::size_t lines = for_each_line(text, [&](std::string_view line, std::size_t line_no) {
        auto fail = [&](const std::string& why) {
            return std::runtime_error(name + " line " + std::to_string(line_no) + ": " + why);
        };
        const std::vector<std::string_view> fields = split_tabs(line);
        if (line_no == 1) {
            if (fields.size() < 3 || fields.size() % 2 == 0 || fields[0] != "seconds")
                throw fail("not the header of a residual file (seconds, sum_1, sw_1, ...)");
            r.lysimeters = static_cast<int>((fields.size() - 1) / 2);
            // Rebuilding the header from the field count and comparing whole lines also catches
            // misnamed or swapped columns; five fields mean two lysimeters.
            if (std::string(line) + "\n" != residual_header(r.lysimeters))
                throw fail("not the header of a residual file (seconds, sum_1, sw_1, ...)");
            return;
        }
        // Blank lines are skipped only below the header; a blank first line fails the header
        // check.
        if (line.empty()) return;
        if (fields.size() != static_cast<std::size_t>(2 * r.lysimeters + 1))
            throw fail(std::to_string(fields.size()) + " fields where the header has " +
                       std::to_string(2 * r.lysimeters + 1));
        const std::optional<std::int64_t> s = whole_number<std::int64_t>(fields[0]);
        if (!s) throw fail("'" + std::string(fields[0]) + "' is not a whole number of seconds");
        if (!r.seconds.empty() && *s < r.seconds.back()) throw fail("the seconds decrease");
        r.seconds.push_back(*s);
        // Odd fields are sums and even ones tank values, so lysimeter i of row r, both from 0,
        // lands at r * lysimeters + i in either vector.
        for (std::size_t k = 1; k < fields.size(); ++k) {
            const std::optional<double> v = whole_number<double>(fields[k]);
            if (!v)
                throw fail("field " + std::to_string(k + 1) + " ('" + std::string(fields[k]) +
                           "') is not a number");
            (k % 2 == 1 ? r.sum : r.sw).push_back(*v);
        }
    });
    if (lines == 0) throw std::runtime_error(name + ": empty file (no header line)");
    return r;
}

}  // namespace lysi::companion::synthetic
