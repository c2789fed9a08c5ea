// Files as every subcommand reads and writes them: a generated file written through a buffer to
// a temporary name and renamed into place when complete, whole files read into memory with a
// message that names them, and the lines and fields of text.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lysi/data/output.hpp"
#include "lysi/data/textlines.hpp"

namespace lysi::companion {

// A generated file: the library's text buffer (put, put_fixed, put_int), written to a temporary
// file beside path as it fills and renamed onto path by commit(). Every write, the close and the
// rename are checked; without a successful commit() the temporary file is removed and path is
// left as it was.
class AtomicFile : public TextBuffer {
  public:
    // Throws std::runtime_error naming path when the temporary file cannot be created.
    explicit AtomicFile(std::filesystem::path path, std::size_t buffer = std::size_t{1} << 20);
    ~AtomicFile() override;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // For hot paths: at least n (no more than the buffer) bytes may be written at cursor(n),
    // then advance(k) takes k of them.
    char* cursor(std::size_t n) {
        if (buf_.size() - used_ < n) make_room(n);
        return buf_.data() + used_;
    }
    void advance(std::size_t n) { used_ += n; }

    // Writes the rest, closes and renames the file into place; throws std::runtime_error naming
    // the path when a write, the close or the rename failed.
    void commit();
    const std::filesystem::path& path() const { return path_; }

  private:
    void make_room(std::size_t n) override;
    void write_through(std::string_view s) override;
    void write_all(std::string_view s);
    [[noreturn]] void fail(const char* what, int error);

    std::filesystem::path path_, temp_;
    int fd_ = -1;
    bool committed_ = false;
};

// Writes text to path through an AtomicFile.
void write_file_atomically(const std::filesystem::path& path, std::string_view text);

// The bytes of the file at path (the library's reader); throws std::runtime_error
// "cannot read PATH: REASON" when it cannot be opened or read.
std::string read_text_file(const std::filesystem::path& path);

// Calls f(line, line_no) for every line of text (line_no from 1), its LF or CR LF removed; a
// line end at the very end starts no further line. Returns the number of lines.
template <class F>
std::size_t for_each_line(std::string_view text, F&& f) {
    TextCursor cursor{text, 0};
    std::size_t line_no = 0;
    while (cursor.pos < text.size()) {
        const std::size_t begin = cursor.pos;
        const bool ended = nextline(cursor) == 0;
        std::string_view line = text.substr(begin, cursor.pos - begin - (ended ? 1 : 0));
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        f(line, ++line_no);
    }
    return line_no;
}

// The fields of a line, cut at every TAB.
std::vector<std::string_view> split_tabs(std::string_view line);

}  // namespace lysi::companion
