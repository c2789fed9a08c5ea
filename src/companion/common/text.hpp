// Text that every subcommand prints the same way: durations, time stamps; and the lines, fields
// and numbers of tab-separated tables as the companion's table readers take them.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace lysi::companion {

// A duration as people say it: "63 s" below 2 min, "5 min" or "2.5 min" below 2 h, "3.2 h"
// below 2 days, then "3 days"; one decimal, none when it is 0. Negative durations get a "-".
std::string duration_text(double seconds);

// A time stamp of the tool's time scale in the notation of input/mass.dat,
// "2012/07/11_21:00:48", with the fraction of a second after it when nanos is not 0 ("...:48.25").
std::string stamp_text(std::int64_t t, std::int32_t nanos = 0);

// Calls f(line, line_no) for every line of text (line_no from 1), its LF or CR LF removed; a
// line end at the very end starts no further line. Returns the number of lines.
template <class F>
std::size_t for_each_line(std::string_view text, F&& f) {
    std::size_t pos = 0;
    std::size_t line_no = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++line_no;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        f(line, line_no);
    }
    return line_no;
}

// The fields of a line, cut at every TAB.
inline std::vector<std::string_view> split_tabs(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) return fields;
        line.remove_prefix(tab + 1);
    }
}

// The number that the whole field is; nothing for an empty field or one with anything more.
template <class T>
std::optional<T> whole_number(std::string_view field) {
    T v{};
    const auto r = std::from_chars(field.data(), field.data() + field.size(), v);
    if (field.empty() || r.ec != std::errc{} || r.ptr != field.data() + field.size())
        return std::nullopt;
    return v;
}

}  // namespace lysi::companion
