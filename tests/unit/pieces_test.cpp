#include "lysi/filters/pieces.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "lysi/error.hpp"
#include "lysi/filters/smoothing.hpp"
#include "support/values.hpp"

namespace lysi {
namespace {

using test::kNaN;
using test::same_value;

// Rows of a grid as the smoothing sees them: a drifting mass with noise, NaN runs, negative
// zeros and repeated values, so that the median's Shell-sort order matters near the cuts.
std::vector<std::vector<double>> awkward_rows(std::int64_t count, std::int64_t n,
                                              std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> noise(-0.05, 0.05);
    std::uniform_int_distribution<int> kind(0, 99);
    std::vector<std::vector<double>> rows(static_cast<std::size_t>(count));
    for (auto& r : rows) {
        double level = 3000.0;
        for (std::int64_t j = 0; j < n; ++j) {
            level += 0.001;
            const int k = kind(rng);
            if (k < 3)
                r.push_back(kNaN);
            else if (k < 6)
                r.push_back(-0.0);
            else if (k < 9)
                r.push_back(0.0);
            else if (k < 20 && !r.empty())
                r.push_back(r.back());
            else
                r.push_back(std::round((level + noise(rng)) * 1000) / 1000);
        }
    }
    return rows;
}

using Smoother = int (*)(std::span<double>, int);

// Filtered in pieces of 64 columns on four threads, every row equals the whole row filtered on
// one, bit for bit (NaN and the sign of zero included), whatever the window: odd and even, of
// one column, wider than a piece, as wide as the row.
TEST(FilterInPieces, EqualsTheWholeRow) {
    constexpr std::int64_t kPiece = 64;
    const struct {
        const char* name;
        Smoother filter;
    } filters[] = {{"median", runmedian}, {"mean", runmean}};
    const std::int64_t lengths[] = {2 * kPiece, 3 * kPiece + 17, 6 * kPiece - 1};
    const int windows[] = {1, 2, 3, 4, 15, 31, 63, 64, 65, 130};
    for (const auto& f : filters) {
        for (const std::int64_t n : lengths) {
            std::vector<int> ms(std::begin(windows), std::end(windows));
            ms.push_back(static_cast<int>(n));
            for (const int m : ms) {
                if (m > n) continue;
                SCOPED_TRACE(std::string(f.name) + " n=" + std::to_string(n) +
                             " m=" + std::to_string(m));
                auto pieces = awkward_rows(3, n, static_cast<std::uint32_t>(n * 1000 + m));
                auto whole = pieces;
                for (auto& r : whole) f.filter(r, m);
                filter_in_pieces(
                    3, n, m, 4, kPiece,
                    [&](std::int64_t r) {
                        return std::span<double>(pieces[static_cast<std::size_t>(r)]);
                    },
                    f.filter);
                for (std::size_t r = 0; r < whole.size(); ++r)
                    for (std::size_t j = 0; j < whole[r].size(); ++j)
                        ASSERT_TRUE(same_value(pieces[r][j], whole[r][j]))
                            << "row " << r << " column " << j << ": got " << pieces[r][j]
                            << ", expected " << whole[r][j];
            }
        }
    }
}

// A window longer than the row ends the run as on the whole row, the rows untouched.
TEST(FilterInPieces, AWindowLongerThanTheRowIsReported) {
    auto rows = awkward_rows(2, 256, 7);
    const auto before = rows;
    EXPECT_THROW(
        filter_in_pieces(
            2, 256, 257, 4, 64,
            [&](std::int64_t r) { return std::span<double>(rows[static_cast<std::size_t>(r)]); },
            runmedian),
        RunError);
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t j = 0; j < rows[r].size(); ++j)
            EXPECT_TRUE(same_value(rows[r][j], before[r][j]));
}

}  // namespace
}  // namespace lysi
