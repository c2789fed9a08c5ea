/*
 * Thins a record to one line of means per time interval. Rows add to a sum and a count per value;
 * a row of another interval, or the end of the input, turns these into a line, hands it to the
 * callback and clears them. Only one interval is open at a time, so the rows must come in time
 * order and finish must follow the last one.
 */
#include "companion/import/average.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "companion/import/values.hpp"

namespace lysi::companion::import {

namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    // Rounds towards minus infinity, where plain division rounds towards 0: -1 by 10 gives -((1 +
    // 9) / 10) = -1. Stamps below 0 so fall into the interval that starts before them.
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

}  // namespace

Averager::Averager(std::int64_t seconds, std::size_t values,
                   std::function<void(std::string_view)> write)
    : seconds_(seconds), write_(std::move(write)), sum_(values, 0.0), count_(values, 0) {}

void read_values(std::string_view line, std::size_t count, double* out) {
    const char* p = line.data();
    const char* const end = p + line.size();
    for (std::size_t v = 0; v < count; ++v) {
        while (p < end && *p != '\t') ++p;
        if (p < end) ++p;
        const char* e = p;
        while (e < end && *e != '\t' && *e != '\r' && *e != '\n') ++e;
        const std::string_view field(p, static_cast<std::size_t>(e - p));
        if (field == "NAN") {
            out[v] = std::numeric_limits<double>::quiet_NaN();
        } else {
            // The values of a mass file line are plain numbers as the logger wrote them; the
            // rare other form (a leading +) takes the general reader.
            const auto r = std::from_chars(p, e, out[v]);
            if (r.ec != std::errc{} || r.ptr != e) out[v] = number_value(field);
        }
        p = e;
    }
}

void Averager::add(const Stamp& stamp, const double* values) {
    const std::int64_t interval = floor_div(stamp.seconds, seconds_);
    // The finished interval must be written before interval_ changes, as flush takes its stamp
    // from it.
    if (open_ && interval != interval_) flush();
    interval_ = interval;
    open_ = true;
    for (std::size_t v = 0; v < sum_.size(); ++v) {
        // One NaN in the sum would spoil the mean of the whole interval.
        if (std::isnan(values[v])) continue;
        sum_[v] += values[v];
        ++count_[v];
    }
}

void Averager::flush() {
    const std::int64_t start = interval_ * seconds_;
    text_.assign(date_.render(start));
    for (std::size_t v = 0; v < sum_.size(); ++v) {
        text_ += '\t';
        if (count_[v] == 0) {
            text_ += "NAN";
        } else {
            // Six decimals at most (a milligram, far below any load cell's resolution),
            // without trailing zeros.
            const double mean = sum_[v] / static_cast<double>(count_[v]);
            if (!std::isfinite(mean) || std::fabs(mean) >= 1e15) {
                text_ += "NAN";  // beyond any mass
            } else {
                number_.clear();
                number_.put_fixed(mean, 6);
                std::string_view t = number_.view();
                while (t.back() == '0') t.remove_suffix(1);
                // The six decimals always leave a point for the loop above to stop at: 12.500000
                // is "12.5" by now, and 300.000000 is "300." and loses the point here.
                if (t.back() == '.') t.remove_suffix(1);
                // A mean such as -0.0000001 rounds to "-0.000000" and arrives as "-0".
                text_ += t == "-0" ? "0" : t;
            }
        }
        // Sums and counts start afresh here, as add goes straight on with the next interval.
        sum_[v] = 0;
        count_[v] = 0;
    }
    text_ += "\r\n";
    write_(text_);
    written_.add(start * 1000);
}

void Averager::finish() {
    if (open_) flush();
    open_ = false;
}

}  // namespace lysi::companion::import
