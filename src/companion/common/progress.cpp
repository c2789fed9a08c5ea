/*
 * Counts finished steps and redraws one terminal line over itself. The constructor decides once
 * whether anything is shown; when not, step() and finish() return before taking the lock.
 * Otherwise the mutex guards the count, the time of the last drawing and the drawn flag.
 */
#include "companion/common/progress.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "companion/common/text.hpp"

namespace lysi::companion {

Progress::Progress(std::string what, std::int64_t total, bool quiet)
    : what_(std::move(what)),
      total_(total),
      shown_(!quiet && ::isatty(STDERR_FILENO) != 0),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

Progress::~Progress() {
    finish();
}

void Progress::step(std::int64_t n) {
    if (!shown_) return;
    const std::lock_guard lock(mutex_);
    done_ += n;
    const auto now = std::chrono::steady_clock::now();
    // The step that reaches the total is drawn even within the 100 ms, so the line can end at 100
    // %.
    if (now - last_ < std::chrono::milliseconds(100) && done_ != total_) return;
    last_ = now;
    draw(done_);
}

// The caller holds the mutex and has just set last_, from which the elapsed time is taken.
void Progress::draw(std::int64_t done) {
    // Whole seconds, so that the line does not flicker.
    const std::string elapsed =
        duration_text(std::floor(std::chrono::duration<double>(last_ - start_).count()));
    // Without a known total there is no percentage, which also avoids dividing by zero.
    if (total_ > 0)
        std::fprintf(stderr, "\r%s: %lld of %lld (%.0f %%), %s ", what_.c_str(),
                     static_cast<long long>(done), static_cast<long long>(total_),
                     100.0 * static_cast<double>(done) / static_cast<double>(total_),
                     elapsed.c_str());
    else
        std::fprintf(stderr, "\r%s: %lld, %s ", what_.c_str(), static_cast<long long>(done),
                     elapsed.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::finish() {
    if (!shown_) return;
    const std::lock_guard lock(mutex_);
    // Returns to the line's start and erases to its end. Clearing drawn_ makes a second call, such
    // as the destructor's, erase nothing.
    if (drawn_) std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
}

}  // namespace lysi::companion
