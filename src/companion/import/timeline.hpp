// What a record looks like in time: its period, its usual step and its gaps.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "companion/import/stamp.hpp"

namespace lysi::companion::import {

class Timeline {
  public:
    void add(const Stamp& s);
    // Adds the rows of later, which follow the rows added so far: the same as adding its
    // stamps one by one here.
    void append(const Timeline& later);
    std::int64_t rows() const { return rows_; }
    Stamp first() const { return first_; }
    Stamp last() const { return last_; }
    // The most frequent step between consecutive stamps, in milliseconds (0 for fewer than two).
    std::int64_t usual_step_ms() const;
    // Steps longer than twice the usual one: their number and the longest few (start, end).
    std::int64_t gap_count() const;
    std::vector<std::pair<Stamp, Stamp>> longest_gaps(std::size_t count) const;
    // Rows in the same whole second as the row before them (lysiproc warns about them).
    std::int64_t equal_stamps() const { return equal_; }

  private:
    void add_step(const Stamp& from, const Stamp& to);
    std::int64_t rows_ = 0, equal_ = 0;
    Stamp first_, last_;
    std::vector<std::int64_t> whole_seconds_;     // whole-second steps below an hour -> count
    std::map<std::int64_t, std::int64_t> steps_;  // other steps in ms -> count
    std::map<std::int64_t, std::int64_t> all_steps() const;
    // The longest steps seen, longest first; of equal ones the earliest first.
    std::vector<std::pair<Stamp, Stamp>> long_;
};

}  // namespace lysi::companion::import
