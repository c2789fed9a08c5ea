// The header of a logger file: TOA5 (recognised by its first line: four header lines, the field
// names on line 2) or CSV (one header line of field names).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lysi::companion::import {

enum class Format { toa5, csv };

struct TableHeader {
    Format format = Format::csv;
    char separator = ',';
    std::vector<std::string> names;  // field names, unquoted, blanks around them cut
    std::int64_t names_line = 1;     // 1-based line of the field names
    std::int64_t data_line = 2;      // 1-based line at data_offset
    std::size_t data_offset = 0;     // where the first line behind the header starts
    std::string station;             // TOA5: the station name of line 1
};

// True when the first line of text (behind a UTF-8 byte order mark) starts with the field TOA5,
// quoted or not.
bool is_toa5(std::string_view text);

// Reads the four header lines of a TOA5 file. Throws ImportError naming file and line when
// there are fewer than four lines.
TableHeader read_toa5_header(std::string_view text, const std::string& file);

// Where a CSV file's field names and readings stand: 1-based lines, 0 for the default (the names
// on the first line, the readings from the line after them). Lines before the names (a title)
// and between them and the readings (units) are skipped.
struct CsvLines {
    std::int64_t header = 0;
    std::int64_t data = 0;
};

// Reads the header line of a CSV file; sep 0 takes the one of ',' ';' TAB that occurs most often
// in it (outside quotes). Throws ImportError naming file and line when the header holds no
// separator (saying which later line holds some), or when the file ends before the lines given.
TableHeader read_csv_header(std::string_view text, const std::string& file, char sep = 0,
                            CsvLines lines = {});

// TOA5 when is_toa5, CSV otherwise. Throws ImportError naming the file for an empty file and
// for files that are no text table, by what they are: the other table formats of loggers
// (TOACI1, TOB1, TOB2, TOB3), gzip, UTF-16 text, or other binary data (a NUL byte in the first
// 4 KiB).
TableHeader read_header(std::string_view text, const std::string& file, char sep = 0,
                        CsvLines lines = {});

// Makes the line ends of a text with CR alone (and no LF in it) LF, in place; true when it did.
bool mend_cr_line_ends(char* text, std::size_t size);

}  // namespace lysi::companion::import
