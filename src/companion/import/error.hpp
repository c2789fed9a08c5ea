// The failure of an import: a message that names the file (and the line, where there is one).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace lysi::companion::import {

struct ImportError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "file:line: message", or "file: message" when line is 0.
inline ImportError file_error(const std::string& file, std::int64_t line, const std::string& what) {
    if (line > 0) return ImportError(file + ":" + std::to_string(line) + ": " + what);
    return ImportError(file + ": " + what);
}

}  // namespace lysi::companion::import
