// Mass values of logger files: numbers copied with the digits they have, missing readings, and
// exact decimal scaling.
#pragma once

#include <string>
#include <string_view>

namespace lysi::companion::import {

// A decimal number: sign, optional digits, optional point and digits (or a comma when
// decimal_comma), optional exponent; at least one digit. Blanks are cut before.
bool is_decimal_number(std::string_view field, bool decimal_comma = false);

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
