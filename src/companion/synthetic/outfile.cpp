/*
 * Collects text and formatted numbers in one 4 MiB buffer and passes it to the temporary file's
 * stream when the next piece would not fit. Each writer reserves room first, writes at used_ and
 * then moves used_ on, so the output keeps the order of the calls. Only close() commits.
 */
#include "companion/synthetic/outfile.hpp"

#include <charconv>
#include <cstring>
#include <stdexcept>

namespace lysi::companion::synthetic {

OutFile::OutFile(const std::filesystem::path& path)
    : path_(path), file_(std::make_unique<AtomicFile>(path)), buffer_(kBufferSize) {}

void OutFile::put(std::string_view s) {
    // A piece larger than half the buffer bypasses it; what is already buffered must go out first
    // to keep the order.
    if (s.size() > kBufferSize / 2) {
        flush();
        write_raw(s.data(), s.size());
        return;
    }
    room(s.size());
    std::memcpy(buffer_.data() + used_, s.data(), s.size());
    used_ += s.size();
}

void OutFile::fixed(double v, int decimals) {
    room(kNumberRoom);
    char* begin = buffer_.data() + used_;
    const auto r = std::to_chars(begin, begin + kNumberRoom, v, std::chars_format::fixed, decimals);
    used_ += static_cast<std::size_t>(r.ptr - begin);
}

void OutFile::integer(std::int64_t v) {
    room(kNumberRoom);
    char* begin = buffer_.data() + used_;
    const auto r = std::to_chars(begin, begin + kNumberRoom, v);
    used_ += static_cast<std::size_t>(r.ptr - begin);
}

void OutFile::micros(std::int64_t v) {
    room(kNumberRoom);
    char* p = buffer_.data() + used_;
    char* const begin = p;
    // The sign is written apart because the whole part can lose it: -500000 has whole part 0 and
    // must give -0.500000.
    if (v < 0) {
        *p++ = '-';
        v = -v;
    }
    p = std::to_chars(p, p + 24, v / 1000000).ptr;
    *p++ = '.';
    std::int64_t frac = v % 1000000;
    for (int i = 5; i >= 0; --i) {
        p[i] = static_cast<char>('0' + frac % 10);
        frac /= 10;
    }
    p += 6;
    used_ += static_cast<std::size_t>(p - begin);
}

void OutFile::flush() {
    write_raw(buffer_.data(), used_);
    used_ = 0;
}

void OutFile::write_raw(const char* data, std::size_t n) {
    if (n == 0) return;
    std::ostream& out = file_->stream();
    out.write(data, static_cast<std::streamsize>(n));
    if (!out) throw std::runtime_error("cannot write " + path_.string());
}

void OutFile::close() {
    flush();
    file_->commit();
}

}  // namespace lysi::companion::synthetic
