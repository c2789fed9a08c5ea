// The fixed noise threshold: small oscillations inside a band of fixed width are flattened.
#pragma once

#include <span>

namespace lysi {

// Changes the series in place: from each anchor on, the values that stay less than x away from
// the anchor value become the straight line from the anchor to the last of them; the first value
// at least x away is the next anchor. A NaN distance never ends a band. Has no failure path.
void noisethreshold(std::span<double> series, double x);

}  // namespace lysi
