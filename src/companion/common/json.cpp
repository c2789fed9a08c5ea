/*
 * Builds JSON by appending to a string the caller owns. Keys and values pass through
 * before_value(), which decides on the comma from a stack with one flag per open container and two
 * flags for a key or a line break just written. Callers must pair each begin with its end and give
 * each key one value, as nothing here checks the order.
 */
#include "companion/common/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace lysi::companion {

void append_json_string(std::string& out, std::string_view s) {
    out += '"';
    for (const char c : s) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the test for
        // control characters below.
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

std::string json_string(std::string_view s) {
    std::string out;
    append_json_string(out, s);
    return out;
}

void append_json_number(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    // to_chars writes no terminating null; r.ptr marks the end of the digits.
    out.append(buf, r.ptr);
}

void append_json_int(std::string& out, std::int64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// In {"a": 1, "b": 2} the key a finds the flag false, writes no comma and sets it; the value 1
// returns early because its key has already done this work; the key b finds the flag true and
// writes the comma. Outside any container no comma is written.
void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!has_items_.empty()) {
        // After next_line() the comma already stands at the end of the line before.
        if (has_items_.back() && !line_started_) out_ += compact_ ? "," : ", ";
        has_items_.back() = true;
    }
    line_started_ = false;
}

JsonWriter& JsonWriter::begin_object() {
    // Must run before the push, so that the comma and the flag belong to the enclosing container
    // and not to the new one.
    before_value();
    out_ += '{';
    has_items_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::end_object() {
    has_items_.pop_back();
    // A next_line() that no item followed must not swallow the comma of the enclosing container's
    // next item.
    line_started_ = false;
    out_ += '}';
    return *this;
}

JsonWriter& JsonWriter::begin_array() {
    before_value();
    out_ += '[';
    has_items_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::end_array() {
    has_items_.pop_back();
    line_started_ = false;
    out_ += ']';
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    before_value();
    append_json_string(out_, name);
    out_ += compact_ ? ":" : ": ";
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view s) {
    before_value();
    append_json_string(out_, s);
    return *this;
}

JsonWriter& JsonWriter::number(double v) {
    before_value();
    append_json_number(out_, v);
    return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t v) {
    before_value();
    append_json_int(out_, v);
    return *this;
}

JsonWriter& JsonWriter::boolean(bool v) {
    before_value();
    out_ += v ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    before_value();
    out_ += "null";
    return *this;
}

// The text is copied unchecked, so it must be exactly one complete JSON value.
JsonWriter& JsonWriter::raw(std::string_view json) {
    before_value();
    out_ += json;
    return *this;
}

// An empty vector gives [].
JsonWriter& JsonWriter::numbers(const std::vector<double>& v) {
    begin_array();
    for (const double x : v) number(x);
    return end_array();
}

JsonWriter& JsonWriter::integers(const std::vector<std::int64_t>& v) {
    begin_array();
    for (const std::int64_t x : v) integer(x);
    return end_array();
}

JsonWriter& JsonWriter::next_line(std::string_view indent) {
    // Written before the break, so the comma ends the old line; the first item of a container gets
    // none. The flag set below keeps before_value() from adding a second one.
    if (!has_items_.empty() && has_items_.back()) out_ += ',';
    out_ += '\n';
    out_ += indent;
    line_started_ = true;
    return *this;
}

// Adds no comma and leaves line_started_ alone, since a bracket and not an item comes next.
JsonWriter& JsonWriter::end_line(std::string_view indent) {
    out_ += '\n';
    out_ += indent;
    return *this;
}

}  // namespace lysi::companion
