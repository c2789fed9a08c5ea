// Fuzz target: the mass data reader on any file, read with every layout of one or two time
// columns and one to eight lysimeters, the way the driver calls it. A faulty line ends the run
// with RunError, which is an expected outcome; anything else that escapes is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lysi/data/massdata.hpp"
#include "lysi/data/textlines.hpp"
#include "lysi/error.hpp"
#include "lysi/series.hpp"

namespace {

constexpr std::size_t kMaxInput = 64 << 10;
constexpr int kLayouts[] = {1, 2, 3, 6, 8};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "CET-1", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return -1;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const int ntimecols : {1, 2}) {
        for (const int nlys : kLayouts) {
            lysi::TextCursor file{text, 0};
            lysi::nextline(file);
            const std::int32_t n = lysi::datalines(file);
            if (n == 0) return 0;
            lysi::TimeVector times(static_cast<std::size_t>(n));
            lysi::SeriesMatrix sw(nlys, n), lys(nlys, n);
            try {
                lysi::readmassdata(file, n, nlys, ntimecols, times, lys, sw);
            } catch (const lysi::RunError&) {
            }
        }
    }
    return 0;
}
