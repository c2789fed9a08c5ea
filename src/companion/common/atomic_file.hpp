// Generated files are written to a temporary name beside their place and renamed into place
// when complete, so that a failure never leaves half a file behind.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace lysi::companion {

class AtomicFile {
  public:
    // Opens a temporary file in the folder of path; throws std::runtime_error naming path when
    // it cannot be created.
    explicit AtomicFile(std::filesystem::path path);
    // Removes the temporary file unless commit() succeeded.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    std::ostream& stream() { return out_; }
    // Flushes, closes and renames the file into place; throws std::runtime_error naming the
    // path when any write, the close or the rename failed.
    void commit();

  private:
    std::filesystem::path path_, temp_;
    std::ofstream out_;
    bool committed_ = false;
};

// Writes text to path through an AtomicFile.
void write_file_atomically(const std::filesystem::path& path, const std::string& text);

}  // namespace lysi::companion
