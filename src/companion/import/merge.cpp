/*
 * Merges the rows of overlapping files into one time-ordered stream and passes it to the sink as
 * runs of consecutive rows of one file. Each add walks the new file against pending_, the rows
 * held from earlier files. emit then either writes a row or puts it on a held list, which becomes
 * pending_ when add ends. Files must come in the order of their first stamps with their own rows
 * sorted, since a written row cannot be taken back. finish drains what is still held.
 */
#include "companion/import/merge.hpp"

#include <algorithm>

#include "companion/import/error.hpp"
#include "companion/import/values.hpp"

namespace lysi::companion::import {

namespace {

constexpr std::size_t kStampLength = 19;  // "YYYY/MM/DD_hh:mm:ss"

std::string_view values_of(std::string_view line) {
    // The min covers a line shorter than a stamp, which becomes empty; removing more than the view
    // holds would be undefined.
    line.remove_prefix(std::min(line.size(), kStampLength));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

// The tab before the following value stays in s, so s is empty only after the last value. A line
// that ends in a tab thus still has one empty value to compare, and same_values tells it from a
// line without that tab.
std::string_view next_value(std::string_view& s) {
    if (!s.empty() && s.front() == '\t') s.remove_prefix(1);
    const std::size_t tab = s.find('\t');
    const std::string_view v = s.substr(0, tab);
    s.remove_prefix(tab == std::string_view::npos ? s.size() : tab);
    return v;
}

}  // namespace

bool same_values(std::string_view a, std::string_view b) {
    a = values_of(a);
    b = values_of(b);
    if (a == b) return true;
    while (!a.empty() || !b.empty()) {
        if (a.empty() != b.empty()) return false;
        const std::string_view x = next_value(a), y = next_value(b);
        if (x == y) continue;
        const double u = number_value(x), v = number_value(y);
        if (!(u == v) && !(u != u && v != v)) return false;  // NaN equals NaN here
    }
    return true;
}

Merger::Merger(OnConflict on_conflict, Sink sink)
    : on_conflict_(on_conflict), sink_(std::move(sink)) {}

// With rows at 10:00 to 10:05 and next_first 10:04, the rows up to 10:03 are written and those at
// 10:04 and 10:05 are held for the next call.
void Merger::add(std::shared_ptr<const ConvertedFile> file, std::optional<Stamp> next_first) {
    Adding a{std::move(file), next_first, {}};
    const auto& rows = a.file->rows;
    std::size_t k = 0;
    while (k < rows.size()) {
        if (pending_.empty()) {
            run_to_next_file(a, k);
            break;
        }
        const Stamp t = rows[k].stamp;
        // Held rows earlier than t go out first to keep the time order; those at t itself stay for
        // merge_stamp.
        while (!pending_.empty() && pending_.front().row().stamp < t) {
            emit(a, std::move(pending_.front()));
            pending_.pop_front();
        }
        std::size_t k2 = k;
        while (k2 < rows.size() && rows[k2].stamp == t) ++k2;
        if (pending_.empty() || pending_.front().row().stamp != t) {
            for (; k < k2; ++k) emit(a, Ref{a.file, k});
            continue;
        }
        merge_stamp(a, k, k2);
        k = k2;
    }
    while (!pending_.empty()) {
        emit(a, std::move(pending_.front()));
        pending_.pop_front();
    }
    // The sink receives the open run before add returns, so no run carries over into the next
    // call.
    flush();
    pending_ = std::move(a.held);
}

void Merger::emit(Adding& a, Ref r) {
    if (a.next_first && !(r.row().stamp < *a.next_first))
        a.held.push_back(std::move(r));
    else
        write(std::move(r));
}

void Merger::run_to_next_file(Adding& a, std::size_t k) {
    // Nothing held from earlier files: the rest of the file is written up to the next file's
    // first stamp in one run, and held from there.
    const auto& rows = a.file->rows;
    // Without a next file the cut stays at the end and nothing is held. The binary search relies
    // on rows sorted by stamp.
    std::size_t cut = rows.size();
    if (a.next_first)
        cut = static_cast<std::size_t>(
            std::lower_bound(rows.begin() + static_cast<std::ptrdiff_t>(k), rows.end(),
                             *a.next_first,
                             [](const ConvertedRow& r, const Stamp& s) { return r.stamp < s; }) -
            rows.begin());
    if (cut > k) {
        stats_.rows_kept += static_cast<std::int64_t>(cut - k);
        // An open run that ends just before row k is extended instead, so the sink gets both parts
        // in one call.
        if (run_count_ > 0 && !(run_file_ == a.file && run_first_ + run_count_ == k)) flush();
        if (run_count_ == 0) {
            run_file_ = a.file;
            run_first_ = k;
        }
        run_count_ += cut - k;
    }
    for (std::size_t j = cut; j < rows.size(); ++j) a.held.push_back(Ref{a.file, j});
}

void Merger::merge_stamp(Adding& a, std::size_t k, std::size_t k2) {
    // The earlier files hold this stamp too: drop the rows they hold with the same values.
    const auto& rows = a.file->rows;
    const Stamp t = rows[k].stamp;
    std::size_t g = 0;
    while (g < pending_.size() && pending_[g].row().stamp == t) ++g;
    // Each held row can absorb only one new row: two equal held rows against three equal new ones
    // give two duplicates and one conflict.
    std::vector<bool> matched(g, false);
    std::vector<std::size_t> unmatched;
    for (std::size_t j = k; j < k2; ++j) {
        const std::string_view line = a.file->line(rows[j]);
        bool found = false;
        for (std::size_t i = 0; i < g && !found; ++i) {
            if (!matched[i] && same_values(pending_[i].line(), line)) {
                matched[i] = true;
                found = true;
            }
        }
        if (found)
            ++stats_.duplicates;
        else
            unmatched.push_back(j);
    }
    if (!unmatched.empty()) {
        const ConvertedRow& row = rows[unmatched.front()];
        // Picks the held row to name in the message: the first without a partner, or the last of
        // the group when all have one. The caller ensures that g is at least 1.
        std::size_t other = 0;
        while (other + 1 < g && matched[other]) ++other;
        const Ref& old = pending_[other];
        if (on_conflict_ == OnConflict::error)
            throw file_error(a.file->path, row.line,
                             "time stamp " + stamp_text(t) + " holds other values than on " +
                                 old.file->path + ":" + std::to_string(old.row().line) +
                                 " (--on-conflict first or last keeps one of them)");
        stats_.conflicts += static_cast<std::int64_t>(unmatched.size());
    }
    if (!unmatched.empty() && on_conflict_ == OnConflict::last) {
        // The new file replaces the whole group, including rows already counted as duplicates, so
        // its rows of this stamp stay together.
        for (std::size_t i = 0; i < g; ++i) pending_.pop_front();
        for (std::size_t j = k; j < k2; ++j) emit(a, Ref{a.file, j});
    } else {
        for (std::size_t i = 0; i < g; ++i) {
            emit(a, std::move(pending_.front()));
            pending_.pop_front();
        }
    }
}

void Merger::write(Ref r) {
    ++stats_.rows_kept;
    if (run_file_ == r.file && r.index == run_first_ + run_count_) {
        ++run_count_;
        return;
    }
    flush();
    run_file_ = std::move(r.file);
    run_first_ = r.index;
    run_count_ = 1;
}

void Merger::flush() {
    if (run_count_ > 0) sink_(*run_file_, run_first_, run_count_);
    // Letting go of the file here means that only held rows, through their own pointers, still
    // keep it alive on the merger's side.
    run_file_.reset();
    run_count_ = 0;
}

void Merger::finish() {
    while (!pending_.empty()) {
        write(std::move(pending_.front()));
        pending_.pop_front();
    }
    flush();
}

}  // namespace lysi::companion::import
