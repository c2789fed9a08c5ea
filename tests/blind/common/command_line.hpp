// The command lines of the blind station generators. Two families of options exist, each kept
// exactly as its generators were first written (messages, accepted spellings, order of checks):
// GuardedOptions refuse to write over a station without --force and can write a --clean record;
// OverwritingOptions write over whatever DIR holds and take the scale's --resolution.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lysi::blind {

struct Program {
    const char* name;   // the start of every message
    const char* usage;  // on standard output for --help and -h, after a mistake's message
    const char* gap;    // what separates a mistake's message from the usage
};

// "name: message", the gap and the usage on standard error; exit status 2.
[[noreturn]] void usage_error(const Program& p, const std::string& message);
// "name: message" on standard error; exit status 1.
[[noreturn]] void fail(const Program& p, const std::string& message);

// Runs the generator's work; an exception ends the program with "name: what" on standard error
// and status 1.
int run_or_fail(const Program& p, const std::function<void()>& work);

// An option of one generator only, which takes a value.
struct ExtraOption {
    std::string_view name;
    std::function<void(const std::string& value)> set;
};

// --out DIR, --seed N (0..9e18), --days D (1..400), --step-seconds S (1..60), --nlys N (1..60),
// --start YYYY-MM-DD (checked by start_day), --wind F (0..5), --lys-resolution 0.01|0.001,
// --clean, --force. Numbers are read by strtoll and strtod.
struct GuardedOptions {
    std::string out;
    std::uint64_t seed = 1;
    int days = 30;
    int step = 10;
    int nlys = 6;
    std::string start;
    double wind = 1.0;
    double resolution = 0.01;
    bool clean = false;
    bool force = false;
};

void parse_guarded(const Program& p, int argc, char** argv, GuardedOptions& o,
                   const std::vector<ExtraOption>& extra = {});
// Whole number of s within [lo, hi] into out; false for anything else.
bool parse_int(const std::string& s, long long lo, long long hi, long long& out);
// Day number of --start, or a usage error for no date, no such date or a record that does not
// lie between 1971 and 2037.
std::int64_t start_day(const Program& p, const GuardedOptions& o);

// --out DIR, --seed N (any 64-bit), --days D (1..400), --step-seconds S (a divisor of 60),
// --nlys N (1..24), --start YYYY-MM-DD, --resolution 0.01|0.001, --wind F (0.2..3). Whole
// numbers are plain digits; every mistake names the option, its range and what it got.
struct OverwritingOptions {
    std::string out;
    std::uint64_t seed = 1;
    long days = 30;
    long step = 10;
    int nlys = 6;
    long start_day = 0;  // epoch day of the first midnight
    int lys_decimals = 2;
    double wind = 1.0;
};

void parse_overwriting(const Program& p, int argc, char** argv, OverwritingOptions& o,
                       const std::vector<ExtraOption>& extra = {});
// A number within [lo, hi], or a usage error that names the option.
double real_option(const Program& p, std::string_view text, const char* option, double lo,
                   double hi);

}  // namespace lysi::blind
