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
