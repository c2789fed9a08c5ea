/*
 * Checks the keyword lookup behind the parameter file and the reading of the whole set. The
 * helpers put a fresh cursor at the start of a text, let datalines count its lines and pass that
 * count to findkey or findkey_int. error_of picks one of the two readers and returns the RunError
 * text, or "no error" when nothing was thrown.
 */
#include "lysi/run/params.hpp"

#include <gtest/gtest.h>

#include "lysi/error.hpp"

namespace lysi {
namespace {

double real_value(const std::string& text, const char* key) {
    TextCursor f{text, 0};
    return findkey(f, datalines(f), key);
}

int int_value(const std::string& text, const char* key) {
    TextCursor f{text, 0};
    return findkey_int(f, datalines(f), key);
}

std::string error_of(const std::string& text, const char* key, bool real) {
    try {
        real ? real_value(text, key) : int_value(text, key);
    } catch (const RunError& e) {
        EXPECT_EQ(e.status, 1);
        return e.what();
    }
    return "no error";
}

TEST(Findkey, ReadsValuesTheWayTheFileIsWritten) {
    // A key counts at the start of a line, after blanks or a comment mark, and the value is the
    // next token after the word holding the key, on a later line if need be. So "minLF=5" followed
    // by "7 rest" gives 7: the 5 belongs to the key's own word.
    struct Case {
        const char* name;
        std::string text;
        const char* key;
        double value;
    } cases[] = {
        {"comment mark glued to the key", "title\r\n#maxLF 2.5 upper bound\r\n", "maxLF", 2.5},
        {"first of two lines wins", "maxLF 1\r\nmaxLF 2\r\n", "maxLF", 1},
        {"value on the next line", "x\r\nnlys\r\n\r\n   4\r\n", "nlys", 4},
        {"exponent and unit word", "noisethresh 1e-2 kg\r\n", "noisethresh", 0.01},
        {"key later in a line is not found there", "see maxLF 9\r\nmaxLF: 3\r\n", "maxLF", 3},
        {"indented, blank lines, free text", "\r\n  free text\r\n\r\n\t maxSPF\t-0.5\r\n", "maxSPF",
         -0.5},
        {"glued key takes the next token", "minLF=5\r\n7 rest\r\n", "minLF", 7},
        {"lf line ends", "a\nminSPF 3.25\n", "minSPF", 3.25},
        {"key on the last line without line end", "x\r\nmaxLF 8", "maxLF", 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(real_value(c.text, c.key), c.value);
    }
}

TEST(FindkeyInt, StopsAtTheFirstCharacterThatCannotContinueTheNumber) {
    // Reading stops at the point, so 5.9 gives 5 without rounding.
    EXPECT_EQ(int_value("median_n 5.9\r\n", "median_n"), 5);
    EXPECT_EQ(int_value("synchro -1\r\n", "synchro"), -1);
    EXPECT_EQ(int_value("nlys +6\r\n", "nlys"), 6);
}

TEST(Findkey, MissingKeyAndMissingValueEndTheRun) {
    EXPECT_EQ(error_of("a\r\nb\r\n", "nlys", false),
              "\n\nKEYWORD nlys not found.\n FILTERING ABORTED!!!\n\n");
    EXPECT_EQ(error_of("", "ntimecols", false),
              "\n\nKEYWORD ntimecols not found.\n FILTERING ABORTED!!!\n\n");
    // The key is found, but the 4 is glued to it and no token follows, so the complaint is about
    // the value and not about the key.
    EXPECT_EQ(error_of("nlys=4\r\n", "nlys", false),
              "\n\nKEYWORD nlys has no numeric value.\n FILTERING ABORTED!!!\n\n");
    EXPECT_EQ(error_of("x\r\nmaxLF", "maxLF", true),
              "\n\nKEYWORD maxLF has no numeric value.\n FILTERING ABORTED!!!\n\n");
    EXPECT_EQ(error_of("maxLF high\r\n", "maxLF", true),
              "\n\nKEYWORD maxLF has no numeric value.\n FILTERING ABORTED!!!\n\n");
    EXPECT_EQ(error_of("nlys 4.5\r\nmedian_n x\r\n", "median_n", false),
              "\n\nKEYWORD median_n has no numeric value.\n FILTERING ABORTED!!!\n\n");
}

TEST(ReadParams, ReadsTheThirteenKeysAndReportsTheFirstMissingInOrder) {
    const std::string full =
        "station\r\nntimecols 2\r\nnlys 3\r\nmaxSPF 1\r\nminSPF -1\r\nmaxLF 2\r\nminLF -2\r\n"
        "median_n 5\r\nrunmean_n 7\r\nnoisethresh 0.1\r\nsynchro 1\r\nverbose 1\r\n"
        "printinter 0\r\nprintlog 1\r\n";
    TextCursor f{full, 0};
    const RunParams p = read_params(f);
    EXPECT_EQ(p.ntimecols, 2);
    EXPECT_EQ(p.nlys, 3);
    EXPECT_EQ(p.maxSPF, 1);
    EXPECT_EQ(p.minLF, -2);
    EXPECT_EQ(p.runmean_n, 7);
    EXPECT_EQ(p.noisethresh, 0.1);
    EXPECT_EQ(p.printlog, 1);

    // Many keys are missing here, and nlys stands after maxSPF. The message must still name
    // ntimecols, so the first failure follows the order in which the keys are looked up, not the
    // order of the lines.
    const std::string without = "station\r\nmaxSPF 1\r\nnlys 2\r\n";
    TextCursor g{without, 0};
    try {
        read_params(g);
        FAIL();
    } catch (const RunError& e) {
        EXPECT_STREQ(e.what(), "\n\nKEYWORD ntimecols not found.\n FILTERING ABORTED!!!\n\n");
    }
}

}  // namespace
}  // namespace lysi
