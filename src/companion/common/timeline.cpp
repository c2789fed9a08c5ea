/*
 * Keeps running figures of a record's time steps, so that its usual step, jitter and gaps can be
 * told without storing the rows. Each new stamp is compared with the last one and its step goes
 * into counters, a count per step length and a short list of the longest steps. The questions are
 * answered from these counts on each call, most of them by way of the median step. Two timelines
 * can be joined when the rows of the second follow those of the first.
 */
#include "companion/common/timeline.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace lysi::companion {

void Timeline::keep_long(const TimelineStep& s) {
    // Longest first; among equal steps the one added first stays first.
    const auto at = std::upper_bound(
        longest_.begin(), longest_.end(), s,
        [](const TimelineStep& a, const TimelineStep& b) { return a.ms() > b.ms(); });
    longest_.insert(at, s);
    // The shortest falls out, and among equally short ones the one added last.
    if (longest_.size() > kLongestKept) longest_.pop_back();
}

void Timeline::append(const Timeline& later) {
    if (later.rows_ == 0) return;
    if (rows_ == 0) {
        *this = later;
        return;
    }
    // The step across the seam is in neither timeline. It is counted before the figures of later
    // are added, so that a backward step or an equal stamp at the seam comes ahead of those in
    // later.
    step(last_.ms, later.first_.ms, later.first_.position);
    if (backward_ == 0 && later.backward_ > 0) first_backward_ = later.first_backward_;
    backward_ += later.backward_;
    equal_ += later.equal_;
    for (const std::int64_t p : later.equal_at_)
        if (equal_at_.size() < kEqualKept) equal_at_.push_back(p);
    sub_second_ += later.sub_second_;
    if (!later.whole_.empty()) {
        if (whole_.size() < later.whole_.size()) whole_.resize(later.whole_.size(), 0);
        for (std::size_t k = 0; k < later.whole_.size(); ++k) whole_[k] += later.whole_[k];
    }
    for (const auto& [ms, n] : later.other_) other_[ms] += n;
    // The steps kept here all come before those of later: of equal ones they stay first.
    for (const TimelineStep& s : later.longest_) {
        // The steps of later come longest first, so once one is too short for the full list the
        // rest are too.
        if (longest_.size() >= kLongestKept && s.ms() <= longest_.back().ms()) break;
        keep_long(s);
    }
    last_ = later.last_;
    rows_ += later.rows_;
}

std::map<std::int64_t, std::int64_t> Timeline::histogram() const {
    std::map<std::int64_t, std::int64_t> all = other_;
    // Slot 0 stays unused, as steps of 0 ms are never counted there.
    for (std::size_t s = 1; s < whole_.size(); ++s)
        if (whole_[s] > 0) all[static_cast<std::int64_t>(s) * 1000] += whole_[s];
    return all;
}

std::int64_t Timeline::positive_steps() const {
    std::int64_t n = 0;
    for (const std::int64_t c : whole_) n += c;
    for (const auto& entry : other_) n += entry.second;
    return n;
}

std::int64_t Timeline::step_quantile_ms(double q) const {
    const std::int64_t n = positive_steps();
    if (n == 0) return 0;
    // The rank counts from 0. For steps of 10, 10, 20 and 30 s and q = 0.5 it is 1 (0.5 * 3,
    // rounded down); two steps are seen at 10 s, so the answer is 10 s.
    const auto want =
        static_cast<std::int64_t>(std::clamp(q, 0.0, 1.0) * static_cast<double>(n - 1));
    std::int64_t seen = 0;
    for (const auto& [ms, count] : histogram()) {
        seen += count;
        if (seen > want) return ms;
    }
    return 0;  // not reached
}

std::int64_t Timeline::gap_threshold_ms() const {
    // Longer than 1.5 usual steps: 2 * step > 3 * usual.
    const std::int64_t usual = usual_step_ms();
    // Rounding down agrees with the test on doubled values: for a usual step of 5 ms this is 7,
    // and 8 is the first step with 2 * 8 > 3 * 5.
    return usual + usual / 2;
}

std::int64_t Timeline::jitter_ms() const {
    const std::int64_t usual = usual_step_ms();
    if (usual == 0) return 0;
    std::map<std::int64_t, std::int64_t> off;
    std::int64_t n = 0;
    for (const auto& [ms, count] : histogram()) {
        // The steps come shortest first, so all that follow are gaps as well.
        if (2 * ms > 3 * usual) break;
        off[std::abs(ms - usual)] += count;
        n += count;
    }
    const auto want = static_cast<std::int64_t>(0.9 * static_cast<double>(n - 1));
    std::int64_t seen = 0;
    for (const auto& [d, count] : off) {
        seen += count;
        if (seen > want) return d;
    }
    return 0;
}

std::int64_t Timeline::gap_count() const {
    const std::int64_t usual = usual_step_ms();
    if (usual == 0) return 0;
    std::int64_t n = 0;
    for (const auto& [ms, count] : histogram())
        if (2 * ms > 3 * usual) n += count;
    return n;
}

std::int64_t Timeline::gap_excess_ms() const {
    const std::int64_t usual = usual_step_ms();
    if (usual == 0) return 0;
    std::int64_t t = 0;
    // With a usual step of 10 s, a step of 30 s adds 20 s.
    for (const auto& [ms, count] : histogram())
        if (2 * ms > 3 * usual) t += (ms - usual) * count;
    return t;
}

std::vector<TimelineStep> Timeline::longest_gaps(std::size_t count) const {
    const std::int64_t usual = usual_step_ms();
    std::vector<TimelineStep> out;
    if (usual == 0) return out;
    for (const TimelineStep& s : longest_) {
        // The list is sorted, so the first step that is no gap ends the search. It holds
        // kLongestKept steps at most, and a larger count gets no more than these.
        if (out.size() >= count || !(2 * s.ms() > 3 * usual)) break;
        out.push_back(s);
    }
    return out;
}

TimelineStep Timeline::longest_step() const {
    return longest_.empty() ? TimelineStep{} : longest_.front();
}

TimelineShape Timeline::shape() const {
    const std::int64_t usual = usual_step_ms();
    if (usual > 0 && usual < 1000) return TimelineShape::sub_second;
    // Most rows in the second of the row before them.
    const std::int64_t steps = rows_ - 1 - backward_;
    // Ten rows without a backward step make 9 steps: 5 equal ones are a majority (10 > 9), 4 are
    // not.
    if (steps > 0 && 2 * equal_ > steps) return TimelineShape::collapsed;
    return TimelineShape::regular;
}

}  // namespace lysi::companion
