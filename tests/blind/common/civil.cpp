/*
 * Converts between calendar dates and day numbers by integer arithmetic on 400-year eras of 146097
 * days, and prints wall-clock seconds as text. Years run from March here, so a leap day comes last
 * and shifts no month. The stamps get their date from the same conversion that checks dates.
 */
#include "common/civil.hpp"

#include <cstddef>

namespace lysi::blind {

std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    y -= m <= 2;
    // Rounds down below zero too: y = -1 gives era -1 and yoe 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Days before the month, counted from March: 0, 31, 61, 92 and so on.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes the leap days out first; the last term keeps doe 146096 in year 399 instead of 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp + (mp < 10 ? 3 : -9);
    return {y + (m <= 2), m, d};
}

int day_of_year(std::int64_t day) {
    const Civil c = civil_from_days(day);
    return static_cast<int>(day - days_from_civil(c.y, 1, 1)) + 1;
}

std::string stamp(std::int64_t seconds) {
    // Floors, so -1 gives day -1 and 23:59:59.
    const std::int64_t day =
        seconds >= 0 ? seconds / kDaySeconds : (seconds - kDaySeconds + 1) / kDaySeconds;
    const std::int64_t sod = seconds - day * kDaySeconds;
    const Civil c = civil_from_days(day);
    std::string s = "0000/00/00_00:00:00";
    auto put = [&s](std::size_t at, std::int64_t v, int width) {
        for (int k = width - 1; k >= 0; --k) {
            s[at + static_cast<std::size_t>(k)] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
    };
    put(0, c.y, 4);
    put(5, c.m, 2);
    put(8, c.d, 2);
    put(11, sod / 3600, 2);
    put(14, sod / 60 % 60, 2);
    put(17, sod % 60, 2);
    return s;
}

std::string minute_stamp(std::int64_t seconds) {
    return stamp(seconds).substr(0, 16);
}

}  // namespace lysi::blind
