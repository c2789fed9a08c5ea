// Time stamps of logger files: ISO "YYYY-MM-DD hh:mm:ss[.fff]" by default, or a format in strptime
// notation. Stamps are civil times as written; no zone is applied.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion/common/text.hpp"

namespace lysi::companion::import {

// Seconds from 1970-01-01 00:00:00 of the civil time as written, and the fraction in nanoseconds.
struct Stamp {
    std::int64_t seconds = 0;
    std::int32_t nanos = 0;
    auto operator<=>(const Stamp&) const = default;
};

// The stamp for messages, in the notation of input/mass.dat (common/text.hpp).
inline std::string stamp_text(const Stamp& s) {
    return companion::stamp_text(s.seconds, s.nanos);
}

class StampFormat {
  public:
    // format empty: ISO date and time ("T" or a blank between them; "/" or "." accepted in the
    // date, "_" before the time; seconds and a fraction optional). Otherwise strptime notation
    // with %Y %y %m %d %e %j %H %I %M %S %p %b %B %h %T %R %D %F %n %t %% (and %f for a
    // fraction); numbers may come without leading zeros, a blank matches any run of blanks, and
    // %S takes a fraction behind it. Throws std::invalid_argument naming an unknown conversion.
    explicit StampFormat(std::string_view format = {});

    // Reads text (blanks around it ignored) into out; false when it does not match the format or
    // names no valid date and time.
    bool parse(std::string_view text, Stamp& out) const;

    // The format as the user should see it in a message.
    const std::string& describe() const { return description_; }

  private:
    enum class Kind : std::uint8_t {
        literal,
        blanks,
        year,
        year2,
        month,
        day,
        yday,
        hour,
        hour12,
        minute,
        second,
        ampm,
        month_name,
        fraction
    };
    struct Token {
        Kind kind;
        char c;
    };
    bool parse_iso(std::string_view text, Stamp& out) const;
    // The token of a conversion character (nothing for an unknown one).
    static std::optional<Kind> kind_of(char conversion);

    std::vector<Token> tokens_;
    bool iso_ = true;
    std::string description_;
};

}  // namespace lysi::companion::import
