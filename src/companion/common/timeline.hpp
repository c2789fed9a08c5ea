// The record's timeline: its period, its usual step, the jitter around it, its gaps, equal and
// sub-second steps, and whether its stamps collapsed. One rule for every command that looks at a
// record (import, check, tune, report), so that they all count the same gaps.
//
// The rule. The usual step is the median of the positive steps between consecutive stamps (the
// lower middle one of an even count). A step is a gap when it is longer than 1.5 usual steps:
// at least one reading is missing. A logger's jitter stays far below it (a reading a fifth of a
// step early and the next a fifth late make a step of 1.4), while one missing reading makes a
// step of about 2. The jitter is the 90th percentile of |step - usual| over the steps that are
// no gap.
//
// Stamps are milliseconds of any clock; a stamp may carry a position (a line number) that the
// longest gaps and the first equal stamps report. Equal stamps are rows in the same whole second
// as the row before them (lysiproc keeps whole seconds and warns about them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace lysi::companion {

// A step between two consecutive rows: the stamps before and after it, and the position of the
// later row.
struct TimelineStep {
    std::int64_t from_ms = 0, to_ms = 0;
    std::int64_t position = 0;
    std::int64_t ms() const { return to_ms - from_ms; }
    bool operator==(const TimelineStep&) const = default;
};

// What the stamps of a record are: a logger's (regular), steps below one second (lysiproc
// keeps whole seconds), or collapsed (most rows repeat the stamp before them: a date without
// its time, or readings that share one stamp).
enum class TimelineShape { regular, sub_second, collapsed };

class Timeline {
  public:
    // The next row: its stamp and its position. A stamp earlier than the one before it is a
    // backward step, counted apart and in no other figure.
    void add(std::int64_t ms, std::int64_t position = 0) {
        if (rows_++ == 0) {
            first_ = last_ = {ms, position};
            return;
        }
        step(last_.ms, ms, position);
        last_ = {ms, position};
    }
    // Adds the rows of later, which follow the rows added so far: the same as adding them one
    // by one here.
    void append(const Timeline& later);

    std::int64_t rows() const { return rows_; }
    std::int64_t first_ms() const { return first_.ms; }
    std::int64_t last_ms() const { return last_.ms; }
    std::int64_t first_position() const { return first_.position; }
    std::int64_t last_position() const { return last_.position; }
    std::int64_t span_ms() const { return last_.ms - first_.ms; }

    std::int64_t backward_steps() const { return backward_; }
    // The first backward step (its position is that of the later row).
    const TimelineStep& first_backward() const { return first_backward_; }
    std::int64_t equal_stamps() const { return equal_; }
    // The positions of the first equal stamps (up to kEqualKept).
    const std::vector<std::int64_t>& equal_positions() const { return equal_at_; }
    // Positive steps shorter than one second.
    std::int64_t sub_second_steps() const { return sub_second_; }
    // Steps longer than 0 ms.
    std::int64_t positive_steps() const;

    // The median positive step (0 when there is none).
    std::int64_t usual_step_ms() const { return step_quantile_ms(0.5); }
    // The step below which a share q of the positive steps lie (the element at q * (n - 1),
    // rounded down); 0 when there is none.
    std::int64_t step_quantile_ms(double q) const;
    // 90th percentile of |step - usual| over the positive steps that are no gap.
    std::int64_t jitter_ms() const;
    // Steps longer than this are gaps (0 when there is no usual step).
    std::int64_t gap_threshold_ms() const;
    std::int64_t gap_count() const;
    // The time of the gaps beyond one usual step each: how much of the record is missing.
    std::int64_t gap_excess_ms() const;
    // The longest gaps, longest first (of equal ones the earliest first), up to count.
    std::vector<TimelineStep> longest_gaps(std::size_t count) const;
    // The longest positive step (all zero when there is none).
    TimelineStep longest_step() const;

    TimelineShape shape() const;

    static constexpr std::size_t kEqualKept = 5;
    static constexpr std::size_t kLongestKept = 16;

  private:
    struct Row {
        std::int64_t ms = 0, position = 0;
    };
    void step(std::int64_t from, std::int64_t to, std::int64_t position) {
        const std::int64_t d = to - from;
        if (d < 0) {
            if (backward_++ == 0) first_backward_ = {from, to, position};
            return;
        }
        if (second_of(from) == second_of(to)) {
            ++equal_;
            if (equal_at_.size() < kEqualKept) equal_at_.push_back(position);
        }
        if (d == 0) return;
        if (d < 1000) ++sub_second_;
        if (d % 1000 == 0 && d <= kWholeSecondsCounted * 1000) {
            const auto k = static_cast<std::size_t>(d / 1000);
            if (k >= whole_.size()) whole_.resize(k + 1, 0);  // as long as the steps need
            ++whole_[k];
        } else {
            ++other_[d];
        }
        if (longest_.size() < kLongestKept || d > longest_.back().ms())
            keep_long({from, to, position});
    }
    void keep_long(const TimelineStep& s);
    static std::int64_t second_of(std::int64_t ms) {
        return ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    }
    // Every positive step and its count, shortest first.
    std::map<std::int64_t, std::int64_t> histogram() const;

    static constexpr std::int64_t kWholeSecondsCounted = 3600;

    std::int64_t rows_ = 0, backward_ = 0, equal_ = 0, sub_second_ = 0;
    Row first_, last_;
    TimelineStep first_backward_;
    std::vector<std::int64_t> equal_at_;
    std::vector<std::int64_t> whole_;             // whole-second steps up to an hour -> count
    std::map<std::int64_t, std::int64_t> other_;  // the other positive steps in ms -> count
    std::vector<TimelineStep> longest_;           // longest first, of equal ones the earliest
};

}  // namespace lysi::companion
