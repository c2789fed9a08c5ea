// Small statistics that several subcommands take from a sample.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace lysi::companion {

// Standard deviation of a normal distribution per median absolute deviation.
inline constexpr double kMadToSigma = 1.4826;

// The value at rank q (0..1) of the sorted values, rounded to the nearest rank: q = 0.5 is the
// median (the upper one of an even count). 0 for no values.
template <class T>
double quantile_of(std::vector<T> v, double q) {
    if (v.empty()) return 0;
    const auto k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return static_cast<double>(v[k]);
}

// The median: the value at rank size/2 of the sorted values (the upper one of an even count);
// 0 for no values. With max_sample > 0 a longer sample is thinned evenly to at most about that
// many values first.
template <class T>
double median_of(const std::vector<T>& values, std::size_t max_sample = 0) {
    if (values.empty()) return 0;
    std::vector<T> v;
    if (max_sample > 0 && values.size() > max_sample) {
        const std::size_t every = values.size() / max_sample + 1;
        for (std::size_t i = 0; i < values.size(); i += every) v.push_back(values[i]);
    } else {
        v = values;
    }
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return static_cast<double>(*mid);
}

}  // namespace lysi::companion
