// The merge of overlapping files: duplicates dropped, conflicts found or resolved, rows in time
// order, only the overlap held.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "companion/import/error.hpp"
#include "companion/import/merge.hpp"

namespace lysi::companion::import {
namespace {

struct R {
    int second;
    std::string values;  // "\t1.5\t2.5"
};

// A converted file whose rows stand at 2012-06-01 00:00 plus the given seconds.
std::shared_ptr<const ConvertedFile> file(const std::string& path, const std::vector<R>& rows) {
    auto f = std::make_shared<ConvertedFile>();
    f->path = path;
    std::int64_t line = 5;
    for (const R& r : rows) {
        ConvertedRow row;
        row.stamp.seconds = 1338508800 + r.second;
        row.line = line++;
        row.offset = f->text.size();
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "2012/06/01_00:%02d:%02d", r.second / 60, r.second % 60);
        f->text.append(stamp + r.values + "\r\n");
        row.length = static_cast<std::uint32_t>(f->text.size() - row.offset);
        f->rows.push_back(row);
    }
    return f;
}

struct Out {
    std::vector<std::string> lines;
    std::size_t most_held = 0;
};

Out merge(const std::vector<std::shared_ptr<const ConvertedFile>>& files, OnConflict on_conflict,
          MergeStats* stats = nullptr) {
    Out out;
    Merger m(on_conflict, [&](const ConvertedFile& f, std::size_t first, std::size_t count) {
        for (std::size_t i = first; i < first + count; ++i) {
            std::string line(f.line(f.rows[i]));
            out.lines.push_back(line.substr(14, line.size() - 16));  // "mm:ss<values>"
        }
    });
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::optional<Stamp> next =
            i + 1 < files.size() ? files[i + 1]->rows.front().stamp : std::optional<Stamp>{};
        m.add(files[i], next);
        out.most_held = std::max(out.most_held, m.held());
    }
    m.finish();
    if (stats) *stats = m.stats();
    return out;
}

TEST(ImportMerge, OverlapsAreKeptOnceAndRowsComeInTimeOrder) {
    // b repeats the last two rows of a and fills a gap of a; c starts inside b.
    const auto a = file("a.dat", {{0, "\t1\t2"}, {10, "\t1\t3"}, {40, "\t1\t4"}, {50, "\t1\t5"}});
    const auto b =
        file("b.dat", {{40, "\t1\t4"}, {45, "\t1\t4.5"}, {50, "\t1.0\t5.00"}, {60, "\tNAN\t6"}});
    const auto c = file("c.dat", {{60, "\tNAN\t6"}, {70, "\t1\t7"}});
    MergeStats stats;
    const Out out = merge({a, b, c}, OnConflict::error, &stats);
    EXPECT_EQ(out.lines, (std::vector<std::string>{"00:00\t1\t2", "00:10\t1\t3", "00:40\t1\t4",
                                                   "00:45\t1\t4.5", "00:50\t1\t5", "01:00\tNAN\t6",
                                                   "01:10\t1\t7"}));
    EXPECT_EQ(stats.rows_kept, 7);
    EXPECT_EQ(stats.duplicates, 3);  // 00:40, 00:50 (same numbers, other digits), 01:00
    EXPECT_EQ(stats.conflicts, 0);
    // Held back at most: the rows of a from b's first stamp on.
    EXPECT_EQ(out.most_held, 2u);
}

TEST(ImportMerge, EqualStampsInsideOneFileAreKeptAndMatchedAcrossFiles) {
    const auto a = file("a.dat", {{0, "\t1\t2"}, {10, "\t1\t3"}, {10, "\t1\t3.1"}});
    const auto b = file("b.dat", {{10, "\t1\t3"}, {10, "\t1\t3.1"}, {20, "\t1\t4"}});
    MergeStats stats;
    const Out out = merge({a, b}, OnConflict::error, &stats);
    EXPECT_EQ(out.lines, (std::vector<std::string>{"00:00\t1\t2", "00:10\t1\t3", "00:10\t1\t3.1",
                                                   "00:20\t1\t4"}));
    EXPECT_EQ(stats.duplicates, 2);
}

TEST(ImportMerge, ConflictingValuesNameBothFilesOrFollowTheChoice) {
    const auto a = file("a.dat", {{0, "\t1\t2"}, {10, "\t1\t3"}});
    const auto b = file("b.dat", {{10, "\t1\t9"}, {20, "\t1\t4"}});
    try {
        merge({a, b}, OnConflict::error);
        ADD_FAILURE() << "no error";
    } catch (const ImportError& e) {
        // b's row is on its line 5, a's on its line 6.
        EXPECT_EQ(std::string(e.what()),
                  "b.dat:5: time stamp 2012/06/01_00:00:10 holds other values than on a.dat:6 "
                  "(--on-conflict first or last keeps one of them)");
    }
    struct Case {
        const char* name;
        OnConflict choice;
        std::string kept;
    };
    for (const Case& c : {Case{"first", OnConflict::first, "00:10\t1\t3"},
                          Case{"last", OnConflict::last, "00:10\t1\t9"}}) {
        SCOPED_TRACE(c.name);
        MergeStats stats;
        const Out out = merge({a, b}, c.choice, &stats);
        EXPECT_EQ(out.lines, (std::vector<std::string>{"00:00\t1\t2", c.kept, "00:20\t1\t4"}));
        EXPECT_EQ(stats.conflicts, 1);
    }
}

TEST(ImportMerge, DailyFilesHoldOnlyTheOverlap) {
    // Ten files of 100 rows each, every one repeating the first 3 rows of the next.
    std::vector<std::shared_ptr<const ConvertedFile>> files;
    for (int f = 0; f < 10; ++f) {
        std::vector<R> rows;
        for (int i = f * 100; i < f * 100 + 103 && i < 1000; ++i)
            rows.push_back({i, "\t" + std::to_string(i) + "\t0"});
        files.push_back(file("day" + std::to_string(f), rows));
    }
    MergeStats stats;
    const Out out = merge(files, OnConflict::error, &stats);
    EXPECT_EQ(stats.rows_kept, 1000);
    EXPECT_EQ(stats.duplicates, 27);
    EXPECT_EQ(out.most_held, 3u);
}

TEST(ImportMerge, SameValuesCompareAsNumbers) {
    EXPECT_TRUE(
        same_values("2012/06/01_00:00:00\t12.30\tNAN\r\n", "2012/06/01_00:00:00\t12.3\tNAN\r\n"));
    EXPECT_FALSE(
        same_values("2012/06/01_00:00:00\t12.31\t1\r\n", "2012/06/01_00:00:00\t12.3\t1\r\n"));
    EXPECT_FALSE(same_values("2012/06/01_00:00:00\tNAN\t1\r\n", "2012/06/01_00:00:00\t0\t1\r\n"));
}

TEST(ImportTimeline, CountsGapsAgainstTheUsualStep) {
    Timeline t;
    for (const int s : {0, 10, 20, 30, 100, 110, 120, 121, 400}) t.add(Stamp{s, 0});
    EXPECT_EQ(t.usual_step_ms(), 10000);
    EXPECT_EQ(t.gap_count(), 2);  // 30 -> 100 and 121 -> 400
    const auto gaps = t.longest_gaps(5);
    ASSERT_EQ(gaps.size(), 2u);
    EXPECT_EQ(gaps[0].first.seconds, 121);
    EXPECT_EQ(gaps[1].first.seconds, 30);
    EXPECT_EQ(t.equal_stamps(), 0);
}

TEST(ImportTimeline, StampsInOneWholeSecondCountAsEqual) {
    Timeline t;
    for (const Stamp s : {Stamp{10, 0}, Stamp{10, 500000000}, Stamp{11, 0}, Stamp{11, 0}}) t.add(s);
    EXPECT_EQ(t.equal_stamps(), 2);  // the mass file writes 10 twice and 11 twice
}

// A record cut into pieces whose timelines are appended reads as the whole record added stamp
// by stamp: period, steps, gaps (equal ones in their order) and equal stamps alike.
TEST(ImportTimeline, AppendedPiecesReadAsTheWholeRecord) {
    auto regular = [](int rows, int step, std::vector<int> gaps_at) {
        std::vector<Stamp> s;
        std::int64_t t = 1000;
        for (int i = 0; i < rows; ++i) {
            const bool gap = std::find(gaps_at.begin(), gaps_at.end(), i) != gaps_at.end();
            t += gap ? 300 : step;
            s.push_back(Stamp{t, 0});
        }
        return s;
    };
    std::vector<int> twenty_gaps;
    for (int i = 3; i < 63; i += 3) twenty_gaps.push_back(i);
    const std::vector<std::pair<const char*, std::vector<Stamp>>> records = {
        {"one row", {Stamp{5, 0}}},
        {"equal stamps and fractions",
         {Stamp{10, 0}, Stamp{10, 500000000}, Stamp{11, 0}, Stamp{11, 0}, Stamp{21, 250000000},
          Stamp{31, 0}, Stamp{4000, 0}, Stamp{4010, 0}}},
        {"more equal gaps than are kept", regular(70, 10, twenty_gaps)},
        {"gaps of different lengths",
         {Stamp{0, 0}, Stamp{10, 0}, Stamp{100, 0}, Stamp{110, 0}, Stamp{400, 0}, Stamp{410, 0},
          Stamp{420, 0}, Stamp{9000, 0}, Stamp{9010, 0}}},
    };
    auto same = [](const Timeline& a, const Timeline& b, const std::string& what) {
        EXPECT_EQ(a.rows(), b.rows()) << what;
        EXPECT_EQ(a.first(), b.first()) << what;
        EXPECT_EQ(a.last(), b.last()) << what;
        EXPECT_EQ(a.usual_step_ms(), b.usual_step_ms()) << what;
        EXPECT_EQ(a.gap_count(), b.gap_count()) << what;
        EXPECT_EQ(a.equal_stamps(), b.equal_stamps()) << what;
        EXPECT_EQ(a.longest_gaps(16), b.longest_gaps(16)) << what;
    };
    for (const auto& [name, stamps] : records) {
        Timeline whole;
        for (const Stamp& s : stamps) whole.add(s);
        // Cut at i and j (i <= j): pieces [0, i), [i, j), [j, end), any of them empty.
        for (std::size_t i = 0; i <= stamps.size(); ++i)
            for (std::size_t j = i; j <= stamps.size(); ++j) {
                Timeline pieces[3];
                for (std::size_t k = 0; k < stamps.size(); ++k)
                    pieces[k < i ? 0 : k < j ? 1 : 2].add(stamps[k]);
                Timeline joined;
                for (const Timeline& p : pieces) joined.append(p);
                Timeline added = pieces[0];  // a piece appended to rows added one by one
                added.append(pieces[1]);
                for (std::size_t k = j; k < stamps.size(); ++k) added.add(stamps[k]);
                const std::string what = std::string(name) + ", cut at " + std::to_string(i) +
                                         " and " + std::to_string(j);
                same(joined, whole, what);
                same(added, whole, what);
            }
    }
}

}  // namespace
}  // namespace lysi::companion::import
