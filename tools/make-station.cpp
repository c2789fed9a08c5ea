// make-station: writes the working directory of a synthetic lysimeter station (param.dat,
// input/mass.dat, input/filterfile_mass.dat, an empty output/) and beside it truth/, the water
// balance the station really had before noise, spikes, pump emptying and dropouts were laid on.
//
// The model runs on whole minutes: within a minute every flux (rain, dew, evapotranspiration,
// drainage into the tank) has a constant rate, so the true masses are exact straight lines between
// minute boundaries and can be read off at any written time stamp. Rain and dew never fall in a
// minute with evapotranspiration, so the gross fluxes of a minute equal its net mass change, which
// is all the tool can see on its one-minute grid.
//
// Standard library only; deliberately independent of the lysi library it helps to test.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Converts in both directions: the flux code multiplies mm by it to get kg, truth_of divides kg by
// it to get mm. 10 mm of rain weigh 9.982 kg.
constexpr double kWaterDensityDivisor = 0.9982;  // kg on 1 m^2 per mm of water
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kMinutesPerDay = 1440;
// Cap on the site's rain. It is applied before the lysimeter's own rain_factor, so a vessel with a
// factor of 1.04 can still receive up to 41.6 mm/h.
constexpr double kMaxRainMmPerHour = 40.0;
constexpr double kNoiseTimeConstant = 15.0;  // s, correlation time of the wind oscillation
// Time gaps are clamped to the last table entry. At 1023 s the correlation exp(-1023/15) is about
// 2e-30, so the clamp after a long gap has no visible effect.
constexpr int kNoiseTableSize = 1024;
// One buffer per OutFile. OutFile::room() flushes but never grows the buffer, so a single
// reservation must stay below this size; the widest mass line, with 64 lysimeters, reserves 64 +
// 128 * 40 = 5184 bytes.
constexpr std::size_t kBufferSize = std::size_t{1} << 22;

// The ranges and defaults quoted here are repeated by hand from Options and parse_options, so a
// change there has to be carried over to this text.
constexpr std::string_view kUsage =
    "usage: make-station --out DIR [options]\n"
    "\n"
    "Writes the working directory of a synthetic lysimeter station with a known true water\n"
    "balance: DIR/param.dat, DIR/input/mass.dat, DIR/input/filterfile_mass.dat, an empty\n"
    "DIR/output/ (files already in it are removed) and DIR/truth/ (see DIR/truth/README.txt).\n"
    "The same options and seed always give the same bytes.\n"
    "\n"
    "options:\n"
    "  --out DIR              directory to write (created if needed; required)\n"
    "  --days N               length of the record in days (default 7)\n"
    "  --step-seconds S       nominal logger step in seconds, 1..3600 (default 10)\n"
    "  --nlys N               number of lysimeters, 1..64 (default 6)\n"
    "  --start DATE           first time stamp, YYYY-MM-DD or YYYY/MM/DD, optionally followed by\n"
    "                         _hh:mm (default 2012-06-01, i.e. midnight); the record must end\n"
    "                         before 2038\n"
    "  --seed N               seed of the random generator (default 1)\n"
    "  --lf                   end input lines with LF alone (default CR LF)\n"
    "  --separator SEP        field separator of input/mass.dat: tab, semicolon, comma or mixed\n"
    "                         (mixed varies it per line and field; default tab)\n"
    "  --ntimecols 1|2        1: time stamp only; 2: a record number before the time stamp\n"
    "                         (default 1)\n"
    "  --synchro N            value of synchro in param.dat (default 0, the fixed noise band)\n"
    "  --verbose N            value of verbose in param.dat (default 0)\n"
    "  --printinter N         value of printinter in param.dat (default 0)\n"
    "  --printlog N           value of printlog in param.dat (default 0)\n"
    "  --clean                no disturbances at all: no wind noise, maintenance, dropouts,\n"
    "                         jitter, duplicate stamps or missing minutes (pump emptying stays;\n"
    "                         truth/ is the same as without --clean; the masses keep the\n"
    "                         logger's resolution of 0.01 or 0.001 kg)\n"
    "  --help                 show this text\n"
    "\n"
    "The masses imitate a station of weighing lysimeters: lysimeters of 2500-3500 kg and\n"
    "seepage tanks of 0-50 kg (1 kg = 1 mm / 0.9982 on 1 m^2), evapotranspiration with a\n"
    "diurnal and seasonal cycle, rain events from drizzle to 40 mm/h, dew on some nights,\n"
    "drainage lagging the rain, pump emptying of the tanks, wind noise, maintenance spikes\n"
    "(marked in the filter file), logger dropouts (empty fields and NAN), jittered time stamps,\n"
    "a few duplicate stamps and missing minutes. Lys is written with 3 decimals for odd and\n"
    "2 decimals for even lysimeter numbers, Sw with 3 decimals.\n";

// A type of its own lets main tell a wrong command line (exit code 2) from a failure while writing
// (exit code 1).
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------- random numbers

std::uint64_t splitmix64(std::uint64_t& x) {
    // Advances the caller's state through the reference, so repeated calls on one variable yield a
    // sequence. The sums and products wrap modulo 2^64, which is well defined for unsigned
    // integers.
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// xoshiro256**: the same sequence on every platform, unlike the standard distributions.
class Rng {
  public:
    // Expands seed and stream number into 256 bits of state. The splitmix64 mixing is one-to-one
    // and its four inputs below differ, so at most one word can be zero; an all-zero state would
    // make the generator return zero for ever.
    Rng(std::uint64_t seed, std::uint64_t stream) {
        std::uint64_t x = seed;
        // The right-hand side is evaluated first, so x has already been advanced by splitmix64
        // when the result is xored into it.
        x ^= splitmix64(x) + stream * 0xD1B54A32D192ED03ULL;
        for (auto& word : state_) word = splitmix64(x);
    }

    std::uint64_t next() {
        // The result comes from the state before the update below. Reordering these steps would
        // change the sequence and with it the bytes written for a given seed.
        const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
        const std::uint64_t t = state_[1] << 17;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= t;
        state_[3] = rotl(state_[3], 45);
        return result;
    }

    // Takes the top 53 bits, as many as a double holds exactly, and scales them into [0, 1). The
    // value 1 cannot occur, which make_weather needs when it takes log(1 - u).
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }

    // An integer in [lo, hi].
    std::int64_t integer(std::int64_t lo, std::int64_t hi) {
        // Takes one draw whatever the width of the range. For [1, 5] the span is 5, so u = 0.99
        // gives k = 4 and the result 5. The min below keeps a product that rounds up to the span
        // inside the range.
        const double span = static_cast<double>(hi - lo + 1);
        const auto k = static_cast<std::int64_t>(uniform() * span);
        return std::min(lo + k, hi);
    }

    // Approximately standard normal, bounded to +-3.46 (sum of four uniforms).
    double normal() {
        // Four uniforms have mean 2 and variance 4/12 = 1/3, so subtracting 2 and scaling by the
        // square root of 3 gives mean 0 and variance 1. Each call uses up four draws.
        const double s = uniform() + uniform() + uniform() + uniform();
        return (s - 2.0) * 1.7320508075688772;
    }

  private:
    // k must lie in 1..63: with k = 0 the right shift would be by 64 bits, which is undefined. The
    // callers pass 7 and 45.
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::array<std::uint64_t, 4> state_{};
};

// Independent streams, so that e.g. the logger step changes the noise but not the weather.
enum Stream : std::uint64_t {
    // The numbers enter the seeding, so inserting a stream in the middle renumbers the later ones
    // and changes the output for the same seed; new ones belong at the end. Values 100 above a
    // stream's number are also in use, for the rain intensities and for the gaps in the filter
    // file.
    kWeatherStream = 1,
    kWindStream,
    kLysimeterStream,
    kPumpStream,
    kMaintenanceStream,
    kClockStream,
    kNoiseStream,
    kDropoutStream,
    kFormatStream,
};

// ---------------------------------------------------------------- civil dates (no zones)

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the previous year and the
    // leap day falls at its very end, where it does not shift the other months.
    y -= m <= 2 ? 1 : 0;
    // An era is 400 years or 146097 days, after which the calendar repeats. The adjustment for
    // negative years makes the division round down.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // (153 * mp + 2) / 5 yields the days before a month counted from March: 0 for March, 31 for
    // April, 61 for May. The day is not checked against the month's length; an excessive one runs
    // on into the next month, and parse_start relies on that.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 days lie between 0000-03-01 and 1970-01-01. Check: 1970-01-01 has y = 1969, era 4,
    // yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// The inverse of days_from_civil: it splits the day number into era, year of era and day of a year
// that begins in March, then shifts the months back to a January start.
Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Removes the leap days passed so far before dividing by 365: one per 1460 days, less one per
    // century, while the last term deals with the final day of the 400-year era.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted with the March-based year before, so the calendar year is
    // one higher for them.
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// Rounds towards minus infinity, where plain division rounds towards zero: second -1 belongs to
// day -1, not to day 0. b must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

// Expects 0 <= v <= 99; a larger value would produce a character beyond '9' in the first place.
void put2(char* p, std::int64_t v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
}

// Renders zone-free seconds since 1970 as "YYYY/MM/DD_hh:mm:ss"; the date part is cached.
class StampFormatter {
  public:
    // Writes 19 characters (16 without seconds) to out.
    std::size_t format(std::int64_t seconds, char* out, bool with_seconds = true) {
        const std::int64_t day = floor_div(seconds, kSecondsPerDay);
        // Consecutive stamps mostly share a day, so the calendar conversion and snprintf run only
        // when the day changes. The initial INT64_MIN matches no real day and forces the first
        // conversion.
        if (day != cached_day_) {
            const Civil c = civil_from_days(day);
            std::snprintf(prefix_, sizeof prefix_, "%04lld/%02u/%02u_",
                          static_cast<long long>(c.year), c.month, c.day);
            cached_day_ = day;
        }
        const std::int64_t sod = seconds - day * kSecondsPerDay;
        // Eleven characters are "YYYY/MM/DD_", which supposes a four-digit year; parse_options
        // keeps the record between 1970 and 2037. No terminating zero is written, so callers must
        // use the returned length.
        std::memcpy(out, prefix_, 11);
        put2(out + 11, sod / 3600);
        out[13] = ':';
        put2(out + 14, sod / 60 % 60);
        // The short form drops the seconds without rounding. The filter file uses it for times
        // that are whole minutes.
        if (!with_seconds) return 16;
        out[16] = ':';
        put2(out + 17, sod % 60);
        return 19;
    }

    std::string text(std::int64_t seconds, bool with_seconds = true) {
        char buf[24];
        // buf is not zero-terminated, so the string is built from the pointer and the length that
        // format() returns.
        return {buf, format(seconds, buf, with_seconds)};
    }

  private:
    std::int64_t cached_day_ = INT64_MIN;
    char prefix_[24] = {};
};

// ---------------------------------------------------------------- buffered output

class OutFile {
  public:
    explicit OutFile(const fs::path& path) : path_(path.string()), buffer_(kBufferSize) {
        // Binary mode keeps line ends exactly as given; a text stream on Windows would turn the LF
        // of a CR LF into another CR LF. An existing file is truncated, and the directory must
        // already exist.
        file_ = std::fopen(path_.c_str(), "wb");
        if (file_ == nullptr)
            throw std::runtime_error("cannot create " + path_ + " (" + std::strerror(errno) + ")");
    }
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;
    // Does not flush: what is still in buffer_ reaches the file through close(), which a writer
    // has to call when it is done. The fclose here covers leaving by an exception.
    ~OutFile() {
        if (file_ != nullptr) std::fclose(file_);
    }

    void put(std::string_view s) {
        // A long string bypasses the buffer. What was buffered earlier must go out first, or the
        // pieces would land in the file in the wrong order.
        if (s.size() > kBufferSize / 2) {
            flush();
            write_raw(s.data(), s.size());
            return;
        }
        room(s.size());
        std::memcpy(buffer_.data() + used_, s.data(), s.size());
        used_ += s.size();
    }
    void put(char c) {
        room(1);
        buffer_[used_++] = c;
    }
    // Fixed notation with the given number of decimals, as printf's "%.*f" gives it.
    void fixed(double v, int decimals) {
        room(kNumberRoom);
        char* begin = buffer_.data() + used_;
        const auto r =
            std::to_chars(begin, begin + kNumberRoom, v, std::chars_format::fixed, decimals);
        used_ += static_cast<std::size_t>(r.ptr - begin);
    }
    void integer(std::int64_t v) {
        room(kNumberRoom);
        char* begin = buffer_.data() + used_;
        const auto r = std::to_chars(begin, begin + kNumberRoom, v);
        used_ += static_cast<std::size_t>(r.ptr - begin);
    }
    // A count of millionths as a number with six decimals ("%lf" of the value).
    void micros(std::int64_t v) {
        room(kNumberRoom);
        char* p = buffer_.data() + used_;
        char* const begin = p;
        // The sign is written separately because the integer part alone would lose it: -1234
        // splits into 0 and 1234 and must read -0.001234. Working on integers throughout means no
        // decimal is touched by floating-point rounding.
        if (v < 0) {
            *p++ = '-';
            v = -v;
        }
        p = std::to_chars(p, p + 24, v / 1000000).ptr;
        *p++ = '.';
        std::int64_t frac = v % 1000000;
        // Filled from the right so that leading zeros appear by themselves: 42 gives 000042.
        for (int i = 5; i >= 0; --i) {
            p[i] = static_cast<char>('0' + frac % 10);
            frac /= 10;
        }
        p += 6;
        used_ += static_cast<std::size_t>(p - begin);
    }
    // Direct access for hot paths: at least n bytes may be written at cursor(), then advance(k).
    char* cursor(std::size_t n) {
        // The returned pointer is good only until the next call that reserves room, since that may
        // flush and start again at the beginning of the buffer. Bytes written there count only
        // after advance().
        room(n);
        return buffer_.data() + used_;
    }
    // n must not exceed what cursor() reserved; there is no check here.
    void advance(std::size_t n) { used_ += n; }

    // Must be the last call on the file. fclose is checked too, because the C library may still
    // hold data of its own and report a full disk only at this point.
    void close() {
        flush();
        const int rc = std::fclose(file_);
        // Cleared before the possible throw so that the destructor does not close the same stream
        // a second time.
        file_ = nullptr;
        if (rc != 0)
            throw std::runtime_error("cannot write " + path_ + " (" + std::strerror(errno) + ")");
    }

  private:
    // Ample for micros(): a sign, at most 24 characters of integer part, the point and six
    // decimals make 32.
    static constexpr std::size_t kNumberRoom = 64;

    void room(std::size_t n) {
        // Makes room by writing out everything buffered, which helps only if n is at most
        // kBufferSize.
        if (kBufferSize - used_ < n) flush();
    }
    void flush() {
        write_raw(buffer_.data(), used_);
        used_ = 0;
    }
    void write_raw(const char* data, std::size_t n) {
        if (n != 0 && std::fwrite(data, 1, n, file_) != n)
            throw std::runtime_error("cannot write " + path_ + " (" + std::strerror(errno) + ")");
    }

    std::string path_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
    std::FILE* file_ = nullptr;
};

// ---------------------------------------------------------------- options

enum class Separator { kTab, kSemicolon, kComma, kMixed };

// StationWriter keeps a reference to this object, so it has to outlive the writer. The start of 0
// is a placeholder that parse_options replaces with the default date before reading any argument.
struct Options {
    fs::path out;
    std::int64_t days = 7;
    std::int64_t step = 10;
    int nlys = 6;
    std::int64_t start = 0;  // zone-free seconds since 1970
    std::uint64_t seed = 1;
    bool lf = false;
    Separator separator = Separator::kTab;
    int ntimecols = 1;
    int synchro = 0;
    int verbose = 0;
    int printinter = 0;
    int printlog = 0;
    bool clean = false;
};

// Succeeds only if the whole text is one number in the range of T; "12x", an empty text, leading
// blanks and overflow all give false. value may have been changed on failure (12 for "12x"), so
// use it only after true.
template <class T>
bool parse_number(std::string_view text, T& value) {
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, value);
    return r.ec == std::errc{} && r.ptr == end && !text.empty();
}

// "YYYY-MM-DD" or "YYYY/MM/DD", optionally "_hh:mm" (or "Thh:mm" / " hh:mm").
bool parse_start(std::string_view text, std::int64_t& seconds) {
    int y = 0;
    int mo = 0;
    int d = 0;
    int h = 0;
    int mi = 0;
    // Consumes exactly n characters, and only on success. The fixed widths mean that "2012-6-01"
    // is refused, since "6-" is not a number.
    auto take = [&text](std::size_t n, int& v) {
        if (text.size() < n || !parse_number(text.substr(0, n), v)) return false;
        text.remove_prefix(n);
        return true;
    };
    auto sep = [&text](std::string_view allowed) {
        if (text.empty() || allowed.find(text.front()) == std::string_view::npos) return false;
        text.remove_prefix(1);
        return true;
    };
    if (!take(4, y) || !sep("-/") || !take(2, mo) || !sep("-/") || !take(2, d)) return false;
    // After the date comes either nothing or one complete time; a half time or anything trailing
    // is refused.
    if (!text.empty() && (!sep("_T ") || !take(2, h) || !sep(":") || !take(2, mi) || !text.empty()))
        return false;
    if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59) return false;
    const std::int64_t day =
        days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    // A day beyond the end of its month comes back as another day: 2013-02-30 turns into 2 March,
    // and 2 differs from 30.
    if (civil_from_days(day).day != static_cast<unsigned>(d)) return false;  // e.g. 02-30
    seconds = day * kSecondsPerDay + h * 3600 + mi * 60;
    return true;
}

// Options are read from left to right and a later one overrides an earlier one. With --help the
// function returns at once, without the checks at the end, so the caller must look at help before
// using the result.
Options parse_options(int argc, char** argv, bool& help) {
    Options o;
    // The default goes through the same parser as user input. Failure here would be a programming
    // error, hence logic_error and not UsageError.
    if (!parse_start("2012-06-01", o.start)) throw std::logic_error("default start");
    bool have_out = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view value;
        bool has_value = false;
        // Accepts --name=value as well as --name value. The split is at the first '=', so
        // --out=a=b yields the path a=b.
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            has_value = true;
        }
        // Returns the value after '=' or else takes the next argument and moves i past it, so it
        // may be called once per option. The next argument is taken even if it begins with '-',
        // which lets --synchro -1 work.
        auto need = [&]() -> std::string_view {
            if (has_value) return value;
            if (i + 1 >= argc) throw UsageError("option " + std::string(arg) + " needs a value");
            return argv[++i];
        };
        // Only builds the exception; the caller throws it.
        auto bad = [&](std::string_view v) {
            return UsageError("invalid value '" + std::string(v) + "' for " + std::string(arg));
        };
        auto integer = [&](std::int64_t lo, std::int64_t hi) {
            const std::string_view v = need();
            std::int64_t n = 0;
            if (!parse_number(v, n) || n < lo || n > hi) throw bad(v);
            return n;
        };
        // Refuses a value on a plain switch, such as --clean=no, which would otherwise silently
        // switch it on.
        auto flag = [&] {
            if (has_value) throw UsageError("option " + std::string(arg) + " takes no value");
        };
        if (arg == "--help" || arg == "-h") {
            help = true;
            return o;
        } else if (arg == "--out") {
            o.out = std::string(need());
            // An empty path, as from --out=, is refused here, since it would put the station into
            // the current directory.
            if (o.out.empty()) throw bad("");
            have_out = true;
        } else if (arg == "--days") {
            // The upper limit is a coarse one. Fewer than 25000 days fit between the two dates
            // tested at the end of this function, so that test is the tighter bound.
            o.days = integer(1, 25000);
        } else if (arg == "--step-seconds") {
            o.step = integer(1, 3600);
        } else if (arg == "--nlys") {
            o.nlys = static_cast<int>(integer(1, 64));
        } else if (arg == "--start") {
            const std::string_view v = need();
            if (!parse_start(v, o.start)) throw bad(v);
        } else if (arg == "--seed") {
            const std::string_view v = need();
            if (!parse_number(v, o.seed)) throw bad(v);
        } else if (arg == "--lf") {
            flag();
            o.lf = true;
        } else if (arg == "--separator") {
            const std::string_view v = need();
            if (v == "tab")
                o.separator = Separator::kTab;
            else if (v == "semicolon")
                o.separator = Separator::kSemicolon;
            else if (v == "comma")
                o.separator = Separator::kComma;
            else if (v == "mixed")
                o.separator = Separator::kMixed;
            else
                throw bad(v);
        } else if (arg == "--ntimecols") {
            o.ntimecols = static_cast<int>(integer(1, 2));
        } else if (arg == "--synchro") {
            o.synchro = static_cast<int>(integer(-1000, 1000));
        } else if (arg == "--verbose") {
            o.verbose = static_cast<int>(integer(-1000000, 1000000));
        } else if (arg == "--printinter") {
            o.printinter = static_cast<int>(integer(-1000000, 1000000));
        } else if (arg == "--printlog") {
            o.printlog = static_cast<int>(integer(-1000000, 1000000));
        } else if (arg == "--clean") {
            flag();
            o.clean = true;
        } else {
            throw UsageError("unknown option " + std::string(arg));
        }
    }
    if (!have_out) throw UsageError("--out DIR is required");
    // The tool's time scale is a signed 32-bit count; stay clear of both of its ends.
    const std::int64_t first_allowed = days_from_civil(1970, 1, 2) * kSecondsPerDay;
    const std::int64_t last_allowed = days_from_civil(2038, 1, 1) * kSecondsPerDay;
    // The last time stamp is the start plus the full length, and it must lie strictly before
    // 2038-01-01 00:00; a record ending exactly on that midnight is refused.
    if (o.start < first_allowed || o.start + o.days * kSecondsPerDay >= last_allowed)
        throw UsageError("the record must lie between 1970-01-02 and 2037-12-31");
    return o;
}

// ---------------------------------------------------------------- the weather of the site

enum class RainType { kDrizzle, kStratiform, kConvective };

// duration and peak depend on the type; RainGauge turns them into an intensity per minute, and the
// peak is a scale that the random factor there can exceed.
struct RainEvent {
    double start;     // s from the first time stamp (may be negative)
    double duration;  // s
    double peak;      // mm/h
    RainType type;
};

// Properties of a calendar day, also for the part days at either end of a record that does not
// start at midnight.
struct Day {
    double sunrise;    // hour of the day
    double daylength;  // hours
    double et_mm;      // evapotranspiration of the day before the lysimeter's own factor
    double dew_mm_h;   // dew rate in the hours before sunrise, 0 on nights without dew
};

struct Weather {
    // set_rates subtracts it from an absolute day number to get the index into days.
    std::int64_t first_day = 0;  // day number of day 0
    std::vector<Day> days;
    std::vector<RainEvent> rain;  // sorted by start
    std::vector<double> wind;     // per hour from the hour of the first stamp, 0..1
};

// A smooth yearly cycle between 0 and 1: lowest on 16 January (day 15 counted from 0), highest
// half a year later in mid-July. Rain frequency, rain type, evapotranspiration and dew all scale
// with it.
double season_of(std::int64_t day_number) {
    const Civil c = civil_from_days(day_number);
    const auto doy = static_cast<double>(day_number - days_from_civil(c.year, 1, 1));
    return 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (doy - 15.0) / 365.25);
}

// Draws the rain first, then the days, which look at the rain for cloud and dew, and finally the
// wind from a separate stream. Inserting a draw in the first two parts shifts what follows them in
// the weather stream and so changes the truth for a given seed.
Weather make_weather(const Options& o) {
    Weather w;
    Rng rng(o.seed, kWeatherStream);
    const std::int64_t record = o.days * kSecondsPerDay;
    w.first_day = floor_div(o.start, kSecondsPerDay);
    // Covers the calendar days of both end points plus one to spare. Seven days from midnight give
    // 7 + 2 = 9 entries; seven days from noon touch eight calendar days and also get 9.
    const std::int64_t ndays = floor_div(o.start + record, kSecondsPerDay) - w.first_day + 2;

    // Rain: a Poisson stream of events, more frequent and more convective in summer.
    double t = -6.0 * 3600.0;
    while (t < static_cast<double>(record)) {
        // The season at the previous event (or at the starting point) sets the rate for the next
        // interval.
        const std::int64_t day = floor_div(o.start + static_cast<std::int64_t>(t), kSecondsPerDay);
        const double s = season_of(day);
        const double per_day = 0.25 + 0.15 * s;
        // Waiting times of a Poisson stream are exponential. With 0.4 events per day and u = 0.5
        // the wait is 0.693 / 0.4 = 1.73 days. Since u stays below 1, the logarithm is finite.
        t += -std::log(1.0 - rng.uniform()) / per_day * static_cast<double>(kSecondsPerDay);
        RainEvent e{t, 0.0, 0.0, RainType::kStratiform};
        const double kind = rng.uniform();
        // A quarter of the events are drizzle. The share of convective ones grows from 10 % in
        // midwinter (0.25 to 0.35) to 45 % in midsummer (0.25 to 0.70), and stratiform rain takes
        // the rest.
        if (kind < 0.25) {
            e.type = RainType::kDrizzle;
            e.duration = rng.uniform(1.0, 5.0) * 3600.0;
            e.peak = rng.uniform(0.05, 0.3);
        } else if (kind < 0.35 + 0.35 * s) {
            e.type = RainType::kConvective;
            e.duration = rng.uniform(10.0, 60.0) * 60.0;
            const double u = rng.uniform();
            // Squaring u makes heavy storms rare: u = 0.5 gives a peak of 16 mm/h, and only u near
            // 1 comes close to 40.
            e.peak = 8.0 + 32.0 * u * u;
        } else {
            e.duration = rng.uniform(1.0, 8.0) * 3600.0;
            e.peak = rng.uniform(0.8, 5.0);
        }
        // The event that ends the loop starts after the record and is dropped. Since t does not
        // decrease, the list is already sorted by start, which RainGauge requires.
        if (e.start < static_cast<double>(record)) w.rain.push_back(e);
    }

    // Days: daylength, potential evapotranspiration, cloudiness, dew.
    for (std::int64_t j = 0; j < ndays; ++j) {
        const std::int64_t day = w.first_day + j;
        const Civil c = civil_from_days(day);
        const auto doy = static_cast<double>(day - days_from_civil(c.year, 1, 1));
        const double s = season_of(day);
        Day d{};
        // Between 8 h around 22 December and 16 h half a year later.
        d.daylength = 12.0 - 4.0 * std::cos(2.0 * std::numbers::pi * (doy + 10.0) / 365.25);
        // The day is centred on 12.3 h, so sunrise lies between 4.3 and 8.3 h. The four dew hours
        // before it therefore stay within the same calendar day.
        d.sunrise = 12.3 - d.daylength / 2.0;
        // Seconds from the first stamp, the scale of the rain events; negative for the first day
        // if the record starts after midnight.
        const double day_start = static_cast<double>(day * kSecondsPerDay - o.start);
        const double day_end = day_start + static_cast<double>(kSecondsPerDay);
        bool rainy = false;
        // Any overlap with the calendar day counts, even if the event began on the day before.
        // Drizzle does not make a day rainy and so neither dims it nor prevents dew.
        for (const RainEvent& e : w.rain)
            if (e.start < day_end && e.start + e.duration > day_start &&
                e.type != RainType::kDrizzle)
                rainy = true;
        double cloud = rng.uniform(0.55, 1.05);
        if (rainy) cloud *= 0.65;
        // Ranges from about 0.2 mm on a rainy winter day (0.6 * 0.55 * 0.65) to about 4 mm on a
        // clear summer day (3.8 * 1.05).
        d.et_mm = (0.6 + 3.2 * s) * cloud;
        // The random number is drawn before rainy is tested, and the rate below is drawn even
        // without dew. So each day takes three numbers from the stream, whatever the outcome.
        const bool dew = rng.uniform() < 0.15 + 0.35 * s && !rainy;
        const double dew_rate = rng.uniform(0.015, 0.05);
        d.dew_mm_h = dew ? dew_rate : 0.0;
        w.days.push_back(d);
    }

    // Wind: a level per day, windier in the afternoon, gusty from hour to hour.
    Rng wind(o.seed, kWindStream);
    const std::int64_t first_hour = floor_div(o.start, 3600);
    // wind_amplitude reads the entry of an hour and the one after it. At the final stamp that is
    // at most index record / 3600 + 1, so three extra entries are enough.
    const std::int64_t nhours = record / 3600 + 3;
    double level = 0.3;
    std::int64_t level_day = INT64_MIN;
    for (std::int64_t h = 0; h < nhours; ++h) {
        const std::int64_t abs_hour = first_hour + h;
        const std::int64_t day = floor_div(abs_hour, 24);
        // A new level is drawn on the first pass and at each midnight. Squaring u favours calm
        // days: u = 0.5 gives 0.325 on a scale from 0.1 to 1.
        if (day != level_day) {
            const double u = wind.uniform();
            level = 0.1 + 0.9 * u * u;
            level_day = day;
        }
        const auto hod = static_cast<double>(abs_hour - day * 24);
        // Highest at 15 h with 1.0 and lowest at 3 h with 0.4.
        const double diurnal = 0.7 + 0.3 * std::sin(2.0 * std::numbers::pi * (hod - 9.0) / 24.0);
        // The hourly factor can lift a windy afternoon to 1.25, hence the clamp to the 0..1 that
        // wind_amplitude expects.
        w.wind.push_back(std::clamp(level * diurnal * wind.uniform(0.75, 1.25), 0.0, 1.0));
    }
    return w;
}

// Rain intensity of the site in mm/h during the minute that starts at t (s from the first stamp).
class RainGauge {
  public:
    // Keeps a reference to the event list, so the Weather object must outlive the gauge.
    explicit RainGauge(const Weather& w) : events_(w.rain) {}

    // Call it once per minute with rising t: the scan through the events does not go back, and a
    // repeated call would draw fresh random numbers and change the rain that follows.
    double minute(double t, Rng& rng) {
        // A minute is wet if an event covers its middle. Rain that starts 40 s into a minute first
        // shows in the next one, which keeps the flux constant within each minute.
        const double mid = t + 30.0;
        while (next_ < events_.size() && events_[next_].start <= mid) active_.push_back(next_++);
        double sum = 0.0;
        for (std::size_t k = 0; k < active_.size();) {
            const RainEvent& e = events_[active_[k]];
            if (mid >= e.start + e.duration) {
                // Removes an ended event by moving the last one into its slot. k is not advanced,
                // so the moved event is examined next.
                active_[k] = active_.back();
                active_.pop_back();
                continue;
            }
            ++k;
            const double x = (mid - e.start) / e.duration;
            // One draw per active event and minute. This depends on the weather alone, so the
            // logger step cannot alter the rain.
            const double u = rng.uniform();
            switch (e.type) {
                case RainType::kDrizzle:
                    // A quarter of the minutes stay dry; in the others the factor runs from 0.75
                    // to 1.5.
                    sum += u < 0.25 ? 0.0 : e.peak * (0.5 + u);
                    break;
                case RainType::kStratiform:
                    // The square root makes the rain set in and end quickly with a broad plateau
                    // between. The random factor runs from 0.55 to 1.45 with mean 1. x lies in [0,
                    // 1), where the sine is not negative.
                    sum += e.peak * std::sqrt(std::sin(std::numbers::pi * x)) * (0.55 + 0.9 * u);
                    break;
                case RainType::kConvective: {
                    // Rises in a straight line over the first quarter, then decays to exp(-3),
                    // about 5 % of the peak, at the end.
                    const double shape = x < 0.25 ? x / 0.25 : std::exp(-3.0 * (x - 0.25) / 0.75);
                    sum += e.peak * shape * (0.55 + 0.9 * u);
                    break;
                }
            }
        }
        // Events can overlap and the random factor can exceed 1, so the sum needs its own cap.
        return std::min(sum, kMaxRainMmPerHour);
    }

  private:
    const std::vector<RainEvent>& events_;
    std::vector<std::size_t> active_;
    std::size_t next_ = 0;
};

// ---------------------------------------------------------------- lysimeters

struct Lysimeter {
    // fixed properties
    double lys0 = 0.0;  // kg at the first stamp
    double sw0 = 0.0;   // kg in the tank at the first stamp
    double et_factor = 1.0;
    double rain_factor = 1.0;
    double dew_factor = 1.0;
    double infiltration = 0.4;   // share of P that becomes drainage
    // A reservoir passes on store / tau per minute. Rain enters the fast one, which feeds the slow
    // one, and the slow one drains into the tank; the two in a row make drainage lag behind the
    // rain.
    double tau_fast = 300.0;     // min, first reservoir
    double tau_slow = 2880.0;    // min, second reservoir
    double pump_level = 40.0;    // kg in the tank that starts the pump
    double pump_residual = 2.0;  // kg left in the tank after pumping
    double exposure = 1.0;       // wind noise factor
    int lys_decimals = 3;

    // state at the current minute boundary, kg
    double cum_p = 0.0;
    // The four sums only grow. emit_line derives both masses from them and the rates, so no
    // running mass is kept that could drift away from the truth tables.
    double cum_et = 0.0;
    double cum_drain = 0.0;
    double cum_pumped = 0.0;
    // Water on its way down. It is still part of the lysimeter's mass and leaves it only as
    // drainage.
    double store_fast = 0.0;
    double store_slow = 0.0;
    // rates within the current minute, kg/s
    double rate_p = 0.0;
    double rate_et = 0.0;
    double rate_drain = 0.0;
    // pump emptying in progress
    bool pumping = false;
    // Start and end are seconds from the first stamp and, like the amount, are meaningful only
    // while pumping is set.
    std::int64_t pump_start = 0;
    std::int64_t pump_end = 0;
    double pump_amount = 0.0;

    double noise = 0.0;  // own part of the wind oscillation
};

// The draws below are made lysimeter by lysimeter, so a station with more lysimeters begins with
// the same ones as a smaller station with the same seed.
std::vector<Lysimeter> make_lysimeters(const Options& o) {
    Rng rng(o.seed, kLysimeterStream);
    std::vector<Lysimeter> lys(static_cast<std::size_t>(o.nlys));
    for (std::size_t i = 0; i < lys.size(); ++i) {
        Lysimeter& l = lys[i];
        // Rounded to whole grams, so three decimals show the starting mass exactly.
        l.lys0 = std::round(rng.uniform(2500.0, 3500.0) * 1000.0) / 1000.0;
        l.et_factor = rng.uniform(0.85, 1.15);
        l.rain_factor = rng.uniform(0.96, 1.04);
        l.dew_factor = rng.uniform(0.7, 1.3);
        l.infiltration = rng.uniform(0.15, 0.35);
        l.tau_fast = rng.uniform(180.0, 600.0);
        l.tau_slow = rng.uniform(1440.0, 4320.0);
        const double base_mm_per_day = rng.uniform(0.3, 1.2);
        // Fills the slow store so that the wanted base drainage flows from the start. With 1 mm
        // per day and tau 2880 min it holds 1.996 kg; store / tau is then 0.000693 kg per minute,
        // or 0.998 kg per day.
        l.store_slow = base_mm_per_day * kWaterDensityDivisor / 1440.0 * l.tau_slow;
        l.pump_level = rng.uniform(25.0, 48.0);
        l.pump_residual = rng.uniform(1.5, 4.0);
        // Starts at least 1 kg above the residue and 1 kg below the pump level. The residue is at
        // most 4 and the level at least 25, so the lower bound stays below the upper one.
        l.sw0 =
            std::round(rng.uniform(l.pump_residual + 1.0, l.pump_level - 1.0) * 1000.0) / 1000.0;
        l.exposure = rng.uniform(0.8, 1.2);
        // i counts from 0, so an even index is an odd lysimeter number and gets three decimals.
        l.lys_decimals = i % 2 == 0 ? 3 : 2;
    }
    return lys;
}

// ---------------------------------------------------------------- maintenance

struct Spike {
    // 0-based here but 1-based in FilterLine; make_maintenance converts between the two.
    int lysimeter;  // 0-based
    std::int64_t start;
    std::int64_t end;  // exclusive, s from the first stamp
    double mass;
};

struct FilterLine {
    int lysimeter;  // 1-based, 7 = all
    int code;
    std::int64_t start_minute;  // minutes from the first stamp
    std::int64_t end_minute;
    std::string remark;
};

struct Maintenance {
    std::vector<Spike> spikes;      // sorted by start, never overlapping
    std::vector<FilterLine> lines;  // sorted by start
};

// Plans the visits and, for each, both the extra mass on the scale and the filter-file line that
// covers it. With --clean both lists stay empty.
Maintenance make_maintenance(const Options& o) {
    Maintenance m;
    const std::int64_t record = o.days * kSecondsPerDay;
    if (o.clean || record < 6 * 3600) return m;
    Rng rng(o.seed, kMaintenanceStream);
    static constexpr std::array<std::string_view, 5> kRemarks = {
        "person on the lysimeter, probe check", "vegetation cut", "cleaning the rim",
        "soil sampling next to the vessel", "replaced a tensiometer"};
    // About one visit per week, rounded, and at least one: 7 days give 1, 10 days 1, 11 days 2.
    const auto count = std::max<std::int64_t>(1, (o.days + 3) / 7);
    // Keeps visits at least two hours away from both ends of the record. It also keeps
    // start_minute positive after the extra minute is subtracted below.
    const std::int64_t margin = 2 * 3600;
    std::vector<std::pair<std::int64_t, std::int64_t>> taken;
    for (std::int64_t n = 0; n < count; ++n) {
        bool station = o.nlys >= 2 && rng.uniform() < 0.25;
        // Whole minutes expressed in seconds: 2 to 4 per lysimeter on a station visit, 2 to 12 for
        // a single one.
        const std::int64_t per = rng.integer(2, station ? 4 : 12) * 60;
        if (station && record - 2 * margin - per * o.nlys < 3600) station = false;
        const std::int64_t length = station ? per * o.nlys : per;
        std::int64_t start = -1;
        // Tries random positions until one fits. The first 150 attempts accept only starts between
        // 8 and 16 h; the last 50 take any hour that keeps its distance from other visits.
        for (int attempt = 0; attempt < 200 && start < 0; ++attempt) {
            const std::int64_t t = rng.integer(margin, record - margin - length);
            const std::int64_t hod = (o.start + t) % kSecondsPerDay / 3600;
            const bool daytime = hod >= 8 && hod < 16;
            bool clear = true;
            // At least half an hour must lie between two visits, so their spikes and filter
            // intervals cannot touch.
            for (const auto& [a, b] : taken)
                clear = clear && (t + length + 1800 < a || t > b + 1800);
            if (clear && (daytime || attempt >= 150)) start = t;
        }
        // No free place was found; this visit is left out, and the station ends up with fewer than
        // count.
        if (start < 0) continue;
        taken.emplace_back(start, start + length);
        FilterLine line{};
        if (station) {
            // One lysimeter after another, each slot ending 5 s before the next begins. With start
            // 36000 and per 120 the first is 36000 to 36115 and the second starts at 36120, so
            // nobody stands on two at once.
            for (int i = 0; i < o.nlys; ++i)
                m.spikes.push_back(
                    {i, start + per * i, start + per * (i + 1) - 5, rng.uniform(50.0, 100.0)});
            line.lysimeter = 7;
            line.code = 2;
            line.remark = "station service, all lysimeters one after another";
        } else {
            int lys = static_cast<int>(rng.integer(0, o.nlys - 1));
            // Index 6 is lysimeter number 7. It can only be drawn with at least seven lysimeters,
            // so index 5 exists; index 7 is used where there is an eighth.
            if (lys == 6)
                lys = o.nlys > 7 ? 7 : 5;  // number 7 means all lysimeters in the filter file
            m.spikes.push_back({lys, start, start + length, rng.uniform(50.0, 100.0)});
            line.lysimeter = lys + 1;
            line.code = 1;
            line.remark = std::string(kRemarks[static_cast<std::size_t>(rng.integer(0, 4))]);
        }
        // The list is not sorted yet, so back() is the spike just added; for a station visit that
        // is the last lysimeter's.
        const std::int64_t last = m.spikes.back().end;  // exclusive
        // Widens the interval by a minute on each side of the minutes touched. A spike from 36030
        // to 36150 s gives 600 - 1 = 599 and 603 + 1 = 604.
        line.start_minute = start / 60 - 1;
        line.end_minute = (last + 59) / 60 + 1;
        m.lines.push_back(line);
    }
    // emit_line walks the spikes with an index that moves forward only and depends on this order.
    // As they do not overlap, their ends are in order too.
    std::sort(m.spikes.begin(), m.spikes.end(),
              [](const Spike& a, const Spike& b) { return a.start < b.start; });
    std::sort(m.lines.begin(), m.lines.end(), [](const FilterLine& a, const FilterLine& b) {
        return a.start_minute < b.start_minute;
    });
    return m;
}

// ---------------------------------------------------------------- the logger's clock

// Yields the written time stamps in order (s from the first stamp): nominal steps with jitter,
// missing minutes, and finally exactly the end of the record.
class LoggerClock {
  public:
    explicit LoggerClock(const Options& o)
        : rng_(o.seed, kClockStream),
          step_(o.step),
          end_(o.days * kSecondsPerDay),
          clean_(o.clean) {
        // Twice the jitter stays below the step, so stamps keep rising strictly. Step 10 gives
        // min(4, 2, 5) = 2 s, step 60 gives min(29, 12, 5) = 5 s, and steps of 1 or 2 s get none.
        jitter_ = std::min<std::int64_t>(
            {(step_ - 1) / 2, std::max<std::int64_t>(step_ / 5, step_ >= 3 ? 1 : 0), 5});
        const double checks_per_day =
            static_cast<double>(std::min<std::int64_t>(kMinutesPerDay, kSecondsPerDay / step_));
        // advance() draws once per minute that holds a nominal step: 1440 times a day for steps up
        // to a minute, 24 times at 3600 s. The reciprocal gives about one gap per day at either.
        gap_probability_ = 1.0 / checks_per_day;
    }

    std::int64_t current() const { return current_; }
    bool at_end() const { return current_ == end_; }

    // Moves to the next stamp. Steps that fall into a gap are passed over in the loop, and once
    // the end is reached the clock stays there.
    void advance() {
        for (;;) {
            ++k_;
            // Computed from the step count and not from the previous stamp, so jitter does not add
            // up over time.
            const std::int64_t nominal = k_ * step_;
            if (nominal >= end_) {
                current_ = end_;
                return;
            }
            if (nominal < skip_until_) continue;
            const std::int64_t minute = nominal / 60;
            if (!clean_ && minute != checked_minute_) {
                checked_minute_ = minute;
                if (rng_.uniform() < gap_probability_) {
                    // The gap runs from this step to the start of a later minute. In minute 20 a
                    // draw of 3 gives 23 * 60 = 1380, so the nominal steps of minutes 20, 21 and
                    // 22 are missing.
                    const std::int64_t until = (minute + rng_.integer(1, 5)) * 60;
                    // No gaps within the first and last ten minutes of the record.
                    if (nominal > 600 && until + 600 < end_) {
                        skip_until_ = until;
                        continue;
                    }
                }
            }
            std::int64_t t = nominal;
            if (!clean_ && jitter_ > 0) t += rng_.integer(-jitter_, jitter_);
            // Keeps a jittered stamp before the end, so that the end itself appears exactly once,
            // as the final stamp.
            current_ = std::min(t, end_ - 1);
            return;
        }
    }

  private:
    Rng rng_;
    std::int64_t step_;
    std::int64_t end_;
    bool clean_;
    std::int64_t jitter_ = 0;
    double gap_probability_ = 0.0;
    std::int64_t k_ = 0;
    std::int64_t current_ = 0;
    // Nominal steps before this second are left out; -1 means there is no gap yet.
    std::int64_t skip_until_ = -1;
    std::int64_t checked_minute_ = -1;
};

// ---------------------------------------------------------------- writing the station

struct Truth {
    std::int64_t et;  // millionths of a mm, cumulative
    std::int64_t p;
    std::int64_t storage;
    std::int64_t seepage;
};

Truth truth_of(const Lysimeter& l) {
    // Rounds to millionths of a mm once, here. Rows, daily differences and totals all start from
    // these integers and therefore agree with each other.
    auto mm = [](double kg) { return std::llround(kg / kWaterDensityDivisor * 1e6); };
    Truth t{mm(l.cum_et), mm(l.cum_p), 0, mm(l.cum_drain)};
    t.storage = t.p - t.et - t.seepage;  // the balance holds exactly in the written decimals
    return t;
}

struct PumpRecord {
    // 0-based; write_events adds 1.
    int lysimeter;
    std::int64_t start;
    std::int64_t end;
    double kg;
};

class StationWriter {
  public:
    // Opens its four output files while being constructed, so the directories must exist by then.
    // o, w and maint are kept by reference and must outlive the writer; the lysimeters become its
    // own copy and carry the simulation's state.
    StationWriter(const Options& o, const Weather& w, std::vector<Lysimeter> lys,
                  const Maintenance& maint)
        : o_(o),
          weather_(w),
          lys_(std::move(lys)),
          maint_(maint),
          eol_(o.lf ? "\n" : "\r\n"),
          mass_(o.out / "input" / "mass.dat"),
          balance_(o.out / "truth" / "waterbalance.dat"),
          daily_p_(o.out / "truth" / "dailyprecipitation.dat"),
          daily_all_(o.out / "truth" / "dailywaterbalance.dat"),
          gauge_(w),
          weather_rng_(o.seed, kWeatherStream + 100),
          pump_rng_(o.seed, kPumpStream),
          noise_rng_(o.seed, kNoiseStream),
          dropout_rng_(o.seed, kDropoutStream),
          format_rng_(o.seed, kFormatStream),
          clock_(o) {
        // Noise that fades by rho over dt needs fresh noise of weight sqrt(1 - rho^2) to keep its
        // variance at 1 for every gap. For dt = 10: rho = 0.513 and weight 0.858. For dt = 0 the
        // weight is 0, so the first line carries no wind noise.
        for (int dt = 0; dt < kNoiseTableSize; ++dt) {
            const double rho = std::exp(-dt / kNoiseTimeConstant);
            rho_[static_cast<std::size_t>(dt)] = rho;
            innovation_[static_cast<std::size_t>(dt)] = std::sqrt(1.0 - rho * rho);
        }
        // Field 2 * i is the tank and field 2 * i + 1 the total mass of lysimeter i, the order in
        // which they are written.
        const std::size_t fields = 2 * lys_.size();
        dropout_left_.assign(fields, 0);
        dropout_nan_.assign(fields, false);
        line_dropout_.assign(fields, 0);
        const double lines_per_day =
            static_cast<double>(kSecondsPerDay) / static_cast<double>(o.step);
        // The rates are set per day and divided by the lines of a day, so a finer step does not
        // bring more dropouts. At 10 s there are 8640 lines, and a field dropout starts on 8 of
        // them on average.
        p_line_dropout_ = 0.5 / lines_per_day;
        p_field_dropout_ = 8.0 / lines_per_day;
        p_duplicate_ = 1.0 / lines_per_day;
        longest_dropout_ = std::max<std::int64_t>(1, 120 / o.step);  // about two minutes
    }

    // Steps through the minutes in a fixed order: write the truth at the boundary, set the rates,
    // write the logger lines within the minute, then move the state on. May be called once only,
    // because it closes the files.
    void run() {
        write_headers();
        const std::int64_t minutes = o_.days * kMinutesPerDay;
        std::vector<Truth> day_start(lys_.size());
        std::int64_t day_start_minute = -1;
        for (std::int64_t m = 0;; ++m) {
            const std::int64_t t0 = m * 60;
            // truth on the one-minute grid
            write_truth_row(t0);
            // At midnight the finished day is written and a new snapshot taken. Until the first
            // midnight day_start_minute is -1, so a part day at the start is not listed; one at
            // the end never reaches this point.
            if ((o_.start + t0) % kSecondsPerDay == 0) {
                if (day_start_minute >= 0) write_daily_rows(day_start_minute * 60, day_start);
                day_start_minute = m;
                for (std::size_t i = 0; i < lys_.size(); ++i) day_start[i] = truth_of(lys_[i]);
            }
            // Stands after the midnight test so that a last whole day is still written. The clock
            // has stopped exactly at the end, and the offset within this minute is 0, so the rates
            // of the minute before do not matter.
            if (m == minutes) {
                emit_line(clock_.current(), m, false);
                break;
            }
            set_rates(m);
            // The written stamp decides the minute, not the nominal one: a stamp moved back across
            // a boundary by jitter is computed with the earlier minute's rates.
            while (clock_.current() < t0 + 60) {
                const std::int64_t t = clock_.current();
                emit_line(t, m, false);
                // The first line is not repeated. With --clean the test stops before the draw.
                if (!o_.clean && lines_written_ > 1 && dropout_rng_.uniform() < p_duplicate_)
                    emit_line(t, m, true);
                clock_.advance();
            }
            // Must come after the minute's lines, which extrapolate from the state at its
            // beginning.
            advance_minute(m);
        }
        first_label_ = stamps_.text(o_.start);
        last_label_ = stamps_.text(o_.start + minutes * 60);
        mass_.close();
        balance_.close();
        daily_p_.close();
        daily_all_.close();
    }

    const std::vector<PumpRecord>& pumps() const { return pumps_; }
    const std::vector<Lysimeter>& lysimeters() const { return lys_; }
    const std::string& first_label() const { return first_label_; }
    const std::string& last_label() const { return last_label_; }

  private:
    char separator() {
        switch (o_.separator) {
            case Separator::kTab:
                return '\t';
            case Separator::kSemicolon:
                return ';';
            case Separator::kComma:
                return ',';
            case Separator::kMixed:
                break;
        }
        static constexpr std::array<char, 3> kAll = {'\t', ';', ','};
        // In mixed mode one separator in five is drawn anew from the three; the others use the
        // character chosen for the line.
        if (format_rng_.uniform() < 0.2)
            return kAll[static_cast<std::size_t>(format_rng_.integer(0, 2))];
        return line_separator_;
    }

    void write_headers() {
        // The header of a mixed file uses semicolons throughout.
        const char sep = o_.separator == Separator::kTab     ? '\t'
                         : o_.separator == Separator::kComma ? ','
                                                             : ';';
        std::string h;
        if (o_.ntimecols == 2) h += std::string("RecNo") + sep;
        h += "Date_Time";
        for (std::size_t i = 1; i <= lys_.size(); ++i) {
            // The parentheses matter: sep + "Sw_" without them would add a character code to a
            // pointer.
            h += sep + ("Sw_" + std::to_string(i) + " (kg)");
            h += sep + ("Lys_" + std::to_string(i) + " (kg)");
        }
        mass_.put(h);
        mass_.put(eol_);

        std::string b = "date";
        std::string p = "date";
        for (std::size_t i = 1; i <= lys_.size(); ++i) {
            const std::string r = std::to_string(i);
            b += "\tET_L" + r + "(mm)\tP_L" + r + "(mm)\tStorage_L" + r + "(mm)\tseepage_L" + r +
                 "(mm)";
            p += "\tPrecip_L" + r;
        }
        balance_.put(b);
        // The truth tables use tabs and CR LF whatever --separator and --lf say, so these options
        // leave them unchanged.
        balance_.put("\r\n");
        daily_p_.put(p);
        daily_p_.put("\r\n");
        daily_all_.put(b);
        daily_all_.put("\r\n");
    }

    void write_truth_row(std::int64_t t) {
        // Written directly into the buffer; the reservation must cover the 19 characters of the
        // stamp.
        char* p = balance_.cursor(32);
        balance_.advance(stamps_.format(o_.start + t, p));
        for (const Lysimeter& l : lys_) {
            const Truth v = truth_of(l);
            for (const std::int64_t x : {v.et, v.p, v.storage, v.seepage}) {
                balance_.put('\t');
                balance_.micros(x);
            }
        }
        balance_.put("\r\n");
    }

    // t is the midnight that began the day and gives the label; the values come from the present
    // state at its end.
    void write_daily_rows(std::int64_t t, const std::vector<Truth>& start) {
        const std::string label = stamps_.text(o_.start + t);
        daily_p_.put(label);
        daily_all_.put(label);
        for (std::size_t i = 0; i < lys_.size(); ++i) {
            const Truth now = truth_of(lys_[i]);
            daily_p_.put('\t');
            // Differences of the rounded cumulative values, so the days add up exactly to the
            // minute table, and P - ET = Storage + seepage holds for a day as well.
            daily_p_.micros(now.p - start[i].p);
            for (const std::int64_t x :
                 {now.et - start[i].et, now.p - start[i].p, now.storage - start[i].storage,
                  now.seepage - start[i].seepage}) {
                daily_all_.put('\t');
                daily_all_.micros(x);
            }
        }
        daily_p_.put("\r\n");
        daily_all_.put("\r\n");
    }

    // The fluxes of minute m, constant within it.
    void set_rates(std::int64_t m) {
        const std::int64_t abs = o_.start + m * 60;
        const std::int64_t day = floor_div(abs, kSecondsPerDay);
        // The index cannot run past the end, because make_weather creates the day that holds the
        // end of the record and one more.
        const Day& d = weather_.days[static_cast<std::size_t>(day - weather_.first_day)];
        // Taken at the middle of the minute, as in the rain gauge.
        const double hour = static_cast<double>(abs - day * kSecondsPerDay + 30) / 3600.0;
        // Called once for the whole station; the lysimeters differ only by their rain_factor.
        const double rain = gauge_.minute(static_cast<double>(m * 60), weather_rng_);
        double et_shape = 0.0;  // share of the day's ET per hour
        // The half sine is scaled so that its integral over the daylight hours is 1; with 16 h of
        // light it peaks at 0.098 per hour. Minutes with rain contribute no evapotranspiration and
        // are not made up for, so a wet day stays below et_mm.
        if (hour > d.sunrise && hour < d.sunrise + d.daylength)
            et_shape = std::numbers::pi / (2.0 * d.daylength) *
                       std::sin(std::numbers::pi * (hour - d.sunrise) / d.daylength);
        // Dew falls in the four hours before sunrise and stops when it rises.
        const bool dew = d.dew_mm_h > 0.0 && hour < d.sunrise && hour >= d.sunrise - 4.0;
        constexpr double kKgPerSecond = kWaterDensityDivisor / 3600.0;  // from mm/h
        for (Lysimeter& l : lys_) {
            // Rain goes before dew and dew before evapotranspiration, and one of them at most is
            // non-zero in a minute. If they mixed, the net mass change would no longer show the
            // gross fluxes.
            if (rain > 0.0) {
                l.rate_p = rain * l.rain_factor * kKgPerSecond;
                l.rate_et = 0.0;
            } else if (dew) {
                l.rate_p = d.dew_mm_h * l.dew_factor * kKgPerSecond;
                l.rate_et = 0.0;
            } else {
                l.rate_p = 0.0;
                l.rate_et = d.et_mm * l.et_factor * et_shape * kKgPerSecond;
            }
            // Outflow of the slow store per minute, turned into kg per second. It is held for the
            // minute even though the store changes at its end.
            l.rate_drain = l.store_slow / l.tau_slow / 60.0;
        }
    }

    // Adds the minute's fluxes to the sums and stores and then looks after the pumps. Must follow
    // set_rates for the same minute.
    void advance_minute(std::int64_t m) {
        const std::int64_t next = (m + 1) * 60;
        for (std::size_t i = 0; i < lys_.size(); ++i) {
            Lysimeter& l = lys_[i];
            const double p = l.rate_p * 60.0;
            const double drain = l.rate_drain * 60.0;
            l.cum_p += p;
            l.cum_et += l.rate_et * 60.0;
            l.cum_drain += drain;
            // Taken before the fast store receives this minute's share of rain, so new water needs
            // at least a minute in each reservoir. With tau at 180 minutes or more the outflow is
            // a small fraction, and the stores cannot turn negative.
            const double to_slow = l.store_fast / l.tau_fast;
            l.store_fast += l.infiltration * p - to_slow;
            // Subtracts exactly the drainage that was added to cum_drain, so water is neither
            // created nor lost between store and tank.
            l.store_slow += to_slow - drain;
            // The amount becomes permanent at the first boundary at or after the pump's end. Until
            // then emit_line limits the pumped share to 1, so the tank mass does not jump at the
            // hand-over.
            if (l.pumping && next >= l.pump_end) {
                l.cum_pumped += l.pump_amount;
                l.pumping = false;
            }
            const double level = l.sw0 + l.cum_drain - l.cum_pumped;
            // Both numbers are drawn in every minute, needed or not. The position in the pump
            // stream then depends only on minute and lysimeter, not on earlier emptyings.
            const std::int64_t start = next + pump_rng_.integer(0, 59);
            const double length = pump_rng_.uniform(1.0, 2.0);
            if (!l.pumping && level >= l.pump_level) {
                l.pumping = true;
                l.pump_start = start;
                // Lasts one to two logger steps: at step 10 and length 1.5 it is 15 s. At least
                // one second is needed because emit_line divides by the duration.
                l.pump_end = start + std::max<std::int64_t>(
                                         1, std::llround(static_cast<double>(o_.step) * length));
                // Fixed from the level at the boundary. Water that drains in before the pump stops
                // stays in the tank on top of the residue.
                l.pump_amount = level - l.pump_residual;
                pumps_.push_back({static_cast<int>(i), l.pump_start, l.pump_end, l.pump_amount});
            }
        }
    }

    double wind_amplitude(std::int64_t t) const {
        // The wind table begins at the full hour before the first stamp, hence the offset. For a
        // start at 10:30 and t = 2700 the position is (1800 + 2700) / 3600 = 1.25, a quarter of
        // the way from entry 1 to entry 2.
        const double hours = static_cast<double>(o_.start % 3600 + t) / 3600.0;
        const auto h = static_cast<std::size_t>(hours);
        const double f = hours - static_cast<double>(h);
        const double w = weather_.wind[h] * (1.0 - f) + weather_.wind[h + 1] * f;
        // Scale of the sway in kg, from 0.04 in calm air to 0.26 at full wind.
        return 0.04 + 0.22 * w;
    }

    // Writes one line of mass.dat for time t, which must lie in minute m and not before the
    // previous call's t. It also advances the noise, the dropout runs and the spike index, so each
    // call changes what later lines contain.
    void emit_line(std::int64_t t, std::int64_t m, bool duplicate) {
        const bool first = lines_written_ == 0;
        // The first and the last line are spared from dropouts below.
        const bool last = t == o_.days * kSecondsPerDay && !duplicate;
        ++lines_written_;
        if (o_.separator == Separator::kMixed) {
            static constexpr std::array<char, 3> kAll = {'\t', ';', ','};
            line_separator_ = kAll[static_cast<std::size_t>(format_rng_.integer(0, 2))];
        }

        // wind oscillation: a common part and one per lysimeter, correlated over kNoiseTimeConstant
        const std::int64_t dt =
            duplicate ? 1 : std::min<std::int64_t>(t - noise_time_, kNoiseTableSize - 1);
        // A duplicate is treated as one second later. With its real distance of 0 the weight of
        // fresh noise would be 0, and the wind part would repeat unchanged.
        noise_time_ = t;
        const double rho = rho_[static_cast<std::size_t>(dt)];
        const double innovation = innovation_[static_cast<std::size_t>(dt)];
        double amplitude = 0.0;
        if (!o_.clean) {
            // One value for the whole line, so that all lysimeters sway partly together; the part
            // of each lysimeter is added in the loop below.
            common_noise_ = rho * common_noise_ + innovation * noise_rng_.normal();
            amplitude = wind_amplitude(t);
        }

        // dropouts
        const std::size_t fields = line_dropout_.size();
        std::fill(line_dropout_.begin(), line_dropout_.end(), 0);
        if (!o_.clean && !first && !last) {
            // Continues runs begun on earlier lines in the form chosen at their start.
            for (std::size_t f = 0; f < fields; ++f)
                if (dropout_left_[f] > 0) {
                    --dropout_left_[f];
                    line_dropout_[f] = dropout_nan_[f] ? 2 : 1;
                }
            // One number decides between three cases. At 10 s steps a value below 0.000058 blanks
            // the line, one up to about 0.00098 starts a field dropout, and the rest do nothing.
            const double u = dropout_rng_.uniform();
            if (u < p_line_dropout_) {
                // The fields of the line share one form. dropout_left_ is not set, so such a
                // dropout lasts for this line only.
                const char form = dropout_rng_.uniform() < 0.5 ? 2 : 1;
                std::fill(line_dropout_.begin(), line_dropout_.end(), form);
            } else if (u < p_line_dropout_ + p_field_dropout_) {
                const auto f = static_cast<std::size_t>(
                    dropout_rng_.integer(0, static_cast<std::int64_t>(fields) - 1));
                dropout_nan_[f] = dropout_rng_.uniform() < 0.5;
                // Counts the lines after this one. In 70 % of the cases it is 0 and just this
                // field is lost; otherwise the run goes on for up to about two minutes.
                dropout_left_[f] =
                    dropout_rng_.uniform() < 0.7
                        ? 0
                        : static_cast<int>(dropout_rng_.integer(1, longest_dropout_));
                line_dropout_[f] = dropout_nan_[f] ? 2 : 1;
            }
        }

        // Drops the spikes that are over. t does not go back between calls, so they cannot be
        // needed again.
        while (spike_next_ < maint_.spikes.size() && maint_.spikes[spike_next_].end <= t)
            ++spike_next_;

        // The 64 bytes hold the record number, the stamp and the line end, and 40 per field hold a
        // separator and at most 32 characters. Everything goes through p from here on; nothing
        // else may write to mass_ before advance().
        char* p = mass_.cursor(64 + fields * 40);
        char* const begin = p;
        if (o_.ntimecols == 2) {
            // Counts from 1 and includes duplicates; a stretch of missing minutes leaves no hole
            // in the numbers.
            p = std::to_chars(p, p + 24, lines_written_).ptr;
            *p++ = separator();
        }
        p += stamps_.format(o_.start + t, p);
        const double dt_in_minute = static_cast<double>(t - m * 60);
        for (std::size_t i = 0; i < lys_.size(); ++i) {
            Lysimeter& l = lys_[i];
            const double drain = l.cum_drain + l.rate_drain * dt_in_minute;
            double pumped = l.cum_pumped;
            if (l.pumping && t > l.pump_start) {
                // The tank empties in a straight line. For 30 kg from second 100 to 115, a line at
                // 110 shows 10/15 of it, 20 kg, as pumped.
                const double share =
                    std::min(1.0, static_cast<double>(t - l.pump_start) /
                                      static_cast<double>(l.pump_end - l.pump_start));
                pumped += l.pump_amount * share;
            }
            double sw = l.sw0 + drain - pumped;
            // The drainage subtracted here is the same amount that sw gains above, so pumping
            // changes the tank but not the lysimeter.
            double lys = l.lys0 + (l.cum_p + l.rate_p * dt_in_minute) -
                         (l.cum_et + l.rate_et * dt_in_minute) - drain;
            if (!o_.clean) {
                // Updated even if the field will be blank, so the oscillation carries on through a
                // dropout.
                l.noise = rho * l.noise + innovation * noise_rng_.normal();
                // The weights give 0.55^2 + 0.85^2 = 1.025, so the sum of both parts keeps roughly
                // unit variance and amplitude remains the size of the sway.
                lys += amplitude * l.exposure * (0.55 * common_noise_ + 0.85 * l.noise);
                // The tank is hardly moved by wind: an even spread of at most 6 g to either side,
                // without memory.
                sw += 0.006 * (2.0 * noise_rng_.uniform() - 1.0);
                // Stops at the first spike still to come. The random part of about 1.5 kg imitates
                // a person who does not stand still.
                for (std::size_t s = spike_next_;
                     s < maint_.spikes.size() && maint_.spikes[s].start <= t; ++s)
                    if (static_cast<std::size_t>(maint_.spikes[s].lysimeter) == i &&
                        t < maint_.spikes[s].end)
                        lys += maint_.spikes[s].mass + 1.5 * noise_rng_.normal();
            }
            *p++ = separator();
            p = write_mass(p, sw, 3, line_dropout_[2 * i]);
            *p++ = separator();
            p = write_mass(p, lys, l.lys_decimals, line_dropout_[2 * i + 1]);
        }
        std::memcpy(p, eol_.data(), eol_.size());
        p += eol_.size();
        mass_.advance(static_cast<std::size_t>(p - begin));
    }

    static char* write_mass(char* p, double v, int decimals, char dropout) {
        // Writes nothing, so two separators, or a separator and the line end, meet.
        if (dropout == 1) return p;
        if (dropout == 2) {
            std::memcpy(p, "NAN", 3);
            return p + 3;
        }
        return std::to_chars(p, p + 32, v, std::chars_format::fixed, decimals).ptr;
    }

    // Members are initialised in the order declared here, not in the order of the constructor's
    // list. o_ and lys_ are used by the constructor's body, so keep them ahead of what depends on
    // them.
    const Options& o_;
    const Weather& weather_;
    std::vector<Lysimeter> lys_;
    const Maintenance& maint_;
    std::string_view eol_;
    OutFile mass_;
    OutFile balance_;
    OutFile daily_p_;
    OutFile daily_all_;
    RainGauge gauge_;
    // Separate from the stream that placed the rain events. It is drawn per minute by the gauge
    // and not per logger line, which keeps the truth independent of the step.
    Rng weather_rng_;
    Rng pump_rng_;
    Rng noise_rng_;
    Rng dropout_rng_;
    Rng format_rng_;
    LoggerClock clock_;
    StampFormatter stamps_;
    std::array<double, kNoiseTableSize> rho_{};
    std::array<double, kNoiseTableSize> innovation_{};
    // Per field: how many further lines its current dropout still covers.
    std::vector<int> dropout_left_;
    std::vector<bool> dropout_nan_;
    std::vector<char> line_dropout_;  // 0 value, 1 empty field, 2 NAN
    double p_line_dropout_ = 0.0;
    double p_field_dropout_ = 0.0;
    double p_duplicate_ = 0.0;
    std::int64_t longest_dropout_ = 1;  // further lines of a dropout run
    double common_noise_ = 0.0;
    // Time of the previous line, from which the decay of the noise is computed.
    std::int64_t noise_time_ = 0;
    std::int64_t lines_written_ = 0;
    // First spike that is not yet over; those before it are done.
    std::size_t spike_next_ = 0;
    char line_separator_ = '\t';
    std::vector<PumpRecord> pumps_;
    std::string first_label_;
    std::string last_label_;
};

// ---------------------------------------------------------------- the small files

std::string number_text(double v) {
    char buf[32];
    // %g leaves out trailing zeros, so 3200.0 is written as 3200.
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Rate bounds in kg per minute: rain of 40 mm/h (0.67 kg/min) and the wind oscillation at the
// logger step must pass; a person on the lysimeter (+50 kg in one step) and pump emptying of the
// tank (tens of kg in one or two steps) must not.
double total_mass_bound(std::int64_t step) {
    // At a 10 s step this is 0.8 + 2.4 = 3.2 kg per minute, while a person of 50 kg within one
    // step is a rate of 300. The second term shrinks with a longer step because the same sway is
    // spread over more time.
    return 0.8 + 0.4 * 60.0 / static_cast<double>(step);
}
double seepage_bound(std::int64_t step) {
    // 0.8 kg per minute at a 10 s step. The tank sways less than the lysimeter, so the bound can
    // be tighter.
    return 0.2 + 0.1 * 60.0 / static_cast<double>(step);
}

void write_param(const Options& o) {
    OutFile f(o.out / "param.dat");
    const std::string eol = o.lf ? "\n" : "\r\n";
    // Rounds to 0.01 kg per minute and scales by 1000 in one go: 4.2286 becomes 423 and then 4230.
    const auto bound = [](double kg_per_minute) {
        return std::round(kg_per_minute * 100.0) * 10.0;
    };
    const double lf = bound(total_mass_bound(o.step));
    const double spf = bound(seepage_bound(o.step));
    auto line = [&](std::string_view text) {
        f.put(text);
        f.put(eol);
    };
    // Pads to columns 14 and 24 for alignment but leaves at least one blank after a longer key or
    // value, so neighbouring items cannot run together.
    auto entry = [&](std::string_view key, const std::string& value, std::string_view what) {
        std::string s(key);
        s.resize(std::max<std::size_t>(s.size() + 1, 14), ' ');
        s += value;
        s.resize(std::max<std::size_t>(s.size() + 1, 24), ' ');
        s += what;
        line(s);
    };
    line("Parameters of the synthetic station (seed " + std::to_string(o.seed) + ", " +
         std::to_string(o.nlys) + " lysimeters, logger step " + std::to_string(o.step) + " s)");
    line("#");
    line("# Each parameter stands on its own line: its name first, then the value, then a note.");
    line("# Lines that begin with another word, like these, are comments.");
    line("# Rate bounds are in kg per minute times 1000 (they are divided by 1000 before use);");
    line("# on 1 m^2 one kg is 1/0.9982 mm of water, so rain of 40 mm/h rises by 670 here.");
    line("#");
    line("# --- layout of input/mass.dat");
    entry("ntimecols", std::to_string(o.ntimecols),
          "time columns: 1 = time stamp, 2 = record number and time stamp");
    entry("nlys", std::to_string(o.nlys), "lysimeters, one Sw and one Lys column each");
    line("#");
    line("# --- rate filters (seepage tank, then total mass)");
    entry("maxSPF", number_text(spf), "steepest rise of the tank mass; drainage stays far below");
    // The lower bounds are the upper ones with the sign changed, so rises and falls are limited
    // alike.
    entry("minSPF", number_text(-spf),
          "steepest fall of the tank mass; the pump empties it faster");
    entry("maxLF", number_text(lf),
          "steepest rise of the total mass; heavy rain passes, a visitor does not");
    entry("minLF", number_text(-lf), "steepest fall of the total mass; wind sway passes");
    line("#");
    line("# --- smoothing on the one-minute grid");
    entry("median_n", "5", "window of the moving median (minutes)");
    entry("runmean_n", "15", "window of the moving mean (minutes)");
    entry("noisethresh", "0.08", "band of the fixed noise threshold (kg)");
    entry("synchro", std::to_string(o.synchro),
          "0 = fixed band, 1 = adaptive, 2 = adaptive over five lysimeters");
    line("#");
    line("# --- console and intermediate files");
    entry("verbose", std::to_string(o.verbose), "1 = report data lines and grid points");
    entry("printinter", std::to_string(o.printinter), "1 = write the tables of every filter stage");
    entry("printlog", std::to_string(o.printlog), "1 = write the log of the total-mass filter");
    f.close();
}

void write_filterfile(const Options& o, const Maintenance& m) {
    OutFile f(o.out / "input" / "filterfile_mass.dat");
    const std::string eol = o.lf ? "\n" : "\r\n";
    StampFormatter stamps;
    f.put(
        "lys code start            end              remark (7 = all lysimeters; 0 Sw, 1 Lys, 2 "
        "both)");
    f.put(eol);
    // A stream of its own, so the random gaps between columns do not shift the separators in
    // mass.dat. Without maintenance the file holds just its header.
    Rng rng(o.seed, kFormatStream + 100);
    static constexpr std::array<std::string_view, 3> kGaps = {"  ", "\t", "   "};
    for (const FilterLine& line : m.lines) {
        auto gap = [&] { return kGaps[static_cast<std::size_t>(rng.integer(0, 2))]; };
        f.put(std::to_string(line.lysimeter));
        f.put(gap());
        f.put(std::to_string(line.code));
        f.put(gap());
        // The start option has no seconds and the intervals are whole minutes, so nothing is lost
        // by leaving the seconds out.
        f.put(stamps.text(o.start + line.start_minute * 60, false));
        f.put(gap());
        f.put(stamps.text(o.start + line.end_minute * 60, false));
        f.put(gap());
        f.put(line.remark);
        f.put(eol);
    }
    f.close();
}

// Needs a finished run(): the labels are set at its end, and the lysimeters then hold the totals
// of the whole period.
void write_end_values(const Options& o, const StationWriter& w) {
    OutFile f(o.out / "truth" / "waterbalance_end_values.dat");
    char buf[256];
    std::snprintf(buf, sizeof buf, "waterbalance for time period from %s to %s\r\n\r\n",
                  w.first_label().c_str(), w.last_label().c_str());
    f.put(buf);
    int r = 0;
    for (const Lysimeter& l : w.lysimeters()) {
        const Truth t = truth_of(l);
        auto mm = [](std::int64_t micros) { return static_cast<double>(micros) / 1e6; };
        // Each figure is rounded to one decimal separately, so the four printed numbers may miss
        // the balance by a tenth or so, unlike the minute table.
        std::snprintf(buf, sizeof buf,
                      "Lysimeter_%d:\r\nPrecipitation  (P): %.1f\r\nEvapotranspir.(ET): %.1f\r\n"
                      "Storage       (St): %.1f\r\nSeepagewater  (Sw): %.1f\r\n\r\n",
                      ++r, mm(t.p), mm(t.et), mm(t.storage), mm(t.seepage));
        f.put(buf);
    }
    f.close();
}

// Merges the pump emptyings recorded during run() with the planned visits, so it too must follow
// the run.
void write_events(const Options& o, const StationWriter& w, const Maintenance& m) {
    struct Event {
        std::int64_t start;
        std::string text;
    };
    std::vector<Event> events;
    StampFormatter stamps;
    char buf[160];
    for (const PumpRecord& p : w.pumps()) {
        // The mass is negated because the pump takes water out; a visitor's is positive.
        std::snprintf(buf, sizeof buf, "%d\tpump\t%s\t%s\t%.3f", p.lysimeter + 1,
                      stamps.text(o.start + p.start).c_str(), stamps.text(o.start + p.end).c_str(),
                      -p.kg);
        events.push_back({p.start, buf});
    }
    for (const Spike& s : m.spikes) {
        std::snprintf(buf, sizeof buf, "%d\tvisitor\t%s\t%s\t%.3f", s.lysimeter + 1,
                      stamps.text(o.start + s.start).c_str(), stamps.text(o.start + s.end).c_str(),
                      s.mass);
        events.push_back({s.start, buf});
    }
    // Stable, so that events with the same start keep the order of insertion, pumps before
    // visitors, and the file is the same on each run.
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.start < b.start; });
    OutFile f(o.out / "truth" / "events.dat");
    f.put("lysimeter\tevent\tstart\tend\tkg\r\n");
    for (const Event& e : events) {
        f.put(e.text);
        f.put("\r\n");
    }
    f.close();
}

// The text states rules that the code above keeps, such as storage derived from the other three
// and no minute with both P and ET. Changing truth_of or set_rates means checking it again.
void write_readme(const Options& o) {
    OutFile f(o.out / "truth" / "README.txt");
    f.put(
        "The true water balance of this synthetic station\n"
        "================================================\n"
        "\n"
        "All values are millimetres of water on 1 m^2 (kg / 0.9982). The tables are shaped like "
        "the\n"
        "tool's own products, so a run's output/ can be compared with them (the score command "
        "does).\n"
        "\n"
        "waterbalance.dat\n"
        "  Like output/waterbalance.dat: one row per minute from the first time stamp of\n"
        "  input/mass.dat to the last one, columns ET, P, Storage, seepage per lysimeter, each\n"
        "  cumulative from the first row (which is all 0). In every row P - ET = Storage + "
        "seepage\n"
        "  exactly in the written decimals (Storage is derived from the other three).\n"
        "    P        rain and dew that reached the lysimeter. The tool counts every rise of the "
        "total\n"
        "             mass as precipitation, so dew is part of P here too. No minute holds both\n"
        "             P and ET, so these are also the sums of the net changes per minute, which is "
        "what\n"
        "             the tool can see on its one-minute grid.\n"
        "    ET       evapotranspiration (diurnal cycle, nothing at night).\n"
        "    Storage  change of the lysimeter mass (Lys) since the first row.\n"
        "    seepage  water that drained from the lysimeter into its seepage tank (Sw). This is "
        "the\n"
        "             tool's seepage once its seepage filter has removed the pump emptying: the "
        "pump\n"
        "             takes water out of the tank, out of the system, and is no part of the "
        "balance.\n"
        "             Without the pumping the tank would read its first mass plus this seepage; "
        "the\n"
        "             pumped amounts are listed in events.dat.\n"
        "  Not in the truth: wind noise, people on the lysimeters, pump emptying, dropouts.\n"
        "\n"
        "dailyprecipitation.dat\n"
        "  Like output/dailyprecipitation.dat: one row per whole day from midnight to midnight,\n"
        "  labelled with the midnight that starts it, holding P of the following 1440 minutes.\n"
        "  A part day before the first midnight and after the last one is not listed.\n"
        "\n"
        "dailywaterbalance.dat\n"
        "  The same days, with ET, P, Storage and seepage of each day (not cumulative).\n"
        "\n"
        "waterbalance_end_values.dat\n"
        "  Like output/waterbalance_end_values.dat: the totals of the whole period.\n"
        "\n"
        "events.dat\n"
        "  What the filters have to remove: each pump emptying (kg taken out of the tank, from "
        "start\n"
        "  to end) and each visitor on a lysimeter (kg added to Lys). The visits are the intervals "
        "of\n"
        "  input/filterfile_mass.dat.\n"
        "\n"
        "The truth depends only on --seed, --days, --nlys and --start: the logger step, the noise\n"
        "(or --clean) and the file layout options do not change it.\n");
    f.close();
}

void prepare_directories(const fs::path& out) {
    // Creates missing parents, including out itself, and accepts directories that already exist.
    fs::create_directories(out / "input");
    fs::create_directories(out / "truth");
    fs::create_directories(out / "output");
    // Clears old results from output/ only, and leaves subdirectories there alone. Files in input/
    // and truth/ are overwritten by name when they are opened.
    for (const auto& entry : fs::directory_iterator(out / "output"))
        if (entry.is_regular_file()) fs::remove(entry.path());
}

}  // namespace

int main(int argc, char** argv) {
    try {
        bool help = false;
        const Options o = parse_options(argc, argv, help);
        // Checked before anything is created, since the options are incomplete in this case.
        if (help) {
            std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
            return 0;
        }
        // Has to precede the writers below, which open files in these directories and do not
        // create them.
        prepare_directories(o.out);
        const Weather weather = make_weather(o);
        const Maintenance maint = make_maintenance(o);
        write_param(o);
        write_filterfile(o, maint);
        // The constructor keeps references to o, weather and maint; these are locals of this block
        // and live longer than the writer.
        StationWriter writer(o, weather, make_lysimeters(o), maint);
        // Fills in the totals, the labels and the pump list that the next two calls read.
        writer.run();
        write_end_values(o, writer);
        write_events(o, writer, maint);
        write_readme(o);
        return 0;
    } catch (const UsageError& e) {
        // This handler must stay first: UsageError is also a std::exception, and the general one
        // would return 1.
        std::fprintf(stderr, "make-station: %s\n(make-station --help lists the options)\n",
                     e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make-station: %s\n", e.what());
        return 1;
    }
}
