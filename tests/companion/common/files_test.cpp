// Generated files appear whole or not at all; whole files are read as they are; lines and fields.
#include "companion/common/files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/run_helper.hpp"

namespace lysi::companion {
namespace {

using lysi::test::read_file;
using lysi::test::TempDir;
using lysi::test::write_file;
namespace fs = std::filesystem;

// These tests run the file helpers on real files in a temporary directory and look at contents,
// neighbours and error texts. An AtomicFile is constructed, filled through its put calls and then
// committed; if it is destroyed without commit, the target must stay untouched. The directory
// listing is sorted because directory_iterator promises no order, and it is what reveals a
// leftover temporary file. The reading, line and field helpers are compared with exact expected
// values.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Turns a failure into text that can be compared. Filesystem errors are runtime errors too and are
// caught; an exception of another kind passes through and fails the test. The fallback text
// matches none of the expected messages, so a call that wrongly succeeds is noticed.
std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

// Text much larger than the buffer, through every way of putting it, replaces the old file only
// at commit and leaves no temporary file.
TEST(AtomicFile, CommitPutsTheWholeTextInPlace) {
    TempDir tmp;
    const fs::path path = tmp.path() / "table.dat";
    write_file(path, "old");
    std::string expected;
    {
        // A row such as "row -250\t0.000xy\r\n" has 18 bytes, so the 64-byte buffer is full after
        // three rows and its edge falls inside different pieces as the loop goes on.
        AtomicFile f(path, 64);
        for (int k = 0; k < 500; ++k) {
            f.put("row ");
            f.put_int(k - 250);
            f.put('\t');
            f.put_fixed(k / 7.0, 3);
            // Three bytes are reserved and written but only two are counted by advance, so the z
            // must not reach the file: the next put starts in its place.
            char* p = f.cursor(3);
            p[0] = 'x', p[1] = 'y', p[2] = 'z';
            f.advance(2);
            f.line_end();
            char fixed[32];
            // printf is the independent reference: put_fixed has to give the same digits as %.3f,
            // for example 0.143 for 1/7.
            std::snprintf(fixed, sizeof fixed, "%.3f", k / 7.0);
            expected += "row " + std::to_string(k - 250) + "\t" + fixed + "xy\r\n";
        }
        f.put(std::string(1000, 'L'));  // longer than the buffer
        expected += std::string(1000, 'L');
        // Far more than one buffer has been written by now, yet readers of the path still see the
        // old text. The second name in the folder is the temporary file.
        EXPECT_EQ(read_file(path), "old");
        EXPECT_EQ(names_in(tmp.path()).size(), 2u);
        f.commit();
    }
    EXPECT_EQ(read_file(path), expected);
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"table.dat"});
}

TEST(AtomicFile, WithoutCommitNothingAppears) {
    TempDir tmp;
    {
        AtomicFile f(tmp.path() / "half.dat", 16);
        // 100 bytes overflow the 16-byte buffer, so leaving the block without commit has to clean
        // up a file that may already hold data.
        f.put(std::string(100, 'x'));
    }
    EXPECT_TRUE(names_in(tmp.path()).empty());
}

// A write that fails (the temporary file is a link to /dev/full, which takes no byte) ends with
// a message that names the file, and the old file stays as it was, with nothing beside it.
TEST(AtomicFile, AFailedWriteLeavesTheOldFile) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    TempDir tmp;
    const fs::path path = tmp.path() / "param.dat";
    write_file(path, "the user's own");
    fs::path temp = path;
    // This must be exactly the temporary name that AtomicFile chooses, the path with .tmp and the
    // process id. If that naming changes, the link is no longer hit and the write succeeds.
    temp += ".tmp" + std::to_string(::getpid());
    // 10 bytes fit into the 4096-byte buffer and can fail as late as commit, while 100000 bytes
    // have to be written out earlier. Both ways must give the same message.
    for (const std::size_t size : {std::size_t{10}, std::size_t{100000}}) {
        SCOPED_TRACE(size);
        // The link is made anew in each round, which works only because the failed write before it
        // removed the old one.
        fs::create_symlink("/dev/full", temp);
        const std::string message = message_of([&] {
            AtomicFile f(path, 4096);
            f.put(std::string(size, 'x'));
            f.commit();
        });
        EXPECT_EQ(message, "cannot write " + path.string() + ": No space left on device");
        EXPECT_EQ(read_file(path), "the user's own");
        EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"param.dat"});
    }
}

TEST(AtomicFile, AFolderThatCannotTakeTheFileIsNamed) {
    TempDir tmp;
    write_file(tmp.path() / "plain", "x");
    const fs::path into_file = tmp.path() / "plain" / "out.dat";
    EXPECT_EQ(message_of([&] { write_file_atomically(into_file, "text"); }),
              "cannot create " + into_file.string() + ": Not a directory");
    const fs::path missing = tmp.path() / "nowhere" / "out.dat";
    EXPECT_EQ(message_of([&] { write_file_atomically(missing, "text"); }),
              "cannot create " + missing.string() + ": No such file or directory");
    // Root may write into the folder in spite of its mode, so this case is left out for root.
    if (::geteuid() != 0) {
        fs::create_directory(tmp.path() / "locked");
        // Read and execute without write: the folder can be entered and listed but takes no new
        // file.
        fs::permissions(tmp.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        const fs::path locked = tmp.path() / "locked" / "out.dat";
        EXPECT_EQ(message_of([&] { write_file_atomically(locked, "text"); }),
                  "cannot create " + locked.string() + ": Permission denied");
        fs::permissions(tmp.path() / "locked", fs::perms::owner_all);
    }
}

TEST(ReadTextFile, TheBytesAsTheyAreOrAMessageThatNamesTheFile) {
    TempDir tmp;
    // The length 7 is needed because the text holds a NUL; without it the string would end after
    // "a\r\nb". The 70000 further bytes make the file larger than 64 KiB.
    const std::string bytes = std::string("a\r\nb\0c\n", 7) + std::string(70000, 'z');
    write_file(tmp.path() / "f", bytes);
    EXPECT_EQ(read_text_file(tmp.path() / "f"), bytes);
    write_file(tmp.path() / "empty", "");
    EXPECT_EQ(read_text_file(tmp.path() / "empty"), "");
    EXPECT_EQ(message_of([&] { read_text_file(tmp.path() / "gone"); }),
              "cannot read " + (tmp.path() / "gone").string() + ": No such file or directory");
    EXPECT_EQ(message_of([&] { read_text_file(tmp.path()); }),
              "cannot read " + tmp.path().string() + ": it is a directory");
}

TEST(ForEachLine, LinesWithoutTheirEndsAndNumbered) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"empty", "", {}},
        {"no line end", "a", {"a"}},
        {"a line end at the end starts no line", "a\n", {"a"}},
        {"CR LF and LF", "a\r\nb\nc", {"a", "b", "c"}},
        {"empty lines", "\n\r\n\n", {"", "", ""}},
        {"a CR inside stays", "a\rb\r\n", {"a\rb"}},
        {"only the last CR goes", "a\r\r\n", {"a\r"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got;
        const std::size_t n = for_each_line(c.text, [&](std::string_view line, std::size_t no) {
            // Lines count from 1, and got does not yet hold the current line, hence the + 1.
            EXPECT_EQ(no, got.size() + 1);
            got.emplace_back(line);
        });
        EXPECT_EQ(got, c.lines);
        EXPECT_EQ(n, c.lines.size());
    }
}

TEST(SplitTabs, EveryTabCuts) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(split_tabs(""), V{""});
    EXPECT_EQ(split_tabs("a"), V{"a"});
    // The extra parentheses keep the macro from taking the comma inside the braces as one between
    // its own arguments.
    EXPECT_EQ(split_tabs("a\tb"), (V{"a", "b"}));
    // The number of fields is the number of tabs plus one: three tabs give four fields, with the
    // empty ones at both ends kept. Empty text therefore gives one empty field, not none.
    EXPECT_EQ(split_tabs("\ta\t\t"), (V{"", "a", "", ""}));
    EXPECT_EQ(split_tabs("a b;c"), V{"a b;c"});
}

}  // namespace
}  // namespace lysi::companion
