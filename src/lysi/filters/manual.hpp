// The manual filter: intervals listed in the filter file are blanked with NaN and bridged.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <vector>

#include "lysi/data/civiltime.hpp"
#include "lysi/data/textlines.hpp"
#include "lysi/series.hpp"

namespace lysi {

// Closes every run of NaN in the row in place by the step rule (straight line over positions).
// A run at the start takes the first number after it, a run at the end keeps the last number
// before it; a row without any number stays as it is.
void clearnovalues(std::span<double> values);

// Reads the next word (leading white space skipped, line ends included) and moves behind it.
// Its first five pieces cut at "/.:,_" are year, month, day, hour and minute, seconds are 0;
// returns mktime's value for them as local standard time, without the tool's +3600 s.
// Nothing when the word has fewer than five pieces (an empty word included).
std::optional<std::int64_t> readfiltertime(TextCursor& file, LocalStandardClock& clock);

// One filter line as read: the lysimeter number (7: every lysimeter), the series code (0 Sw,
// 1 Lys, 2 both, any other: nothing) and the interval in the tool's time scale, clamped to the
// 32-bit range.
struct FilterLine {
    int lysimeter;
    int code;
    std::int32_t start;
    std::int32_t end;
};

// Reads every line of the filter file text behind its header as the manual filter reads it;
// ends the run (RunError, status 1) on the first line that is not of that form (see below).
std::vector<FilterLine> readfilterlines(TextCursor& file, int nlys);

// The manual filter. Reads the filter file text (header line, then one line per interval:
// lysimeter number, series code, start and end stamp words, an optional remark) and prints
// "     Filterlines=%ld" to out. Blanks the rows of lys and sw whose time lies within an
// interval with NaN (lysimeter 7 is every lysimeter; code 0 Sw, 1 Lys, 2 both, others nothing),
// then bridges row l of lys and then of sw with clearnovalues for every lysimeter.
// times must be non-decreasing; times beyond the 32-bit range are clamped to its ends.
// Ends the run (RunError, status 1) before touching any value when a counted line is not of
// that form: the two numbers must be whole words of an optional sign and decimal digits, the
// stamps must have five pieces, all four must stand on that line, and the lysimeter number
// must be 7 or within 1..nlys. Returns 0.
int removebadmass(const TimeVector& times, SeriesMatrix& lys, SeriesMatrix& sw, int nlys,
                  std::int32_t nrows, TextCursor& file, std::ostream& out, int threads = 1);

}  // namespace lysi
