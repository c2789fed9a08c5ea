// CSV exports with one header line of field names.
#include <array>

#include "companion/import/error.hpp"
#include "companion/import/fields.hpp"
#include "companion/import/header.hpp"

namespace lysi::companion::import {

TableHeader read_csv_header(std::string_view text, const std::string& file, char sep) {
    TableHeader h;
    h.format = Format::csv;
    std::size_t pos = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    const Line first = line_at(text, pos);
    if (sep == 0) {
        std::size_t best = 0;
        for (const char c : std::array<char, 3>{',', ';', '\t'}) {
            const std::size_t n = count_separators(first.text, c);
            if (n > best) {
                best = n;
                sep = c;
            }
        }
        if (best == 0)
            throw file_error(file, 1,
                             "neither a TOA5 nor a CSV file: the first line holds no field "
                             "separator (comma, semicolon or TAB)");
    } else if (count_separators(first.text, sep) == 0) {
        throw file_error(file, 1,
                         std::string("the header line holds no field separator ") +
                             (sep == '\t' ? "TAB" : std::string("'") + sep + "'"));
    }
    h.separator = sep;
    std::vector<std::string_view> fields;
    std::string scratch;
    split_fields(first.text, sep, fields, scratch);
    while (!fields.empty() && fields.back().empty()) fields.pop_back();
    h.names.assign(fields.begin(), fields.end());
    h.names_line = 1;
    h.data_line = 2;
    h.data_offset = first.next;
    return h;
}

}  // namespace lysi::companion::import
