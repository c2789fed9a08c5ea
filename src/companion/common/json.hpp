// JSON text for the companion's --json outputs and the report's data.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace lysi::companion {

// Appends s as a JSON string literal: quotes and backslashes escaped, control characters as
// \uXXXX, "<" as \u003c so that the text may also stand inside an HTML script element; other
// bytes (UTF-8) pass through.
inline void append_json_string(std::string& out, std::string_view s) {
    out += '"';
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '<':
                out += "\\u003c";
                break;
            default:
                if (u < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(u));
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

// The same as a new string.
inline std::string json_string(std::string_view s) {
    std::string out;
    append_json_string(out, s);
    return out;
}

}  // namespace lysi::companion
