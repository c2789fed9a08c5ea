// Civil dates and the tool's time scale: local standard time as mktime gives it (daylight
// saving off), the UTC breakdown of a stored time, and date texts.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace lysi {

// Broken-down date and time as written (full year, month 1..12), possibly out of range.
struct CivilFields {
    std::int64_t year = 1970;
    std::int64_t month = 1;
    std::int64_t day = 1;
    std::int64_t hour = 0;
    std::int64_t minute = 0;
    std::int64_t second = 0;
};

// UTC breakdown of a time value; every field in range.
struct UtcTime {
    int year;
    int month;  // 1..12
    int day;    // 1..31
    int hour;
    int minute;
    int second;
};

// Days from 1970-01-01 to the given proleptic Gregorian date (month 1..12, day 1..31).
std::int64_t days_from_civil(std::int64_t y, int m, int d);

// Seconds from 1970-01-01 00:00:00 to the fields read as UTC, carried over the way mktime
// normalises out-of-range fields (minute 60 is minute 0 of the next hour, day 0 the last day of
// the previous month, month 13 January of the next year).
std::int64_t naive_seconds(const CivilFields& f);

// UTC breakdown of t (seconds since 1970-01-01 00:00:00 UTC).
UtcTime utc_breakdown(std::int64_t t);

// Converts fields as local standard time of the host: the same value as mktime with the
// daylight flag 0. The host's offset is looked up with mktime once per distinct day and cached.
// Reads TZ when constructed.
class LocalStandardClock {
  public:
    LocalStandardClock();
    // mktime's result for the fields (daylight flag 0), without the tool's +3600 s.
    std::int64_t to_seconds(const CivilFields& f);
    // After to_seconds: its day has one offset from start to end, so that within that day the
    // value grows with the seconds one for one.
    bool last_day_regular() const { return last_offset_ != kIrregular; }

  private:
    static constexpr std::int64_t kIrregular = INT64_MIN;
    std::unordered_map<std::int64_t, std::int64_t> offset_by_day_;
    std::int64_t last_day_ = INT64_MIN;
    std::int64_t last_offset_ = 0;
    // The date fields of the last call whose time of day lay within its day, and that day.
    std::int64_t date_year_ = INT64_MIN, date_month_ = 0, date_day_ = 0;
};

// mktime itself on the fields with the daylight flag 0 (the reference the clock must equal).
std::int64_t mktime_standard(const CivilFields& f);

// The characters that separate the pieces of a time stamp: "/.:,_".
inline bool is_time_separator(char c) {
    return c == '/' || c == '.' || c == ':' || c == ',' || c == '_';
}

// Cuts text at any of "/.:,_" the way strtok does (runs of separators count as one, leading ones
// are skipped) and converts up to max pieces like atoi. Returns the number of pieces found
// (at most max).
int split_time_pieces(std::string_view text, std::int64_t* pieces, int max);

// Converts a piece like atoi: leading white space, an optional sign, digits; 0 without digits.
int atoi_like(std::string_view piece);

// Writes "YYYY/MM/DD_hh:mm:ss" (19 characters for four-digit years) into out, which must hold
// at least 32 characters; returns the number of characters written.
int format_date(char* out, const UtcTime& u);

// Renders "YYYY/MM/DD_hh:mm:ss" of the UTC breakdown like format_date, formatting the date part
// only when the day changes.
class DateText {
  public:
    // The text of t; valid until the next call.
    std::string_view render(std::int64_t t);
    // Writes the text of t at out, which has room for 32 characters; returns its length.
    std::size_t put(std::int64_t t, char* out);

  private:
    // Formats the date part of day when it is not the one in text_.
    void set_day(std::int64_t day);

    std::int64_t day_ = INT64_MIN;
    char text_[32] = {};
    std::size_t date_len_ = 0;  // "YYYY/MM/DD_"
};

}  // namespace lysi
