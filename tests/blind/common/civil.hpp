// Civil dates and the logger's time stamps, zone-free: seconds since 1970-01-01 00:00 of the
// station's wall clock.
#pragma once

#include <cstdint>
#include <string>

namespace lysi::blind {

constexpr std::int64_t kDaySeconds = 86400;

struct Civil {
    std::int64_t y, m, d;
};

// Day number (0 = 1970-01-01) of a date of the proleptic Gregorian calendar, and back.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d);
Civil civil_from_days(std::int64_t day);
// 1 for the first of January.
int day_of_year(std::int64_t day);

// "YYYY/MM/DD_hh:mm:ss" of seconds since 1970-01-01 00:00 (years 0000-9999).
std::string stamp(std::int64_t seconds);
// "YYYY/MM/DD_hh:mm", as the filter file writes it.
std::string minute_stamp(std::int64_t seconds);

}  // namespace lysi::blind
