#include "companion/common/text.hpp"

#include <cmath>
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
        std::snprintf(buf, sizeof buf, ".%09d", static_cast<int>(nanos));
        std::string frac = buf;
        while (frac.back() == '0') frac.pop_back();
        text += frac;
    }
    return text;
}

}  // namespace lysi::companion
