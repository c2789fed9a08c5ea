// Civil dates without zones, and the "YYYY/MM/DD_hh:mm:ss" stamps of the station's files.
// Times are zone-free seconds since 1970-01-01 00:00: the reading of the station's clock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lysi/data/civiltime.hpp"

namespace lysi::companion::synthetic {

inline constexpr std::int64_t kSecondsPerDay = 86400;
inline constexpr std::int64_t kMinutesPerDay = 1440;

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Day number (0 = 1970-01-01) of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);
Civil civil_from_days(std::int64_t z);

// a / b rounded towards minus infinity (b > 0).
std::int64_t floor_div(std::int64_t a, std::int64_t b);

// Reads "YYYY-MM-DD" or "YYYY/MM/DD", optionally followed by "_hh:mm" (or "Thh:mm", " hh:mm"),
// into seconds; false for anything else, a date that does not exist included.
bool parse_start(std::string_view text, std::int64_t& seconds);

// Renders seconds as "YYYY/MM/DD_hh:mm:ss" (or without ":ss") through the library's DateText,
// which caches the date part: one formatter per stream of rising stamps is fast.
class StampFormatter {
  public:
    // Writes 19 characters (16 without seconds) to out and returns the count.
    std::size_t format(std::int64_t seconds, char* out, bool with_seconds = true);
    std::string text(std::int64_t seconds, bool with_seconds = true);

  private:
    DateText date_;
};

}  // namespace lysi::companion::synthetic
