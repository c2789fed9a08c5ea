// CSV exports with one header line of field names.
#include <array>

#include "companion/import/error.hpp"
#include "companion/import/fields.hpp"
#include "companion/import/header.hpp"

namespace lysi::companion::import {

TableHeader read_csv_header(std::string_view text, const std::string& file, char sep) {
    TableHeader h;
    h.format = Format::csv;
    // The byte order mark is skipped here; otherwise it would become part of the first field name
    // and hide a quote that opens that field.
    std::size_t pos = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    const Line first = line_at(text, pos);
    // With the header "t;a,b,c" and the data line "1;2", the comma leads at first with 2, but the
    // data line holds none. The semicolon occurs once in both lines and takes over.
    if (sep == 0) {
        // The separator that splits the header and the first data line into the same number of
        // fields wins; among those (or, when none does, among all) the most frequent one.
        std::string_view data;
        for (std::size_t p = first.next; p < text.size();) {
            const Line l = line_at(text, p);
            p = l.next;
            if (!l.text.empty()) {
                data = l.text;
                break;
            }
        }
        std::size_t best = 0;
        bool best_agrees = false;
        for (const char c : std::array<char, 3>{',', ';', '\t'}) {
            const std::size_t n = count_separators(first.text, c);
            if (n == 0) continue;
            const bool agrees = !data.empty() && count_separators(data, c) == n;
            // At equal agreement a candidate needs strictly more separators, so a tie goes to the
            // one listed earlier.
            if ((agrees && !best_agrees) || (agrees == best_agrees && n > best)) {
                best = n;
                best_agrees = agrees;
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
    // The names are copied because the views may point into scratch, which ends with this call.
    // Empty fields at the end are gone by now: "a;b;;" gives two names.
    h.names.assign(fields.begin(), fields.end());
    h.names_line = 1;
    h.data_line = 2;
    // Counted from the start of text, so a byte order mark is included.
    h.data_offset = first.next;
    return h;
}

}  // namespace lysi::companion::import
