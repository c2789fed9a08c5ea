// JSON text for the companion's --json outputs and the report's data: strings, numbers in one
// format, and a writer of objects and arrays that places the commas.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lysi::companion {

// Appends s as a JSON string literal: quotes and backslashes escaped, control characters as
// \uXXXX, "<" as \u003c so that the text may also stand inside an HTML script element; other
// bytes (UTF-8) pass through.
void append_json_string(std::string& out, std::string_view s);
// The same as a new string.
std::string json_string(std::string_view s);
// The one number format: the shortest text that reads back as the same double ("0.1", "1e+21",
// "-3"); null for NaN and the infinities, which JSON cannot hold.
void append_json_number(std::string& out, double v);
void append_json_int(std::string& out, std::int64_t v);

// Writes one JSON value into out: values, keys, objects and arrays in order, with the commas
// between items. Compact writes "," and ":"; otherwise ", " and ": ". A layout that needs line
// breaks asks for them with next_line and end_line; nothing else adds white space.
class JsonWriter {
  public:
    explicit JsonWriter(std::string& out, bool compact = false) : out_(out), compact_(compact) {}

    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    // The key of the next member of the open object.
    JsonWriter& key(std::string_view name);
    JsonWriter& string(std::string_view s);
    JsonWriter& number(double v);
    JsonWriter& integer(std::int64_t v);
    JsonWriter& boolean(bool v);
    JsonWriter& null();
    // Text that is already JSON, as one value.
    JsonWriter& raw(std::string_view json);
    // Shorthands for a member: key, then the value.
    JsonWriter& member(std::string_view name, std::string_view s) { return key(name).string(s); }
    JsonWriter& member(std::string_view name, const char* s) { return key(name).string(s); }
    JsonWriter& member(std::string_view name, double v) { return key(name).number(v); }
    JsonWriter& member(std::string_view name, std::int64_t v) { return key(name).integer(v); }
    JsonWriter& member(std::string_view name, int v) { return key(name).integer(v); }
    JsonWriter& member(std::string_view name, bool v) { return key(name).boolean(v); }
    JsonWriter& numbers(const std::vector<double>& v);
    JsonWriter& integers(const std::vector<std::int64_t>& v);
    // The next item starts a new line with this indent (after its comma).
    JsonWriter& next_line(std::string_view indent);
    // A line break and indent before the closing bracket that follows.
    JsonWriter& end_line(std::string_view indent);

  private:
    void before_value();

    std::string& out_;
    bool compact_;
    std::vector<bool> has_items_;  // per open container
    bool after_key_ = false;
    bool line_started_ = false;
};

}  // namespace lysi::companion
