/*
 * Converts a tab-separated table of residuals into arrays and finds the row that applies at a
 * given second. The parser accepts only the header that residual_header() would write for the same
 * number of lysimeters. It also makes sure that the seconds never decrease, which the forward
 * search in row_at() depends on. Errors are thrown as runtime_error with the file name and, except
 * for an empty file, the line number.
 */
#include "companion/station/residual.hpp"

#include <charconv>
#include <system_error>

namespace lysi::companion::station {

// Moves the caller's row forward to the last row at or before s, so a pass over the record costs
// one walk through the table. Start with row 0 and never let s decrease, as row does not move
// back. With seconds 0, 10, 10, 20 and s = 15 the result is 2; before the first row, or without
// rows, it is -1.
std::int64_t AddedResidual::row_at(std::int64_t s, std::size_t& row) const {
    while (row + 1 < seconds.size() && seconds[row + 1] <= s) ++row;
    if (seconds.empty() || seconds[row] > s) return -1;
    return static_cast<std::int64_t>(row);
}

// For two lysimeters: seconds, sum_1, sw_1, sum_2, sw_2, separated by tabs.
std::string residual_header(int nlys) {
    std::string h = "seconds";
    for (int i = 1; i <= nlys; ++i)
        h.append("\tsum_").append(std::to_string(i)).append("\tsw_").append(std::to_string(i));
    return h + "\n";
}

AddedResidual parse_residual(std::string_view text, const std::string& name) {
    AddedResidual r;
    std::size_t pos = 0;
    std::size_t line_no = 0;
    auto fail = [&](const std::string& why) {
        return std::runtime_error(name + " line " + std::to_string(line_no) + ": " + why);
    };
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // A last line without a newline still counts; pos then passes the end of the text and the
        // loop stops.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++line_no;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::vector<std::string_view> fields;
        // Empty fields are kept, and even an empty line gives one field, so fields[0] exists in
        // every case.
        for (std::size_t a = 0;;) {
            const std::size_t tab = line.find('\t', a);
            fields.push_back(line.substr(a, tab == std::string_view::npos ? tab : tab - a));
            if (tab == std::string_view::npos) break;
            a = tab + 1;
        }
        if (line_no == 1) {
            if (fields.size() < 3 || fields.size() % 2 == 0 || fields[0] != "seconds")
                throw fail("not the header of a residual file (seconds, sum_1, sw_1, ...)");
            r.lysimeters = static_cast<int>((fields.size() - 1) / 2);
            // The count alone would accept seconds, sum_2, sw_2; comparing with the rebuilt header
            // also fixes names, numbering and order.
            if (std::string(line) + "\n" != residual_header(r.lysimeters))
                throw fail("not the header of a residual file (seconds, sum_1, sw_1, ...)");
            continue;
        }
        if (line.empty()) continue;
        if (fields.size() != static_cast<std::size_t>(2 * r.lysimeters + 1))
            throw fail(std::to_string(fields.size()) + " fields where the header has " +
                       std::to_string(2 * r.lysimeters + 1));
        std::int64_t s = 0;
        const auto rs = std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), s);
        if (fields[0].empty() || rs.ec != std::errc{} ||
            rs.ptr != fields[0].data() + fields[0].size())
            throw fail("'" + std::string(fields[0]) + "' is not a whole number of seconds");
        // Equal seconds are allowed; row_at() then picks the last of them.
        if (!r.seconds.empty() && s < r.seconds.back()) throw fail("the seconds decrease");
        r.seconds.push_back(s);
        // Odd fields go to sum and even ones to sw. Both arrays are flat: row n, lysimeter i (from
        // 0) is at n * lysimeters + i.
        for (std::size_t k = 1; k < fields.size(); ++k) {
            double v = 0;
            const auto f = fields[k];
            const auto rv = std::from_chars(f.data(), f.data() + f.size(), v);
            if (f.empty() || rv.ec != std::errc{} || rv.ptr != f.data() + f.size())
                throw fail("field " + std::to_string(k + 1) + " ('" + std::string(f) +
                           "') is not a number");
            (k % 2 == 1 ? r.sum : r.sw).push_back(v);
        }
    }
    if (line_no == 0) throw std::runtime_error(name + ": empty file (no header line)");
    return r;
}

}  // namespace lysi::companion::station
