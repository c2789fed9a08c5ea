// The progress line: drawn in place on standard error when it is a terminal, cleared at the
// end, never drawn for --quiet or when standard error is a file or a pipe.
#include "companion/common/progress.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace lysi::companion {
namespace {

// Standard error on a new terminal (or a pipe) while the object lives; text() is what reached it.
class CapturedStderr {
  public:
    explicit CapturedStderr(bool terminal) {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        if (terminal) {
            reader_ = ::posix_openpt(O_RDWR | O_NOCTTY);
            if (reader_ < 0 || ::grantpt(reader_) != 0 || ::unlockpt(reader_) != 0) return;
            writer_ = ::open(::ptsname(reader_), O_RDWR | O_NOCTTY);
        } else {
            int fds[2];
            if (::pipe(fds) != 0) return;
            reader_ = fds[0];
            writer_ = fds[1];
        }
        if (writer_ >= 0) ::dup2(writer_, STDERR_FILENO);
    }
    ~CapturedStderr() {
        restore();
        if (writer_ >= 0) ::close(writer_);
        if (reader_ >= 0) ::close(reader_);
    }
    bool ok() const { return writer_ >= 0; }
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    std::string text() {
        restore();
        std::string out;
        char buf[4096];
        pollfd p{reader_, POLLIN, 0};
        while (::poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
            const ssize_t n = ::read(reader_, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }

  private:
    int saved_ = -1, reader_ = -1, writer_ = -1;
};

TEST(Progress, DrawnInPlaceOnATerminalAndClearedAtTheEnd) {
    CapturedStderr err(true);
    if (!err.ok()) GTEST_SKIP() << "no terminal can be opened here";
    {
        Progress p("days written", 3, false);
        EXPECT_TRUE(p.shown());
        p.step();
        p.step();
        p.step();  // the last step is always drawn
    }
    // Earlier steps are drawn only when a tenth of a second has passed since the last drawing.
    const std::string text = err.text();
    const std::string end = "\rdays written: 3 of 3 (100 %), 0 s \r\x1b[K";
    ASSERT_GE(text.size(), end.size()) << text;
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
    EXPECT_EQ(text.rfind("\rdays written: ", 0), 0u) << text;
}

TEST(Progress, StepsFromManyThreadsAllCount) {
    CapturedStderr err(true);
    if (!err.ok()) GTEST_SKIP() << "no terminal can be opened here";
    {
        Progress p("runs", 4000, false);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&p] {
                for (int k = 0; k < 500; ++k) p.step();
            });
        for (std::thread& t : threads) t.join();
    }
    const std::string text = err.text();
    EXPECT_NE(text.find("\rruns: 4000 of 4000 (100 %), "), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 4), "\r\x1b[K");
}

TEST(Progress, NothingForQuietOrWhenStandardErrorIsNoTerminal) {
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "quiet on a terminal" : "a pipe");
        CapturedStderr err(terminal);
        if (!err.ok()) GTEST_SKIP() << "no terminal or pipe can be opened here";
        {
            Progress p("work", 2, terminal);
            EXPECT_FALSE(p.shown());
            p.step(2);
            p.finish();
        }
        EXPECT_EQ(err.text(), "");
    }
}

}  // namespace
}  // namespace lysi::companion
