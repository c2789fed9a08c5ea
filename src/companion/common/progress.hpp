// A progress line that updates in place on standard error, shown only when standard error is a
// terminal and the user did not ask for quiet. Results never go here.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace lysi::companion {

class Progress {
  public:
    // what: a short word for the work ("tuning"); total: the number of steps (0: unknown).
    Progress(std::string what, std::int64_t total, bool quiet);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // One more step done; safe to call from several threads. Redraws at most ten times a second.
    void step(std::int64_t n = 1);
    // Clears the line (also done by the destructor).
    void finish();
    bool shown() const { return shown_; }

  private:
    void draw(std::int64_t done);

    std::string what_;
    std::int64_t total_;
    bool shown_;
    bool drawn_ = false;
    std::int64_t done_ = 0;
    std::chrono::steady_clock::time_point start_, last_;
    std::mutex mutex_;
};

}  // namespace lysi::companion
