/*
 * Converts between civil fields, day numbers and seconds counted from 1970-01-01, and reads and
 * writes time stamps as text. The same day arithmetic serves the clock, which turns local standard
 * time into seconds, and DateText, which turns seconds into text. Both remember the last day they
 * met, so a run of times within one day skips the calendar work; another order costs only speed.
 * Their calls change that memory, so threads must not share an object without a lock.
 */
#include "lysi/data/civiltime.hpp"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

namespace lysi {

namespace {

// Division in C++ rounds toward zero; this rounds down, so times before 1970 fall in the right
// day: -1 / 86400 gives 0 with remainder -1, hence day -1, of which it is second 86399.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Civil fields of a UTC day number at noon, for the offset look-up.
CivilFields fields_at(std::int64_t day, std::int64_t second_of_day) {
    UtcTime u = utc_breakdown(day * 86400 + second_of_day);
    return CivilFields{u.year, u.month, u.day, u.hour, u.minute, u.second};
}

}  // namespace

std::int64_t days_from_civil(std::int64_t y, int m, int d) {
    // The year is counted from March, which puts the leap day at its end: January and February
    // belong to the year before.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = (m + 9) % 12;
    const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01. That date gives era 4, yoe 369,
    // doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

std::int64_t naive_seconds(const CivilFields& f) {
    // Month carried into the year first, then days, hours, minutes and seconds added linearly.
    std::int64_t m0 = f.month - 1;
    // Fields need not be in range: month 13 of 2023 has m0 = 12 and becomes January 2024, and
    // month 0 becomes December of the year before.
    std::int64_t y = f.year + floor_div(m0, 12);
    int m = static_cast<int>(m0 - floor_div(m0, 12) * 12) + 1;
    std::int64_t days = days_from_civil(y, m, 1) + (f.day - 1);
    return days * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
}

UtcTime utc_breakdown(std::int64_t t) {
    std::int64_t days = floor_div(t, 86400);
    std::int64_t sod = t - days * 86400;
    days += 719468;
    const std::int64_t era = floor_div(days, 146097);
    const std::int64_t doe = days - era * 146097;
    // Takes the leap days out before dividing by 365. The last term keeps the final day of an era
    // in year 399: (146096 - 100 + 4 - 1) / 365 = 399, where without it the result would be 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    return UtcTime{static_cast<int>(y),
                   static_cast<int>(m),
                   static_cast<int>(d),
                   static_cast<int>(sod / 3600),
                   static_cast<int>(sod / 60 % 60),
                   static_cast<int>(sod % 60)};
}

std::int64_t mktime_standard(const CivilFields& f) {
    std::tm tm{};
    tm.tm_year = static_cast<int>(f.year - 1900);
    tm.tm_mon = static_cast<int>(f.month - 1);
    tm.tm_mday = static_cast<int>(f.day);
    tm.tm_hour = static_cast<int>(f.hour);
    tm.tm_min = static_cast<int>(f.minute);
    tm.tm_sec = static_cast<int>(f.second);
    tm.tm_isdst = 0;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

LocalStandardClock::LocalStandardClock() {
    tzset();
}

std::int64_t LocalStandardClock::to_seconds(const CivilFields& f) {
    // A time of day within the day of the last date read: its day is that one, so neither the
    // date nor the day's offset is worked out again.
    const bool in_day = f.hour >= 0 && f.hour < 24 && f.minute >= 0 && f.minute < 60 &&
                        f.second >= 0 && f.second < 60;
    if (in_day && f.day == date_day_ && f.month == date_month_ && f.year == date_year_ &&
        last_offset_ != kIrregular)
        return last_day_ * 86400 + f.hour * 3600 + f.minute * 60 + f.second - last_offset_;
    const std::int64_t naive = naive_seconds(f);
    const std::int64_t day = floor_div(naive, 86400);
    if (day != last_day_) {
        auto it = offset_by_day_.find(day);
        if (it == offset_by_day_.end()) {
            // The offset of a day is cached only when it is the same at its start, noon and end.
            std::int64_t offset = kIrregular;
            const std::int64_t probes[3] = {0, 43200, 86399};
            bool same = true;
            std::int64_t first = 0;
            for (int i = 0; i < 3; ++i) {
                const std::int64_t at = day * 86400 + probes[i];
                // off is local time minus UTC: in a zone one hour ahead it is 3600, which is later
                // subtracted from naive.
                const std::int64_t off = at - mktime_standard(fields_at(day, probes[i]));
                if (i == 0)
                    first = off;
                else if (off != first)
                    same = false;
            }
            if (same) offset = first;
            it = offset_by_day_.emplace(day, offset).first;
        }
        last_day_ = day;
        last_offset_ = it->second;
    }
    if (in_day) {
        date_year_ = f.year;
        date_month_ = f.month;
        date_day_ = f.day;
    } else {
        // Hour 24 of the 5th sets last_day_ to the 6th; remembering the 5th beside it would make
        // the next time on the 5th a day late. A year that no stamp carries keeps the short path
        // shut.
        date_year_ = INT64_MIN;
    }
    if (last_offset_ == kIrregular) return mktime_standard(f);
    return naive - last_offset_;
}

int atoi_like(std::string_view piece) {
    std::size_t i = 0;
    while (i < piece.size() && std::isspace(static_cast<unsigned char>(piece[i]))) ++i;
    bool negative = false;
    if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) {
        negative = piece[i] == '-';
        ++i;
    }
    // strtol saturates at the range of long; atoi then keeps the low 32 bits.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t v = 0;
    bool saturated = false;
    for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i) {
        const int digit = piece[i] - '0';
        // Tested before multiplying so that v cannot overflow: at v = 922337203685477580 a digit 7
        // still fits, and an 8 saturates.
        if (!saturated && v > (kMax - digit) / 10) saturated = true;
        if (!saturated) v = v * 10 + digit;
    }
    std::int64_t r;
    if (saturated)
        r = negative ? std::numeric_limits<std::int64_t>::min() : kMax;
    else
        r = negative ? -v : v;
    return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(r)));
}

int split_time_pieces(std::string_view text, std::int64_t* pieces, int max) {
    int found = 0;
    std::size_t i = 0;
    while (found < max) {
        while (i < text.size() && is_time_separator(text[i])) ++i;
        if (i >= text.size()) break;
        std::size_t start = i;
        while (i < text.size() && !is_time_separator(text[i])) ++i;
        // A piece without leading digits still counts and is stored as 0. Text after max pieces is
        // ignored, and entries from found on stay untouched.
        pieces[found++] = atoi_like(text.substr(start, i - start));
    }
    return found;
}

int format_date(char* out, const UtcTime& u) {
    return std::snprintf(out, 32, "%d/%02d/%02d_%02d:%02d:%02d", u.year, u.month, u.day, u.hour,
                         u.minute, u.second);
}

namespace {

// Writes "hh:mm:ss" of a second of the day at out.
void put_time_of_day(std::int64_t second_of_day, char* out) {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839404142"
        "43444546474849"
        "50515253545556575859606162636465666768697071727374757677787980818283848586878889909192"
        "93949596979899";
    const auto sod = static_cast<std::uint32_t>(second_of_day);
    std::memcpy(out, kPairs + 2 * (sod / 3600), 2);
    out[2] = ':';
    std::memcpy(out + 3, kPairs + 2 * (sod / 60 % 60), 2);
    out[5] = ':';
    std::memcpy(out + 6, kPairs + 2 * (sod % 60), 2);
}

}  // namespace

void DateText::set_day(std::int64_t day) {
    if (day == day_) return;
    day_ = day;
    // The 8 taken off are the time of day: "2024/03/05_00:00:00" has 19 characters, which leaves a
    // date part of 11 with its underscore.
    date_len_ = static_cast<std::size_t>(format_date(text_, utc_breakdown(day * 86400)) - 8);
}

std::string_view DateText::render(std::int64_t t) {
    const std::int64_t day = floor_div(t, 86400);
    set_day(day);
    put_time_of_day(t - day * 86400, text_ + date_len_);
    // The view points into text_, so the next render, or a put on another day, changes what it
    // shows.
    return {text_, date_len_ + 8};
}

std::size_t DateText::put(std::int64_t t, char* out) {
    const std::int64_t day = floor_div(t, 86400);
    set_day(day);
    // The date part of four-digit years in one copy of fixed length; what comes with it past
    // the date is overwritten by the time of day.
    if (date_len_ <= 16)
        std::memcpy(out, text_, 16);
    else
        std::memcpy(out, text_, date_len_);
    // The shortest date part, with a one-digit year, has 8 characters, so these 8 still cover the
    // rest of the 16 copied. out needs room for date_len_ + 8 characters and gets no terminating
    // zero.
    put_time_of_day(t - day * 86400, out + date_len_);
    return date_len_ + 8;
}

}  // namespace lysi
