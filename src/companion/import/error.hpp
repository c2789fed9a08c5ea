// The failure of an import: a message that names the file (and the line, where there is one).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lysi::companion::import {

struct ImportError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "file:line: message", or "file: message" when line is 0.
inline ImportError file_error(const std::string& file, std::int64_t line, const std::string& what) {
    if (line > 0) return ImportError(file + ":" + std::to_string(line) + ": " + what);
    return ImportError(file + ": " + what);
}

// s in double quotes for a message, every byte of it shown: a control character as \t, \r, \n,
// \0 or \xNN, a quote as \"; a text longer than 200 bytes is cut there with "...".
inline std::string shown(std::string_view s) {
    constexpr std::size_t kShown = 200;
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size() && i < kShown; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        static constexpr char kHex[] = "0123456789abcdef";
        if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == 0)
            out += "\\0";
        else if (c == '"')
            out += "\\\"";
        else if (c < 0x20 || c == 0x7f)
            out += std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
        else
            out += static_cast<char>(c);
    }
    if (s.size() > kShown) out += "...";
    return out + "\"";
}

}  // namespace lysi::companion::import
