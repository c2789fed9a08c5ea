// Test support: temporary working directories, whole files, runs of the built lysiproc, TZ.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace lysi::test {

namespace fs = std::filesystem;

// A fresh directory below the system's temporary directory, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

std::string read_file(const fs::path& p);
// Writes content byte for byte, creating parent directories.
void write_file(const fs::path& p, const std::string& content);
// Every regular file below dir, by path relative to dir, with its bytes.
std::map<std::string, std::string> read_tree(const fs::path& dir);

struct RunResult {
    std::string out;  // standard output
    std::string err;  // standard error
    int status = -1;  // exit status; -1 when the process did not exit normally
};

// How the child process is started, beyond its working directory, TZ and arguments.
struct RunOptions {
    // Upper bound of the child's address space in bytes (RLIMIT_AS); 0 leaves it as it is.
    std::uint64_t address_space_limit = 0;
    // When not negative, the child drops to this group and user id before it starts the program
    // (for a root that must meet the permission bits). A failed drop exits with status 126.
    int run_as_uid = -1;
    int run_as_gid = -1;
    // The child may run on one processor only (the first it may use), so that it works on one
    // thread.
    bool one_cpu = false;
};

// Runs the built lysiproc (or another program: exe) in workdir with TZ set to tz and the given
// arguments, and returns what it printed and its exit status (127 when it could not be started).
// A run of lysiproc itself must leave param.dat and every file below input/ byte-identical: a
// run that changes, adds or removes one of them fails the calling test.
RunResult run_tool(const fs::path& workdir, const std::string& tz = "UTC0",
                   const std::vector<std::string>& args = {}, const std::string& exe = "",
                   const RunOptions& options = {});

// Sets TZ for the lifetime of the object and restores the previous value.
class ScopedTZ {
  public:
    explicit ScopedTZ(const char* tz);
    ~ScopedTZ();
    ScopedTZ(const ScopedTZ&) = delete;
    ScopedTZ& operator=(const ScopedTZ&) = delete;

  private:
    bool had_ = false;
    std::string old_;
};

// The lines of text that hold more than blanks, each without its leading and trailing blanks
// and line end.
std::vector<std::string> nonblank_lines(const std::string& text);

// Expects that lysi ended as it does when lysiproc would fail: nothing on standard output, and
// on standard error the line first, then the message that ends lysiproc's console text
// (engine_out) with each of its lines after "  > ", then the pointer to lysi check in dir.
void expect_quotes_lysiproc(const RunResult& lysi, const std::string& engine_out,
                            const std::string& first, const std::string& dir);

// A param.dat with the thirteen keys; values given in the map replace the defaults.
std::string param_text(const std::map<std::string, std::string>& values = {});

}  // namespace lysi::test
