/*
 * Turns the text of a time stamp into seconds and nanoseconds. The constructor compiles a format
 * into tokens once, or keeps the built-in ISO-like layout when the format is empty. parse then
 * trims the text and walks it with a single position, by parse_iso or token by token, collecting
 * what it reads in Fields. Ranges and the calendar are checked only at the end, in the free
 * function finish, so fields may come in any order. A text that does not fit gives false and
 * leaves the result untouched, while a bad format throws std::invalid_argument.
 */
#include "companion/import/stamp.hpp"

#include <array>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "lysi/data/civiltime.hpp"

namespace lysi::companion::import {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_space(char c) {
    return c == ' ' || c == '\t';
}

// Up to max digits at pos; false when there is none.
bool read_number(std::string_view s, std::size_t& pos, int max, int& value) {
    // The digit limit lets fields stand without separators: "20240229" read with limits 4, 2 and 2
    // gives 2024, 02 and 29. It also keeps v far from overflow.
    int v = 0, n = 0;
    while (pos < s.size() && n < max && is_digit(s[pos])) {
        v = v * 10 + (s[pos] - '0');
        ++pos;
        ++n;
    }
    value = v;
    return n > 0;
}

// Digits of a fraction of a second at pos (after its point), as nanoseconds.
bool read_fraction(std::string_view s, std::size_t& pos, std::int32_t& nanos) {
    std::int32_t v = 0;
    int n = 0;
    while (pos < s.size() && is_digit(s[pos])) {
        // Nine digits fill the nanoseconds and still fit 32 bits. Further digits are passed over
        // without rounding, so that the position ends up behind the whole fraction.
        if (n < 9) {
            v = v * 10 + (s[pos] - '0');
            ++n;
        }
        ++pos;
    }
    if (n == 0) return false;
    // Scales a short fraction up to nine digits: "25" becomes 250000000.
    for (int k = n; k < 9; ++k) v *= 10;
    nanos = v;
    return true;
}

bool is_leap(int y) {
    // 2000 is a leap year by the last term, 1900 is none.
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1 to 12, as it indexes the table; finish checks the month before it calls this.
int days_in_month(int y, int m) {
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : kDays[static_cast<std::size_t>(m - 1)];
}

// The date fields start at -1, so that finish can tell a field that was not read from a zero in
// the text. The time fields start at 0: a format with a date alone gives midnight.
struct Fields {
    int year = -1, month = -1, day = -1, yday = -1, hour = 0, minute = 0, second = 0;
    int pm = -1;  // -1 no %p, 0 AM, 1 PM
    bool hour12 = false;
    std::int32_t nanos = 0;
};

bool finish(Fields f, Stamp& out) {
    if (f.year < 1 || f.year > 9999) return false;
    if (f.hour12) {
        if (f.hour < 1 || f.hour > 12) return false;
        // The remainder moves 12 to 0 before the half day is added: 12 AM gives 0, 12 PM gives 12
        // and 1 PM gives 13. Without an AM or PM mark the hour stands as read.
        if (f.pm >= 0) f.hour = f.hour % 12 + (f.pm == 1 ? 12 : 0);
    }
    // Hour 24 and second 60 are refused, not carried over into the next day or minute.
    if (f.hour > 23 || f.minute > 59 || f.second > 59) return false;
    std::int64_t days = 0;
    // The day of the year counts only when neither month nor day was read; otherwise those two
    // decide and it is ignored.
    if (f.month < 0 && f.day < 0 && f.yday >= 0) {
        if (f.yday < 1 || f.yday > (is_leap(f.year) ? 366 : 365)) return false;
        // Day 1 is 1 January itself, hence the -1: day 60 is 29 February in 2024 and 1 March in
        // 2023.
        days = lysi::days_from_civil(f.year, 1, 1) + f.yday - 1;
    } else {
        if (f.month < 1 || f.month > 12 || f.day < 1) return false;
        if (f.day > days_in_month(f.year, f.month)) return false;
        days = lysi::days_from_civil(f.year, f.month, f.day);
    }
    out.seconds = days * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
    out.nanos = f.nanos;
    return true;
}

constexpr std::array<const char*, 12> kMonths = {"january",   "february", "march",    "april",
                                                 "may",       "june",     "july",     "august",
                                                 "september", "october",  "november", "december"};

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// An English month name (three letters at least, or the whole name) at pos.
bool read_month_name(std::string_view s, std::size_t& pos, int& month) {
    for (std::size_t m = 0; m < kMonths.size(); ++m) {
        const std::string_view name = kMonths[m];
        std::size_t k = 0;
        while (k < name.size() && pos + k < s.size() && lower(s[pos + k]) == name[k]) ++k;
        // Either the whole name matches, or exactly three letters do with no lower case letter
        // after them. "Mar" and "MARCH" pass; "Marz" fails on its z, and "Sept" fails because it
        // matches four letters of a longer name.
        if (k == name.size() ||
            (k == 3 && !(pos + 3 < s.size() && s[pos + 3] >= 'a' && s[pos + 3] <= 'z'))) {
            pos += k;
            month = static_cast<int>(m) + 1;
            return true;
        }
    }
    return false;
}

}  // namespace

namespace {

// %T, %R, %D and %F written out.
std::string expand_shorthands(std::string_view format) {
    // "%F %R" becomes "%Y-%m-%d %H:%M". This has to run before the format is split into tokens,
    // because kind_of does not know the four shorthands and the constructor would refuse them.
    std::string expanded;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            const char* longhand = nullptr;
            switch (format[i + 1]) {
                case 'T':
                    longhand = "%H:%M:%S";
                    break;
                case 'R':
                    longhand = "%H:%M";
                    break;
                case 'D':
                    longhand = "%m/%d/%y";
                    break;
                case 'F':
                    longhand = "%Y-%m-%d";
                    break;
                default:
                    break;
            }
            if (longhand != nullptr) {
                expanded += longhand;
                ++i;
                continue;
            }
        }
        expanded += format[i];
    }
    return expanded;
}

}  // namespace

// Gives nothing for an unknown letter, which the constructor turns into an exception. A percent
// sign maps to a literal, so its token matches that very character in the text.
std::optional<StampFormat::Kind> StampFormat::kind_of(char conversion) {
    switch (conversion) {
        case 'Y':
            return Kind::year;
        case 'y':
            return Kind::year2;
        case 'm':
            return Kind::month;
        case 'd':
        case 'e':
            return Kind::day;
        case 'j':
            return Kind::yday;
        case 'H':
            return Kind::hour;
        case 'I':
            return Kind::hour12;
        case 'M':
            return Kind::minute;
        case 'S':
            return Kind::second;
        case 'p':
            return Kind::ampm;
        case 'b':
        case 'B':
        case 'h':
            return Kind::month_name;
        case 'f':
            return Kind::fraction;
        case 'n':
        case 't':
            return Kind::blanks;
        case '%':
            return Kind::literal;
        default:
            return std::nullopt;
    }
}

// An empty format returns before iso_ is cleared, which leaves parse on the parse_iso path. Any
// other format is checked here in full, so that a mistake in it shows up before the first row is
// read.
StampFormat::StampFormat(std::string_view format) {
    if (format.empty()) {
        description_ = "YYYY-MM-DD hh:mm:ss";
        return;
    }
    iso_ = false;
    // Keeps the format as the user wrote it, since the messages below quote it and not its
    // expanded form.
    description_ = std::string(format);
    const std::string expanded = expand_shorthands(format);
    for (std::size_t i = 0; i < expanded.size(); ++i) {
        const char c = expanded[i];
        if (is_space(c)) {
            // A run of blanks becomes one token, which matches any number of blanks in the text,
            // even none.
            if (tokens_.empty() || tokens_.back().kind != Kind::blanks)
                tokens_.push_back({Kind::blanks, ' '});
            continue;
        }
        if (c != '%') {
            tokens_.push_back({Kind::literal, c});
            continue;
        }
        if (i + 1 >= expanded.size())
            throw std::invalid_argument("time format \"" + description_ + "\" ends with %");
        const char k = expanded[++i];
        const std::optional<Kind> kind = kind_of(k);
        if (!kind)
            throw std::invalid_argument("time format \"" + description_ +
                                        "\": unknown conversion %" + std::string(1, k));
        tokens_.push_back({*kind, k});
    }
    bool has_year = false, has_day = false;
    for (const Token& t : tokens_) {
        has_year = has_year || t.kind == Kind::year || t.kind == Kind::year2;
        has_day = has_day || t.kind == Kind::day || t.kind == Kind::yday;
    }
    if (!has_year || !has_day)
        throw std::invalid_argument("time format \"" + description_ +
                                    "\" needs a year (%Y or %y) and a day (%d or %j)");
}

// Expects text already trimmed by parse. Seconds and their fraction may be missing, but a point or
// comma after the seconds must be followed by a digit.
bool StampFormat::parse_iso(std::string_view s, Stamp& out) const {
    Fields f;
    std::size_t p = 0;
    // The position check demands four year digits, as read_number alone would accept "24".
    if (!read_number(s, p, 4, f.year) || p != 4) return false;
    if (p >= s.size() || (s[p] != '-' && s[p] != '/' && s[p] != '.')) return false;
    const char dsep = s[p++];
    if (!read_number(s, p, 2, f.month)) return false;
    // Both date separators must be the same: 2024-05/01 is refused.
    if (p >= s.size() || s[p] != dsep) return false;
    ++p;
    if (!read_number(s, p, 2, f.day)) return false;
    if (p >= s.size() || (s[p] != ' ' && s[p] != 'T' && s[p] != '_')) return false;
    while (p < s.size() && (s[p] == ' ' || s[p] == 'T' || s[p] == '_')) ++p;
    if (!read_number(s, p, 2, f.hour)) return false;
    if (p >= s.size() || s[p] != ':') return false;
    ++p;
    if (!read_number(s, p, 2, f.minute)) return false;
    if (p < s.size() && s[p] == ':') {
        ++p;
        if (!read_number(s, p, 2, f.second)) return false;
        if (p < s.size() && (s[p] == '.' || s[p] == ',')) {
            ++p;
            if (!read_fraction(s, p, f.nanos)) return false;
        }
    }
    if (p != s.size()) return false;
    return finish(f, out);
}

bool StampFormat::parse(std::string_view text, Stamp& out) const {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    if (iso_) return parse_iso(text, out);
    Fields f;
    std::size_t p = 0;
    const std::string_view s = text;
    for (const Token& t : tokens_) {
        int v = 0;
        switch (t.kind) {
            case Kind::literal:
                if (p >= s.size() || s[p] != t.c) return false;
                ++p;
                break;
            case Kind::blanks:
                while (p < s.size() && is_space(s[p])) ++p;
                break;
            case Kind::year:
                if (!read_number(s, p, 4, f.year)) return false;
                break;
            case Kind::year2:
                if (!read_number(s, p, 2, v)) return false;
                // Two-digit years from 69 on belong to the 1900s: 68 gives 2068 and 69 gives 1969.
                f.year = v < 69 ? 2000 + v : 1900 + v;
                break;
            case Kind::month:
                if (!read_number(s, p, 2, f.month)) return false;
                break;
            case Kind::day:
                while (p < s.size() && is_space(s[p])) ++p;  // %e pads with a blank
                if (!read_number(s, p, 2, f.day)) return false;
                break;
            case Kind::yday:
                if (!read_number(s, p, 3, f.yday)) return false;
                break;
            case Kind::hour:
                if (!read_number(s, p, 2, f.hour)) return false;
                break;
            case Kind::hour12:
                if (!read_number(s, p, 2, f.hour)) return false;
                f.hour12 = true;
                break;
            case Kind::minute:
                if (!read_number(s, p, 2, f.minute)) return false;
                break;
            case Kind::second:
                if (!read_number(s, p, 2, f.second)) return false;
                if (p + 1 < s.size() && (s[p] == '.' || s[p] == ',') && is_digit(s[p + 1])) {
                    ++p;
                    read_fraction(s, p, f.nanos);
                }
                break;
            case Kind::fraction:
                if (!read_fraction(s, p, f.nanos)) return false;
                break;
            case Kind::ampm: {
                // Two characters must remain, because both are read below. Upper and lower case
                // are equal, but "a.m." fails at its point.
                if (p + 1 >= s.size()) return false;
                const char a = lower(s[p]), m = lower(s[p + 1]);
                if ((a != 'a' && a != 'p') || m != 'm') return false;
                // Only noted here and applied in finish, so the mark may stand before the hour.
                f.pm = a == 'p' ? 1 : 0;
                p += 2;
                break;
            }
            case Kind::month_name:
                if (!read_month_name(s, p, f.month)) return false;
                break;
        }
    }
    // Text left over after the last token is a mismatch, not something to skip.
    if (p != s.size()) return false;
    if (f.pm >= 0 && !f.hour12) {
        // %p with %H: a 24-hour reading must agree with it
        if (f.hour < 1 || f.hour > 12) return false;
        f.hour12 = true;
    }
    return finish(f, out);
}

}  // namespace lysi::companion::import
