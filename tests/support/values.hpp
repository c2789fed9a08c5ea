// Test support: comparing computed series values.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace lysi::test {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Equal bit for bit, except that any NaN matches any NaN.
inline bool same_value(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

}  // namespace lysi::test
