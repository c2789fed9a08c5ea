/*
 * Turns the text of a logger file into mass file lines in two stages. find_columns matches the
 * field names of the header to the Sw and Lys patterns and fixes the field indices; a RowConverter
 * built on that result then walks the rows, checks stamps and values, and appends the formatted
 * line together with a ConvertedRow that points at it. Rows of plain numbers are copied almost as
 * they stand, while quoted fields, scaling and decimal commas take slower ways. The first bad
 * header or row ends the work with an exception. The converter keeps references to options,
 * columns and header, which must outlive it.
 */
#include "companion/import/convert.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <map>

#include "companion/import/error.hpp"
#include "companion/import/fields.hpp"
#include "lysi/data/civiltime.hpp"

namespace lysi::companion::import {

namespace {

// lysiproc keeps a stamp as a signed 32-bit count after its zone offset and 3600 s: stay
// clear of both ends by more than any zone's offset.
constexpr std::int64_t kMargin = 15 * 3600;
// In numbers the range runs from -2147483648 + 54000 = -2147429648 to 2147483647 - 54000 =
// 2147429647. kMargin is 64 bits wide, so the sums are too.
constexpr std::int64_t kFirstStorable = INT32_MIN + kMargin;
constexpr std::int64_t kLastStorable = INT32_MAX - kMargin;

std::string quoted(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Makes every sep in text[0, n) a TAB, eight characters at a time (a branch per character
// would be mispredicted at every field).
void separators_to_tabs(char* text, std::size_t n, char sep) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u, kLow = 0x7f7f7f7f7f7f7f7fu;
    const std::uint64_t seps = kOnes * static_cast<unsigned char>(sep);
    // XOR with this turns sep into a TAB: for ',' a byte of flip is 0x2c ^ 0x09 = 0x25, and 0x2c ^
    // 0x25 = 0x09. When sep is a TAB already, flip is 0 and the text stays as it is.
    const std::uint64_t flip = kOnes * static_cast<unsigned char>(sep ^ '\t');
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x = 0;
        // memcpy because text + i need not be aligned for a 64-bit load.
        std::memcpy(&x, text + i, 8);
        const std::uint64_t t = x ^ seps;                              // 0 where sep stands
        // Adding 0x7f to the low seven bits of a byte sets its top bit unless they are all 0; the
        // sum is at most 0xfe, so no carry reaches the next byte. Or-ing t brings in the byte's
        // own top bit, which keeps 0x80 from passing for 0.
        const std::uint64_t zero = ~(((t & kLow) + kLow) | t | kLow);  // 0x80 there, else 0
        // The shift makes 0x01 of 0x80, and the product 0xff of 0x01: a mask over the bytes to
        // flip.
        x ^= ((zero >> 7) * 0xff) & flip;
        std::memcpy(text + i, &x, 8);
    }
    for (; i < n; ++i)
        if (text[i] == sep) text[i] = '\t';
}

// Field index by lysimeter number. The search for holes in collect relies on the map's ascending
// order.
struct Found {
    std::map<int, std::size_t> by_number;
};

Found collect(const TableHeader& header, std::string_view pattern, const std::string& file,
              const std::string& option) {
    Found f;
    for (std::size_t i = 0; i < header.names.size(); ++i) {
        const auto n = match_pattern(pattern, header.names[i]);
        if (!n) continue;
        // emplace keeps the first entry, so it->second still names the earlier field for the
        // message. Two names can carry one number, as "Sw_1" and "Sw_01" do under "Sw_{n}".
        const auto [it, fresh] = f.by_number.emplace(*n, i);
        if (!fresh)
            throw file_error(file, header.names_line,
                             "fields " + quoted(header.names[it->second]) + " and " +
                                 quoted(header.names[i]) + " both match " + option + " " +
                                 quoted(pattern) + " with number " + std::to_string(*n));
    }
    if (f.by_number.empty()) {
        std::string names;
        for (std::size_t i = 0; i < header.names.size() && i < 12; ++i)
            names += (i ? ", " : "") + quoted(header.names[i]);
        if (header.names.size() > 12) names += ", ...";
        throw file_error(
            file, header.names_line,
            option + " " + quoted(pattern) + " matches no field; the fields are " + names);
    }
    // The keys come in ascending order, so the first that differs from the count shows the hole:
    // with 1, 2, 4 the loop stops at 4 while 3 is expected. Getting through means that the keys
    // are exactly 1 to the size of the map, which the at() calls in find_columns need.
    int expect = 1;
    for (const auto& [n, index] : f.by_number) {
        if (n != expect) {
            std::string numbers;
            for (const auto& entry : f.by_number)
                numbers += (numbers.empty() ? "" : ", ") + std::to_string(entry.first);
            throw file_error(file, header.names_line,
                             option + " " + quoted(pattern) + " finds the numbers " + numbers +
                                 ": number " + std::to_string(expect) +
                                 " is missing (lysimeters are numbered 1, 2, ... without a hole)");
        }
        ++expect;
    }
    return f;
}

}  // namespace

std::optional<int> match_pattern(std::string_view pattern, std::string_view name) {
    const std::size_t at = pattern.find("{n}");
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view prefix = pattern.substr(0, at), suffix = pattern.substr(at + 3);
    // At least one character must be left for the number, and prefix and suffix may not overlap in
    // the name. For "Tank {n} (kg)" and "Tank 12 (kg)" that leaves 12 - 5 - 5 = 2 characters,
    // "12".
    if (name.size() <= prefix.size() + suffix.size()) return std::nullopt;
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
    const std::string_view digits =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // Six digits reach 999999 at most, so n cannot overflow an int.
    if (digits.size() > 6) return std::nullopt;
    int n = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

Columns find_columns(const TableHeader& header, const ImportOptions& options,
                     const std::string& file) {
    Columns c;
    const Found sw = collect(header, options.sw_pattern, file, "--sw");
    const Found lys = collect(header, options.lys_pattern, file, "--lys");
    // One field can fit both patterns, for example when the same pattern is given twice; its mass
    // would then count as seepage and as lysimeter.
    for (const auto& [n, index] : sw.by_number)
        if (lys.by_number.count(n) && sw.by_number.count(n) && index == lys.by_number.at(n))
            throw file_error(
                file, header.names_line,
                "field " + quoted(header.names[index]) + " matches both --sw and --lys");
    // Both sets run from 1 without a hole, so the pairs are the numbers up to the smaller size.
    // With Sw_1 to Sw_6 and Lys_1 to Lys_8, nlys is 6, and Lys_7 and Lys_8 go to unpaired.
    const std::size_t nlys = std::min(sw.by_number.size(), lys.by_number.size());
    for (std::size_t k = 1; k <= nlys; ++k) {
        const int n = static_cast<int>(k);
        c.sw.push_back(sw.by_number.at(n));
        c.lys.push_back(lys.by_number.at(n));
        c.sw_names.push_back(header.names[c.sw.back()]);
        c.lys_names.push_back(header.names[c.lys.back()]);
    }
    for (const auto* found : {&sw, &lys})
        for (const auto& [n, index] : found->by_number)
            if (static_cast<std::size_t>(n) > nlys) c.unpaired.push_back(header.names[index]);
    // Falling back to index 0 needs at least one field name; collect has already thrown for a
    // header without a match.
    if (options.time_column.empty()) {
        const auto it = std::find(header.names.begin(), header.names.end(), "TIMESTAMP");
        c.time = it == header.names.end() ? 0 : static_cast<std::size_t>(it - header.names.begin());
    } else {
        const auto it = std::find(header.names.begin(), header.names.end(), options.time_column);
        if (it == header.names.end())
            throw file_error(file, header.names_line,
                             "no field named " + quoted(options.time_column) + " (--time)");
        c.time = static_cast<std::size_t>(it - header.names.begin());
    }
    c.time_name = header.names[c.time];
    for (std::size_t k = 0; k < nlys; ++k)
        if (c.sw[k] == c.time || c.lys[k] == c.time)
            throw file_error(file, header.names_line,
                             "the time field " + quoted(c.time_name) + " matches a mass pattern");
    // With the time in field 0 and the masses in fields 1 to 4, needed is 5. convert refuses a row
    // with fewer fields, and the indices kept for time and masses are below this number, so it can
    // use them without further checks.
    c.needed = c.time + 1;
    for (std::size_t k = 0; k < nlys; ++k)
        c.needed = std::max({c.needed, c.sw[k] + 1, c.lys[k] + 1});
    return c;
}

RowConverter::RowConverter(const ImportOptions& options, const Columns& columns,
                           const TableHeader& header, std::string file)
    : options_(options),
      columns_(columns),
      header_(header),
      file_(std::move(file)),
      format_(options.time_format),
      scale_sw_(!options.scale_sw.is_one()),
      scale_lys_(!options.scale_lys.is_one()) {
    // The codes as the shortest fixed-point text that reads back as the same number.
    code_texts_.reserve(options.missing.size());
    for (const double code : options.missing) {
        // Fixed notation can be long: a double near 1.8e308 takes 309 digits.
        char buf[400];
        const auto r = std::to_chars(buf, buf + sizeof buf, code, std::chars_format::fixed);
        code_texts_.emplace_back(buf, r.ec == std::errc{} ? r.ptr : buf);
    }
    // The codes go through canonical_number just as the fields do in is_error_code, so both sides
    // are compared in the same form.
    for (const std::string& t : code_texts_) {
        CanonicalNumber c;
        if (canonical_number(t, c)) codes_.push_back(c);
    }
    // A field can be a code only when its first significant character is the first of a code.
    for (const CanonicalNumber& c : codes_) {
        if (c.body.empty())
            any_first_ = true;  // zero
        else
            code_first_[static_cast<unsigned char>(c.body.front())] = true;
    }
}

// Goes from the cheap test to the dear one: the first significant digit, then the canonical form
// against codes_, then the values as doubles for a number that canonical_number does not take.
bool RowConverter::is_error_code(std::string_view number) const {
    if (options_.missing.empty()) return false;
    if (!any_first_) {
        std::size_t i = 0;
        if (i < number.size() && (number[i] == '-' || number[i] == '+')) ++i;
        while (i < number.size() && number[i] == '0') ++i;
        // With -99.8 as the one code, "12.3" is turned down at its 1. "0.5" stops at the point,
        // which settles nothing, so it goes on to the full comparison.
        if (i < number.size() && !code_first_[static_cast<unsigned char>(number[i])] &&
            number[i] >= '0' && number[i] <= '9')
            return false;
    }
    char buf[64];
    if (options_.decimal_comma && number.find(',') != std::string_view::npos &&
        number.size() <= sizeof buf) {
        // number is a view of the caller's text, so the comma is changed in a copy.
        std::memcpy(buf, number.data(), number.size());
        std::replace(buf, buf + number.size(), ',', '.');
        number = std::string_view(buf, number.size());
    }
    CanonicalNumber c;
    if (canonical_number(number, c)) {
        for (const CanonicalNumber& code : codes_)
            if (c == code) return true;
        return false;
    }
    const double v = number_value(number);  // with an exponent
    for (const double code : options_.missing)
        if (v == code) return true;
    return false;
}

void RowConverter::not_a_number(std::string_view field, std::size_t column,
                                std::int64_t line) const {
    // column counts the values of a row, Sw and Lys in turn, not the fields of the file: 5 means
    // lys[2], the Lys mass of lysimeter 3. value_index in convert keeps the same order.
    const std::size_t index = column % 2 == 0 ? columns_.sw[column / 2] : columns_.lys[column / 2];
    throw file_error(file_, line,
                     "field " + quoted(header_.names[index]) + " holds " + quoted(field) +
                         ", which is no number" +
                         (field.find(',') != std::string_view::npos && !options_.decimal_comma
                              ? " (decimal comma? use --decimal-comma)"
                              : ""));
}

std::optional<std::string_view> RowConverter::other_value(std::string_view field,
                                                          std::size_t column,
                                                          std::int64_t line) const {
    field = trim(field);
    // A number is held against the error codes, anything else against the words for a missing
    // reading, and what is left throws. not_a_number does not return, so nothing follows it.
    if (is_decimal_number(field, options_.decimal_comma)) {
        if (is_error_code(field)) return std::nullopt;
        return field;
    }
    if (is_missing_word(field)) return std::nullopt;
    not_a_number(field, column, line);
}

bool RowConverter::append_value(std::string_view field, const DecimalFactor& scale, bool scaled,
                                std::size_t column, std::int64_t line, std::string& out) const {
    out.push_back('\t');
    const std::optional<std::string_view> value = other_value(field, column, line);
    if (!value) {
        out += "NAN";
        return true;
    }
    if (scaled) {
        append_scaled(*value, scale, out);
    } else {
        // out already holds the stamp and earlier values; at marks where this one starts, so that
        // commas are replaced in it alone.
        const std::size_t at = out.size();
        out += *value;
        if (options_.decimal_comma)
            std::replace(out.begin() + static_cast<std::ptrdiff_t>(at), out.end(), ',', '.');
    }
    return false;
}

void RowConverter::convert(std::string_view text, ConvertedFile& out, bool first_only) const {
    const int nlys = columns_.nlys();
    const std::size_t nvalues = static_cast<std::size_t>(2 * nlys);
    out.path = file_;
    if (!first_only) out.text.reserve(text.size());
    // The fast way copies plain numbers as they stand; scaling and decimal commas take the
    // general one.
    const bool fast = !scale_sw_ && !scale_lys_ && !options_.decimal_comma;
    std::vector<std::size_t> value_index(nvalues);
    for (std::size_t k = 0; k < static_cast<std::size_t>(nlys); ++k) {
        value_index[2 * k] = columns_.sw[k];
        value_index[2 * k + 1] = columns_.lys[k];
    }
    // Sw and Lys side by side in the file in their order (Sw_1, Lys_1, Sw_2, ...): a row of
    // plain numbers is copied in one piece with its separators made TABs.
    bool side_by_side = true;
    // Four masses in the order Sw_1, Lys_1, Sw_2, Lys_2 from field 1 on give the indices 1, 2, 3,
    // 4 and pass. With both Sw before both Lys they are 1, 3, 2, 4, and the values are copied one
    // by one.
    for (std::size_t v = 0; v < nvalues; ++v) side_by_side &= value_index[v] == value_index[0] + v;
    std::vector<std::string_view> fields;
    std::vector<unsigned char> plain;
    std::string scratch, row_text;
    lysi::DateText date;
    std::size_t pos = header_.data_offset;
    std::int64_t line = header_.data_line;
    bool have_previous = false;
    Stamp previous;
    std::int64_t previous_line = 0;
    for (; pos < text.size(); ++line) {
        const Line l = line_at(text, pos);
        pos = l.next;
        // continue still runs the ++line of the loop, so blank lines count and the messages name
        // the right line.
        if (is_blank_line(l.text, header_.separator)) continue;
        // When scan_fields does not take the line, split_fields cuts it instead. Its fields are
        // all marked as not plain, which sends them through the tests of other_value.
        if (!scan_fields(l.text, header_.separator, columns_.needed, fields, plain)) {
            split_fields(l.text, header_.separator, fields, scratch, columns_.needed);
            plain.assign(fields.size(), 0);
        }
        if (fields.size() < columns_.needed)
            throw file_error(file_, line,
                             "the row has " + std::to_string(fields.size()) + " field" +
                                 (fields.size() == 1 ? "" : "s") + ", " +
                                 std::to_string(columns_.needed) + " needed (up to " +
                                 quoted(header_.names[columns_.needed - 1]) + ")");
        ConvertedRow row;
        const std::string_view stamp = fields[columns_.time];
        if (!format_.parse(stamp, row.stamp))
            throw file_error(
                file_, line,
                "time stamp " + quoted(stamp) + " cannot be read (expected " + format_.describe() +
                    (options_.time_format.empty() ? "; give another with --time-format" : "") +
                    ")");
        if (row.stamp.seconds < kFirstStorable || row.stamp.seconds > kLastStorable)
            throw file_error(file_, line,
                             "time stamp " + quoted(stamp) +
                                 " lies outside the years 1902 to 2038 that lysiproc can store");
        // Equal stamps pass; a strictly earlier one is an error.
        if (have_previous && row.stamp < previous)
            throw file_error(file_, line,
                             "time stamp " + quoted(stamp) + " is earlier than " +
                                 stamp_text(previous) + " on line " +
                                 std::to_string(previous_line) + " before it");
        row.line = line;
        // An offset and not a pointer, because TextBuffer moves its text when it grows.
        row.offset = out.text.size();
        const std::string_view day_time = date.render(row.stamp.seconds);
        if (fast) {
            // Every value is at most its field, or NAN, behind a TAB.
            const std::size_t bound = day_time.size() + 2 + l.text.size() + 4 * nvalues;
            // A value needs a TAB and either its field or the three characters of NAN, hence 4 per
            // value on top of the line; the 2 is for CR LF. What is written here does not count as
            // text until grow, so an exception on the way leaves no half line behind.
            char* const start = out.text.tail(bound);
            char* w = start;
            std::memcpy(w, day_time.data(), day_time.size());
            w += day_time.size();
            std::size_t v = 0;
            if (side_by_side) {
                const std::size_t f0 = value_index[0];
                std::size_t sum = 0;
                bool all_plain = true;
                for (std::size_t i = 0; i < nvalues; ++i) {
                    all_plain &= plain[f0 + i] != 0;
                    sum += fields[f0 + i].size();
                }
                // A plain number can still be an error code. One such value rules out the copy in
                // one piece, since it has to become NAN.
                if (all_plain && !codes_.empty())
                    for (std::size_t i = 0; i < nvalues && all_plain; ++i)
                        all_plain =
                            !(may_be_error_code(fields[f0 + i]) && is_error_code(fields[f0 + i]));
                const char* const from = fields[f0].data();
                const std::string_view& last = fields[f0 + nvalues - 1];
                const auto span = static_cast<std::size_t>(last.data() + last.size() - from);
                // Fields side by side have nvalues - 1 separators between them: four fields of 5
                // characters span 20 + 3 = 23. Quotes would make the span longer, and the loop
                // below then takes the values singly.
                if (all_plain && span == sum + nvalues - 1) {  // none of them quoted
                    *w++ = '\t';
                    std::memcpy(w, from, span);
                    separators_to_tabs(w, span, header_.separator);
                    w += span;
                    // Leaves nothing to do for the loop over single values.
                    v = nvalues;
                }
            }
            for (; v < nvalues; ++v) {
                const std::size_t f = value_index[v];
                *w++ = '\t';
                std::optional<std::string_view> value;
                // A plain field that is an error code fails this test and the next, so value stays
                // empty, as it does when other_value finds a missing reading; empty is written as
                // NAN.
                if (plain[f] && !(may_be_error_code(fields[f]) && is_error_code(fields[f])))
                    value = fields[f];
                else if (!plain[f])
                    value = other_value(fields[f], v, line);
                if (value) {
                    std::memcpy(w, value->data(), value->size());
                    w += value->size();
                } else {
                    std::memcpy(w, "NAN", 3);
                    w += 3;
                    row.has_missing = true;
                }
            }
            *w++ = '\r';
            *w++ = '\n';
            out.text.grow(static_cast<std::size_t>(w - start));
        } else {
            // The line is put together in row_text and appended whole, so a value that throws
            // leaves out.text as it was. The string is reused from row to row and keeps its
            // memory.
            row_text.assign(day_time);
            for (std::size_t v = 0; v < nvalues; ++v) {
                const bool sw = v % 2 == 0;
                row.has_missing |= append_value(fields[value_index[v]],
                                                sw ? options_.scale_sw : options_.scale_lys,
                                                sw ? scale_sw_ : scale_lys_, v, line, row_text);
            }
            row_text += "\r\n";
            out.text.append(row_text);
        }
        // Taken after grow or append has counted the new line, CR LF included.
        row.length = static_cast<std::uint32_t>(out.text.size() - row.offset);
        out.rows.push_back(row);
        have_previous = true;
        previous = row.stamp;
        previous_line = line;
        if (first_only) return;
    }
}

}  // namespace lysi::companion::import
