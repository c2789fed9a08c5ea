// Text output: a buffer with fast fixed-point numbers and CR LF line ends, and the output file
// that writes it, checking every write and the close.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lysi {

// Room that the longest text of fixed_text needs (a double with up to 16 decimals and a sign).
inline constexpr std::size_t kMaxFixedText = 330;

// Writes the digits printf("%.<precision>f", v) gives, NaN and infinities included, at first,
// which has room for kMaxFixedText characters; returns their number.
std::size_t fixed_text(double v, int precision, char* first);

// Writes the digits printf("%.6f", v) gives for every double v closer than 10^-8 to the day
// number seconds / 86400 (an int32 difference of seconds divided in double by 86400, or by
// 3600 and then 24, is far closer), at first, which has room for 24 characters; returns their
// number. Returns 0 and writes nothing where seconds is negative or 2^24 days or more, or where
// the day number lies halfway between two millionths, so that v itself decides.
std::size_t day_number_text(std::int64_t seconds, char* first);

// Text being built in memory; an OutputFile is one whose text goes to a file as it fills.
class TextBuffer {
  public:
    explicit TextBuffer(std::size_t capacity = 1 << 16) : buf_(capacity) {}
    virtual ~TextBuffer() = default;
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;
    TextBuffer(TextBuffer&&) = default;
    TextBuffer& operator=(TextBuffer&&) = default;

    void put(std::string_view s) {
        if (s.size() > buf_.size() - used_) {
            make_room(s.size());
            if (s.size() > buf_.size() - used_) {
                write_through(s);
                return;
            }
        }
        s.copy(buf_.data() + used_, s.size());
        used_ += s.size();
    }
    void put(char c) {
        if (used_ == buf_.size()) make_room(1);
        buf_[used_++] = c;
    }
    // The digits printf("%.<precision>f", v) gives, NaN and infinities included.
    void put_fixed(double v, int precision);
    // For every value, a TAB and the digits of put_fixed(v, precision); with nan_style, a value
    // that is not greater than 0 (NaN included) is "NaN" instead. One call for a row of
    // values: the room is made once, and the digits are written without a call per number.
    void put_fixed_fields(std::span<const double> values, int precision, bool nan_style = false);
    // For every k, starts[k], then the fields of put_fixed_fields for the values.size() /
    // starts.size() values of row k (they follow one another in values), then a line end. One
    // call for a batch of rows of a table.
    void put_fixed_rows(std::span<const std::string_view> starts, std::span<const double> values,
                        int precision, bool nan_style = false);
    // The text printf("%lld") gives.
    void put_int(std::int64_t v);
    void line_end() {
        put('\r');
        put('\n');
    }
    // Lets write(first) put up to n characters at first and counts the number it returns.
    template <class Write>
    void put_at_most(std::size_t n, Write&& write) {
        if (buf_.size() - used_ < n) make_room(n);
        if (buf_.size() - used_ < n) {
            // A file buffer smaller than that: the text is made aside.
            TextBuffer aside(n);
            aside.put_at_most(n, write);
            put(aside.view());
            return;
        }
        used_ += write(buf_.data() + used_);
    }
    // Writes s with every "\n" written as CR LF.
    void text(std::string_view s);

    std::string_view view() const { return {buf_.data(), used_}; }
    void clear() { used_ = 0; }

  protected:
    // Makes room for at least n more characters, or empties the buffer.
    virtual void make_room(std::size_t n);
    // Takes text that does not fit even into an empty buffer.
    virtual void write_through(std::string_view s);

    std::vector<char> buf_;
    std::size_t used_ = 0;
};

class OutputFile : public TextBuffer {
  public:
    // Creates or truncates the file at open_path. When it cannot be opened, ends the run with the
    // open-failure message naming shown_path.
    // buffer_bytes: what is collected before a write (text longer than that is written as it
    // comes).
    OutputFile(const std::string& open_path, const std::string& shown_path,
               std::size_t buffer_bytes = std::size_t{1} << 20);
    // Shorthand for a path that is shown as it is opened.
    explicit OutputFile(const std::string& path) : OutputFile(path, path) {}
    ~OutputFile() override;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Flushes and closes. A write or a close that fails ends the run with the write-failure
    // message naming the file.
    void close();

  private:
    void make_room(std::size_t n) override;
    void write_through(std::string_view s) override;
    void flush_buffer();
    [[noreturn]] void fail();

    std::FILE* f_ = nullptr;
    std::string shown_;
};

// The open-failure message for a path.
std::string open_failure_message(const std::string& path);

}  // namespace lysi
