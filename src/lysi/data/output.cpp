#include "lysi/data/output.hpp"

#include <charconv>
#include <utility>

#include "lysi/error.hpp"

namespace lysi {

namespace {
constexpr std::size_t kBufferSize = 1 << 20;
// Longest fixed-point text of a double with up to 16 decimals, sign included.
constexpr std::size_t kMaxNumber = 330;
}  // namespace

std::string open_failure_message(const std::string& path) {
    return "\n\nDatei " + path + " kann nicht ge\xc3\xb6" "ffnet werden!\n\n";
}

OutputFile::OutputFile(const std::string& open_path, const std::string& shown_path)
    : shown_(shown_path) {
    f_ = std::fopen(open_path.c_str(), "wb");
    if (f_ == nullptr) throw RunError(open_failure_message(shown_path));
    // The buffer is ours; stdio writes straight through so that every failure reaches us.
    std::setvbuf(f_, nullptr, _IONBF, 0);
    buf_.resize(kBufferSize);
}

OutputFile::~OutputFile() {
    if (f_ != nullptr) std::fclose(f_);
}

void OutputFile::fail() {
    if (f_ != nullptr) {
        std::fclose(f_);
        f_ = nullptr;
    }
    used_ = 0;
    throw RunError("\n\nDatei " + shown_ + " kann nicht geschrieben werden!\n\n");
}

void OutputFile::write_direct(std::string_view s) {
    if (f_ == nullptr) fail();
    if (!s.empty() && std::fwrite(s.data(), 1, s.size(), f_) != s.size()) fail();
}

void OutputFile::flush_buffer() {
    if (used_ == 0) return;
    const std::size_t n = used_;
    used_ = 0;
    write_direct(std::string_view(buf_.data(), n));
}

void OutputFile::put_fixed(double v, int precision) {
    if (buf_.size() - used_ < kMaxNumber) flush_buffer();
    char* first = buf_.data() + used_;
    auto res = std::to_chars(first, buf_.data() + buf_.size(), v, std::chars_format::fixed,
                             precision);
    used_ += static_cast<std::size_t>(res.ptr - first);
}

void OutputFile::put_int(std::int64_t v) {
    if (buf_.size() - used_ < 24) flush_buffer();
    char* first = buf_.data() + used_;
    auto res = std::to_chars(first, buf_.data() + buf_.size(), v);
    used_ += static_cast<std::size_t>(res.ptr - first);
}

void OutputFile::text(std::string_view s) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n') {
            put(s.substr(start, i - start));
            line_end();
            start = i + 1;
        }
    }
    put(s.substr(start));
}

void OutputFile::close() {
    flush_buffer();
    if (f_ == nullptr) fail();
    std::FILE* f = std::exchange(f_, nullptr);
    const bool flushed = std::fflush(f) == 0;
    const bool closed = std::fclose(f) == 0;
    if (!flushed || !closed) fail();
}

}  // namespace lysi
