// Durations and time stamps as every subcommand prints them.
#include "companion/common/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace lysi::companion {
namespace {

// Numbers are turned into the short texts shown to the user, and tables of inputs with their exact
// outputs pin the rules: where one unit gives way to the next, how many digits stay and how signs
// and zeros look. For durations the unit is chosen from the unrounded value, so 119.96 s is still
// given in seconds and reads 120 s, while 120 s reads 2 min. The functions have no state in
// common; only append_format adds to a string it is given.
TEST(DurationText, OneStyleFromSecondsToDays) {
    struct Case {
        double seconds;
        const char* text;
    };
    const Case cases[] = {
        {0, "0 s"},         {0.5, "500 ms"},
        {0.05, "50 ms"},    {0.9996, "999.6 ms"},
        {10, "10 s"},       {63, "63 s"},
        {119.96, "120 s"},  {120, "2 min"},
        {300, "5 min"},     {330, "5.5 min"},
        {7199, "120 min"},  {7200, "2 h"},
        {9000, "2.5 h"},    {172799, "48 h"},
        {172800, "2 days"}, {3 * 86400 + 8640, "3.1 days"},
        {-300, "-5 min"},   {NAN, "an unknown time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(duration_text(c.seconds), c.text);
    }
}

TEST(StampText, TheNotationOfTheMassFile) {
    struct Case {
        std::int64_t t;
        std::int32_t nanos;
        const char* text;
    };
    // Trailing zeros of the fraction go but leading ones stay: 250000000 ns is .25 and 1 ns needs
    // all nine digits. Time -1 must fall on the day before 1970, so the split into days has to
    // round down and not towards zero.
    const Case cases[] = {
        {1342040448, 0, "2012/07/11_21:00:48"},
        {1342040448, 250000000, "2012/07/11_21:00:48.25"},
        {1342040448, 1, "2012/07/11_21:00:48.000000001"},
        {0, 0, "1970/01/01_00:00:00"},
        {-1, 0, "1969/12/31_23:59:59"},
        {1330559999, 0, "2012/02/29_23:59:59"},
        {2147483647, 0, "2038/01/19_03:14:07"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(stamp_text(c.t, c.nanos), c.text);
    }
}

TEST(NumberText, SixSignificantDigitsWithoutTrailingZeros) {
    struct Case {
        double v;
        const char* text;
    };
    // As with %g, 1234567 needs more than six digits before the point and changes to an exponent,
    // while 0.0001 is still written out.
    const Case cases[] = {
        {0.08, "0.08"},           {670, "670"}, {-3200, "-3200"},   {1.0 / 3, "0.333333"},
        {1234567, "1.23457e+06"}, {0, "0"},     {0.0001, "0.0001"}, {NAN, "nan"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(number_text(c.v), c.text);
    }
}

TEST(CountAndSizeText, NounsAndUnits) {
    EXPECT_EQ(count_text(1, "line", "lines"), "1 line");
    EXPECT_EQ(count_text(0, "line", "lines"), "0 lines");
    EXPECT_EQ(count_text(2, "day", "days"), "2 days");
    struct Case {
        double bytes;
        const char* text;
    };
    // Units step by 1000, not 1024: 12345 / 1000 = 12.345 gives 12.3 kB. Whole bytes have no
    // decimals.
    const Case cases[] = {{0, "0 bytes"},     {999, "999 bytes"}, {1000, "1.0 kB"},
                          {12345, "12.3 kB"}, {4.8e6, "4.8 MB"},  {999.9e6, "999.9 MB"},
                          {2.14e9, "2.1 GB"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(size_text(c.bytes), c.text);
    }
}

TEST(FixedText, DecimalsAsPrintfAndOneSignForZero) {
    EXPECT_EQ(fixed_text(1.25, 1), "1.2");  // 1.25 is exact: printf rounds to even
    EXPECT_EQ(fixed_text(-0.0004, 3), "-0.000");
    EXPECT_EQ(fixed_text(2.5, 0), "2");
    // 301 digits, the point and one decimal make 303 characters, so a small fixed buffer would not
    // do.
    EXPECT_EQ(fixed_text(1e300, 1).size(), 303u);
    EXPECT_EQ(signed_text(1.5, 1), "+1.5");
    EXPECT_EQ(signed_text(-0.2, 1), "-0.2");
    // -0.04 rounds to zero and then takes the plus sign, while fixed_text above keeps the minus.
    EXPECT_EQ(signed_text(-0.04, 1), "+0.0");
    EXPECT_EQ(signed_text(0, 2), "+0.00");
    EXPECT_EQ(signed_text(-10.04, 1), "-10.0");
}

TEST(AppendFormat, AnyLength) {
    std::string out = "a";
    append_format(out, " %d %s", 42, "b");
    EXPECT_EQ(out, "a 42 b");
    // 5000 characters test that long output is not cut and that the text already in out stays in
    // front.
    const std::string long_word(5000, 'x');
    append_format(out, "%s.", long_word.c_str());
    EXPECT_EQ(out, "a 42 b" + long_word + ".");
}

}  // namespace
}  // namespace lysi::companion
