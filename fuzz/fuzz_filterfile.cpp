// Fuzz target: the manual filter with any filter file, on a station of six lysimeters whose
// record of 240 rows (one minute apart, with some equal stamps) starts half an hour before the
// first stamp word of the file, so that the lines hit rows. An invalid line ends the run with
// RunError, an expected outcome. A finding is anything else that escapes, and a gap left open:
// after the filter a row holds NaN only when it was blanked whole.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string_view>

#include "lysi/data/civiltime.hpp"
#include "lysi/data/textlines.hpp"
#include "lysi/error.hpp"
#include "lysi/filters/manual.hpp"
#include "lysi/series.hpp"

namespace {

constexpr std::size_t kMaxInput = 64 << 10;
constexpr int kLysimeters = 6;
constexpr std::int32_t kRows = 240;
// 2012/06/01_12:00:00 in the tool's time scale.
constexpr std::int64_t kDefaultStart = 1338552000;

bool has_open_gap(std::span<const double> row) {
    const auto gaps = std::count_if(row.begin(), row.end(), [](double v) { return std::isnan(v); });
    return gaps != 0 && gaps != static_cast<std::ptrdiff_t>(row.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "CET-1", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return -1;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    lysi::LocalStandardClock clock;

    std::int64_t start = kDefaultStart;
    lysi::TextCursor scan{text, 0};
    for (int word = 0; word < 64 && scan.pos < text.size(); ++word) {
        if (const auto t = lysi::readfiltertime(scan, clock)) {
            start = *t + lysi::kTimeShift - 1800;
            break;
        }
    }
    start = std::clamp<std::int64_t>(start, std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max() - 60 * kRows);

    lysi::TimeVector times(kRows);
    lysi::SeriesMatrix lys(kLysimeters, kRows), sw(kLysimeters, kRows);
    for (std::int32_t r = 0; r < kRows; ++r) {
        const auto ur = static_cast<std::size_t>(r);
        times[ur] = r % 17 == 16 ? times[ur - 1] : static_cast<std::int32_t>(start + 60 * r);
        for (int i = 0; i < kLysimeters; ++i) {
            lys.at(i, r) = 300.0 + i + 0.01 * r;
            sw.at(i, r) = 1.0 + 0.001 * r;
        }
    }

    lysi::TextCursor file{text, 0};
    std::ostringstream out;
    try {
        lysi::removebadmass(times, lys, sw, kLysimeters, kRows, file, out);
    } catch (const lysi::RunError&) {
        return 0;
    }
    for (int i = 0; i < kLysimeters; ++i)
        if (has_open_gap(lys.row(i)) || has_open_gap(sw.row(i))) std::abort();
    return 0;
}
