// Buffered output file: fast fixed-point numbers, CR LF line ends, every write and the close
// checked.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace lysi {

class OutputFile {
public:
    // Creates or truncates the file at open_path. When it cannot be opened, ends the run with the
    // open-failure message naming shown_path.
    OutputFile(const std::string& open_path, const std::string& shown_path);
    // Shorthand for a path that is shown as it is opened.
    explicit OutputFile(const std::string& path) : OutputFile(path, path) {}
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void put(std::string_view s) {
        if (s.size() > buf_.size() - used_) flush_buffer();
        if (s.size() > buf_.size()) {
            write_direct(s);
            return;
        }
        s.copy(buf_.data() + used_, s.size());
        used_ += s.size();
    }
    void put(char c) {
        if (used_ == buf_.size()) flush_buffer();
        buf_[used_++] = c;
    }
    // The digits printf("%.<precision>f", v) gives, NaN and infinities included.
    void put_fixed(double v, int precision);
    // The text printf("%d") gives.
    void put_int(std::int64_t v);
    void line_end() { put("\r\n"); }
    // Writes s with every "\n" written as CR LF.
    void text(std::string_view s);

    // Flushes and closes. A write or a close that fails ends the run with the write-failure
    // message naming the file.
    void close();

private:
    void flush_buffer();
    void write_direct(std::string_view s);
    [[noreturn]] void fail();

    std::FILE* f_ = nullptr;
    std::string shown_;
    std::vector<char> buf_;
    std::size_t used_ = 0;
};

// The open-failure message for a path.
std::string open_failure_message(const std::string& path);

}  // namespace lysi
