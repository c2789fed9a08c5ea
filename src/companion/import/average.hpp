// Means of whole intervals of a record: for a logger that writes faster than once a second
// (lysiproc keeps whole seconds), or to thin any record. The intervals are whole multiples of
// the length from midnight (10 s: :00, :10, ...); each mean is stamped with its interval's start
// and written with six decimals at most (a milligram), without trailing zeros.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "companion/common/timeline.hpp"
#include "companion/import/stamp.hpp"
#include "lysi/data/civiltime.hpp"
#include "lysi/data/output.hpp"

namespace lysi::companion::import {

// The values of a mass file line ("YYYY/MM/DD_hh:mm:ss", a TAB before each value, NAN for a
// missing one, CR LF) into out, NaN for NAN.
void read_values(std::string_view line, std::size_t count, double* out);

class Averager {
  public:
    // seconds >= 1; values: the Sw and Lys fields of a mass file line; write takes each line
    // of means with its CR LF.
    Averager(std::int64_t seconds, std::size_t values, std::function<void(std::string_view)> write);

    // The next row in time order: its stamp and its values (Sw 1, Lys 1, Sw 2, ...; NaN for a
    // missing reading). A missing reading is left out of its interval's mean; a series without
    // a reading in an interval is NAN there. Intervals without any row are gaps and write
    // nothing.
    void add(const Stamp& stamp, const double* values);
    // Writes the last interval.
    void finish();

    // The lines written, as a timeline of their stamps.
    const Timeline& written() const { return written_; }

  private:
    void flush();

    std::int64_t seconds_;
    std::function<void(std::string_view)> write_;
    std::int64_t interval_ = 0;
    bool open_ = false;
    std::vector<double> sum_;
    std::vector<std::int64_t> count_;
    std::string text_;
    lysi::TextBuffer number_{64};
    lysi::DateText date_;
    Timeline written_;
};

}  // namespace lysi::companion::import
