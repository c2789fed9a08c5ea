// Text that every subcommand prints the same way: durations and time stamps; and the numbers
// of the fields of the companion's tables.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace lysi::companion {

// A duration as people say it: "50 ms" below 1 s, "63 s" below 2 min, "5 min" or "2.5 min"
// below 2 h, "3.2 h" below 2 days, then "3 days"; one decimal, none when it is 0. Negative
// durations get a "-".
std::string duration_text(double seconds);

// A time stamp of the tool's time scale in the notation of input/mass.dat,
// "2012/07/11_21:00:48", with the fraction of a second after it when nanos is not 0 ("...:48.25").
std::string stamp_text(std::int64_t t, std::int32_t nanos = 0);

// A number as a user writes it: up to 6 significant digits, no trailing zeros ("0.08", "670",
// "1e+06").
std::string number_text(double v);

// v with the given decimals, as printf's "%.*f" writes it.
std::string fixed_text(double v, int decimals);
// The same with its sign always written ("+1.5", "-0.2"); a value that rounds to zero is
// "+0.0", never "-0.0".
std::string signed_text(double v, int decimals);

// printf into the end of out.
void append_format(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A count and its noun: "1 line", "3 lines".
std::string count_text(std::int64_t n, std::string_view one, std::string_view many);

// A size in bytes as "512 bytes", "12.3 kB", "4.8 MB" or "2.1 GB" (powers of 1000).
std::string size_text(double bytes);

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
