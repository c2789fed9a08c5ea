/*
 * Checks how a text cursor steps over lines and how the data lines ahead of it are counted, with
 * CRLF, LF and mixed line ends. Trailing empty lines don't count, but empty lines between filled
 * ones do.
 */
#include "lysi/data/textlines.hpp"

#include <gtest/gtest.h>

namespace lysi {
namespace {

TEST(Datalines, CountsThroughTheLastLineWithContent) {
    struct Case {
        const char* name;
        std::string text;
        bool skip_header;
        std::int32_t count;
    } cases[] = {
        {"crlf, two empty lines at the end", "h\r\na\r\nb\r\nc\r\n\r\n\r\n", true, 3},
        {"crlf, last line without line end", "h\r\na\r\nb\r\nc", true, 3},
        {"empty line between data lines counts", "h\r\na\r\n\r\nb\r\n", true, 3},
        {"header only", "h\r\n", true, 0},
        {"header without line end", "h", true, 0},
        {"three empty crlf lines", "\r\n\r\n\r\n", false, 0},
        {"empty file", "", false, 0},
        {"lf only, several characters", "h\na1\nb2\nc3\n", true, 3},
        {"lf only, one-character last line", "h\na\nb\nc\n", true, 3},
        {"lf only, one empty line at the end", "h\na1\nb2\n\n", true, 2},
        {"lf only, no line end", "h\nab\nc", true, 2},
        {"mixed line ends", "h\r\na\nb\r\n\n\r\n", true, 2},
        {"blank characters are content", "h\r\na\r\n  \r\n", true, 2},
        {"parameter file counted from its start", "t\r\nk 1\r\n\r\nk2 2\r\n\r\n", false, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextCursor f{c.text, 0};
        // Counting begins at the cursor, so skipping the header first keeps it out of the count.
        if (c.skip_header) nextline(f);
        EXPECT_EQ(datalines(f), c.count);
        // The count leaves the cursor at the start of the text, not where it stood before; a
        // caller that skipped a header has to skip it again.
        EXPECT_EQ(f.pos, 0u);
    }
}

TEST(Nextline, StopsBehindTheLineEndOrAtTheEnd) {
    const std::string text = "ab\r\ncd";
    TextCursor f{text, 0};
    EXPECT_EQ(nextline(f), 0);
    EXPECT_EQ(f.pos, 4u);
    // The result -1 means that no line end was found, not that nothing was read: this call still
    // passes over "cd".
    EXPECT_EQ(nextline(f), -1);
    EXPECT_EQ(f.pos, text.size());
    EXPECT_EQ(nextline(f), -1);
}

}  // namespace
}  // namespace lysi
