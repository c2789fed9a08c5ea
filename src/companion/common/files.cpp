/*
 * Generated text passes through an inherited memory buffer into a temporary file, which a rename
 * puts in place of the target. The two overrides called by the buffer and commit() empty it
 * through one write loop, so bytes reach the file in the order they were put. Errors are thrown
 * with the target's name, and the destructor cleans up whatever was not committed. Whole-file
 * reading and TAB splitting stand apart from this.
 */
#include "companion/common/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace lysi::companion {

AtomicFile::AtomicFile(std::filesystem::path path, std::size_t buffer)
    : TextBuffer(buffer), path_(std::move(path)) {
    // The name stays in the target's directory, so the rename does not cross directories; the
    // process id, as in out.txt.tmp4711, keeps two running processes apart.
    temp_ = path_;
    temp_ += ".tmp" + std::to_string(::getpid());
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) fail("cannot create", errno);
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove(temp_, ec);
    }
}

void AtomicFile::fail(const char* what, int error) {
    throw std::runtime_error(std::string(what) + " " + path_.string() + ": " +
                             std::strerror(error));
}

void AtomicFile::write_all(std::string_view s) {
    while (!s.empty()) {
        const ssize_t n = ::write(fd_, s.data(), s.size());
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno, so it is reported as EIO instead of looping forever.
        if (n <= 0) fail("cannot write", n < 0 ? errno : EIO);
        // A write may take only part of the data; the loop goes on with the rest.
        s.remove_prefix(static_cast<std::size_t>(n));
    }
}

void AtomicFile::make_room(std::size_t /*n*/) {
    const std::size_t n = used_;
    used_ = 0;
    write_all(std::string_view(buf_.data(), n));
}

void AtomicFile::write_through(std::string_view s) {
    make_room(0);
    write_all(s);
}

void AtomicFile::commit() {
    make_room(0);
    const int fd = fd_;
    // Cleared before the close is checked, so the destructor does not close the same descriptor
    // again when fail() throws.
    fd_ = -1;
    if (::close(fd) != 0) fail("cannot write", errno);
    std::error_code ec;
    std::filesystem::rename(temp_, path_, ec);
    if (ec) fail("cannot write", ec.value());
    committed_ = true;
}

void write_file_atomically(const std::filesystem::path& path, std::string_view text) {
    AtomicFile file(path, 1 << 16);
    file.put(text);
    file.commit();
}

std::string read_text_file(const std::filesystem::path& path) {
    std::string text;
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        throw std::runtime_error("cannot read " + path.string() + ": it is a directory");
    errno = 0;
    if (!read_whole_file(path.string(), text)) {
        // Saved first, because building the message may change errno.
        const int error = errno;
        throw std::runtime_error("cannot read " + path.string() + ": " +
                                 (error != 0 ? std::strerror(error) : "read error"));
    }
    return text;
}

// Empty fields are kept: "a", TAB, TAB, "b" gives three fields, and an empty line gives one. The
// views point into the caller's text, which must outlive them.
std::vector<std::string_view> split_tabs(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) return fields;
        line.remove_prefix(tab + 1);
    }
}

}  // namespace lysi::companion
