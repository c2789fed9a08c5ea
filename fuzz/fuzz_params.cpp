// Fuzz target: the parameter lookup on any text. A missing key or a key without a number ends
// the run with RunError, which is an expected outcome; anything else that escapes is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lysi/error.hpp"
#include "lysi/run/params.hpp"

namespace {

constexpr std::string_view kKeys[] = {
    "ntimecols", "nlys",        "maxSPF",  "minSPF",  "maxLF",      "minLF",   "median_n",
    "runmean_n", "noisethresh", "synchro", "verbose", "printinter", "printlog"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    lysi::TextCursor file{text, 0};
    try {
        lysi::read_params(file);
    } catch (const lysi::RunError&) {
    }
    // Every key on its own as well, so that the keys behind a missing one are looked up too.
    const std::int32_t nlines = lysi::datalines(file);
    for (const std::string_view key : kKeys) {
        try {
            lysi::findkey(file, nlines, key);
        } catch (const lysi::RunError&) {
        }
        try {
            lysi::findkey_int(file, nlines, key);
        } catch (const lysi::RunError&) {
        }
    }
    return 0;
}
