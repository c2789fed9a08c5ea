#include "lysi/filters/manual.hpp"

#include <cmath>
#include <cstddef>

namespace lysi {

void clearnovalues(std::span<double> values) {
    const std::size_t count = values.size();
    std::size_t i = 0;
    while (i < count) {
        if (!std::isnan(values[i])) {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < count && std::isnan(values[j])) ++j;
        if (i == 0 && j == count) return;  // no number at all
        if (i == 0) {
            for (std::size_t k = 0; k < j; ++k) values[k] = values[j];
        } else if (j == count) {
            for (std::size_t k = i; k < j; ++k) values[k] = values[i - 1];
        } else {
            // Each new value becomes the left neighbour of the next gap of the run.
            for (std::size_t k = i; k < j; ++k)
                values[k] = values[k - 1] + (values[j] - values[k - 1]) / static_cast<double>(j - k + 1);
        }
        i = j;
    }
}

}  // namespace lysi
