// The JSON of every --json output and of report.json: one number format, escapes, commas.
#include "companion/common/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace lysi::companion {
namespace {

// The JSON text is built by appending to a string that the caller owns, and these tests compare it
// character by character. Single numbers and strings come first, then JsonWriter, whose chained
// calls nest objects and arrays and put in the commas themselves. For finite numbers the text must
// also read back to the identical double, so no precision is lost on the way through a report.
TEST(JsonNumber, ShortestTextThatReadsBackAndNullWhereJsonHasNone) {
    struct Case {
        double v;
        const char* text;
    };
    const Case cases[] = {
        {0, "0"},
        {-3, "-3"},
        {0.1, "0.1"},
        {0.08, "0.08"},
        {1.0 / 3, "0.3333333333333333"},
        {2.441625059723301, "2.441625059723301"},
        {800, "800"},
        {1e21, "1e+21"},
        {-9.999e14, "-9.999e+14"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string out;
        append_json_number(out, c.v);
        EXPECT_EQ(out, c.text);
        // NaN and the infinities are written as null, which strtod cannot read back.
        if (std::isfinite(c.v)) {
            EXPECT_EQ(std::strtod(out.c_str(), nullptr), c.v);
        }
    }
    std::string ints;
    // The smallest value has no positive counterpart in 64 bits, so code that negates first would
    // overflow.
    append_json_int(ints, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(ints, "-9223372036854775808");
}

TEST(JsonString, EscapesWhatJsonAndAScriptElementNeed) {
    struct Case {
        std::string in;
        const char* out;
    };
    // Only the < of </script> is escaped, which is enough to keep the text from closing a script
    // element. Byte 0x7f and UTF-8 sequences pass through unchanged.
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"a \"quoted\" word", R"("a \"quoted\" word")"},
        {"C:\\dir", R"("C:\\dir")"},
        {"line\nbreak\r\ttab", R"("line\nbreak\r\ttab")"},
        {std::string("nul\0x", 5), R"("nul\u0000x")"},
        {"\x1f\x7f", "\"\\u001f\x7f\""},
        {"</script>", R"("\u003c/script>")"},
        {"gefiltert: \xc3\xb6", "\"gefiltert: \xc3\xb6\""},
        {"", R"("")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(json_string(c.in), c.out);
    }
}

TEST(JsonWriter, CommasKeysAndLayout) {
    std::string compact;
    // With true the spaces after commas and colons are left out; by default they are written.
    JsonWriter c(compact, true);
    c.begin_object().member("a", 1).key("b").begin_array().number(0.5).null().boolean(false);
    c.begin_object().end_object().begin_array().end_array().end_array();
    // A NaN in a list becomes null as a single one does, and an empty list still gives [].
    c.member("s", "x\"y").key("n").numbers({1, NAN}).key("i").integers({}).end_object();
    EXPECT_EQ(compact, R"({"a":1,"b":[0.5,null,false,{},[]],"s":"x\"y","n":[1,null],"i":[]})");

    std::string spaced;
    JsonWriter s(spaced);
    s.begin_array();
    // next_line comes before the element, yet the comma of the previous one must land ahead of the
    // line break. The first round has nothing to separate and gets no comma.
    for (int k = 0; k < 2; ++k)
        s.next_line("  ").begin_object().member("k", k).member("ok", k == 1).end_object();
    s.end_line("").end_array();
    EXPECT_EQ(spaced, "[\n  {\"k\": 0, \"ok\": false},\n  {\"k\": 1, \"ok\": true}\n]");

    std::string lines;
    JsonWriter l(lines);
    l.begin_object().next_line("  ").member("a", "x").member("b", 2.5);
    // raw puts its text in unchanged as the value of the key, so it must already be JSON.
    l.next_line("  ").key("c").raw("[1, 2]").end_line("").end_object();
    EXPECT_EQ(lines, "{\n  \"a\": \"x\", \"b\": 2.5,\n  \"c\": [1, 2]\n}");
}

}  // namespace
}  // namespace lysi::companion
