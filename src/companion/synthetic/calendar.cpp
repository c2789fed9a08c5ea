#include "companion/synthetic/calendar.hpp"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace lysi::companion::synthetic {

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

namespace {

bool parse_int(std::string_view text, int& value) {
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, value);
    return r.ec == std::errc{} && r.ptr == end && !text.empty();
}

void put2(char* p, std::int64_t v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
}

}  // namespace

bool parse_start(std::string_view text, std::int64_t& seconds) {
    int y = 0;
    int mo = 0;
    int d = 0;
    int h = 0;
    int mi = 0;
    auto take = [&text](std::size_t n, int& v) {
        if (text.size() < n || !parse_int(text.substr(0, n), v)) return false;
        text.remove_prefix(n);
        return true;
    };
    auto sep = [&text](std::string_view allowed) {
        if (text.empty() || allowed.find(text.front()) == std::string_view::npos) return false;
        text.remove_prefix(1);
        return true;
    };
    if (!take(4, y) || !sep("-/") || !take(2, mo) || !sep("-/") || !take(2, d)) return false;
    if (!text.empty() && (!sep("_T ") || !take(2, h) || !sep(":") || !take(2, mi) || !text.empty()))
        return false;
    if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59) return false;
    const std::int64_t day =
        days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    if (civil_from_days(day).day != static_cast<unsigned>(d)) return false;  // e.g. 02-30
    seconds = day * kSecondsPerDay + h * 3600 + mi * 60;
    return true;
}

std::size_t StampFormatter::format(std::int64_t seconds, char* out, bool with_seconds) {
    const std::int64_t day = floor_div(seconds, kSecondsPerDay);
    if (day != cached_day_) {
        const Civil c = civil_from_days(day);
        std::snprintf(prefix_, sizeof prefix_, "%04lld/%02u/%02u_", static_cast<long long>(c.year),
                      c.month, c.day);
        cached_day_ = day;
    }
    const std::int64_t sod = seconds - day * kSecondsPerDay;
    std::memcpy(out, prefix_, 11);
    put2(out + 11, sod / 3600);
    out[13] = ':';
    put2(out + 14, sod / 60 % 60);
    if (!with_seconds) return 16;
    out[16] = ':';
    put2(out + 17, sod % 60);
    return 19;
}

std::string StampFormatter::text(std::int64_t seconds, bool with_seconds) {
    char buf[24];
    return {buf, format(seconds, buf, with_seconds)};
}

}  // namespace lysi::companion::synthetic
