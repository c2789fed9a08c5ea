// A whole input file held in memory and a read position in it; line primitives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lysi {

// The bytes of a file and a position; stands for an open input stream.
struct TextCursor {
    std::string_view text;
    std::size_t pos = 0;
};

// Reads the whole file at path into out. Returns false when it cannot be opened or read.
bool read_whole_file(const std::string& path, std::string& out);

// Moves behind the next LF. Returns 0 when an LF was consumed, -1 at the end of the text.
int nextline(TextCursor& file);

// Number of lines from the position through the last line that holds at least one character
// besides its line end (CR LF or LF); 0 if there is none. Leaves the position at the start.
std::int32_t datalines(TextCursor& file);

// Counts lines the way datalines does (every line through the last one that holds more than its
// line end), over text fed in consecutive pieces.
class LineCounter {
  public:
    void feed(std::string_view piece);
    std::int32_t count() const;

  private:
    std::int64_t lines_ = 0;          // line ends seen
    std::int64_t last_content_ = -1;  // the last line with content, counted from 0
    std::int64_t pending_ = 0;        // characters of the line not yet ended
    char first_ = 0;                  // its first character
};

}  // namespace lysi
