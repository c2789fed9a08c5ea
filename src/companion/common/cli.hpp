// The command line that every subcommand of lysi shares: the working directory DIR, -q,
// -j/--threads, --json, the help text with its examples and exit statuses, and the one way a
// subcommand ends: results on standard output, every message on standard error as
// "lysi CMD: ...".
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace lysi::companion::cli {

// The exit statuses of every subcommand.
inline constexpr int kDone = 0;
inline constexpr int kFailure = 1;
inline constexpr int kUsage = 2;

// The one range of --threads; the library's thread pool offers no more.
inline constexpr int kMaxThreads = 256;

// A wrong command line that only the subcommand can see (options that do not fit together):
// its message, then the hint to --help, and status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What lysi CMD --help says besides the options, and the one line of lysi --help.
struct Help {
    std::string summary;      // one line, lower case, no full stop
    std::string description;  // paragraphs below the options (lines of at most 95 characters)
    // Each example: the command line and, when it needs one, a few words on what it does.
    std::vector<std::pair<std::string, std::string>> examples;
    std::string done;     // what status 0 means ("report written")
    std::string failure;  // what status 1 means ("a file cannot be read or written")
};

// Adds the subcommand name to app with its help: the summary in lysi --help, the description,
// the examples and the exit statuses in lysi NAME --help.
CLI::App* add_command(CLI::App& app, const std::string& name, const Help& help);

// The help text below the options: the description, the examples and the exit statuses.
std::string help_footer(const Help& help);

// The working directory as the optional positional DIR (default .). An empty name is a usage
// error; a directory that is missing or unreadable is found when the command runs (status 1).
void add_dir(CLI::App* cmd, std::string& dir, const std::string& what);
// -q/--quiet: no progress line.
void add_quiet(CLI::App* cmd, bool& quiet);
// -j/--threads N, a whole number 1..kMaxThreads; threads stays 0 (every core the process may
// use) when the option is not given. note: what the help adds after the default, if anything.
void add_threads(CLI::App* cmd, int& threads, const std::string& note = "");
// --json: the results as JSON on standard output.
void add_json(CLI::App* cmd, bool& json, const std::string& what);
// An option NAME N that takes a whole number lo..hi in decimal digits only (no sign but a
// leading minus, no exponent, no hex); anything else is a usage error that names the range.
CLI::Option* add_whole_number(CLI::App* cmd, const std::string& name, std::int64_t lo,
                              std::int64_t hi, const std::string& what,
                              std::function<void(std::int64_t)> set);
template <class T>
CLI::Option* add_whole_number(CLI::App* cmd, const std::string& name, T& target, std::int64_t lo,
                              std::int64_t hi, const std::string& what) {
    return add_whole_number(cmd, name, lo, hi, what,
                            [&target](std::int64_t v) { target = static_cast<T>(v); });
}

// A check of an option's value: a decimal number lo..hi; anything else is a usage error that
// names the range ("invalid value '30' (a number 0..20)").
std::function<std::string(const std::string&)> number_between(double lo, double hi);

// The number that text is when it is a whole number lo..hi in decimal digits; nothing else.
bool parse_whole_number(const std::string& text, std::int64_t lo, std::int64_t hi,
                        std::int64_t& value);

// Throws std::runtime_error naming dir when it does not exist, is no directory or cannot be
// read.
void require_directory(const std::string& dir);

// What a subcommand's callback needs to end in the one way.
struct Run {
    const std::string* dir = nullptr;  // the working directory, checked before body runs
    std::string nothing;  // what a failure means for the files ("no report was written")
};

// Sets the callback of cmd: checks the working directory, runs body and stores its status.
// What body throws ends as one message on standard error and a status: a UsageError 2; a
// RunError (lysiproc would refuse the directory) 1, with lysiproc's message quoted; anything
// else 1.
void on_run(CLI::App* cmd, int& status, Run run, std::function<int()> body);

// The message of a failure as on_run prints it (for messages printed outside a callback).
std::string failure_text(const std::string& name, const std::string& message);

// Runs the application: parses argv, calls the subcommand and returns the exit status. Parse
// errors and an unknown subcommand are status 2 with a message on standard error; --help and
// --version are status 0.
int run_app(CLI::App& app, int argc, char** argv, const int& status);

}  // namespace lysi::companion::cli
