// Mass values of logger files: numbers copied with the digits they have, missing readings, and
// exact decimal scaling.
#pragma once

#include <string>
#include <string_view>

namespace lysi::companion::import {

// A decimal number: sign, optional digits, optional point and digits (or a comma when
// decimal_comma), optional exponent; at least one digit. Blanks are cut before.
inline bool is_decimal_number(std::string_view s, bool decimal_comma = false) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t p = 0;
    const std::size_t n = s.size();
    if (p < n && (s[p] == '+' || s[p] == '-')) ++p;
    const std::size_t first = p;
    while (p < n && digit(s[p])) ++p;
    std::size_t digits = p - first;
    if (p < n && (s[p] == '.' || (decimal_comma && s[p] == ','))) {
        const std::size_t after = ++p;
        while (p < n && digit(s[p])) ++p;
        digits += p - after;
    }
    if (digits == 0) return false;
    if (p < n && (s[p] == 'e' || s[p] == 'E')) {
        ++p;
        if (p < n && (s[p] == '+' || s[p] == '-')) ++p;
        const std::size_t e = p;
        while (p < n && digit(s[p])) ++p;
        if (p == e) return false;
    }
    return p == n;
}

// A decimal number without exponent reduced for comparisons: its sign and its digits from the
// first significant one to the last, with the point where it stands ("-099.80": '-', "99.8";
// "0.0": no sign, ""). False for a number with an exponent.
struct CanonicalNumber {
    bool negative = false;
    std::string_view body;
    bool operator==(const CanonicalNumber&) const = default;
};
inline bool canonical_number(std::string_view s, CanonicalNumber& out) {
    std::size_t b = 0, e = s.size();
    out.negative = false;
    if (b < e && (s[b] == '+' || s[b] == '-')) out.negative = s[b++] == '-';
    std::size_t point = e;
    for (std::size_t i = b; i < e; ++i) {
        if (s[i] == '.' || s[i] == ',') {
            point = i;
        } else if (s[i] < '0' || s[i] > '9') {
            return false;
        }
    }
    while (b < point && s[b] == '0') ++b;
    if (point < e) {
        while (e > point + 1 && s[e - 1] == '0') --e;
        if (e == point + 1) e = point;  // no fraction left: no point either
    }
    out.body = s.substr(b, e - b);
    if (out.body.empty() || out.body == ".") {
        out.body = {};
        out.negative = false;
    }
    return true;
}

// Empty, NAN, NaN, nan, NA, INF, +INF, -INF (any letter case, also "Infinity"): a reading that
// failed.
bool is_missing_word(std::string_view field);

// A scale factor as an exact decimal: value = digits * 10^exponent, negative when negative.
struct DecimalFactor {
    std::string digits;  // without leading zeros; "0" for zero
    int exponent = 0;
    bool negative = false;
    bool is_one() const { return digits == "1" && exponent == 0 && !negative; }
};

// Parses a factor such as "0.001" or "1e3"; false when it is not a decimal number or is zero.
bool parse_factor(std::string_view text, DecimalFactor& out);

// Appends number * factor to out, exactly, with as many decimals as number and factor have
// together (12.345 * 0.001 = 0.012345; 3310760 * 0.001 = 3310.760). number must satisfy
// is_decimal_number (a decimal comma is read as the point).
void append_scaled(std::string_view number, const DecimalFactor& factor, std::string& out);

// The value of a decimal number (a comma read as the point); NaN for a missing word.
double number_value(std::string_view field);

}  // namespace lysi::companion::import
