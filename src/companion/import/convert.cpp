/*
 * Turns the rows of one logger file into lines of a mass file. First the header's field names are
 * matched with the options, which gives the columns of the stamps and of each lysimeter's two
 * masses. Then each row is split, its stamp read and checked, and its values written in the order
 * Sw 1, Lys 1, Sw 2 and so on, by a fast copy or by a general way that scales and changes commas.
 * The columns must be found before a converter is built. What changes from row to row lives in a
 * state local to one conversion, and bad input ends it with an exception.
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
// The margin is 54000 s, so stamps from -2147429648 to 2147429647 are accepted. The sums are done
// in 64 bits, as kMargin is a 64-bit value.
constexpr std::int64_t kFirstStorable = INT32_MIN + kMargin;
constexpr std::int64_t kLastStorable = INT32_MAX - kMargin;

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Makes every sep in text[0, n) a TAB, eight characters at a time (a branch per character
// would be mispredicted at every field).
void separators_to_tabs(char* text, std::size_t n, char sep) {
    // A byte value times kOnes repeats that byte in all eight places. Adding kLow to the low seven
    // bits of a byte carries into its top bit unless they are all 0, and never into the next byte.
    constexpr std::uint64_t kOnes = 0x0101010101010101u, kLow = 0x7f7f7f7f7f7f7f7fu;
    const std::uint64_t seps = kOnes * static_cast<unsigned char>(sep);
    // XOR with this turns a separator into a TAB: for a semicolon 0x3b ^ 0x09 = 0x32, and 0x3b ^
    // 0x32 = 0x09 again.
    const std::uint64_t flip = kOnes * static_cast<unsigned char>(sep ^ '\t');
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x = 0;
        std::memcpy(&x, text + i, 8);
        const std::uint64_t t = x ^ seps;                              // 0 where sep stands
        const std::uint64_t zero = ~(((t & kLow) + kLow) | t | kLow);  // 0x80 there, else 0
        // Each 0x80 becomes 0x01 by the shift and 0xff by the product, so flip reaches only the
        // bytes that hold a separator and the others stay as they are.
        x ^= ((zero >> 7) * 0xff) & flip;
        std::memcpy(text + i, &x, 8);
    }
    // The last 0 to 7 characters; reading eight at once here would run past the end of the text.
    for (; i < n; ++i)
        if (text[i] == sep) text[i] = '\t';
}

// The name in lower case with every run of digits (or "{n}") as one '#': what near misses are
// compared by.
std::string shape_of(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name.substr(i).starts_with("{n}")) {
            out += '#';
            // The loop adds the third step, which takes i past the whole "{n}".
            i += 2;
            continue;
        }
        const char c = name[i];
        if (c >= '0' && c <= '9') {
            // A run of digits gives one mark: "Sw_12" and "Sw_{n}" both become "sw_#" and so count
            // as equal.
            if (out.empty() || out.back() != '#') out += '#';
            continue;
        }
        out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

// The number of single-character insertions, deletions and replacements that turn a into b. One
// row of the usual table is enough, as each cell needs only its left, upper and upper-left
// neighbours. From "kg" to "g" it is 1.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // The upper-left value is overwritten as the row is filled, so it is carried along in a
        // variable of its own.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// "; the nearest are ...; the fields are ..." for a wanted name or pattern that matches none.
std::string fields_hint(const TableHeader& header, std::string_view wanted) {
    const std::string w = shape_of(wanted);
    std::vector<std::pair<std::size_t, std::size_t>> near;  // distance, index
    for (std::size_t i = 0; i < header.names.size(); ++i) {
        // Near: a few edits away, or the one inside the other (a suffix such as "_Avg").
        const std::string name = shape_of(header.names[i]);
        const bool inside = name.find(w) != std::string::npos || w.find(name) != std::string::npos;
        // For a name inside the other the distance is the difference in length: "sw_#" and
        // "sw_#_avg" are 4 apart. Such a pair is listed however large the distance, while other
        // names must lie within 2 edits, or a quarter of the wanted length when that is more.
        const std::size_t d =
            inside ? std::max(name.size(), w.size()) - std::min(name.size(), w.size())
                   : edit_distance(w, name);
        if (inside || d <= std::max<std::size_t>(2, w.size() / 4)) near.emplace_back(d, i);
    }
    // A stable sort leaves fields at the same distance in the order of the file.
    std::stable_sort(near.begin(), near.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::string hint;
    if (!near.empty()) {
        hint += "; the nearest: ";
        for (std::size_t k = 0; k < near.size() && k < 5; ++k)
            hint += (k ? ", " : "") + shown(header.names[near[k].second]);
    }
    hint += "; the fields are ";
    for (std::size_t i = 0; i < header.names.size() && i < 12; ++i)
        hint += (i ? ", " : "") + shown(header.names[i]);
    if (header.names.size() > 12)
        hint += ", ... (" + std::to_string(header.names.size()) + " in all)";
    return hint;
}

bool is_pattern(std::string_view choice) {
    return choice.find("{n}") != std::string_view::npos;
}

std::string numbers_text(const std::map<int, std::size_t>& found) {
    std::string numbers;
    for (const auto& entry : found)
        numbers += (numbers.empty() ? "" : ", ") + std::to_string(entry.first);
    return numbers;
}

// The fields a pattern matches, by their number.
std::map<int, std::size_t> by_pattern(const TableHeader& header, std::string_view pattern,
                                      const std::string& file, const std::string& option) {
    std::map<int, std::size_t> found;
    for (std::size_t i = 0; i < header.names.size(); ++i) {
        const auto n = match_pattern(pattern, header.names[i]);
        if (!n) continue;
        // Two names can give the same number, such as Sw_1 and Sw_01. Taking one of them silently
        // could import the wrong field, so this is an error that names both.
        const auto [it, fresh] = found.emplace(*n, i);
        if (!fresh)
            throw file_error(file, header.names_line,
                             "fields " + shown(header.names[it->second]) + " and " +
                                 shown(header.names[i]) + " both match " + option + " " +
                                 shown(pattern) + " with number " + std::to_string(*n));
    }
    if (found.empty())
        throw file_error(
            file, header.names_line,
            option + " " + shown(pattern) + " matches no field" + fields_hint(header, pattern));
    return found;
}

// The fields of a list of names, in its order.
std::vector<std::size_t> by_names(const TableHeader& header, std::string_view list,
                                  const std::string& file, const std::string& option) {
    std::vector<std::size_t> found;
    for (const std::string& name : split_list(list)) {
        // The name must match exactly, in upper and lower case too. When the header holds it more
        // than once, the first field is taken.
        const auto it = std::find(header.names.begin(), header.names.end(), name);
        if (it == header.names.end())
            throw file_error(file, header.names_line,
                             option + " names " + shown(name) + ", which is no field" +
                                 fields_hint(header, name));
        found.push_back(static_cast<std::size_t>(it - header.names.begin()));
    }
    return found;
}

// The Sw and Lys fields of each lysimeter. Two patterns pair by number: the numbers both find,
// ascending; a number only one of them finds is an error between the first and the last
// number they share, and ignored (unpaired) outside. A list pairs by position.
void pair_fields(const TableHeader& header, const ImportOptions& options, const std::string& file,
                 Columns& c) {
    const std::string& sw = options.sw_pattern;
    const std::string& lys = options.lys_pattern;
    if (is_pattern(sw) && is_pattern(lys)) {
        const auto s = by_pattern(header, sw, file, "--sw");
        const auto l = by_pattern(header, lys, file, "--lys");
        std::vector<int> both;
        for (const auto& [n, index] : s)
            if (l.count(n)) both.push_back(n);
        // Without a shared number the range is the smallest number found by either side. That
        // number is missing on the other side, so the loop below is sure to throw: with Sw 1, 2
        // and Lys 3 it reports that --lys lacks number 1.
        const int low = both.empty() ? std::min(s.begin()->first, l.begin()->first) : both.front();
        const int high = both.empty() ? low : both.back();
        for (const auto* side : {&s, &l}) {
            const auto* other = side == &s ? &l : &s;
            for (const auto& [n, index] : *other) {
                // When Sw finds 1, 2, 3 and Lys finds 1, 3, 7, the shared range is 1 to 3: the
                // missing Lys 2 is an error, while Lys 7 lies outside and is only listed as
                // unpaired further down.
                if (side->count(n) || n < low || n > high) continue;
                const bool is_sw = side == &s;
                throw file_error(file, header.names_line,
                                 std::string(is_sw ? "--sw " : "--lys ") + shown(is_sw ? sw : lys) +
                                     " finds the numbers " + numbers_text(*side) + ": number " +
                                     std::to_string(n) + " is missing (" +
                                     (is_sw ? "--lys " : "--sw ") + shown(is_sw ? lys : sw) +
                                     " finds " + numbers_text(*other) +
                                     "; every lysimeter needs both fields)");
            }
        }
        // The numbers were collected from a map and ascend, so the lysimeters get their places in
        // numerical order whatever the order of the fields in the file. The binary search below
        // relies on the same order.
        for (const int n : both) {
            c.sw.push_back(s.at(n));
            c.lys.push_back(l.at(n));
        }
        for (const auto* side : {&s, &l})
            for (const auto& [n, index] : *side)
                if (!std::binary_search(both.begin(), both.end(), n))
                    c.unpaired.push_back(header.names[index]);
    } else {
        // Reached when at least one side is a list. A pattern's fields come in ascending order of
        // their numbers and pair with the list by place: Sw_1 and Sw_2 found by a pattern go with
        // the first and the second name given to --lys.
        const auto fields = [&](const std::string& choice, const char* option) {
            if (!is_pattern(choice)) return by_names(header, choice, file, option);
            std::vector<std::size_t> v;
            for (const auto& entry : by_pattern(header, choice, file, option))
                v.push_back(entry.second);
            return v;
        };
        c.sw = fields(sw, "--sw");
        c.lys = fields(lys, "--lys");
        // A pattern's count is known only now, so this catches what the command line could not
        // compare.
        if (c.sw.size() != c.lys.size())
            throw file_error(file, header.names_line,
                             "--sw gives " + std::to_string(c.sw.size()) + " field" +
                                 (c.sw.size() == 1 ? "" : "s") + ", --lys " +
                                 std::to_string(c.lys.size()) +
                                 ": both must give one field per lysimeter");
    }
    for (std::size_t k = 0; k < c.sw.size(); ++k) {
        if (c.sw[k] == c.lys[k])
            throw file_error(
                file, header.names_line,
                "field " + shown(header.names[c.sw[k]]) + " is chosen by both --sw and --lys");
        c.sw_names.push_back(header.names[c.sw[k]]);
        c.lys_names.push_back(header.names[c.lys[k]]);
    }
}

// The field of the time stamps (and of the time of day, when two are named).
void find_time(const TableHeader& header, const ImportOptions& options, const std::string& file,
               Columns& c) {
    const std::vector<std::string> named = split_list(options.time_column);
    // The text in time_default is set only when no field was named. The error further down adds
    // it, so that a user who never gave --time learns why this field was taken.
    if (named.empty()) {
        const auto it = std::find(header.names.begin(), header.names.end(), "TIMESTAMP");
        c.time = it == header.names.end() ? 0 : static_cast<std::size_t>(it - header.names.begin());
        c.time_default = it == header.names.end() ? "the first field, taken as there is no field "
                                                    "TIMESTAMP"
                                                  : "the field TIMESTAMP, taken by default";
    }
    for (std::size_t k = 0; k < named.size(); ++k) {
        const auto it = std::find(header.names.begin(), header.names.end(), named[k]);
        if (it == header.names.end())
            throw file_error(
                file, header.names_line,
                "no field named " + shown(named[k]) + " (--time)" + fields_hint(header, named[k]));
        const auto index = static_cast<std::size_t>(it - header.names.begin());
        if (k == 0)
            c.time = index;
        else
            c.time2 = index;
    }
    c.time_name = header.names[c.time];
    if (c.time2) c.time_name += " " + header.names[*c.time2];
    // Looks into the mass columns, so pair_fields must have filled them before.
    const auto is_mass = [&](std::size_t index) {
        return std::find(c.sw.begin(), c.sw.end(), index) != c.sw.end() ||
               std::find(c.lys.begin(), c.lys.end(), index) != c.lys.end();
    };
    // A file without TIMESTAMP whose first field is a chosen mass ends here, with advice to give
    // --time, rather than later with a mass that cannot be read as a time stamp.
    for (const std::optional<std::size_t> t : {std::optional<std::size_t>(c.time), c.time2}) {
        if (!t || !is_mass(*t)) continue;
        throw file_error(file, header.names_line,
                         "the time field " + shown(header.names[*t]) +
                             (c.time_default.empty() ? "" : " (" + c.time_default + ")") +
                             " is also a mass field of --sw or --lys; name the field of the "
                             "time stamps with --time");
    }
}

}  // namespace

// Splits at commas and drops blanks around the items as well as empty items: "Datum, Uhrzeit"
// gives two names, "," gives none. A field whose own name holds a comma cannot be named this way.
std::vector<std::string> split_list(std::string_view list) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= list.size() && !list.empty()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) comma = list.size();
        std::string_view item = list.substr(start, comma - start);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (!item.empty()) out.emplace_back(item);
        // After the last item this is one past the length, which ends the loop.
        start = comma + 1;
    }
    return out;
}

// The number that stands in name where pattern has {n}, or nothing when the rest differs. 'Sw_{n}'
// gives 12 for "Sw_12" and nothing for "Sw_12_Avg", as what is left over, "12_Avg", is not all
// digits.
std::optional<int> match_pattern(std::string_view pattern, std::string_view name) {
    const std::size_t at = pattern.find("{n}");
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view prefix = pattern.substr(0, at), suffix = pattern.substr(at + 3);
    // At least one character must be left for the number. This also keeps the prefix and the
    // suffix from matching the same characters of a short name.
    if (name.size() <= prefix.size() + suffix.size()) return std::nullopt;
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
    const std::string_view digits =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // Six digits keep n at 999999 or below, far from an overflow of int.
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
    pair_fields(header, options, file, c);
    find_time(header, options, file, c);
    // The highest index in use plus one: for time 0, Sw 2 and Lys 5 a row needs 6 fields. Fields
    // behind these are neither required nor looked at.
    c.needed = std::max(c.time, c.time2.value_or(0)) + 1;
    for (std::size_t k = 0; k < c.sw.size(); ++k)
        c.needed = std::max({c.needed, c.sw[k] + 1, c.lys[k] + 1});
    return c;
}

RowConverter::RowConverter(const ImportOptions& options, const Columns& columns,
                           const TableHeader& header, std::string file)
    : options_(options),
      columns_(columns),
      header_(header),
      file_(std::move(file)),
      scale_sw_(!options.scale_sw.is_one()),
      scale_lys_(!options.scale_lys.is_one()) {
    // The formats are tried in the order they are put in here, and the first row's stamp decides.
    // formats_text_ lists them for the message when none of them fits.
    if (options.time_formats.empty()) {
        for (const char* f :
             {"", "%m/%d/%Y %H:%M:%S", "%m/%d/%Y %H:%M", "%d.%m.%Y %H:%M:%S", "%d.%m.%Y %H:%M"})
            formats_.emplace_back(f);
        formats_text_ = "YYYY-MM-DD hh:mm:ss, M/D/YYYY H:MM[:SS] or D.M.YYYY H:MM[:SS]";
    } else {
        for (const std::string& f : options.time_formats) {
            formats_.emplace_back(f);
            formats_text_ += (formats_text_.empty() ? "" : ", ") + shown(f);
        }
    }
    // The codes as the shortest fixed-point text that reads back as the same number.
    code_texts_.reserve(options.missing.size());
    for (const double code : options.missing) {
        char buf[400];
        // Fixed notation, as canonical_number below gets text without an exponent; without a
        // precision to_chars writes just the digits needed, so -99.8 stays "-99.8".
        const auto r = std::to_chars(buf, buf + sizeof buf, code, std::chars_format::fixed);
        code_texts_.emplace_back(buf, r.ec == std::errc{} ? r.ptr : buf);
    }
    for (const std::string& t : code_texts_) {
        CanonicalNumber c;
        if (canonical_number(t, c)) codes_.push_back(c);
    }
    // A field can be a code only when its first significant character is the first of a code.
    for (const CanonicalNumber& c : codes_) {
        // Zero has no significant digit, so a field's first digit cannot rule it out; any_first_
        // turns the quick test off.
        if (c.body.empty())
            any_first_ = true;  // zero
        else
            code_first_[static_cast<unsigned char>(c.body.front())] = true;
    }
}

// Tells whether a number is one of the codes for a failed reading. Nearly every field of a record
// passes here when codes are given, so the cheap test of one character comes first, then a
// comparison of digits, and a conversion to double only for what is left.
bool RowConverter::is_error_code(std::string_view number) const {
    if (options_.missing.empty()) return false;
    if (!any_first_) {
        // Skips the sign and leading zeros. With -99.8 as the only code, "512.3" stops here
        // because no code starts with 5. The sign is not compared yet, so 99.8 goes on to the full
        // comparison.
        std::size_t i = 0;
        if (i < number.size() && (number[i] == '-' || number[i] == '+')) ++i;
        while (i < number.size() && number[i] == '0') ++i;
        if (i < number.size() && !code_first_[static_cast<unsigned char>(number[i])] &&
            number[i] >= '0' && number[i] <= '9')
            return false;
    }
    char buf[64];
    if (options_.decimal_comma && number.find(',') != std::string_view::npos &&
        number.size() <= sizeof buf) {
        // The row's text must not be changed, so the comma becomes a point in a copy. number then
        // refers to this local buffer, which is valid until the function returns.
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
    // A text such as -9.98e1 has the value of the code -99.8 but other digits, so here the numbers
    // themselves are compared.
    const double v = number_value(number);  // with an exponent
    for (const double code : options_.missing)
        if (v == code) return true;
    return false;
}

void RowConverter::not_a_number(std::string_view field, std::size_t column,
                                std::int64_t line) const {
    // Values are counted Sw 1, Lys 1, Sw 2 and so on from 0: an even column is an Sw and half of
    // it the lysimeter. Column 3 is lys[1], the second lysimeter's.
    const std::size_t index = column % 2 == 0 ? columns_.sw[column / 2] : columns_.lys[column / 2];
    throw file_error(file_, line,
                     "field " + shown(header_.names[index]) + " holds " + shown(field) +
                         ", which is no number" +
                         (field.find(',') != std::string_view::npos && !options_.decimal_comma
                              ? " (decimal comma? use --decimal-comma)"
                              : ""));
}

std::optional<std::string_view> RowConverter::other_value(std::string_view field,
                                                          std::size_t column,
                                                          std::int64_t line) const {
    // Decides what a field means: a number is returned as text, an error code or a word for a
    // missing reading gives nothing, and anything else ends the import of the file with an
    // exception. The result is a part of the field passed in, so it lives only as long as the
    // row's text.
    field = trim(field);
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
    // Codes are recognised in the text as the logger wrote it, before any scaling. --missing
    // therefore takes the logger's own values, whatever factor is given.
    const std::optional<std::string_view> value = other_value(field, column, line);
    if (!value) {
        out += "NAN";
        return true;
    }
    if (scaled) {
        append_scaled(*value, scale, out);
    } else {
        // Only the value just added may be changed; the line in front of it is finished.
        const std::size_t at = out.size();
        out += *value;
        if (options_.decimal_comma)
            std::replace(out.begin() + static_cast<std::ptrdiff_t>(at), out.end(), ',', '.');
    }
    return false;
}

// What one conversion remembers from row to row. It is kept apart from the converter, whose
// methods are const and change nothing in it. The buffers are reused for each row, and format
// points into the converter's formats_, so a State must not outlive its converter.
struct RowConverter::State {
    std::vector<std::size_t> value_index;  // the field of each value: Sw 1, Lys 1, Sw 2, ...
    bool side_by_side = true;              // Sw and Lys side by side in the file in their order
    bool fast = true;  // plain numbers copied as they stand (no scaling, no commas)
    std::vector<std::string_view> fields;
    std::vector<unsigned char> plain;
    std::string scratch, row_text, stamp_text;
    const StampFormat* format = nullptr;  // chosen by the first row
    std::int64_t format_line = 0;
    bool have_previous = false;
    Stamp previous;
    std::int64_t previous_line = 0;
    lysi::DateText date;
};

bool RowConverter::split_row(std::string_view text, std::int64_t line, State& st) const {
    // The caller skips a blank line, but still counts it, so that line numbers in messages agree
    // with the file.
    if (is_blank_line(text, header_.separator)) return false;
    if (!scan_fields(text, header_.separator, columns_.needed, st.fields, st.plain)) {
        split_fields(text, header_.separator, st.fields, st.scratch, columns_.needed);
        // After this slower split no field counts as plain, so write_plain sends each value
        // through other_value, which checks it fully.
        st.plain.assign(st.fields.size(), 0);
    }
    if (st.fields.size() < columns_.needed) {
        if (!st.fields.empty() && (st.fields[0] == "TOA5" || st.fields[0] == "\"TOA5\""))
            unreadable_stamp(st.fields[0], line, st);
        throw file_error(file_, line,
                         "the row has " + std::to_string(st.fields.size()) + " field" +
                             (st.fields.size() == 1 ? "" : "s") + ", " +
                             std::to_string(columns_.needed) + " needed (up to " +
                             shown(header_.names[columns_.needed - 1]) + ")");
    }
    return true;
}

void RowConverter::unreadable_stamp(std::string_view stamp, std::int64_t line,
                                    const State& st) const {
    if (!st.fields.empty() && st.fields[0] == "TOA5")
        throw file_error(file_, line,
                         "a second TOA5 header starts here (files joined into one, e.g. by cat?): "
                         "give the files one by one, lysi import merges them");
    // Before a format has been chosen the message lists all that were tried; afterwards it names
    // the one in force and, when there was a choice, the line that settled it. The function always
    // ends by throwing.
    std::string what = "time stamp " + shown(stamp);
    if (st.format == nullptr) {
        what += " fits none of the formats " +
                std::string(options_.time_formats.empty() ? "the import knows (" : "given (") +
                formats_text_ + "); give its format with --time-format";
        // On the very first line of a CSV file the text may be a line of units below the names,
        // hence the advice about --data-line.
        if (line == header_.data_line && header_.format == Format::csv)
            what += ", or --data-line N when the readings start on a later line";
    } else {
        what += " cannot be read (expected " + st.format->describe();
        if (options_.time_formats.empty() || formats_.size() > 1)
            what += ", the format of line " + std::to_string(st.format_line);
        what += ")";
    }
    throw file_error(file_, line, what);
}

Stamp RowConverter::read_stamp(std::int64_t line, State& st) const {
    std::string_view stamp = st.fields[columns_.time];
    if (columns_.time2) {
        // Joined with one blank, so a format for two fields is written as for a single stamp, such
        // as '%d.%m.%Y %H:%M'.
        st.stamp_text.assign(stamp);
        st.stamp_text += ' ';
        st.stamp_text += st.fields[*columns_.time2];
        stamp = st.stamp_text;
    }
    Stamp s;
    if (st.format == nullptr) {
        for (const StampFormat& f : formats_)
            if (f.parse(stamp, s)) {
                // The choice holds for the rest of the file. Trying all formats again on each row
                // could read rows of one file in different ways, and would hide a damaged stamp.
                st.format = &f;
                st.format_line = line;
                break;
            }
        if (st.format == nullptr) unreadable_stamp(stamp, line, st);
    } else if (!st.format->parse(stamp, s)) {
        unreadable_stamp(stamp, line, st);
    }
    if (s.seconds < kFirstStorable || s.seconds > kLastStorable)
        throw file_error(file_, line,
                         "time stamp " + shown(stamp) +
                             " lies outside the years 1902 to 2038 that lysiproc can store");
    // An equal stamp passes, only an earlier one is refused. The rows of a converted file are
    // therefore in ascending order, equal stamps included.
    if (st.have_previous && s < st.previous)
        throw file_error(file_, line,
                         "time stamp " + shown(stamp) + " is earlier than " +
                             stamp_text(st.previous) + " on line " +
                             std::to_string(st.previous_line) + " before it");
    st.have_previous = true;
    st.previous = s;
    st.previous_line = line;
    return s;
}

// Writes a row whose numbers can be copied as they stand, in one piece when possible and else
// value by value, and tells whether a NAN was written. It may only be used without scaling and
// without decimal commas, as it applies neither.
bool RowConverter::write_plain(std::string_view row, std::string_view day_time, std::int64_t line,
                               State& st, TextBuffer& out) const {
    const std::size_t nvalues = st.value_index.size();
    const auto& fields = st.fields;
    const auto& plain = st.plain;
    // Every value is at most its field, or NAN, behind a TAB.
    const std::size_t bound = day_time.size() + 2 + row.size() + 4 * nvalues;
    char* const start = out.tail(bound);
    char* w = start;
    std::memcpy(w, day_time.data(), day_time.size());
    w += day_time.size();
    std::size_t v = 0;
    bool missing = false;
    if (st.side_by_side) {
        // A row of plain numbers is copied in one piece with its separators made TABs.
        const std::size_t f0 = st.value_index[0];
        std::size_t sum = 0;
        bool all_plain = true;
        for (std::size_t i = 0; i < nvalues; ++i) {
            all_plain &= plain[f0 + i] != 0;
            sum += fields[f0 + i].size();
        }
        // One error code among the values clears all_plain, and the loop below then writes the row
        // value by value with NAN in that place.
        if (all_plain && !codes_.empty())
            for (std::size_t i = 0; i < nvalues && all_plain; ++i)
                all_plain = !(may_be_error_code(fields[f0 + i]) && is_error_code(fields[f0 + i]));
        const char* const from = fields[f0].data();
        const std::string_view& last = fields[f0 + nvalues - 1];
        const auto span = static_cast<std::size_t>(last.data() + last.size() - from);
        // The fields and the separators between them must fill the stretch exactly: 12.5;300.25
        // has 4 + 6 characters and one separator, 11 in all. Quotes around a field make the
        // stretch longer, and copying it would bring them along.
        if (all_plain && span == sum + nvalues - 1) {  // none of them quoted
            *w++ = '\t';
            std::memcpy(w, from, span);
            separators_to_tabs(w, span, header_.separator);
            w += span;
            // Marks all the values as written, so that the loop below has nothing left to do.
            v = nvalues;
        }
    }
    for (; v < nvalues; ++v) {
        const std::size_t f = st.value_index[v];
        *w++ = '\t';
        std::optional<std::string_view> value;
        // A plain field that is an error code matches neither branch: value stays empty and
        // becomes NAN.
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
            missing = true;
        }
    }
    *w++ = '\r';
    *w++ = '\n';
    out.grow(static_cast<std::size_t>(w - start));
    return missing;
}

// Builds the line in st.row_text and appends it whole. Each value goes through append_value, which
// scales it and turns a decimal comma into a point as needed, with the factor of its side: even
// values are Sw, odd ones Lys.
bool RowConverter::write_general(std::string_view day_time, std::int64_t line, State& st,
                                 TextBuffer& out) const {
    bool missing = false;
    st.row_text.assign(day_time);
    for (std::size_t v = 0; v < st.value_index.size(); ++v) {
        const bool sw = v % 2 == 0;
        missing |=
            append_value(st.fields[st.value_index[v]], sw ? options_.scale_sw : options_.scale_lys,
                         sw ? scale_sw_ : scale_lys_, v, line, st.row_text);
    }
    st.row_text += "\r\n";
    out.append(st.row_text);
    return missing;
}

// Converts the text from the first line of readings on and records for each row its stamp, line
// number and place in out.text. With first_only it stops after the first row that is not blank,
// which is enough to test the columns and the format of the stamps. A bad row throws, and the rows
// before it stay in out.
void RowConverter::convert(std::string_view text, ConvertedFile& out, bool first_only) const {
    const auto nlys = static_cast<std::size_t>(columns_.nlys());
    out.path = file_;
    if (!first_only) out.text.reserve(text.size());
    State st;
    // The fast way copies plain numbers as they stand; scaling and decimal commas take the
    // general one.
    st.fast = !scale_sw_ && !scale_lys_ && !options_.decimal_comma;
    st.value_index.resize(2 * nlys);
    for (std::size_t k = 0; k < nlys; ++k) {
        st.value_index[2 * k] = columns_.sw[k];
        st.value_index[2 * k + 1] = columns_.lys[k];
    }
    // True only when the values stand next to each other in output order, such as fields 2, 3, 4,
    // 5 for two lysimeters. Fields 2, 4, 3, 5 (both Sw first) are copied one by one.
    for (std::size_t v = 0; v < st.value_index.size(); ++v)
        st.side_by_side &= st.value_index[v] == st.value_index[0] + v;
    std::size_t pos = header_.data_offset;
    for (std::int64_t line = header_.data_line; pos < text.size(); ++line) {
        const Line l = line_at(text, pos);
        // Moved on before the row is looked at, as a blank line goes straight to the next turn of
        // the loop.
        pos = l.next;
        if (!split_row(l.text, line, st)) continue;
        ConvertedRow row;
        row.stamp = read_stamp(line, st);
        row.line = line;
        // The offset is taken before the row is written and the length follows from the size
        // afterwards, CR LF included. Nothing else may be added to out.text in between.
        row.offset = out.text.size();
        const std::string_view day_time = st.date.render(row.stamp.seconds);
        row.has_missing = st.fast ? write_plain(l.text, day_time, line, st, out.text)
                                  : write_general(day_time, line, st, out.text);
        row.length = static_cast<std::uint32_t>(out.text.size() - row.offset);
        out.rows.push_back(row);
        if (first_only) return;
    }
}

}  // namespace lysi::companion::import
