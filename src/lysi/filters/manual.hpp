// The manual filter: intervals listed in the filter file are blanked with NaN and bridged.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>

#include "lysi/data/civiltime.hpp"
#include "lysi/data/textlines.hpp"
#include "lysi/series.hpp"

namespace lysi {

// Closes every run of NaN in the row in place by the step rule (straight line over positions).
// A run at the start takes the first number after it, a run at the end keeps the last number
// before it; a row without any number stays as it is.
void clearnovalues(std::span<double> values);

}  // namespace lysi
