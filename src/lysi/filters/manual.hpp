// The manual filter: intervals listed in the filter file are blanked with NaN and bridged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "lysi/data/civiltime.hpp"
#include "lysi/data/textlines.hpp"
#include "lysi/series.hpp"

namespace lysi {

// Closes every run of NaN in the row in place by the step rule (straight line over positions).
// A run at the start takes the first number after it, a run at the end keeps the last number
// before it; a row without any number stays as it is.
void clearnovalues(std::span<double> values);

// The gap bridging of clearnovalues on a row shown piece by piece: v holds the positions seen
// so far (from the start of a window the caller moves on with shift), and a run of NaN is closed
// as soon as a number follows it. The positions of a run still open are not final; a run held
// open is the only state that grows (with the run, never with the row).
class RowBridge {
  public:
    // Goes on over the positions of v not yet seen.
    void feed(std::span<double> v);
    // The end of the row: a run still open keeps the last number before it; a row without any
    // number stays as it is.
    void finish(std::span<double> v);
    // The first position that is not final yet.
    std::size_t ready() const { return run_ >= 0 ? static_cast<std::size_t>(run_) : next_; }
    // The window dropped its first d positions, all of them final.
    void shift(std::size_t d);

  private:
    std::size_t next_ = 0;     // the next position to look at
    std::ptrdiff_t run_ = -1;  // the start of the open run of NaN
    bool has_left_ = false;    // a number was seen
    double left_ = 0;          // the last number before next_
};

// Closes runs of NaN between two numbers by the step rule of clearnovalues, several at a time:
// each value of a run depends on the one before it through a division, so a run alone waits on
// the division at every step; runs are independent of each other (their ends are numbers that
// no run changes), and their steps taken in turn overlap. Every run handed over is closed when
// the filler ends.
class GapFiller {
  public:
    explicit GapFiller(std::span<double> v) : v_(v) {}
    GapFiller(const GapFiller&) = delete;
    GapFiller& operator=(const GapFiller&) = delete;
    ~GapFiller() { drain(); }

    // The positions from .. to-1 of v, between the numbers left and v[to]; runs do not overlap.
    void add(std::size_t from, std::size_t to, double left) {
        if (active_ == kLanes) step_until_free();
        lanes_[active_++] = Lane{from, to, left, v_[to]};
    }

  private:
    struct Lane {
        std::size_t k, j;  // the next position, and the number behind the gap
        double before, right;
    };
    static constexpr std::size_t kLanes = 4;

    void step(Lane& g) {
        v_[g.k] = g.before + (g.right - g.before) / static_cast<double>(g.j - g.k + 1);
        g.before = v_[g.k];
        ++g.k;
    }
    // Every lane is in use: steps them all until one is done (two may end at the same step),
    // and frees it.
    void step_until_free() {
        for (;;) {
            for (std::size_t l = 0; l < kLanes; ++l)
                if (lanes_[l].k == lanes_[l].j) {
                    lanes_[l] = lanes_[--active_];
                    return;
                }
            for (Lane& g : lanes_) step(g);
        }
    }
    void drain() {
        for (std::size_t l = 0; l < active_; ++l)
            while (lanes_[l].k < lanes_[l].j) step(lanes_[l]);
        active_ = 0;
    }

    std::span<double> v_;
    Lane lanes_[kLanes] = {};
    std::size_t active_ = 0;
};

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

// The blanking of the manual filter, by time: the Sw and Lys rows of a lysimeter become NaN
// where their stamp lies within an interval of a filter line for that series (both ends
// included). Lines of an unknown series code blank nothing.
class FilterIntervals {
  public:
    FilterIntervals(const std::vector<FilterLine>& lines, int nlys);
    // Blanks positions [from, to) of lysimeter l's rows sw and lys; times[k] is the stamp of
    // position k and does not decrease.
    void blank(int l, std::span<const std::int32_t> times, std::size_t from, std::size_t to,
               std::span<double> sw, std::span<double> lys) const;

  private:
    // Per lysimeter, the intervals of Sw and of Lys.
    std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>> sw_, lys_;
};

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
