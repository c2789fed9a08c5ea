// CSV exports with one header line of field names, perhaps behind a title and before units.
#include <array>

#include "companion/import/error.hpp"
#include "companion/import/fields.hpp"
#include "companion/import/header.hpp"

namespace lysi::companion::import {

namespace {

// The line that starts at pos and the position behind it; pos may be at the end.
struct Found {
    std::string_view text;
    std::size_t pos = 0, next = 0;
    bool found = false;
};

// Line number of text, counting from line from at pos.
Found find_line(std::string_view text, std::size_t pos, std::int64_t from, std::int64_t number) {
    for (std::int64_t n = from; pos < text.size(); ++n) {
        const Line l = line_at(text, pos);
        if (n == number) return {l.text, pos, l.next, true};
        pos = l.next;
    }
    return {};
}

// The separator that splits the header and the first data line into the same number of fields
// wins; among those (or, when none does, among all) the most frequent one. 0 when the header
// holds none.
char detect_separator(std::string_view header, std::string_view data) {
    std::size_t best = 0;
    bool best_agrees = false;
    char sep = 0;
    for (const char c : std::array<char, 3>{',', ';', '\t'}) {
        const std::size_t n = count_separators(header, c);
        if (n == 0) continue;
        const bool agrees = !data.empty() && count_separators(data, c) == n;
        if ((agrees && !best_agrees) || (agrees == best_agrees && n > best)) {
            best = n;
            best_agrees = agrees;
            sep = c;
        }
    }
    return sep;
}

// ", line N holds fields (--header-line N names it)" for the first later line with separators.
std::string later_header_hint(std::string_view text, std::size_t pos, std::int64_t line) {
    for (std::int64_t n = line + 1; pos < text.size() && n < line + 50; ++n) {
        const Line l = line_at(text, pos);
        pos = l.next;
        for (const char c : {',', ';', '\t'})
            if (count_separators(l.text, c) > 0)
                return "; line " + std::to_string(n) +
                       " holds fields: if the field names stand there, give --header-line " +
                       std::to_string(n);
    }
    return "";
}

}  // namespace

TableHeader read_csv_header(std::string_view text, const std::string& file, char sep,
                            CsvLines lines) {
    TableHeader h;
    h.format = Format::csv;
    const std::size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    const std::int64_t names_line = lines.header > 0 ? lines.header : 1;
    const Found names = find_line(text, start, 1, names_line);
    if (!names.found)
        throw file_error(
            file, 0,
            "the file ends before line " + std::to_string(names_line) + " (--header-line)");
    const std::int64_t data_line = lines.data > 0 ? lines.data : names_line + 1;
    if (data_line <= names_line)
        throw file_error(file, names_line,
                         "--data-line " + std::to_string(data_line) +
                             " does not lie behind the field names on line " +
                             std::to_string(names_line));
    const Found data = find_line(text, names.next, names_line + 1, data_line);
    if (sep == 0) {
        // The first non-empty line from the readings on, for the separator's choice.
        std::string_view sample;
        for (std::size_t p = data.found ? data.pos : text.size(); p < text.size();) {
            const Line l = line_at(text, p);
            p = l.next;
            if (!l.text.empty()) {
                sample = l.text;
                break;
            }
        }
        sep = detect_separator(names.text, sample);
        if (sep == 0)
            throw file_error(file, names_line,
                             std::string(lines.header > 0 ? "the line of field names"
                                                          : "neither a TOA5 nor a CSV file: the "
                                                            "first line") +
                                 " holds no field separator (comma, semicolon or TAB)" +
                                 later_header_hint(text, names.next, names_line));
    } else if (count_separators(names.text, sep) == 0) {
        throw file_error(file, names_line,
                         std::string("the header line holds no field separator ") +
                             (sep == '\t' ? "TAB" : std::string("'") + sep + "'") +
                             later_header_hint(text, names.next, names_line));
    }
    h.separator = sep;
    std::vector<std::string_view> fields;
    std::string scratch;
    split_fields(names.text, sep, fields, scratch);
    while (!fields.empty() && fields.back().empty()) fields.pop_back();
    h.names.assign(fields.begin(), fields.end());
    h.names_line = names_line;
    h.data_line = data_line;
    h.data_offset = data.found ? data.pos : text.size();
    return h;
}

}  // namespace lysi::companion::import
