// A generated file written through a large buffer to a temporary name and renamed into place by
// close(), so that a failure never leaves half a file. Fast fixed-point numbers for the tables.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "companion/common/atomic_file.hpp"

namespace lysi::companion::synthetic {

class OutFile {
  public:
    // Throws std::runtime_error naming the path when the file cannot be created.
    explicit OutFile(const std::filesystem::path& path);
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;

    void put(std::string_view s);
    void put(char c) {
        room(1);
        buffer_[used_++] = c;
    }
    // Fixed notation with the given number of decimals, as printf's "%.*f" gives it.
    void fixed(double v, int decimals);
    void integer(std::int64_t v);
    // A count of millionths as a number with six decimals ("%f" of the value).
    void micros(std::int64_t v);
    // Direct access for hot paths: at least n bytes may be written at cursor(), then advance(k).
    char* cursor(std::size_t n) {
        room(n);
        return buffer_.data() + used_;
    }
    void advance(std::size_t n) { used_ += n; }

    // Writes the rest and renames the file into place; throws std::runtime_error naming the path
    // when a write, the close or the rename failed. Without close() the file is discarded.
    void close();

  private:
    static constexpr std::size_t kNumberRoom = 64;
    static constexpr std::size_t kBufferSize = std::size_t{1} << 22;

    void room(std::size_t n) {
        if (kBufferSize - used_ < n) flush();
    }
    void flush();
    void write_raw(const char* data, std::size_t n);

    std::filesystem::path path_;
    std::unique_ptr<AtomicFile> file_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

}  // namespace lysi::companion::synthetic
