/*
 * Output collects in a temporary file beside the target, which commit() renames over the target as
 * its last step; an object destroyed without a successful commit() removes it.
 */
#include "companion/common/atomic_file.hpp"

#include <unistd.h>

#include <stdexcept>
#include <system_error>

namespace lysi::companion {

AtomicFile::AtomicFile(std::filesystem::path path) : path_(std::move(path)) {
    temp_ = path_;
    // The process id keeps two processes writing the same path apart.
    temp_ += ".tmp" + std::to_string(::getpid());
    out_.open(temp_, std::ios::binary | std::ios::trunc);
    if (!out_) throw std::runtime_error("cannot create " + path_.string());
}

AtomicFile::~AtomicFile() {
    if (!committed_) {
        out_.close();
        std::error_code ec;
        std::filesystem::remove(temp_, ec);
    }
}

void AtomicFile::commit() {
    // Flushed before the state is read, so that an error in buffered data shows up before the
    // rename.
    out_.flush();
    const bool written = static_cast<bool>(out_);
    out_.close();
    if (!written || out_.fail()) throw std::runtime_error("cannot write " + path_.string());
    std::error_code ec;
    std::filesystem::rename(temp_, path_, ec);
    if (ec) throw std::runtime_error("cannot write " + path_.string() + ": " + ec.message());
    committed_ = true;
}

void write_file_atomically(const std::filesystem::path& path, const std::string& text) {
    AtomicFile file(path);
    file.stream() << text;
    file.commit();
}

}  // namespace lysi::companion
