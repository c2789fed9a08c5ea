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

// The values carry the tab before each number, so they can be put straight behind the stamp.
struct R {
    int second;
    std::string values;  // "\t1.5\t2.5"
};

// A converted file whose rows stand at 2012-06-01 00:00 plus the given seconds.
std::shared_ptr<const ConvertedFile> file(const std::string& path, const std::vector<R>& rows) {
    auto f = std::make_shared<ConvertedFile>();
    f->path = path;
    // Lines count from 5, as in a file with four header lines; the conflict message below depends
    // on it.
    std::int64_t line = 5;
    for (const R& r : rows) {
        ConvertedRow row;
        // The number is 2012-06-01 00:00 UTC, the same moment that the text of the stamp spells
        // out. The hour in that text is fixed at 00, so seconds must stay below 3600 for the two
        // to agree.
        row.stamp.seconds = 1338508800 + r.second;
        row.line = line++;
        // Taken before the text is appended, and the length after it, so that offset and length
        // enclose exactly this row with its CRLF.
        row.offset = f->text.size();
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "2012/06/01_00:%02d:%02d", r.second / 60, r.second % 60);
        f->text.append(stamp + r.values + "\r\n");
        row.length = static_cast<std::uint32_t>(f->text.size() - row.offset);
        f->rows.push_back(row);
    }
    return f;
}

// most_held is the largest number of rows the merger kept back after any add, the measure of its
// memory use.
struct Out {
    std::vector<std::string> lines;
    std::size_t most_held = 0;
};

Out merge(const std::vector<std::shared_ptr<const ConvertedFile>>& files, OnConflict on_conflict,
          MergeStats* stats = nullptr) {
    Out out;
    // The merger hands out runs of rows, a file with a first index and a count, and the callback
    // turns them into lines in the order they arrive.
    Merger m(on_conflict, [&](const ConvertedFile& f, std::size_t first, std::size_t count) {
        for (std::size_t i = first; i < first + count; ++i) {
            std::string line(f.line(f.rows[i]));
            // Cuts the 14 characters "2012/06/01_00:" in front and the CRLF behind, 16 in all. A
            // row of 25 characters leaves 9, such as "00:10\t1\t3".
            out.lines.push_back(line.substr(14, line.size() - 16));  // "mm:ss<values>"
        }
    });
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Tells the merger where the next file begins, so rows before that stamp need not wait;
        // the last file has no successor and passes an empty value. front() needs a row, so every
        // file after the first must hold one.
        const std::optional<Stamp> next =
            i + 1 < files.size() ? files[i + 1]->rows.front().stamp : std::optional<Stamp>{};
        m.add(files[i], next);
        out.most_held = std::max(out.most_held, m.held());
    }
    // Releases the rows still held back. The lines and the statistics are complete only after this
    // call.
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
    // At 00:50 the line has a's digits, 1 and 5, and not b's 1.0 and 5.00: of equal rows the one
    // from the earlier file stays. Ten rows less three duplicates leave seven.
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
    // Two rows at second 10 with different values are no conflict inside one file. Across the
    // files each finds its equal in the other, so six rows become four with two duplicates.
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
        // Must throw; reaching the next line is itself the failure.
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
    // The row at 00:10 is the only one in dispute, and the rows around it come out alike under
    // both choices. The conflict is still counted when the choice settles it.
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
        // Files 0 to 8 have 103 rows; the cap at 1000 leaves the last with 100. That makes 1027
        // rows, of which 9 times 3, or 27, are duplicates.
        for (int i = f * 100; i < f * 100 + 103 && i < 1000; ++i)
            rows.push_back({i, "\t" + std::to_string(i) + "\t0"});
        files.push_back(file("day" + std::to_string(f), rows));
    }
    MergeStats stats;
    const Out out = merge(files, OnConflict::error, &stats);
    EXPECT_EQ(stats.rows_kept, 1000);
    EXPECT_EQ(stats.duplicates, 27);
    // Three rows is the overlap, against about a hundred in a file: what is held back grows with
    // the overlap and not with the size of the files.
    EXPECT_EQ(out.most_held, 3u);
}

TEST(ImportMerge, SameValuesCompareAsNumbers) {
    // 12.30 equals 12.3 although the texts differ, and NAN matches NAN, which a plain comparison
    // of floating-point numbers would deny.
    EXPECT_TRUE(
        same_values("2012/06/01_00:00:00\t12.30\tNAN\r\n", "2012/06/01_00:00:00\t12.3\tNAN\r\n"));
    EXPECT_FALSE(
        same_values("2012/06/01_00:00:00\t12.31\t1\r\n", "2012/06/01_00:00:00\t12.3\t1\r\n"));
    // A missing value is not a zero: a reading of 0 against NAN counts as a difference.
    EXPECT_FALSE(same_values("2012/06/01_00:00:00\tNAN\t1\r\n", "2012/06/01_00:00:00\t0\t1\r\n"));
}

}  // namespace
}  // namespace lysi::companion::import
