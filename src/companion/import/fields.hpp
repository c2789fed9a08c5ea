// Lines and fields of delimited logger text: LF or CR LF line ends, one separator character,
// fields optionally in double quotes (a doubled quote inside stands for one quote).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lysi::companion::import {

// The line that starts at pos (without its line end) and the position behind its line end.
// pos must be below text.size().
struct Line {
    std::string_view text;
    std::size_t next;
};
Line line_at(std::string_view text, std::size_t pos);

// Splits line at sep into fields, unquoted (quotes around a field removed, a doubled quote inside
// quotes kept as one) and cut of blanks around them; stops after max_fields fields (the rest of
// the line is not looked at). A quote that is not closed runs to the end of the line. Unquoted
// text of a field with "" escapes is kept in scratch, which the views may point into until the
// next call.
void split_fields(std::string_view line, char sep, std::vector<std::string_view>& fields,
                  std::string& scratch, std::size_t max_fields = static_cast<std::size_t>(-1));

// Number of separators outside quotes in line.
std::size_t count_separators(std::string_view line, char sep);

// True when line holds nothing but blanks and separators.
bool is_blank_line(std::string_view line, char sep);

}  // namespace lysi::companion::import

namespace lysi::companion::import {

// Splits line into at most max fields in one pass, like split_fields for lines without doubled
// quotes and blanks, and marks the plain numbers among them (an optional sign, digits, at most
// one point, at least one digit): those can be copied as they stand. Quoted fields are
// unquoted, nothing is cut. False when the line needs split_fields: a quote that does not stand
// alone around a field.
bool scan_fields(std::string_view line, char sep, std::size_t max,
                 std::vector<std::string_view>& fields, std::vector<unsigned char>& plain);

}  // namespace lysi::companion::import
