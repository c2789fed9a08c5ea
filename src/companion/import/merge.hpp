// The rows of all files in time order. Files come in the order of their first stamps; a file's
// rows are merged with the rows held back from the files before it (those not earlier than the
// file's first stamp), so that only an overlap is ever held, never the whole record.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "companion/common/timeline.hpp"
#include "companion/import/convert.hpp"
#include "companion/import/stamp.hpp"

namespace lysi::companion::import {

enum class OnConflict { error, first, last };

struct MergeStats {
    std::int64_t rows_kept = 0;
    std::int64_t duplicates =
        0;  // rows dropped because an earlier file had them with the same values
    std::int64_t conflicts = 0;  // rows whose stamp an other file holds with other values
};

// True when the values of two mass file lines are the same (as text, or as numbers, so that
// 12.30 equals 12.3 and NAN equals NAN). The lines start with their 19-character stamps.
bool same_values(std::string_view a, std::string_view b);

class Merger {
  public:
    // Takes count consecutive rows of file from row first on (their text is contiguous).
    using Sink = std::function<void(const ConvertedFile&, std::size_t first, std::size_t count)>;
    Merger(OnConflict on_conflict, Sink sink);

    // Merges the rows of the next file; next_first is the first stamp of the file after it
    // (nothing for the last file): rows before it are handed to the sink, the others held.
    // Throws ImportError naming both files and lines at a stamp that two files hold with
    // different values, unless on_conflict says which one to keep.
    void add(std::shared_ptr<const ConvertedFile> file, std::optional<Stamp> next_first);
    // Hands every held row to the sink.
    void finish();

    const MergeStats& stats() const { return stats_; }
    // Rows held at the moment (for tests of the bound).
    std::size_t held() const { return pending_.size(); }

  private:
    struct Ref {
        std::shared_ptr<const ConvertedFile> file;
        std::size_t index;
        const ConvertedRow& row() const { return file->rows[index]; }
        std::string_view line() const { return file->line(row()); }
    };

    // A file being added: its rows from next_first on are held for the next file.
    struct Adding {
        std::shared_ptr<const ConvertedFile> file;
        std::optional<Stamp> next_first;
        std::deque<Ref> held;
    };
    // Hands r on, or holds it when it is not earlier than the next file's first stamp.
    void emit(Adding& a, Ref r);
    // Rows k.. of a file when nothing is held: written up to the next file's first stamp.
    void run_to_next_file(Adding& a, std::size_t k);
    // Rows [k, k2) of one stamp that earlier files hold too: duplicates dropped, conflicts
    // reported or resolved.
    void merge_stamp(Adding& a, std::size_t k, std::size_t k2);
    // Rows handed on are gathered into runs of one file.
    void write(Ref r);
    void flush();

    OnConflict on_conflict_;
    Sink sink_;
    std::shared_ptr<const ConvertedFile> run_file_;
    std::size_t run_first_ = 0, run_count_ = 0;
    std::deque<Ref> pending_;
    MergeStats stats_;
};

}  // namespace lysi::companion::import
