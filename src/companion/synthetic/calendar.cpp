/*
 * Converts between day numbers, civil dates and stamps on top of the library's civil time
 * functions. parse_start cuts its text away from the front, piece by piece, and proves the date by
 * a round trip through the day number. StampFormatter has the library render a full stamp and
 * copies out as much of it as the caller wants.
 */
#include "companion/synthetic/calendar.hpp"

#include <charconv>
#include <cstring>
#include <system_error>

#include "lysi/data/civiltime.hpp"

namespace lysi::companion::synthetic {

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    return lysi::days_from_civil(y, static_cast<int>(m), static_cast<int>(d));
}

Civil civil_from_days(std::int64_t z) {
    const UtcTime u = utc_breakdown(z * kSecondsPerDay);
    return {u.year, static_cast<unsigned>(u.month), static_cast<unsigned>(u.day)};
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    // Integer division cuts towards zero, so one is taken off when a remainder is left and the
    // signs differ: -1 / 86400 is 0 with remainder -1, which gives -1.
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

namespace {

bool parse_int(std::string_view text, int& value) {
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, value);
    return r.ec == std::errc{} && r.ptr == end && !text.empty();
}

}  // namespace

// seconds is set after the last check, so a failed call leaves it as it was.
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
    // The range check above has no upper limit for d; a day past the month's end comes back as
    // another day.
    if (civil_from_days(day).day != static_cast<unsigned>(d)) return false;  // e.g. 02-30
    seconds = day * kSecondsPerDay + h * 3600 + mi * 60;
    return true;
}

std::size_t StampFormatter::format(std::int64_t seconds, char* out, bool with_seconds) {
    const std::string_view text = date_.render(seconds);
    // Cutting three characters drops ":ss". No terminating zero is written, so callers need the
    // returned count.
    const std::size_t n = with_seconds ? text.size() : text.size() - 3;
    std::memcpy(out, text.data(), n);
    return n;
}

std::string StampFormatter::text(std::int64_t seconds, bool with_seconds) {
    char buf[24];
    return {buf, format(seconds, buf, with_seconds)};
}

}  // namespace lysi::companion::synthetic
