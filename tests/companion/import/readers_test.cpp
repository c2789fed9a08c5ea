// The pieces of a logger file: fields, headers, columns, time stamps and values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "companion/import/convert.hpp"
#include "companion/import/error.hpp"
#include "companion/import/fields.hpp"
#include "companion/import/header.hpp"
#include "companion/import/stamp.hpp"
#include "companion/import/values.hpp"

namespace lysi::companion::import {
namespace {

// Checks the steps that turn the text of a logger file into converted rows: splitting lines,
// recognising the header, finding the columns, parsing stamps, and scaling and classing values.
// Many tests walk a table of named cases under SCOPED_TRACE, so a failure tells its case. Two
// tests run the steps together: read_header yields the header, find_columns picks fields by its
// names and the options, and RowConverter uses both to convert the text. fields_of copies what
// split_fields finds and is also the yardstick for the faster scan_fields.
std::vector<std::string> fields_of(std::string_view line, char sep) {
    std::vector<std::string_view> f;
    std::string scratch;
    split_fields(line, sep, f, scratch);
    // Copies the views into strings while scratch still exists, so the result depends on neither
    // buffer.
    return {f.begin(), f.end()};
}

TEST(ImportFields, SplitsQuotedAndPlainFields) {
    struct Case {
        const char* name;
        std::string line;
        char sep;
        std::vector<std::string> fields;
    };
    // Separators count only outside quotes, and one at the end opens a further empty field:
    // "TOA5,st,,," has four and gives five fields. Blanks around a field are dropped, a doubled
    // quote stands for one, and an unclosed quote runs to the end of the line.
    const std::vector<Case> cases = {
        {"logger row",
         R"("2012-06-01 00:00:10",123,12.345,"NAN")",
         ',',
         {"2012-06-01 00:00:10", "123", "12.345", "NAN"}},
        {"spreadsheet row",
         "2012-06-01 00:00:10,123,12.345,NAN",
         ',',
         {"2012-06-01 00:00:10", "123", "12.345", "NAN"}},
        {"padding", "TOA5,st,,,", ',', {"TOA5", "st", "", "", ""}},
        {"separator inside quotes", R"("a,b";"c")", ';', {"a,b", "c"}},
        {"doubled quote", R"("say ""hi""",x)", ',', {"say \"hi\"", "x"}},
        {"blanks around", " 1.5 \t 2 ", '\t', {"1.5", "2"}},
        {"empty line", "", ',', {""}},
        {"unclosed quote", R"("abc,def)", ',', {"abc,def"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fields_of(c.line, c.sep), c.fields);
    }
}

TEST(ImportFields, TheOnePassScanSplitsLikeTheGeneralSplitter) {
    // Lines of many lengths, quoted and plain fields, and what makes a field plain (copied as
    // it stands) or not.
    std::vector<std::string> lines = {
        R"("2012-06-01 00:00:10",123,12.345,"NAN",-0.5,+7,.5,5.,1e3,-,.,12.3.4,"",)",
        "a,b,,c",
        ",",
        "",
        "1",
        "\"x\"",
    };
    // Cuts a repeating pattern at 1, 8, 15 and so on to 134 characters, so lines end in different
    // places: 15 ends on a separator, 29 on a closing quote, 50 inside an open quote. Both
    // splitters have to agree on each.
    for (std::size_t n = 1; n < 140; n += 7) {
        std::string l;
        for (std::size_t k = 0; l.size() < n; ++k) l += (k % 3 == 0 ? "\"12.5\"," : "3310.76,");
        lines.push_back(l.substr(0, n));
    }
    // States the rule for plain a second time, independent of the scanner: an optional sign, at
    // least one digit, at most one point. So ".5" and "5." are plain, while "1e3", "-", "." and
    // "12.3.4" are not.
    const auto plain_number = [](std::string_view f) {
        std::size_t i = !f.empty() && (f[0] == '-' || f[0] == '+') ? 1 : 0;
        std::size_t digits = 0, points = 0;
        for (; i < f.size(); ++i) {
            if (f[i] >= '0' && f[i] <= '9')
                ++digits;
            else if (f[i] == '.')
                ++points;
            else
                return false;
        }
        return digits > 0 && points <= 1;
    };
    // Both vectors are reused for every line, so scan_fields must clear them: the first line has
    // 14 fields, the next one 4.
    std::vector<std::string_view> fields;
    std::vector<unsigned char> plain;
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        ASSERT_TRUE(scan_fields(line, ',', 100, fields, plain));
        EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.end()), fields_of(line, ','));
        // Checked with ASSERT because the loop below indexes plain by the positions of fields.
        ASSERT_EQ(plain.size(), fields.size());
        for (std::size_t i = 0; i < fields.size(); ++i)
            EXPECT_EQ(plain[i] != 0, plain_number(fields[i])) << "field " << i << ": " << fields[i];
    }
    // The unescaped text say "hi" is no unbroken piece of the line and scan_fields has no scratch
    // buffer to build it in, so it returns false and leaves such lines to split_fields.
    const std::string escaped = R"("say ""hi""",1)";
    EXPECT_FALSE(scan_fields(escaped, ',', 100, fields, plain));
}

// next is the offset behind the line end: 3 after "a\r\n", 5 after "b\n". The last line has no
// line end, and next then equals the text size, where a reading loop can stop.
TEST(ImportFields, LinesEndWithLfOrCrLf) {
    const std::string text = "a\r\nb\nc";
    Line l = line_at(text, 0);
    EXPECT_EQ(l.text, "a");
    l = line_at(text, l.next);
    EXPECT_EQ(l.text, "b");
    l = line_at(text, l.next);
    EXPECT_EQ(l.text, "c");
    EXPECT_EQ(l.next, text.size());
}

TEST(ImportHeader, RecognisesToa5AsWrittenAndAsSavedAgain) {
    const std::string logger =
        "\"TOA5\",\"st1\",\"CR1000\",\"1\",\"os\",\"prog\",\"7\",\"Mass\"\r\n"
        "\"TIMESTAMP\",\"RECORD\",\"Sw_1\",\"Lys_1\"\r\n\"TS\",\"RN\",\"kg\",\"kg\"\r\n"
        "\"\",\"\",\"Smp\",\"Smp\"\r\n\"2012-06-01 00:00:10\",1,1.5,2.5\r\n";
    // The same table after a spreadsheet: a byte order mark in front, no quotes, and rows padded
    // with commas to the eight fields of the first line. The padding must not turn into nameless
    // columns.
    const std::string resaved =
        "\xEF\xBB\xBFTOA5,st1,CR1000,1,os,prog,7,Mass\r\nTIMESTAMP,RECORD,Sw_1,Lys_1,,,,\r\n"
        "TS,RN,kg,kg,,,,\r\n,,Smp,Smp,,,,\r\n2012-06-01 00:00:10,1,1.5,2.5,,,,\r\n";
    for (const std::string* text : {&logger, &resaved}) {
        SCOPED_TRACE(text == &logger ? "logger" : "resaved");
        const TableHeader h = read_header(*text, "f.dat");
        EXPECT_EQ(h.format, Format::toa5);
        EXPECT_EQ(h.separator, ',');
        EXPECT_EQ(h.names, (std::vector<std::string>{"TIMESTAMP", "RECORD", "Sw_1", "Lys_1"}));
        EXPECT_EQ(h.station, "st1");
        EXPECT_EQ(h.names_line, 2);
        EXPECT_EQ(h.data_line, 5);
        // The offset counts from the start of the whole text, byte order mark included, so it can
        // be used on the text directly.
        EXPECT_EQ(text->substr(h.data_offset, 4), text == &logger ? "\"201" : "2012");
    }
}

TEST(ImportHeader, DetectsTheCsvSeparator) {
    struct Case {
        const char* name;
        std::string text;
        char sep;
    };
    // The names line alone can mislead: "t;Sw 1, raw;Lys 1, raw" has two semicolons and two
    // commas, and the data line, found past a blank line, decides. In the last case the data holds
    // as many decimal commas as semicolons, but the names hold no comma.
    const std::vector<Case> cases = {
        {"semicolon", "Date/Time;Tank 1 (kg);Lysimeter 1 (kg)\n1;2;3\n", ';'},
        {"comma", "time,Sw_1,Lys_1\n", ','},
        {"tab", "time\tSw_1\tLys_1\r\n", '\t'},
        {"commas inside quotes do not count", "\"a,b,c\";\"x\";\"y\"\n", ';'},
        {"the one that fits the data line", "t;Sw 1, raw;Lys 1, raw\n\n2012-06-01 00:00;1;2\n",
         ';'},
        {"decimal commas in the data", "t;a;b\n01.06.2012 00:00:00;2,5;3,5\n", ';'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TableHeader h = read_header(c.text, "e.csv");
        EXPECT_EQ(h.format, Format::csv);
        EXPECT_EQ(h.separator, c.sep);
        EXPECT_EQ(h.names.size(), 3u);
    }
}

TEST(ImportHeader, RefusesWhatIsNeitherToa5NorCsv) {
    struct Case {
        const char* name;
        std::string text;
        std::string message_start;
    };
    // The binary case passes its length of 7, since a string built from the literal alone would
    // end at the NUL and hold just "BIN".
    const std::vector<Case> cases = {
        {"empty", "", "x.dat: the file is empty"},
        {"binary", std::string("BIN\0\x01\x02\x03", 7) + "rest", "x.dat: binary data"},
        {"no separator", "just some words\nmore words\n", "x.dat:1: neither a TOA5 nor a CSV"},
        {"short TOA5", "\"TOA5\",\"st\"\r\n\"TIMESTAMP\",\"Sw_1\"\r\n", "x.dat:2: TOA5 file ends"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            read_header(c.text, "x.dat");
            ADD_FAILURE() << "no error";
        } catch (const ImportError& e) {
            // Compares the start of the message only, so its wording may grow at the end; substr
            // also copes with a message shorter than expected.
            EXPECT_EQ(std::string(e.what()).substr(0, c.message_start.size()), c.message_start)
                << e.what();
        }
    }
}

TableHeader header_of(std::vector<std::string> names) {
    TableHeader h;
    h.names = std::move(names);
    h.names_line = 2;
    return h;
}

TEST(ImportColumns, FindsTheLysimetersByPattern) {
    ImportOptions o;
    o.sw_pattern = "Tank {n} (kg)";
    o.lys_pattern = "Lysimeter {n} (kg)";
    // The fields stand out of order on purpose: sw and lys are sorted by lysimeter number, not by
    // position, so lys is {4, 1}. No field is called TIMESTAMP, and the first one serves as time.
    const TableHeader h = header_of({"Date/Time", "Lysimeter 2 (kg)", "Tank 1 (kg)", "Tank 2 (kg)",
                                     "Lysimeter 1 (kg)", "Air (C)", "Tank 3 (kg)"});
    const Columns c = find_columns(h, o, "a.csv");
    EXPECT_EQ(c.nlys(), 2);
    EXPECT_EQ(c.time, 0u);
    EXPECT_EQ(c.sw, (std::vector<std::size_t>{2, 3}));
    EXPECT_EQ(c.lys, (std::vector<std::size_t>{4, 1}));
    EXPECT_EQ(c.unpaired, (std::vector<std::string>{"Tank 3 (kg)"}));
    // The highest field read is number 4, Lysimeter 1, so a row needs five fields.
    EXPECT_EQ(c.needed, 5u);  // Tank 3 is not read
}

// TIMESTAMP wins over the first field, and a name given in the options wins over TIMESTAMP.
TEST(ImportColumns, TakesTimestampOrTheNamedTimeField) {
    ImportOptions o;
    o.sw_pattern = "Sw_{n}";
    o.lys_pattern = "Lys_{n}";
    const TableHeader h = header_of({"RECORD", "TIMESTAMP", "Sw_1", "Lys_1", "Zeit"});
    EXPECT_EQ(find_columns(h, o, "a").time, 1u);
    o.time_column = "Zeit";
    EXPECT_EQ(find_columns(h, o, "a").time, 4u);
}

TEST(ImportColumns, ReportsPatternFaultsWithFileAndLine) {
    struct Case {
        const char* name;
        std::vector<std::string> names;
        std::string sw, time;
        std::string expected;  // the start of the message
    };
    // The numbers must run from 1 without a hole, and each may occur once. Leading zeros do not
    // count, so Sw_1 and Sw_01 are both number 1 and clash.
    const std::vector<Case> cases = {
        {"no match",
         {"TIMESTAMP", "Sw_1", "Lys_1"},
         "Tank {n}",
         "",
         "a.dat:2: --sw \"Tank {n}\" matches no field"},
        {"hole",
         {"TIMESTAMP", "Sw_1", "Sw_3", "Lys_1", "Lys_2", "Lys_3"},
         "Sw_{n}",
         "",
         "a.dat:2: --sw \"Sw_{n}\" finds the numbers 1, 3: number 2 is missing"},
        {"not from 1",
         {"TIMESTAMP", "Sw_2", "Lys_1"},
         "Sw_{n}",
         "",
         "a.dat:2: --sw \"Sw_{n}\" finds the numbers 2: number 1 is missing"},
        {"two fields, one number",
         {"TIMESTAMP", "Sw_1", "Sw_01", "Lys_1"},
         "Sw_{n}",
         "",
         "a.dat:2: fields \"Sw_1\" and \"Sw_01\" both match"},
        {"time field missing",
         {"TIMESTAMP", "Sw_1", "Lys_1"},
         "Sw_{n}",
         "Zeit",
         "a.dat:2: no field named \"Zeit\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportOptions o;
        o.sw_pattern = c.sw;
        o.lys_pattern = "Lys_{n}";
        o.time_column = c.time;
        try {
            find_columns(header_of(c.names), o, "a.dat");
            ADD_FAILURE() << "no error";
        } catch (const ImportError& e) {
            EXPECT_EQ(std::string(e.what()).substr(0, c.expected.size()), c.expected) << e.what();
        }
    }
}

// Seconds from 1970 of a civil date and time, counted by hand.
std::int64_t at(std::int64_t days, int h, int m, int s) {
    // days is 64 bits wide, so the product is too and does not overflow for later dates.
    return days * 86400 + h * 3600 + m * 60 + s;
}
// 42 years of 365 days are 15330, the leap days from 1972 to 2008 add 10, and January to May 2012
// add 152.
constexpr std::int64_t kJune1st2012 = 15492;  // days from 1970-01-01

TEST(ImportStamps, ReadsIsoAndStrptimeForms) {
    struct Case {
        const char* name;
        std::string format, text;
        std::int64_t seconds;
        std::int32_t nanos;
    };
    // June 1st is day 153 of a leap year, and February 29th lies 93 days before it. On the
    // twelve-hour clock 12:30 AM is 00:30 and 1:30 pm is 13:30, with the marker in either case. A
    // fraction goes to nanos: .25 is 250000000.
    const std::vector<Case> cases = {
        {"iso", "", "2012-06-01 00:00:10", at(kJune1st2012, 0, 0, 10), 0},
        {"iso T and fraction", "", "2012-06-01T13:45:10.25", at(kJune1st2012, 13, 45, 10),
         250000000},
        {"iso without seconds", "", "2012-06-01 13:45", at(kJune1st2012, 13, 45, 0), 0},
        {"iso without leading zeros", "", "2012-6-1 8:05:00", at(kJune1st2012, 8, 5, 0), 0},
        {"lysiproc's own form", "", "2012/06/01_08:05:00", at(kJune1st2012, 8, 5, 0), 0},
        {"leap day", "", "2012-02-29 00:00:00", at(kJune1st2012 - 93, 0, 0, 0), 0},
        {"us form", "%m/%d/%Y %H:%M:%S", "6/1/2012 8:05:03", at(kJune1st2012, 8, 5, 3), 0},
        {"german form", "%d.%m.%Y %H:%M", "01.06.2012 23:59", at(kJune1st2012, 23, 59, 0), 0},
        {"twelve hours pm", "%m/%d/%Y %I:%M:%S %p", "6/1/2012 12:30:00 AM",
         at(kJune1st2012, 0, 30, 0), 0},
        {"twelve hours am", "%m/%d/%Y %I:%M:%S %p", "6/1/2012 1:30:00 pm",
         at(kJune1st2012, 13, 30, 0), 0},
        {"two-digit year", "%d/%m/%y %T", "01/06/12 00:00:01", at(kJune1st2012, 0, 0, 1), 0},
        {"day of year", "%Y %j %H:%M", "2012 153 06:00", at(kJune1st2012, 6, 0, 0), 0},
        {"month name", "%d %b %Y %H:%M", "1 Jun 2012 06:00", at(kJune1st2012, 6, 0, 0), 0},
        {"blanks around", "", "  2012-06-01 00:00:10 ", at(kJune1st2012, 0, 0, 10), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StampFormat f(c.format);
        Stamp s;
        // ASSERT, because the fields of s mean nothing after a failed parse.
        ASSERT_TRUE(f.parse(c.text, s));
        EXPECT_EQ(s.seconds, c.seconds);
        EXPECT_EQ(s.nanos, c.nanos);
    }
}

TEST(ImportStamps, RefusesWhatIsNoValidTime) {
    struct Case {
        const char* name;
        std::string format, text;
    };
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"date only", "", "2012-06-01"},
        {"february 30", "", "2012-02-30 00:00:00"},
        {"february 29 of 2013", "", "2013-02-29 00:00:00"},
        {"hour 24", "", "2012-06-01 24:00:00"},
        {"minute 60", "", "2012-06-01 10:60:00"},
        {"month 13", "", "2012-13-01 00:00:00"},
        {"trailing text", "", "2012-06-01 00:00:00 x"},
        {"wrong order for the format", "%d.%m.%Y %H:%M", "2012-06-01 00:00"},
        {"hour 13 with pm", "%m/%d/%Y %I:%M %p", "6/1/2012 13:00 PM"},
        {"words", "", "NAN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stamp s;
        EXPECT_FALSE(StampFormat(c.format).parse(c.text, s));
    }
}

// A bad format is refused by the constructor, before a single row is parsed.
TEST(ImportStamps, UnknownConversionsAreRefused) {
    EXPECT_THROW(StampFormat("%Y-%m-%d %Q"), std::invalid_argument);
    EXPECT_THROW(StampFormat("%H:%M:%S"), std::invalid_argument);  // no date
}

TEST(ImportValues, ScalesExactlyKeepingTheDigits) {
    struct Case {
        std::string number, factor, expected;
    };
    // Results are compared as text, since the number of decimals counts: those of number and
    // factor add up, so 12.345 * 0.001 has 3 + 3 = 6 and 2.5 * -0.4 gives -1.00. A factor of 1000
    // takes decimals away, an exponent is worked in, a plus sign is dropped, and a decimal comma
    // comes out as a point.
    const std::vector<Case> cases = {
        {"3310760", "0.001", "3310.760"}, {"12.345", "0.001", "0.012345"},
        {"3310.76", "1000", "3310760"},   {"-0.5", "2", "-1.0"},
        {"2.5", "-0.4", "-1.00"},         {"1.5e3", "0.001", "1.5"},
        {"0", "0.001", "0.000"},          {"+7.25", "1", "7.25"},
        {"12,5", "0.1", "1.25"},          {"0.0001", "0.001", "0.0000001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number + " * " + c.factor);
        DecimalFactor f;
        ASSERT_TRUE(parse_factor(c.factor, f));
        std::string out;
        append_scaled(c.number, f, out);
        EXPECT_EQ(out, c.expected);
    }
    DecimalFactor f;
    // A factor of 0 would turn every value into 0, so it is refused like a word.
    EXPECT_FALSE(parse_factor("0", f));
    EXPECT_FALSE(parse_factor("x", f));
}

TEST(ImportValues, ErrorCodesAreMatchedAsNumbers) {
    ImportOptions o;
    o.sw_pattern = "Sw_{n}";
    o.lys_pattern = "Lys_{n}";
    // The rows below try these codes in other spellings (-99.80, -099.8, -9.98e1, .50) and near
    // misses: 9.998 has the digits of 999.8 with the point elsewhere, and 99.8 differs from -99.8
    // by its sign alone.
    o.missing = {-99.8, 999.8, -991, 0.5};
    const std::string text =
        "time,Sw_1,Lys_1\n"
        "2012-06-01 00:00:00,-99.80,-099.8\n"
        "2012-06-01 00:00:10,-99.81,999.8\n"
        "2012-06-01 00:00:20,9.998,-991.0\n"
        "2012-06-01 00:00:30,99.8,.50\n"
        "2012-06-01 00:00:40,-9.98e1,\"-99.8\"\n"
        "2012-06-01 00:00:50,1.5,-7.25\n"
        "2012-06-01 00:01:00,5.5,0.25\n";
    const TableHeader h = read_header(text, "c.csv");
    const Columns c = find_columns(h, o, "c.csv");
    ConvertedFile f;
    // convert gets the whole text with its header; the rows come out from the first data line on.
    RowConverter(o, c, h, "c.csv").convert(text, f);
    ASSERT_EQ(f.rows.size(), 7u);
    const std::vector<std::string> expected = {
        "2012/06/01_00:00:00\tNAN\tNAN\r\n", "2012/06/01_00:00:10\t-99.81\tNAN\r\n",
        "2012/06/01_00:00:20\t9.998\tNAN\r\n", "2012/06/01_00:00:30\t99.8\tNAN\r\n",
        "2012/06/01_00:00:40\tNAN\tNAN\r\n",
        // no code, whether its first digit begins one (5 for 0.5) or not
        "2012/06/01_00:00:50\t1.5\t-7.25\r\n", "2012/06/01_00:01:00\t5.5\t0.25\r\n"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f.line(f.rows[i]), expected[i]);
        // The first five rows hold at least one code; one missing value is enough to set the flag.
        EXPECT_EQ(f.rows[i].has_missing, i < 5);
    }
}

// Rows of plain numbers side by side are copied in one piece with their separators made TABs:
// values of every length put the separators at every place of the piece, its end included.
TEST(ImportValues, PlainRowsAreCopiedWithTheirSeparatorsMadeTabs) {
    ImportOptions o;
    o.sw_pattern = "Sw_{n}";
    o.lys_pattern = "Lys_{n}";
    for (const char sep : {',', ';'}) {
        SCOPED_TRACE(sep);
        const std::string s(1, sep);
        std::string text = "time" + s + "Sw_1" + s + "Lys_1" + s + "Sw_2" + s + "Lys_2\n";
        std::vector<std::string> expected;
        int second = 0;
        // Lengths 1 to 9, five odd lengths and 1 to 3 decimals make 135 rows for each separator;
        // from the first value to the last a row spans 10 to 28 characters.
        for (int a = 1; a <= 9; ++a)
            for (int b = 1; b <= 9; b += 2)
                for (int c = 1; c <= 3; ++c) {
                    // The fields already stand in output order, Sw before Lys for each lysimeter,
                    // so no value has to move.
                    const std::vector<std::string> v = {std::string(a, '1'), std::string(b, '2'),
                                                        "3." + std::string(c, '3'), "-4"};
                    char stamp[32];
                    std::snprintf(stamp, sizeof stamp, "2012-06-01 %02d:%02d:%02d", second / 3600,
                                  second / 60 % 60, second % 60);
                    text += stamp + s + v[0] + s + v[1] + s + v[2] + s + v[3] + "\n";
                    // The buffer is reused for the output form of the same time, with slashes and
                    // an underscore.
                    std::snprintf(stamp, sizeof stamp, "2012/06/01_%02d:%02d:%02d", second / 3600,
                                  second / 60 % 60, second % 60);
                    expected.push_back(std::string(stamp) + "\t" + v[0] + "\t" + v[1] + "\t" +
                                       v[2] + "\t" + v[3] + "\r\n");
                    ++second;
                }
        const TableHeader h = read_header(text, "c.csv");
        const Columns c = find_columns(h, o, "c.csv");
        ConvertedFile f;
        RowConverter(o, c, h, "c.csv").convert(text, f);
        ASSERT_EQ(f.rows.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(f.line(f.rows[i]), expected[i]);
    }
}

// A field is a number, a missing word or neither, and the third group must fail both checks so
// that bad text is not taken for a gap. Number parsers like strtod would accept NAN, INF and the
// hexadecimal 0x1p3, which are no decimal numbers here.
TEST(ImportValues, TellsNumbersFromMissingWords) {
    for (const char* n : {"1", "-1.5", "+2.", ".5", "1e-3", "12.345E+02"}) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(is_decimal_number(n));
        EXPECT_FALSE(is_missing_word(n));
    }
    for (const char* m : {"", "NAN", "NaN", "nan", "NA", "INF", "-INF", "+inf", "Infinity"}) {
        SCOPED_TRACE(m);
        EXPECT_FALSE(is_decimal_number(m));
        EXPECT_TRUE(is_missing_word(m));
    }
    for (const char* bad : {"-", "1.2.3", "12kg", "e5", "0x1p3", "N/A"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(is_decimal_number(bad));
        EXPECT_FALSE(is_missing_word(bad));
    }
    // A decimal comma is accepted only when the caller asks for it.
    EXPECT_TRUE(is_decimal_number("12,5", true));
    EXPECT_FALSE(is_decimal_number("12,5", false));
}

}  // namespace
}  // namespace lysi::companion::import
