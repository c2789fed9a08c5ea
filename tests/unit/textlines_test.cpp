/*
 * Checks the counting of lines up to the last one with content, and the step from line to line.
 * datalines counts from a cursor that nextline may have moved past a header, while LineCounter
 * gets the text in pieces. A simple line-by-line count gives the expected result for random texts,
 * so that a cut at an awkward place cannot change the number unnoticed.
 */
#include "lysi/data/textlines.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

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
        if (c.skip_header) nextline(f);
        EXPECT_EQ(datalines(f), c.count);
        // Counting starts at the cursor, behind a skipped header, but leaves the cursor at the
        // start of the text. A caller that goes on to read the data has to skip the header again.
        EXPECT_EQ(f.pos, 0u);
    }
}

// The count of lines through the last one with content, line by line.
std::int32_t plain_count(const std::string& text) {
    // last is the index of the latest line with content. Starting at -1 makes the result 0 when no
    // line has any.
    std::int32_t lines = 0, last = -1;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        const std::size_t stop = lf == std::string::npos ? text.size() : lf;
        // The length leaves out the LF but includes a CR. So "a\n\r\n" counts 1, while "a\n\r"
        // counts 2, because its final CR has no LF behind it.
        const std::size_t length = stop - start;
        // Without an LF any character is content; with one, a lone CR is not.
        if (lf == std::string::npos ? length > 0
                                    : length >= 2 || (length == 1 && text[start] != '\r'))
            last = lines;
        ++lines;
        if (lf == std::string::npos) break;
        start = lf + 1;
    }
    return last + 1;
}

// Cuts must be in ascending order and not beyond the text, or substr throws or takes the wrong
// piece. Equal cuts feed an empty piece, which must not change the count.
std::int32_t count_in_pieces(const std::string& text, const std::vector<std::size_t>& cuts) {
    LineCounter counter;
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        counter.feed(std::string_view(text).substr(from, cut - from));
        from = cut;
    }
    counter.feed(std::string_view(text).substr(from));
    return counter.count();
}

TEST(LineCounter, PiecesCountAsTheWholeText) {
    // Texts of short lines of the kinds a file has (empty, a lone CR, CR LF, LF, no line end at
    // the end), cut into pieces at every position, in pairs of cuts, and byte by byte.
    std::mt19937 gen(20270102);
    const char* parts[] = {"a", "bc", "\r", "\n", "\r\n", "\n\n", "\r\n\r\n", " "};
    for (int t = 0; t < 400; ++t) {
        std::string text;
        const int n = static_cast<int>(gen() % 14);
        for (int k = 0; k < n; ++k) text += parts[gen() % std::size(parts)];
        SCOPED_TRACE(testing::PrintToString(text));
        const std::int32_t want = plain_count(text);
        EXPECT_EQ(count_in_pieces(text, {}), want);
        for (std::size_t a = 0; a <= text.size(); ++a) {
            EXPECT_EQ(count_in_pieces(text, {a}), want) << "cut at " << a;
            for (std::size_t b = a; b <= text.size(); b += 3)
                EXPECT_EQ(count_in_pieces(text, {a, b}), want) << "cuts at " << a << ", " << b;
        }
        // Cutting before each character but the first makes every piece one character long, so
        // each CR LF pair is split.
        std::vector<std::size_t> bytes;
        for (std::size_t a = 1; a < text.size(); ++a) bytes.push_back(a);
        EXPECT_EQ(count_in_pieces(text, bytes), want) << "byte by byte";
    }
}

TEST(Nextline, StopsBehindTheLineEndOrAtTheEnd) {
    const std::string text = "ab\r\ncd";
    TextCursor f{text, 0};
    // The result is 0 when a line end was passed and -1 when the text ran out first. A further
    // call at the end gives -1 again.
    EXPECT_EQ(nextline(f), 0);
    EXPECT_EQ(f.pos, 4u);
    EXPECT_EQ(nextline(f), -1);
    EXPECT_EQ(f.pos, text.size());
    EXPECT_EQ(nextline(f), -1);
}

}  // namespace
}  // namespace lysi
