// The one template of a new param.dat, read back the way lysiproc reads it; small statistics.
#include "companion/common/param_template.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "companion/common/stats.hpp"
#include "lysi/data/textlines.hpp"
#include "lysi/run/params.hpp"

namespace lysi::companion {
namespace {

// A set of parameters is written as the text of a param.dat and read back by the program's own
// reader, once with each line end, so writer and reader cannot drift apart. The limits are given
// as text and must come back as numbers: "1.5e3" is read as 1500. After the values the layout is
// checked through locate_params, which gives the key, line number and value word of each entry.
// The tests below it cover a starting value and the rank statistics.
TEST(NewParamDat, LysiprocReadsEveryValueAsWritten) {
    NewParams p;
    p.about = {"Parameters of a test", "# a comment"};
    p.ntimecols = 2;
    p.nlys = 7;
    p.max_spf = "410";
    p.min_spf = "-410";
    p.max_lf = "1.5e3";
    p.min_lf = "-1500";
    p.median_n = 9;
    p.runmean_n = 21;
    p.noisethresh = "0.125";
    p.synchro = 2;
    p.verbose = 1;
    p.printinter = 0;
    p.printlog = 1;
    for (const std::string_view eol : {std::string_view("\r\n"), std::string_view("\n")}) {
        SCOPED_TRACE(eol.size());
        p.eol = eol;
        const std::string text = new_param_dat(p);
        // The first line of about has 20 characters and must open the file, followed directly by
        // the chosen line end.
        EXPECT_EQ(text.substr(0, 20 + eol.size()), "Parameters of a test" + std::string(eol));
        TextCursor cursor{text, 0};
        const RunParams r = read_params(cursor);
        EXPECT_EQ(r.ntimecols, 2);
        EXPECT_EQ(r.nlys, 7);
        EXPECT_EQ(r.maxSPF, 410);
        EXPECT_EQ(r.minSPF, -410);
        EXPECT_EQ(r.maxLF, 1500);
        EXPECT_EQ(r.minLF, -1500);
        EXPECT_EQ(r.median_n, 9);
        EXPECT_EQ(r.runmean_n, 21);
        EXPECT_EQ(r.noisethresh, 0.125);
        EXPECT_EQ(r.synchro, 2);
        EXPECT_EQ(r.verbose, 1);
        EXPECT_EQ(r.printinter, 0);
        EXPECT_EQ(r.printlog, 1);
        // Each key once, on its own line, its value in column 15 and a note from column 25.
        const std::vector<ParamEntry> entries = locate_params(text);
        // 13 is the number of parameters set above; a new key in the template changes it.
        ASSERT_EQ(entries.size(), 13u);
        std::size_t lines = 0;
        for (std::size_t at = 0; (at = text.find(eol, at)) != std::string::npos; at += eol.size())
            ++lines;
        for (const ParamEntry& e : entries) {
            SCOPED_TRACE(e.key);
            std::size_t start = 0;
            for (std::int32_t k = 1; k < e.line; ++k) start = text.find(eol, start) + eol.size();
            const std::string line = text.substr(start, text.find(eol, start) - start);
            EXPECT_EQ(line.substr(0, e.key.size()), e.key);
            // Column 15 is index 14, and the note in column 25 is index 24 below.
            EXPECT_EQ(line.substr(14, e.value_word.size()), e.value_word);
            EXPECT_GT(line.size(), 25u);
            EXPECT_NE(line[24], ' ');
        }
        // With LF there must be no CR at all. With CR LF, two LF in a row would mean a line that
        // ended without its CR.
        EXPECT_EQ(text.find(eol == "\n" ? "\r" : "\n\n"), std::string::npos);
        EXPECT_GT(lines, 13u);
    }
}

TEST(StartingValues, SynchroOverFiveOnlyWhereFiveCanAgree) {
    // 6 and 8 give 2 while 5 and 9 give 0, which pins both edges of the span.
    for (const auto& [nlys, synchro] :
         std::vector<std::pair<int, int>>{{1, 0}, {5, 0}, {6, 2}, {8, 2}, {9, 0}, {18, 0}}) {
        SCOPED_TRACE(nlys);
        EXPECT_EQ(starting_synchro(nlys), synchro);
    }
}

TEST(Stats, MedianAndQuantilesByRank) {
    EXPECT_EQ(median_of(std::vector<double>{}), 0);
    EXPECT_EQ(median_of(std::vector<double>{3}), 3);
    // Sorted this is 1, 2, 4, 5, and index 4 / 2 = 2 holds the 4; the two middle values are not
    // averaged.
    EXPECT_EQ(median_of(std::vector<double>{5, 1, 4, 2}), 4);  // the upper of an even count
    EXPECT_EQ(median_of(std::vector<int>{9, -1, 7}), 7);
    // Sorted this is 0, 5, 10, 20, 30. The rank is q times 4, rounded to the nearest index, so the
    // result is one of the values and not a mix of two.
    const std::vector<double> v = {10, 0, 5, 30, 20};
    EXPECT_EQ(quantile_of(v, 0.0), 0);
    EXPECT_EQ(quantile_of(v, 0.1), 0);   // rank 0.4 -> 0
    EXPECT_EQ(quantile_of(v, 0.15), 5);  // rank 0.6 -> 1
    EXPECT_EQ(quantile_of(v, 0.5), 10);
    EXPECT_EQ(quantile_of(v, 0.9), 30);  // rank 3.6 -> 4
    EXPECT_EQ(quantile_of(v, 1.0), 30);
    // Thinned to every third value of 0..9 (0, 3, 6, 9): the median of those.
    std::vector<int> many(10);
    for (int k = 0; k < 10; ++k) many[static_cast<std::size_t>(k)] = k;
    EXPECT_EQ(median_of(many, 4), 6);
    // Without thinning, index 10 / 2 = 5 of 0..9 gives 5.
    EXPECT_EQ(median_of(many), 5);
}

}  // namespace
}  // namespace lysi::companion
