/*
 * Reads the options of two families of generators and ends the program on the first mistake. Both
 * parsers walk the arguments once, try the built-in names first and hand the rest to set_extra.
 * The guarded one keeps --start as text, which start_day must check after parsing; the overwriting
 * one turns it into a day number at once. usage_error and fail do not return, so code after a
 * failed check can rely on the value.
 */
#include "common/command_line.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <system_error>

#include "common/civil.hpp"

namespace lysi::blind {

void usage_error(const Program& p, const std::string& message) {
    std::cerr << p.name << ": " << message << p.gap << p.usage;
    std::exit(2);
}

void fail(const Program& p, const std::string& message) {
    std::cerr << p.name << ": " << message << "\n";
    std::exit(1);
}

// The work's local objects are destroyed before fail exits, since the exception has unwound them
// by then. The 0 is reached when the work finishes without throwing.
int run_or_fail(const Program& p, const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& e) {
        fail(p, e.what());
    }
    return 0;
}

namespace {

[[noreturn]] void help(const Program& p) {
    std::cout << p.usage;
    std::exit(0);
}

// The first entry with the name gets the raw text, so range checks are up to its setter. False
// means that no entry matched, which both parsers report as an unknown option.
bool set_extra(const std::vector<ExtraOption>& extra, std::string_view a, const std::string& v) {
    for (const ExtraOption& e : extra)
        if (e.name == a) {
            e.set(v);
            return true;
        }
    return false;
}

// from_chars skips no spaces and takes no plus sign, and no minus for an unsigned T, so '-1' fails
// as a seed instead of wrapping. Text left over, as in '12x', and overflow fail as well.
template <class T>
T whole(const Program& p, std::string_view text, const char* option, T lo, T hi) {
    T v{};
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v < lo || v > hi)
        usage_error(p, std::string(option) + " needs a whole number from " + std::to_string(lo) +
                           " to " + std::to_string(hi) + ", not '" + std::string(text) + "'");
    return v;
}

// Leaves out untouched on failure. The empty string needs its own test, because strtod would stop
// at its end as if all had been read. The range test is written as a negation so that a NaN, which
// strtod accepts, fails it.
bool parse_real(const std::string& s, double lo, double hi, double& out) {
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (s.empty() || end != s.c_str() + s.size() || !(v >= lo && v <= hi)) return false;
    out = v;
    return true;
}

// Each field must fill its width, so 2021-2-03 is refused. A date that does not exist is found by
// the round trip: 2021-02-30 comes back as 2021-03-02.
long parse_date(const Program& p, std::string_view text) {
    long y = 0, m = 0, d = 0;
    const char* at = text.data();
    const char* end = text.data() + text.size();
    auto field = [&](long& v, std::size_t width) {
        const auto r = std::from_chars(at, end, v);
        const bool ok = r.ec == std::errc() && static_cast<std::size_t>(r.ptr - at) == width;
        at = r.ptr;
        return ok;
    };
    // The order matters: each step moves the cursor, and the end is tested before a character is
    // read, as a string_view need not be terminated.
    bool ok = field(y, 4) && at < end && *at++ == '-' && field(m, 2) && at < end && *at++ == '-' &&
              field(d, 2) && at == end;
    if (ok) {
        const long day = days_from_civil(y, m, d);
        const Civil back = civil_from_days(day);
        ok = back.y == y && back.m == m && back.d == d;
        if (ok) return day;
    }
    usage_error(p, "--start needs a date YYYY-MM-DD, not '" + std::string(text) + "'");
}

}  // namespace

bool parse_int(const std::string& s, long long lo, long long hi, long long& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    // strtoll reports overflow through errno but does not reset it on success, so an old error
    // would refuse a good number.
    errno = 0;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

void parse_guarded(const Program& p, int argc, char** argv, GuardedOptions& o,
                   const std::vector<ExtraOption>& extra) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") help(p);
        // The flags come before the test for a value, so that they may stand last on the line.
        if (a == "--clean") {
            o.clean = true;
            continue;
        }
        if (a == "--force") {
            o.force = true;
            continue;
        }
        if (i + 1 >= argc) usage_error(p, "option " + a + " needs a value");
        // Whatever follows is taken as the value, even if it looks like an option: '--out --force'
        // names a directory '--force'.
        const std::string v = argv[++i];
        long long n = 0;
        if (a == "--out") {
            if (v.empty()) usage_error(p, "--out: an empty directory name");
            o.out = v;
        } else if (a == "--seed") {
            // The limit fits in a long long, so the cast below loses nothing.
            if (!parse_int(v, 0, 9000000000000000000LL, n)) usage_error(p, "--seed: not a number");
            o.seed = static_cast<std::uint64_t>(n);
        } else if (a == "--days") {
            if (!parse_int(v, 1, 400, n)) usage_error(p, "--days: a whole number 1..400");
            o.days = static_cast<int>(n);
        } else if (a == "--step-seconds") {
            if (!parse_int(v, 1, 60, n)) usage_error(p, "--step-seconds: a whole number 1..60");
            o.step = static_cast<int>(n);
        } else if (a == "--nlys") {
            if (!parse_int(v, 1, 60, n)) usage_error(p, "--nlys: a whole number 1..60");
            o.nlys = static_cast<int>(n);
        } else if (a == "--start") {
            o.start = v;
        } else if (a == "--wind") {
            if (!parse_real(v, 0.0, 5.0, o.wind)) usage_error(p, "--wind: a factor 0..5");
        } else if (a == "--lys-resolution") {
            if (v == "0.01")
                o.resolution = 0.01;
            else if (v == "0.001")
                o.resolution = 0.001;
            else
                usage_error(p, "--lys-resolution: 0.01 or 0.001");
        } else if (!set_extra(extra, a, v)) {
            usage_error(p, "unknown option " + a);
        }
    }
    if (o.out.empty()) usage_error(p, "--out DIR is required");
}

std::int64_t start_day(const Program& p, const GuardedOptions& o) {
    int y = 0, m = 0, d = 0;
    char tail = 0;
    // A count of 3 means that nothing follows the day, as one more character would fill tail and
    // make it 4. Single digits pass here, unlike in parse_date.
    if (std::sscanf(o.start.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 || m < 1 || m > 12 ||
        d < 1 || d > 31)
        usage_error(p, "--start: a date YYYY-MM-DD");
    const std::int64_t day = days_from_civil(y, m, d);
    const Civil back = civil_from_days(day);
    // With d at most 31, a day that does not exist spills into the next month, so comparing month
    // and day is enough.
    if (back.m != m || back.d != d) usage_error(p, "--start: no such date " + o.start);
    // The closing midnight counts: 30 days from 2037-12-01 end on 2037-12-31 and pass, 31 do not.
    if (y < 1971 || day + o.days > days_from_civil(2037, 12, 31))
        usage_error(p, "--start and --days: the record must lie between 1971 and 2037");
    return day;
}

double real_option(const Program& p, std::string_view text, const char* option, double lo,
                   double hi) {
    const std::string s(text);
    double v = 0.0;
    if (!parse_real(s, lo, hi, v))
        usage_error(p, std::string(option) + " needs a number from " + std::to_string(lo) + " to " +
                           std::to_string(hi) + ", not '" + s + "'");
    return v;
}

void parse_overwriting(const Program& p, int argc, char** argv, OverwritingOptions& o,
                       const std::vector<ExtraOption>& extra) {
    bool have_out = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") help(p);
        if (i + 1 >= argc) usage_error(p, "unknown option or missing value: " + std::string(a));
        const std::string_view v = argv[++i];
        if (a == "--out") {
            o.out = std::string(v);
            // An empty name counts as none, and the last --out decides.
            have_out = !o.out.empty();
        } else if (a == "--seed") {
            o.seed = whole<std::uint64_t>(p, v, "--seed", 0, UINT64_MAX);
        } else if (a == "--days") {
            o.days = whole<long>(p, v, "--days", 1, 400);
        } else if (a == "--step-seconds") {
            o.step = whole<long>(p, v, "--step-seconds", 1, 60);
            // whole has already refused 0, so the remainder is defined; 7 is in range but stops
            // here.
            if (60 % o.step != 0) usage_error(p, "--step-seconds must divide 60");
        } else if (a == "--nlys") {
            o.nlys = whole<int>(p, v, "--nlys", 1, 24);
        } else if (a == "--start") {
            o.start_day = parse_date(p, v);
        } else if (a == "--resolution") {
            if (v == "0.01")
                o.lys_decimals = 2;
            else if (v == "0.001")
                o.lys_decimals = 3;
            else
                usage_error(p, "--resolution is 0.01 or 0.001, not '" + std::string(v) + "'");
        } else if (a == "--wind") {
            o.wind = real_option(p, v, "--wind", 0.2, 3.0);
        } else if (!set_extra(extra, a, std::string(v))) {
            usage_error(p, "unknown option " + std::string(a));
        }
    }
    if (!have_out) usage_error(p, "--out DIR is required");
    // Waits until the loop is done, because --days may follow --start. A start_day still at 0 lies
    // in 1970 and is refused too.
    const long first_year = civil_from_days(o.start_day).y;
    const long last_year = civil_from_days(o.start_day + o.days).y;
    if (first_year < 1971 || last_year > 2037)
        usage_error(p, "the record must lie between 1971 and 2037");
}

}  // namespace lysi::blind
