/*
 * Checks the manual mass filter from its parts up to the whole: bridging of NaN runs, reading of
 * one time stamp, and removebadmass, which reads interval lines, blanks the chosen rows of Lys and
 * Sw and bridges them. The expected rows are mostly worked by hand; only the long random rows use
 * the plain reference. The whole-filter tests build their record times with the local standard
 * clock plus kTimeShift, so that they are on the scale the filter's intervals are compared with.
 * Invalid lines must leave both matrices as they were.
 */
#include "lysi/filters/manual.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "lysi/data/civiltime.hpp"
#include "lysi/data/textlines.hpp"
#include "lysi/error.hpp"
#include "lysi/series.hpp"
#include "support/oracles.hpp"

namespace lysi {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sets TZ for the lifetime of the guard and restores the previous setting afterwards.
class TzGuard {
  public:
    // Copies the old value into a string before setenv, because the pointer from getenv need not
    // survive a change of the environment. tzset then makes the C library take up the new zone.
    explicit TzGuard(const char* tz) {
        const char* old = std::getenv("TZ");
        had_old_ = old != nullptr;
        if (had_old_) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    // A variable that was not set before is removed rather than set to an empty string, since an
    // empty TZ means UTC and an absent one means the system's zone.
    ~TzGuard() {
        if (had_old_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // A copy would restore the old zone a second time, at the end of its own lifetime.
    TzGuard(const TzGuard&) = delete;
    TzGuard& operator=(const TzGuard&) = delete;

  private:
    // Tells an absent TZ from an empty one, which old_ alone could not.
    bool had_old_ = false;
    std::string old_;
};

// Compares element by element; NaN equals NaN.
void expect_row(std::span<const double> actual, const std::vector<double>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE("index " + std::to_string(k));
        if (std::isnan(expected[k]))
            EXPECT_TRUE(std::isnan(actual[k])) << actual[k];
        else
            EXPECT_DOUBLE_EQ(actual[k], expected[k]);
    }
}

// ---------------------------------------------------------------- clearnovalues

TEST(ClearNoValues, BridgesGapsAndKeepsTheEnds) {
    struct Case {
        const char* name;
        std::vector<double> in;
        std::vector<double> out;
    };
    // A run is bridged in equal steps between its neighbours: in the third case 4 to 1 over three
    // steps gives 3 and 2. At an end with only one neighbour that number is repeated, and without
    // any number there is nothing to take, so the row stays NaN.
    const Case cases[] = {
        {"single gap is the mean of its neighbours", {10, kNaN, 14}, {10, 12, 14}},
        {"run of two on the straight line", {10, kNaN, kNaN, 16}, {10, 12, 14, 16}},
        {"two separate runs", {0, kNaN, 4, 4, kNaN, kNaN, 1}, {0, 2, 4, 4, 3, 2, 1}},
        {"run at the start takes the first number after it", {kNaN, kNaN, 5, 7}, {5, 5, 5, 7}},
        {"run at the end keeps the last number before it", {3, 4, kNaN, kNaN}, {3, 4, 4, 4}},
        {"runs at both ends and inside", {kNaN, 2, kNaN, 6, kNaN}, {2, 2, 4, 6, 6}},
        {"a row without any number stays", {kNaN, kNaN, kNaN}, {kNaN, kNaN, kNaN}},
        {"a row without gaps is untouched", {1.5, -2.25, 1e300}, {1.5, -2.25, 1e300}},
        {"empty row", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> v = c.in;
        clearnovalues(v);
        expect_row(v, c.out);
    }
}

// Many runs of many lengths side by side, as a threshold filter leaves them: every value bit
// for bit as the step rule gives it, bridged whole and shown to a RowBridge in pieces.
TEST(ClearNoValues, ManyRunsMatchTheStepRuleBitForBit) {
    struct Case {
        const char* name;
        // The chance that a draw adds a run, not the share of NaN in the row. With 0.4 and runs of
        // up to 40, averaging 20.5, roughly nine values in ten are NaN.
        double nan_share;
        int longest;  // run length drawn from 1 .. longest
    };
    const Case cases[] = {
        {"single gaps", 0.3, 1},
        {"short runs, dense", 0.6, 4},
        {"runs of all lengths", 0.4, 40},
        {"long runs that end together", 0.5, 300},
    };
    std::mt19937 rng(4242u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::uniform_int_distribution<int> length(1, c.longest);
        std::vector<double> v;
        while (v.size() < 20000) {
            // Two runs drawn in a row merge into one, so gaps can be longer than longest; only
            // numbers drawn between them separate runs. The last run may also carry the row past
            // 20000.
            if (unit(rng) < c.nan_share)
                v.insert(v.end(), static_cast<std::size_t>(length(rng)), kNaN);
            else
                v.push_back(3000.0 + unit(rng) * 7.0);
        }
        const std::vector<double> expected = test::oracle::bridged_plainly(v);
        std::vector<double> whole = v;
        clearnovalues(whole);
        // The sizes put piece boundaries after every value, at odd places inside runs, and far
        // apart, so a run may begin in one piece and end several pieces later.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
            SCOPED_TRACE(piece);
            std::vector<double> pieces = v;
            RowBridge bridge;
            for (std::size_t seen = 0; seen < pieces.size();) {
                seen = std::min(pieces.size(), seen + piece);
                // Each call passes the row from its start up to what is known so far, not only the
                // new part: with a piece of 7 the spans are 7, 14, 21 values long and so on.
                bridge.feed(std::span<double>(pieces.data(), seen));
            }
            // Comes after the last feed and gets the complete row. Only now is it certain that a
            // run still open at the end has no number behind it.
            bridge.finish(pieces);
            for (std::size_t k = 0; k < v.size(); ++k) {
                ASSERT_EQ(std::bit_cast<std::uint64_t>(whole[k]),
                          std::bit_cast<std::uint64_t>(expected[k]))
                    << "whole at " << k;
                ASSERT_EQ(std::bit_cast<std::uint64_t>(pieces[k]),
                          std::bit_cast<std::uint64_t>(expected[k]))
                    << "in pieces at " << k;
            }
        }
    }
}

TEST(ClearNoValues, BridgesOverPositionsNotTimes) {
    // Rows at 0 s, 60 s and 600 s: the bridge is straight in row number.
    std::vector<double> v{10, kNaN, 20};
    clearnovalues(v);
    EXPECT_DOUBLE_EQ(v[1], 15.0);
}

// ---------------------------------------------------------------- readfiltertime

TEST(ReadFilterTime, ConvertsAsLocalStandardTimeWithZeroSeconds) {
    struct Case {
        const char* name;
        const char* tz;
        const char* text;
        std::int64_t seconds;
    };
    // The same wall clock reading is 3600 s earlier on the UTC scale in CET-1: 1293840000 becomes
    // 1293836400. The July case loses 3600 s as well, not the 7200 s that summer time would take
    // off, even though the zone string defines summer time.
    const Case cases[] = {
        {"UTC", "UTC0", "2011/01/01_00:00", 1293840000},
        {"one hour east", "CET-1", "2011/01/01_00:00", 1293836400},
        {"summer date gets no daylight saving", "CET-1CEST,M3.5.0,M10.5.0/3", "2011/07/01_12:00",
         1309521600 - 3600},
        {"seconds are ignored", "UTC0", "2011/01/01_00:00:45", 1293840000},
        {"points in date and time", "UTC0", "2011.01.01_00.01", 1293840060},
        {"leading and repeated separators", "UTC0", "/2011//01/01__00::02", 1293840120},
        {"minute 60 is the next hour", "UTC0", "2011/01/01_00:60", 1293843600},
        {"leading blanks and a line end are skipped", "UTC0", " \r\n\t2011/01/01_00:00 x",
         1293840000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The zone has to be in place before the clock on the next line is built, and it is
        // restored when the case ends.
        TzGuard tz(c.tz);
        LocalStandardClock clock;
        TextCursor cur{c.text, 0};
        const std::optional<std::int64_t> t = readfiltertime(cur, clock);
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(*t, c.seconds);
    }
}

TEST(ReadFilterTime, StopsBehindTheWordAndReadsTheNext) {
    TzGuard tz("UTC0");
    LocalStandardClock clock;
    // The first word is 16 characters long, so the cursor stops on the tab at 16. The second
    // starts at 17 and has 19 characters with its seconds, which are consumed but not counted, so
    // the cursor ends at 36.
    TextCursor cur{"2011/01/01_00:00\t2011/01/01_00:01:59 remark", 0};
    EXPECT_EQ(readfiltertime(cur, clock), std::optional<std::int64_t>{1293840000});
    EXPECT_EQ(cur.pos, 16u);
    EXPECT_EQ(readfiltertime(cur, clock), std::optional<std::int64_t>{1293840060});
    EXPECT_EQ(cur.pos, 36u);
}

TEST(ReadFilterTime, ReportsAWordWithFewerThanFivePieces) {
    TzGuard tz("UTC0");
    LocalStandardClock clock;
    // In the last text the blank ends the word after the date, leaving three pieces; the time
    // behind it is not drawn in to make up five.
    for (const char* text : {"2013/06/21_08", "", "   ", "2013/06/21 08:30"}) {
        SCOPED_TRACE(text);
        TextCursor cur{text, 0};
        EXPECT_FALSE(readfiltertime(cur, clock).has_value());
    }
}

// ---------------------------------------------------------------- removebadmass

// Two lysimeters, seven rows of one morning with the stamps that test the interval ends.
// Sw of lysimeter l reads 1, 2, 30, 40, 50, 6, 7 plus 100 l, Lys the same plus 1000; when rows
// 2..4 (08:30:00, 08:45:00, 09:00:00) are blanked, the bridge gives 1 ... 7 plus the offset.
class ManualFilter : public ::testing::Test {
  protected:
    static constexpr int kLys = 2;
    static constexpr std::int32_t kRows = 7;

    void SetUp() override { reset(); }

    // The filter works on the matrices in place, so a test that runs several cases has to call
    // this before each one.
    void reset() {
        // The stamps at 08:29:59 and 09:00:01 lie one second outside the interval from 08:30 to
        // 09:00, and those at 08:30:00 and 09:00:00 exactly on its ends, so an end that is off by
        // one second changes the result.
        const int stamps[kRows][3] = {{8, 29, 0}, {8, 29, 59}, {8, 30, 0}, {8, 45, 0},
                                      {9, 0, 0},  {9, 0, 1},   {9, 1, 0}};
        times.clear();
        for (const auto& s : stamps) times.push_back(stamp(2013, 6, 21, s[0], s[1], s[2]));
        for (int l = 0; l < kLys; ++l) {
            const std::vector<double> sw_row = original(100.0 * l);
            const std::vector<double> lys_row = original(1000.0 + 100.0 * l);
            std::copy(sw_row.begin(), sw_row.end(), sw.row(l).begin());
            std::copy(lys_row.begin(), lys_row.end(), lys.row(l).begin());
        }
    }

    // Converts in the process's own zone, then shifts by kTimeShift. The sum is narrowed to 32
    // bits, so stamps must stay within that range.
    std::int32_t stamp(int y, int mo, int d, int h, int mi, int s) {
        return static_cast<std::int32_t>(clock.to_seconds(CivilFields{y, mo, d, h, mi, s}) +
                                         kTimeShift);
    }

    // The middle values 30, 40 and 50 stand far off the line through their neighbours, so a
    // blanked row cannot be mistaken for an untouched one.
    static std::vector<double> original(double offset) {
        return {1 + offset,  2 + offset, 30 + offset, 40 + offset,
                50 + offset, 6 + offset, 7 + offset};
    }
    // From 2 to 6 over four steps is 1 per step, which gives 3, 4 and 5 in the blanked rows.
    static std::vector<double> bridged(double offset) {
        return {1 + offset, 2 + offset, 3 + offset, 4 + offset, 5 + offset, 6 + offset, 7 + offset};
    }

    // Runs the filter on the text and returns what it printed.
    std::string run(const std::string& text) {
        TextCursor file{text, 0};
        std::ostringstream out;
        // A normal run returns 0. An invalid line throws instead, so tests of such lines call
        // removebadmass directly rather than through this helper.
        EXPECT_EQ(removebadmass(times, lys, sw, kLys, kRows, file, out), 0);
        return out.str();
    }

    LocalStandardClock clock;
    TimeVector times;
    SeriesMatrix lys{kLys, kRows};
    SeriesMatrix sw{kLys, kRows};
};

TEST_F(ManualFilter, BlanksTheListedIntervalsAndBridgesThem) {
    const std::string header = "lys code start end\r\n";
    // The fields are lysimeter, series code, start and end. Lysimeters count from 1 in the file
    // and from 0 in the matrices; code 0 selects Sw, 1 selects Lys and 2 both.
    const std::string x = "1 0 2013/06/21_08:30 2013/06/21_08:45\r\n";
    const std::string y = "1 2 2013/06/21_08:45 2013/06/21_09:00\r\n";
    struct Case {
        const char* name;
        std::string lines;
        const char* printed;
        // The rows of both lysimeters after the run, so a case also proves that the rows it does
        // not select stay as they were.
        std::vector<double> sw0, sw1, lys0, lys1;
    };
    const auto o = &ManualFilter::original;
    const auto b = &ManualFilter::bridged;
    // Only the second of the two overlapping lines touches Lys. It blanks 08:45 and 09:00, and
    // from 1030 to 1006 over three steps is -8 each: 1022 and 1014.
    const std::vector<double> lys0_xy = {1001, 1002, 1030, 1022, 1014, 1006, 1007};
    // The overlapping lines show that all intervals are blanked before anything is bridged.
    // Bridging after each line would turn rows 2 and 3 into 18 and 34, then rows 3 and 4 into 14
    // and 10, instead of 3, 4 and 5. In the case ending at 08:29, the row at 08:29:59 stays,
    // because the end means 08:29:00; only row 0 is blanked and takes the 2 behind it.
    const Case cases[] = {
        {"ends inclusive at whole seconds", "1 0 2013/06/21_08:30 2013/06/21_09:00\r\n",
         "     Filterlines=1\n", b(0), o(100), o(1000), o(1100)},
        {"code 1 is Lys only", "2 1 2013/06/21_08:30 2013/06/21_09:00\r\n", "     Filterlines=1\n",
         o(0), o(100), o(1000), b(1100)},
        {"code 2 is both", "1 2 2013/06/21_08:30 2013/06/21_09:00\r\n", "     Filterlines=1\n",
         b(0), o(100), b(1000), o(1100)},
        {"lysimeter 7 with code 2 is everything", "7 2 2013/06/21_08:30 2013/06/21_09:00\r\n",
         "     Filterlines=1\n", b(0), b(100), b(1000), b(1100)},
        {"seconds in the stamp words are ignored",
         "1 0 2013/06/21_08:30:45 2013/06/21_09:00:59\r\n", "     Filterlines=1\n", b(0), o(100),
         o(1000), o(1100)},
        {"points as separators", "1 0 2013.06.21_08.30 2013.06.21_09.00\r\n",
         "     Filterlines=1\n", b(0), o(100), o(1000), o(1100)},
        {"tabs, leading sign, remark and an LF line end",
         "\t+1\t0\t2013/06/21_08:30  2013/06/21_09:00  checked 12 3\n", "     Filterlines=1\n",
         b(0), o(100), o(1000), o(1100)},
        {"last line without line end", "1 0 2013/06/21_08:30 2013/06/21_09:00",
         "     Filterlines=1\n", b(0), o(100), o(1000), o(1100)},
        {"empty lines after the last line are not counted",
         "1 0 2013/06/21_08:30 2013/06/21_09:00\r\n\r\n\r\n", "     Filterlines=1\n", b(0), o(100),
         o(1000), o(1100)},
        {"overlapping lines, one order", x + y, "     Filterlines=2\n", b(0), o(100), lys0_xy,
         o(1100)},
        {"overlapping lines, the other order", y + x, "     Filterlines=2\n", b(0), o(100), lys0_xy,
         o(1100)},
        {"an interval inside another",
         "1 0 2013/06/21_08:30 2013/06/21_09:00\r\n1 0 2013/06/21_08:45 2013/06/21_08:45\r\n",
         "     Filterlines=2\n", b(0), o(100), o(1000), o(1100)},
        {"the same line twice",
         y + y,
         "     Filterlines=2\n",
         {1, 2, 30, 22, 14, 6, 7},
         o(100),
         lys0_xy,
         o(1100)},
        {"other series codes blank nothing",
         "1 3 2013/06/21_08:30 2013/06/21_09:00\r\n2 -1 2013/06/21_08:30 2013/06/21_09:00\r\n",
         "     Filterlines=2\n", o(0), o(100), o(1000), o(1100)},
        {"interval between two rows", "7 2 2013/06/21_08:31 2013/06/21_08:44\r\n",
         "     Filterlines=1\n", o(0), o(100), o(1000), o(1100)},
        {"end before start", "7 2 2013/06/21_09:00 2013/06/21_08:30\r\n", "     Filterlines=1\n",
         o(0), o(100), o(1000), o(1100)},
        {"run at the first row takes the first number after it",
         "1 0 2013/06/21_08:00 2013/06/21_08:29\r\n",
         "     Filterlines=1\n",
         {2, 2, 30, 40, 50, 6, 7},
         o(100),
         o(1000),
         o(1100)},
        {"a start before the range is clamped to its start",
         "1 0 1900/01/01_00:00 2013/06/21_08:29\r\n",
         "     Filterlines=1\n",
         {2, 2, 30, 40, 50, 6, 7},
         o(100),
         o(1000),
         o(1100)},
        {"run at the last row keeps the last number before it",
         "2 1 2013/06/21_09:00 2013/06/21_10:00\r\n",
         "     Filterlines=1\n",
         o(0),
         o(100),
         o(1000),
         {1101, 1102, 1130, 1140, 1140, 1140, 1140}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // The run has to come before the row checks, since they look at the matrices it changed.
        EXPECT_EQ(run(header + c.lines), c.printed);
        expect_row(sw.row(0), c.sw0);
        expect_row(sw.row(1), c.sw1);
        expect_row(lys.row(0), c.lys0);
        expect_row(lys.row(1), c.lys1);
    }
}

TEST_F(ManualFilter, HeaderOnlyFileStillBridgesEveryRow) {
    // The gaps were there before the filter ran and no line names them. The inner one becomes the
    // mean of 102 and 140, which is 121; those at the ends take their only neighbour, 1002 and
    // 1106.
    sw.at(1, 2) = kNaN;
    lys.at(0, 0) = kNaN;
    lys.at(1, 6) = kNaN;
    EXPECT_EQ(run("lys code start end\r\n"), "     Filterlines=0\n");
    expect_row(sw.row(0), original(0));
    expect_row(sw.row(1), {101, 102, 121, 140, 150, 106, 107});
    expect_row(lys.row(0), {1002, 1002, 1030, 1040, 1050, 1006, 1007});
    expect_row(lys.row(1), {1101, 1102, 1130, 1140, 1150, 1106, 1106});
}

TEST_F(ManualFilter, EmptyFileCountsNoLines) {
    // Without even a heading the run still succeeds and reports its count of zero.
    EXPECT_EQ(run(""), "     Filterlines=0\n");
    expect_row(sw.row(0), original(0));
}

TEST_F(ManualFilter, InvalidLineEndsTheRunAndChangesNothing) {
    const std::string header = "lys code start end\r\n";
    // Placed before a bad line in several cases, to show that even a valid line is not applied
    // when a later one fails.
    const std::string good = "1 2 2013/06/21_08:30 2013/06/21_09:00\r\n";
    struct Case {
        const char* name;
        std::string lines;
        int line_number;
    };
    // Only two lysimeters exist here, so 3 is out of range while 7 would be accepted. An end stamp
    // on the following line does not complete the line before it, and a blank line counts as an
    // error only because another line follows it.
    const Case cases[] = {
        {"lysimeter 0", "0 0 2013/06/21_08:30 2013/06/21_09:00\r\n", 2},
        {"lysimeter -1", good + "-1 0 2013/06/21_08:30 2013/06/21_09:00\r\n", 3},
        {"lysimeter above nlys that is not 7", "3 0 2013/06/21_08:30 2013/06/21_09:00\r\n", 2},
        {"three fields", good + good + "1 0 2013/06/21_08:30\r\n", 4},
        {"end stamp on the next line", "1 0 2013/06/21_08:30\r\n2013/06/21_09:00\r\n", 2},
        {"empty line in between", good + "\r\n" + good, 3},
        {"blank line in between", good + " \t \r\n" + good, 3},
        {"stamp with four pieces", "1 0 2013/06/21_08 2013/06/21_09:00\r\n", 2},
        {"end stamp with four pieces", good + "1 0 2013/06/21_08:30 2013/06/21_09", 3},
        {"lysimeter number with a decimal point", "2.5 0 2013/06/21_08:30 2013/06/21_09:00\r\n", 2},
        {"series code with a decimal point", "1 2.0 2013/06/21_08:30 2013/06/21_09:00\r\n", 2},
        {"number followed by text", "1x 0 2013/06/21_08:30 2013/06/21_09:00\r\n", 2},
        {"a sign alone", "+ 0 2013/06/21_08:30 2013/06/21_09:00\r\n", 2},
        {"stamp where the code belongs", "1 2013/06/21_08:30 2013/06/21_09:00\r\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // A planted gap that bridging would fill with the mean of 30 and 50. If it is still NaN
        // afterwards, the run ended before bridging as well as before blanking.
        sw.at(0, 3) = kNaN;
        const std::string text = header + c.lines;
        TextCursor file{text, 0};
        std::ostringstream out;
        try {
            removebadmass(times, lys, sw, kLys, kRows, file, out);
            // Reached only when nothing was thrown; without it, a line wrongly accepted could slip
            // past the checks in the handler.
            ADD_FAILURE() << "no RunError";
        } catch (const RunError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "\n\nINVALID FILTER LINE " + std::to_string(c.line_number) +
                          " IN input/filterfile_mass.dat\n\nABORT PROCESS\n\n");
            EXPECT_EQ(e.status, 1);
        }
        // The count of lines is printed before the error is raised, so the output must begin with
        // it. Only the start is compared, because the count differs between cases.
        EXPECT_EQ(out.str().rfind("     Filterlines=", 0), 0u) << out.str();
        expect_row(sw.row(0), {1, 2, 30, kNaN, 50, 6, 7});
        expect_row(sw.row(1), original(100));
        expect_row(lys.row(0), original(1000));
        expect_row(lys.row(1), original(1100));
    }
}

// Which rows a line's lysimeter number selects: 7 is every lysimeter, whatever nlys is (eight
// lysimeters included); a number up to nlys is that lysimeter's row only.
TEST(ManualFilterLysimeters, NumberSelectsTheRows) {
    struct Case {
        const char* name;
        int nlys;
        const char* line;
        // The index of the matrix row, one less than the lysimeter number in the line.
        int blanked_row;  // -1: every row
        bool sw, lys;     // which series the code selects
    } cases[] = {
        {"7 is every lysimeter of eight", 8, "7 0 2013/06/21_08:01 2013/06/21_08:01", -1, true,
         false},
        {"6 of 6 is the last row", 6, "6 1 2013/06/21_08:01 2013/06/21_08:01", 5, false, true},
    };
    LocalStandardClock clock;
    const auto at = [&](int minute) {
        return static_cast<std::int32_t>(clock.to_seconds(CivilFields{2013, 6, 21, 8, minute, 0}) +
                                         kTimeShift);
    };
    // Three rows one minute apart; both lines start and end at 08:01 and so select only the middle
    // one.
    const TimeVector times{at(0), at(1), at(2)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeriesMatrix lys(c.nlys, 3);
        SeriesMatrix sw(c.nlys, 3);
        for (int l = 0; l < c.nlys; ++l) {
            for (SeriesMatrix* m : {&sw, &lys}) {
                m->at(l, 0) = 0;
                // The 9 lies off the line from 0 to 2, so a bridged reading shows as 1 and an
                // untouched one stays 9.
                m->at(l, 1) = 9;
                m->at(l, 2) = 2;
            }
        }
        const std::string text = std::string("header\r\n") + c.line + "\r\n";
        TextCursor file{text, 0};
        std::ostringstream out;
        removebadmass(times, lys, sw, c.nlys, 3, file, out);
        for (int l = 0; l < c.nlys; ++l) {
            SCOPED_TRACE("lysimeter row " + std::to_string(l));
            // Each lysimeter is checked in both series, so blanking a neighbouring row or the
            // other series fails too.
            const bool hit = c.blanked_row < 0 || c.blanked_row == l;
            // The blanked middle reading is bridged between its neighbours 0 and 2.
            expect_row(sw.row(l),
                       hit && c.sw ? std::vector<double>{0, 1, 2} : std::vector<double>{0, 9, 2});
            expect_row(lys.row(l),
                       hit && c.lys ? std::vector<double>{0, 1, 2} : std::vector<double>{0, 9, 2});
        }
    }
}

TEST(ManualFilterLysimeters, NumberAboveNlysOtherThanSevenIsInvalid) {
    // The times need not match the stamps in the line, because the lysimeter number is rejected
    // before any row is blanked.
    const TimeVector times{0, 60};
    SeriesMatrix lys(6, 2);
    SeriesMatrix sw(6, 2);
    const std::string text = "header\r\n9 0 2013/06/21_08:01 2013/06/21_08:01\r\n";
    TextCursor file{text, 0};
    std::ostringstream out;
    try {
        removebadmass(times, lys, sw, 6, 2, file, out);
        ADD_FAILURE() << "no RunError";
    } catch (const RunError& e) {
        EXPECT_STREQ(e.what(),
                     "\n\nINVALID FILTER LINE 2 IN input/filterfile_mass.dat\n\nABORT PROCESS\n\n");
    }
    // The rejected line is part of the count, which covers the lines found and not the lines
    // accepted.
    EXPECT_EQ(out.str(), "     Filterlines=1\n");
}

TEST(ManualFilterRange, AnEndAfter2038ReachesTheEndOfTheRecord) {
    LocalStandardClock clock;
    const auto at = [&](int year, int month) {
        return static_cast<std::int32_t>(clock.to_seconds(CivilFields{year, month, 1, 0, 0, 0}) +
                                         kTimeShift);
    };
    // The last row sits on the largest 32-bit value. The end in 2099 does not fit that type, so it
    // has to be limited to this value and still include it; wrapped around, it could land before
    // the start and blank nothing.
    const TimeVector times{at(2012, 6), at(2012, 7), at(2013, 6),
                           std::numeric_limits<std::int32_t>::max()};
    SeriesMatrix lys(1, 4);
    SeriesMatrix sw(1, 4);
    for (std::int32_t k = 0; k < 4; ++k) {
        sw.at(0, k) = 10.0 * (k + 1);
        lys.at(0, k) = 10.0 * (k + 1);
    }
    const std::string text = "header\r\n1 0 2013/01/01_00:00 2099/12/31_23:59\r\n";
    TextCursor file{text, 0};
    std::ostringstream out;
    removebadmass(times, lys, sw, 1, 4, file, out);
    // Rows 2 and 3 lie after the start in January 2013 and form a run at the end of the record, so
    // both keep the 20 before them. Code 0 leaves Lys alone.
    expect_row(sw.row(0), {10, 20, 20, 20});
    expect_row(lys.row(0), {10, 20, 30, 40});
}

}  // namespace
}  // namespace lysi
