/*
 * Turns numbers, counts, sizes, durations and time stamps into short display text by way of printf
 * formats. Durations and sizes get their unit from the unrounded value, and the rounding is left
 * to printf. The signed form works on the finished text of the fixed form, so that its sign agrees
 * with the rounded digits. No state is kept between calls.
 */
#include "companion/common/text.hpp"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "lysi/data/civiltime.hpp"

namespace lysi::companion {

namespace {

// v with one decimal, without a trailing ".0".
std::string one_decimal(double v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    std::string s = buf;
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    return s;
}

}  // namespace

std::string number_text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

std::string fixed_text(double v, int decimals) {
    char buf[400];  // room for the largest double with a few decimals
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string signed_text(double v, int decimals) {
    std::string s = fixed_text(v, decimals);
    // With one decimal -0.04 comes here as "-0.0": it holds no digit but 0, so the minus goes and
    // the next line puts a plus in front. -0.06 comes as "-0.1" and keeps its sign.
    if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
    if (s[0] != '-') s.insert(0, "+");
    return s;
}

void append_format(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring call below uses up args, so the writing call needs a copy taken before it.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n > 0) {
        const std::size_t at = out.size();
        // One byte more than the text, as vsnprintf ends with a NUL; the last resize cuts it off
        // again.
        out.resize(at + static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data() + at, static_cast<std::size_t>(n) + 1, format, again);
        out.resize(at + static_cast<std::size_t>(n));
    }
    va_end(again);
}

std::string count_text(std::int64_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string size_text(double bytes) {
    char buf[48];
    if (bytes < 1e3)
        std::snprintf(buf, sizeof buf, "%.0f bytes", bytes);
    else if (bytes < 1e6)
        std::snprintf(buf, sizeof buf, "%.1f kB", bytes / 1e3);
    else if (bytes < 1e9)
        std::snprintf(buf, sizeof buf, "%.1f MB", bytes / 1e6);
    else
        std::snprintf(buf, sizeof buf, "%.1f GB", bytes / 1e9);
    return buf;
}

std::string duration_text(double seconds) {
    if (std::isnan(seconds)) return "an unknown time";
    if (seconds < 0) return "-" + duration_text(-seconds);
    if (seconds > 0 && seconds < 1) return one_decimal(seconds * 1000) + " ms";
    // The unit is chosen before the rounding: 119.96 still counts as seconds and reads "120 s".
    if (seconds < 120) return one_decimal(seconds) + " s";
    if (seconds < 2 * 3600) return one_decimal(seconds / 60) + " min";
    if (seconds < 2 * 86400) return one_decimal(seconds / 3600) + " h";
    return one_decimal(seconds / 86400) + " days";
}

std::string stamp_text(std::int64_t t, std::int32_t nanos) {
    char buf[48];
    const int n = format_date(buf, utc_breakdown(t));
    std::string text(buf, static_cast<std::size_t>(n));
    if (nanos > 0 && nanos < 1000000000) {
        // All nine digits with leading zeros, so that 5000000 is .005 and not .5. As nanos is
        // above 0, the loop below meets a digit other than 0 before it reaches the point.
        std::snprintf(buf, sizeof buf, ".%09d", static_cast<int>(nanos));
        std::string frac = buf;
        while (frac.back() == '0') frac.pop_back();
        text += frac;
    }
    return text;
}

}  // namespace lysi::companion
