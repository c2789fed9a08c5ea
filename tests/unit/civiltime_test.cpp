/*
 * Checks the conversion between calendar fields, seconds and date text, mostly by comparing it
 * with the C library's mktime and gmtime_r or with the plain formatter. The clock tests set a
 * zone, build a clock under it and feed it fixed, random and consecutive stamps. The date text
 * tests reuse or prime their objects on purpose, so that anything kept from an earlier call is
 * exercised too. The last test covers cutting a stamp into numbers.
 */
#include "lysi/data/civiltime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <random>

#include "support/run_helper.hpp"

namespace lysi {
namespace {

// The name is for the failure trace. The fields are passed on as they stand, out of range or not,
// since normalising them is part of what is compared.
struct Stamp {
    const char* name;
    CivilFields f;
};

// Awkward stamps: out-of-range fields, leap days, the ends of the 32-bit range, summer dates.
const Stamp kStamps[] = {
    {"plain", {2012, 6, 1, 12, 0, 0}},
    {"epoch day", {2011, 1, 1, 0, 0, 0}},
    {"minute 60", {2012, 6, 1, 12, 60, 0}},
    {"second 61", {2012, 12, 31, 23, 59, 61}},
    {"day 0", {2012, 3, 0, 0, 0, 0}},
    {"month 13", {2012, 13, 1, 0, 0, 0}},
    {"month 0", {2012, 0, 15, 0, 0, 0}},
    {"negative hour", {2012, 6, 1, -5, 0, 0}},
    {"leap day", {2012, 2, 29, 6, 30, 0}},
    {"leap day 2000", {2000, 2, 29, 23, 59, 59}},
    {"no leap 1900", {1900, 2, 29, 0, 0, 0}},
    {"day 32", {2013, 1, 32, 0, 0, 0}},
    {"summer", {2013, 7, 21, 14, 15, 16}},
    {"spring forward hour", {2013, 3, 31, 2, 30, 0}},
    {"fall back hour", {2013, 10, 27, 2, 30, 0}},
    {"end of range", {2038, 1, 19, 3, 14, 7}},
    {"near start of range", {1901, 12, 14, 0, 0, 0}},
    {"1970", {1970, 1, 1, 0, 0, 0}},
    {"before 1970", {1969, 12, 31, 23, 59, 59}},
    {"huge minutes", {2012, 1, 1, 0, 100000, 0}},
};

// In the POSIX forms the sign counts westward: CET-1 is one hour ahead of UTC and EST5 five hours
// behind. The names with a slash are looked up in the system's time zone database.
const char* kZones[] = {"UTC0",
                        "CET-1",
                        "EST5",
                        "Asia/Kolkata",
                        "Europe/Berlin",
                        "America/St_Johns",
                        "Australia/Adelaide"};

TEST(LocalStandardClock, EqualsMktimeWithDaylightSavingOff) {
    for (const char* zone : kZones) {
        // The zone is set before the clock is built, and each zone gets its own clock, so nothing
        // kept for a date in one zone can answer for another.
        test::ScopedTZ tz(zone);
        LocalStandardClock clock;
        for (const Stamp& s : kStamps) {
            SCOPED_TRACE(std::string(zone) + " " + s.name);
            EXPECT_EQ(clock.to_seconds(s.f), mktime_standard(s.f));
        }
    }
}

TEST(LocalStandardClock, EqualsMktimeOnRandomStampsAcrossTheRange) {
    std::mt19937_64 rng(7);
    // The ranges reach past valid fields on purpose: month 0 and 13, day 0 and 32, hour 24, minute
    // 60 and second 61 all have to carry over as in mktime.
    std::uniform_int_distribution<int> year(1902, 2037), month(0, 13), day(0, 32), hour(0, 24),
        minute(0, 60), second(0, 61);
    for (const char* zone : kZones) {
        test::ScopedTZ tz(zone);
        LocalStandardClock clock;
        for (int i = 0; i < 3000; ++i) {
            // Braces evaluate their elements from left to right, so the draws go to the fields in
            // a fixed order; function arguments would not guarantee that.
            CivilFields f{year(rng), month(rng), day(rng), hour(rng), minute(rng), second(rng)};
            ASSERT_EQ(clock.to_seconds(f), mktime_standard(f))
                << zone << " " << f.year << "/" << f.month << "/" << f.day << " " << f.hour << ":"
                << f.minute << ":" << f.second;
        }
    }
}

// A record's stamps follow one another within the same dates, which the clock reads from what
// it kept of the last date: across midnights, month and year ends, and days whose standard
// offset changes (Moscow in 2011 and 2014, Samoa's skipped day in 2011).
TEST(LocalStandardClock, EqualsMktimeOnConsecutiveStamps) {
    // Each run covers 60000 steps of 7 s, about 4.9 days: the first one starts on 30 December 2012
    // at 22:00 and ends on 4 January 2013.
    struct Run {
        const char* zone;
        CivilFields from;
    } runs[] = {{"CET-1", {2012, 12, 30, 22, 0, 0}},
                {"Europe/Moscow", {2011, 3, 25, 12, 0, 0}},
                {"Europe/Moscow", {2014, 10, 25, 12, 0, 0}},
                {"Pacific/Apia", {2011, 12, 28, 12, 0, 0}},
                {"America/St_Johns", {2012, 2, 28, 20, 0, 0}}};
    for (const Run& run : runs) {
        test::ScopedTZ tz(run.zone);
        LocalStandardClock clock;
        CivilFields f = run.from;
        for (int i = 0; i < 60000; ++i) {
            ASSERT_EQ(clock.to_seconds(f), mktime_standard(f))
                << run.zone << " " << f.year << "/" << f.month << "/" << f.day << " " << f.hour
                << ":" << f.minute << ":" << f.second;
            // The next stamp 7 s on, carried into the date as a logger writes it.
            f.second += 7;
            // One subtraction per field is enough, because a step of 7 s can carry at most once.
            if (f.second >= 60) f.second -= 60, ++f.minute;
            if (f.minute >= 60) f.minute -= 60, ++f.hour;
            if (f.hour >= 24) {
                f.hour -= 24;
                // The date advances by 86400 s in UTC, independent of the zone under test. Stamps
                // on 30 December 2011, which Apia skipped, are therefore fed to the clock as well.
                const UtcTime next = utc_breakdown(naive_seconds({f.year, f.month, f.day}) + 86400);
                f.year = next.year, f.month = next.month, f.day = next.day;
            }
        }
    }
}

TEST(LocalStandardClock, StoredValuesOfTheToolScale) {
    struct Case {
        const char* zone;
        // The clock's value plus 3600. Midnight in CET-1 is 1293836400, so 1293840000 is stored;
        // in EST5 it comes five hours after UTC midnight, which makes six hours with the added
        // one. The summer check counts 31 + 28 + 31 + 30 + 31 + 30 = 181 days to 1 July.
        std::int64_t stored;
    } cases[] = {{"CET-1", 1293840000}, {"UTC0", 1293843600}, {"EST5", 1293840000 + 6 * 3600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        test::ScopedTZ tz(c.zone);
        LocalStandardClock clock;
        EXPECT_EQ(clock.to_seconds({2011, 1, 1, 0, 0, 0}) + 3600, c.stored);
        // No daylight-saving shift in summer.
        EXPECT_EQ(clock.to_seconds({2011, 7, 1, 0, 0, 0}) - clock.to_seconds({2011, 1, 1, 0, 0, 0}),
                  181 * 86400);
    }
}

TEST(UtcBreakdown, EqualsGmtime) {
    std::mt19937_64 rng(11);
    std::uniform_int_distribution<std::int64_t> t(INT32_MIN, INT32_MAX);
    for (int i = 0; i < 20000; ++i) {
        // The first three rounds pin zero and both ends of the 32-bit range, which random draws
        // would hardly hit.
        const std::int64_t v = i == 0 ? 0 : i == 1 ? INT32_MIN : i == 2 ? INT32_MAX : t(rng);
        const std::time_t tt = static_cast<std::time_t>(v);
        std::tm g{};
        gmtime_r(&tt, &g);
        const UtcTime u = utc_breakdown(v);
        // std::tm counts years from 1900 and months from 0, while UtcTime holds the calendar
        // numbers.
        ASSERT_EQ(u.year, g.tm_year + 1900) << v;
        ASSERT_EQ(u.month, g.tm_mon + 1) << v;
        ASSERT_EQ(u.day, g.tm_mday) << v;
        ASSERT_EQ(u.hour, g.tm_hour) << v;
        ASSERT_EQ(u.minute, g.tm_min) << v;
        ASSERT_EQ(u.second, g.tm_sec) << v;
    }
}

TEST(FormatDate, RendersTheLabelForm) {
    char text[32];
    // The returned length leaves out the terminating null: ten characters of date, the underscore
    // and eight of time.
    EXPECT_EQ(format_date(text, utc_breakdown(0)), 19);
    EXPECT_STREQ(text, "1970/01/01_00:00:00");
    format_date(text, utc_breakdown(981173106));
    EXPECT_STREQ(text, "2001/02/03_04:05:06");
}

TEST(DateText, EqualsFormatDateAcrossDaysAndTheRange) {
    std::mt19937_64 rng(5);
    std::uniform_int_distribution<std::int64_t> t(INT32_MIN, INT32_MAX), step(-100000, 200000);
    // Both objects live through the whole loop, so each result must be right whatever the previous
    // value left behind. One is used only through render, the other only through put.
    DateText text, in_place;
    std::int64_t v = 0;
    for (int i = 0; i < 20000; ++i) {
        // Runs of nearby times, as in a table, and jumps anywhere in the range.
        v = i % 50 == 0 ? t(rng) : std::clamp<std::int64_t>(v + step(rng), INT32_MIN, INT32_MAX);
        char expected[32];
        format_date(expected, utc_breakdown(v));
        ASSERT_EQ(text.render(v), std::string_view(expected)) << v;
        char out[32];
        // The view takes its length from put, so the check does not depend on a terminating null.
        ASSERT_EQ(std::string_view(out, in_place.put(v, out)), std::string_view(expected)) << v;
    }
}

// Written in place, dates of years with many digits (a date part longer than the usual 11
// characters) come out whole too, also after a render of the same day.
TEST(DateText, PutWritesLongYears) {
    const std::int64_t kDay = 86400;
    // Four times ten to the sixteenth seconds is more than a billion years, a year of ten digits;
    // with a sign and the other 15 characters the text still fits the 32-byte buffers.
    for (const std::int64_t v :
         {std::int64_t{4} * 1000 * 1000 * 1000 * 1000 * 1000 * 10,
          std::int64_t{-4} * 1000 * 1000 * 1000 * 1000 * 1000 * 10, std::int64_t{1} << 45,
          -(std::int64_t{1} << 45), std::int64_t{0}}) {
        for (const std::int64_t t : {v, v + kDay - 1, v + kDay + 3661}) {
            SCOPED_TRACE(t);
            char expected[32];
            const int len = format_date(expected, utc_breakdown(t));
            DateText text;
            char out[32];
            EXPECT_EQ(std::string_view(out, text.put(t, out)),
                      std::string_view(expected, static_cast<std::size_t>(len)));
            // The first put ran on a new object. This render primes the object with the same time,
            // and the second put has to write the same text again.
            text.render(t);
            EXPECT_EQ(std::string_view(out, text.put(t, out)),
                      std::string_view(expected, static_cast<std::size_t>(len)));
        }
    }
}

TEST(TimePieces, CutLikeStrtokAndConvertLikeAtoi) {
    struct Case {
        const char* text;
        int count;
        // In "2012-06-01 12:00:00" neither the hyphen nor the blank separates, so the pieces are
        // "2012-06-01 12", "00" and "00", and the first reads as 2012. With ".5" at the end there
        // would be a seventh piece, but the limit of 6 passed below stops the count.
        std::int64_t first[6];
    } cases[] = {
        {"2012/06/01_12:00:00", 6, {2012, 6, 1, 12, 0, 0}},
        {"2012.6.1_12.00.00", 6, {2012, 6, 1, 12, 0, 0}},
        {"//2012//06/01__12::00:00", 6, {2012, 6, 1, 12, 0, 0}},
        {"2012/06/01_12:00:00.5", 6, {2012, 6, 1, 12, 0, 0}},
        {"2012/06/01 12:00:00", 5, {2012, 6, 1, 0, 0, 0}},  // "01 12" reads as 1
        {"2012-06-01 12:00:00", 3, {2012, 0, 0, 0, 0, 0}},
        {" +2012/-1/x1/ 7:3a:09", 6, {2012, -1, 0, 7, 3, 9}},
        {"", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::int64_t p[6] = {};
        ASSERT_EQ(split_time_pieces(c.text, p, 6), c.count);
        for (int i = 0; i < c.count && i < 3; ++i) EXPECT_EQ(p[i], c.first[i]);
    }
    EXPECT_EQ(atoi_like("12abc"), 12);
    EXPECT_EQ(atoi_like("abc"), 0);
    EXPECT_EQ(atoi_like("  -7"), -7);
    EXPECT_EQ(atoi_like("2147483647"), 2147483647);
}

}  // namespace
}  // namespace lysi
