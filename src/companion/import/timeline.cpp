/*
 * Collects the steps between consecutive stamps and derives the usual step and the gaps from them.
 * Each step goes into a count per length and, when long enough, into a short list of the longest.
 * The queries work from those counts and that list, as the stamps themselves are not kept apart
 * from the first, the last and the ends of the longest steps. Stamps must be added in the order of
 * the rows, since each is compared with the one before it.
 */
#include "companion/import/timeline.hpp"

#include <algorithm>

namespace lysi::companion::import {

namespace {

constexpr std::size_t kLongestKept = 16;

// The fraction may fall while the seconds rise: 10.9 s to 11.1 s is 1000 - 800 = 200. A step back
// in time is negative.
std::int64_t step_ms(const Stamp& a, const Stamp& b) {
    return (b.seconds - a.seconds) * 1000 + (b.nanos - a.nanos) / 1000000;
}

// Longest first; a stable sort keeps the earlier of equal steps first.
void sort_longest(std::vector<std::pair<Stamp, Stamp>>& steps) {
    std::stable_sort(steps.begin(), steps.end(), [](const auto& x, const auto& y) {
        return step_ms(x.first, x.second) > step_ms(y.first, y.second);
    });
    if (steps.size() > kLongestKept) steps.resize(kLongestKept);
}

}  // namespace

void Timeline::add_step(const Stamp& from, const Stamp& to) {
    const std::int64_t ms = step_ms(from, to);
    if (to.seconds == from.seconds) ++equal_;  // the mass file keeps whole seconds
    // Common steps cost an array slot instead of a map search: 60000 ms counts in slot 60.
    // Negative steps, those of an hour or more and those with a fraction go to the map, so no
    // length is counted in both.
    if (ms >= 0 && ms < 3600 * 1000 && ms % 1000 == 0) {
        if (whole_seconds_.empty()) whole_seconds_.assign(3600, 0);
        ++whole_seconds_[static_cast<std::size_t>(ms / 1000)];
    } else {
        ++steps_[ms];
    }
    // long_ stays sorted, so back() is the shortest step kept. When the list is full, a step of
    // equal length stays out and the earlier one remains.
    if (long_.size() < kLongestKept || ms > step_ms(long_.back().first, long_.back().second)) {
        long_.emplace_back(from, to);
        sort_longest(long_);
    }
}

void Timeline::add(const Stamp& s) {
    if (rows_ == 0)
        first_ = s;
    else
        add_step(last_, s);
    last_ = s;
    ++rows_;
}

void Timeline::append(const Timeline& later) {
    if (later.rows_ == 0) return;
    if (rows_ == 0) {
        *this = later;
        return;
    }
    // The step across the seam is in neither part. It must be counted before last_ is replaced,
    // and before the long steps of later are added behind it.
    add_step(last_, later.first_);
    equal_ += later.equal_;
    if (!later.whole_seconds_.empty()) {
        if (whole_seconds_.empty()) whole_seconds_.assign(later.whole_seconds_.size(), 0);
        for (std::size_t s = 0; s < later.whole_seconds_.size(); ++s)
            whole_seconds_[s] += later.whole_seconds_[s];
    }
    for (const auto& [ms, n] : later.steps_) steps_[ms] += n;
    // The steps kept here all come before those of later: of equal ones they stay first.
    long_.insert(long_.end(), later.long_.begin(), later.long_.end());
    sort_longest(long_);
    last_ = later.last_;
    rows_ += later.rows_;
}

std::map<std::int64_t, std::int64_t> Timeline::all_steps() const {
    std::map<std::int64_t, std::int64_t> all = steps_;
    for (std::size_t s = 0; s < whole_seconds_.size(); ++s)
        if (whole_seconds_[s] > 0) all[static_cast<std::int64_t>(s) * 1000] += whole_seconds_[s];
    return all;
}

std::int64_t Timeline::usual_step_ms() const {
    std::int64_t best = 0, count = 0;
    // Lengths come in rising order and a count must be higher to win, so of equally frequent steps
    // the shortest is taken. Repeated and backward stamps are passed over.
    for (const auto& [ms, n] : all_steps())
        if (ms > 0 && n > count) {
            best = ms;
            count = n;
        }
    return best;
}

std::int64_t Timeline::gap_count() const {
    const std::int64_t usual = usual_step_ms();
    if (usual <= 0) return 0;
    std::int64_t n = 0;
    const auto all = all_steps();
    // Exactly twice the usual step is no gap: with a usual step of 60000 the sum starts above
    // 120000.
    for (auto it = all.upper_bound(2 * usual); it != all.end(); ++it) n += it->second;
    return n;
}

std::vector<std::pair<Stamp, Stamp>> Timeline::longest_gaps(std::size_t count) const {
    const std::int64_t usual = usual_step_ms();
    std::vector<std::pair<Stamp, Stamp>> out;
    // long_ holds kLongestKept steps at most, so the result can be shorter than count even when
    // gap_count() is larger.
    for (const auto& g : long_) {
        if (out.size() >= count) break;
        if (usual > 0 && step_ms(g.first, g.second) > 2 * usual) out.push_back(g);
    }
    return out;
}

}  // namespace lysi::companion::import
