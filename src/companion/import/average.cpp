#include "companion/import/average.hpp"

#include <charconv>
#include <system_error>

#include "companion/import/values.hpp"

namespace lysi::companion::import {

namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

}  // namespace

Averager::Averager(std::int64_t seconds, std::size_t values,
                   std::function<void(std::string_view)> write)
    : seconds_(seconds), write_(std::move(write)), sum_(values, 0.0), count_(values, 0) {}

void Averager::add(const Stamp& stamp, std::string_view line) {
    const std::int64_t interval = floor_div(stamp.seconds, seconds_);
    if (open_ && interval != interval_) flush();
    interval_ = interval;
    open_ = true;
    std::size_t pos = line.find('\t');
    for (std::size_t v = 0; v < sum_.size() && pos != std::string_view::npos; ++v) {
        const std::size_t end = line.find_first_of("\t\r\n", pos + 1);
        const std::string_view field = line.substr(pos + 1, end - pos - 1);
        if (field != "NAN") {
            sum_[v] += number_value(field);
            ++count_[v];
        }
        pos = end != std::string_view::npos && line[end] == '\t' ? end : std::string_view::npos;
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
            // The shortest fixed-point text that reads back as the mean (no exponent).
            char buf[400];
            const double mean = sum_[v] / static_cast<double>(count_[v]);
            const auto r = std::to_chars(buf, buf + sizeof buf, mean, std::chars_format::fixed);
            if (r.ec == std::errc{})
                text_.append(buf, r.ptr);
            else
                text_ += "NAN";  // beyond any mass
        }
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
