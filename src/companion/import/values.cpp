/*
 * Scales decimal numbers as text, so that no digit is lost to binary rounding, and recognises the
 * words that stand for a missing reading. decompose splits a number into a digit string and a
 * power of ten; parse_factor does this once for the factor, and append_scaled does it for each
 * number, multiplies the digit strings and puts the point back by the sum of the exponents.
 * Doubles serve just for extreme exponents and for number_value.
 */
#include "companion/import/values.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace lysi::companion::import {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// word must be in lower case already, as only s is folded.
bool equals_lower(std::string_view s, std::string_view word) {
    if (s.size() != word.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (lower(s[i]) != word[i]) return false;
    return true;
}

// Digits and power of ten of a decimal number; false when it has too large an exponent.
bool decompose(std::string_view s, std::string& digits, int& exponent, bool& negative) {
    // "12.345" gives digits 12345 and exponent -3; "0.05" gives 5 and -2, since zeros behind the
    // point still lower the exponent although they are not stored. The scan stops at the first
    // foreign character without an error, so the syntax has to be checked before.
    digits.clear();
    exponent = 0;
    negative = false;
    std::size_t p = 0;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) negative = s[p++] == '-';
    bool point = false;
    for (; p < s.size(); ++p) {
        const char c = s[p];
        if (is_digit(c)) {
            if (!(digits.empty() && c == '0')) digits.push_back(c);
            if (point) --exponent;
        } else if (c == '.' || c == ',') {
            point = true;
        } else {
            break;
        }
    }
    if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
        ++p;
        bool eneg = false;
        if (p < s.size() && (s[p] == '+' || s[p] == '-')) eneg = s[p++] == '-';
        int e = 0;
        for (; p < s.size() && is_digit(s[p]); ++p) {
            e = e * 10 + (s[p] - '0');
            // Stops before e can overflow, however many digits follow.
            if (e > 100000) return false;
        }
        exponent += eneg ? -e : e;
    }
    // A zero keeps its exponent: "0.00" is 0 with -2, which lets append_scaled write its two
    // decimals again.
    if (digits.empty()) digits = "0";
    return exponent > -400 && exponent < 400;
}

}  // namespace

bool is_missing_word(std::string_view s) {
    if (s.empty()) return true;
    // A sign is allowed before each of the words, but a sign alone is not a missing reading.
    if (s.front() == '+' || s.front() == '-') s.remove_prefix(1);
    return equals_lower(s, "nan") || equals_lower(s, "na") || equals_lower(s, "inf") ||
           equals_lower(s, "infinity");
}

bool parse_factor(std::string_view text, DecimalFactor& out) {
    if (!is_decimal_number(text)) return false;
    if (!decompose(text, out.digits, out.exponent, out.negative)) return false;
    if (out.digits == "0") return false;
    // Trailing zeros of the digits go into the exponent: 1000 is 1e3.
    while (out.digits.size() > 1 && out.digits.back() == '0') {
        // Keeps needless decimals out of the products: 0.0010 becomes 1 and -3, not 10 and -4. It
        // also lets is_one() recognise "1.0".
        out.digits.pop_back();
        ++out.exponent;
    }
    return true;
}

void append_scaled(std::string_view number, const DecimalFactor& factor, std::string& out) {
    std::string digits;
    int exponent = 0;
    bool negative = false;
    if (!decompose(number, digits, exponent, negative) ||
        std::abs(exponent + factor.exponent) > 60) {
        // Absurd exponents: the nearest double, with every digit it has.
        const double v = number_value(number) *
                         std::stod(factor.digits + "e" + std::to_string(factor.exponent)) *
                         (factor.negative ? -1 : 1);
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        out.append(buf, r.ptr);
        return;
    }
    // Schoolbook product of the two digit strings.
    const std::string& f = factor.digits;
    // A product has at most as many digits as both factors together, so the carries end in acc[0]
    // and none is lost.
    std::vector<int> acc(digits.size() + f.size(), 0);
    for (std::size_t i = digits.size(); i-- > 0;)
        for (std::size_t j = f.size(); j-- > 0;) acc[i + j + 1] += (digits[i] - '0') * (f[j] - '0');
    for (std::size_t k = acc.size(); k-- > 1;) {
        acc[k - 1] += acc[k] / 10;
        acc[k] %= 10;
    }
    std::string prod;
    for (const int d : acc)
        if (!(prod.empty() && d == 0)) prod.push_back(static_cast<char>('0' + d));
    const int e = exponent + factor.exponent;
    // prod is empty when each digit was 0, as leading zeros are not copied.
    const bool zero = prod.empty();
    if (zero) prod = "0";
    if (negative != factor.negative && !zero) out.push_back('-');
    // A zero written with a minus keeps it under a positive factor; a negative factor alone puts
    // no sign on a zero.
    if (negative != factor.negative && zero && negative) out.push_back('-');
    if (e >= 0) {
        out += prod;
        if (!zero) out.append(static_cast<std::size_t>(e), '0');
        return;
    }
    const std::size_t decimals = static_cast<std::size_t>(-e);
    // Pads so that one digit stands before the point: 12.345 * 0.001 has prod 12345 and 6
    // decimals, gets two zeros and is written as 0.012345.
    if (prod.size() <= decimals) prod.insert(0, decimals - prod.size() + 1, '0');
    out.append(prod, 0, prod.size() - decimals);
    out.push_back('.');
    out.append(prod, prod.size() - decimals, decimals);
}

double number_value(std::string_view s) {
    if (is_missing_word(s)) return std::numeric_limits<double>::quiet_NaN();
    std::string text(s);
    for (char& c : text)
        if (c == ',') c = '.';
    const char* b = text.data();
    // std::from_chars accepts a minus but no plus, so the plus is skipped.
    if (!text.empty() && text.front() == '+') ++b;
    double v = std::numeric_limits<double>::quiet_NaN();
    // v keeps its NaN when no number can be read.
    std::from_chars(b, text.data() + text.size(), v);
    return v;
}

}  // namespace lysi::companion::import
