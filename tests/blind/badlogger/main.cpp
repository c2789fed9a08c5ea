// lysi_blind_badlogger: a weighing-lysimeter station in a temperate summer whose logger is
// troublesome (a slipping clock, bursts of equal stamps, missing readings, lost digits), with a
// tank hose that blocks and visitors on the lysimeters. Writes a working directory (param.dat,
// input/, an empty output/) and the true water balance of the weather (truth/). Standard
// library only; the same options give the same bytes.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr double kKgPerMm = 0.9982;  // 1 mm of water on 1 m^2
constexpr long kDaySeconds = 86400;
constexpr long kDayMinutes = 1440;
constexpr double kPi = 3.14159265358979323846;

// Site: a lowland of north-western central Europe, clocks on UTC+1 standard time.
constexpr double kLatitudeDeg = 52.3;
constexpr double kLongitudeDeg = 9.7;
constexpr double kZoneHours = 1.0;

// ---------------------------------------------------------------- random numbers
// xoshiro256** seeded through splitmix64; every distribution below is built from its uniform
// draws, so that the bytes do not depend on the standard library.
class Rng {
  public:
    explicit Rng(std::uint64_t seed) {
        for (auto& s : s_) {
            seed += 0x9E3779B97F4A7C15ULL;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
            s = z ^ (z >> 31);
        }
    }
    std::uint64_t next() {
        const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return result;
    }
    // In [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double range(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    bool chance(double p) { return uniform() < p; }
    // In [lo, hi], both inclusive.
    long integer(long lo, long hi) {
        return lo + static_cast<long>(uniform() * static_cast<double>(hi - lo + 1));
    }
    // Standard normal (Marsaglia's polar method).
    double normal() {
        if (has_spare_) {
            has_spare_ = false;
            return spare_;
        }
        double u = 0.0, v = 0.0, s = 0.0;
        do {
            u = 2.0 * uniform() - 1.0;
            v = 2.0 * uniform() - 1.0;
            s = u * u + v * v;
        } while (s >= 1.0 || s == 0.0);
        const double f = std::sqrt(-2.0 * std::log(s) / s);
        spare_ = v * f;
        has_spare_ = true;
        return u * f;
    }
    // Triangular on [lo, hi] with its mode at mode.
    double triangular(double lo, double mode, double hi) {
        const double u = uniform();
        const double c = (mode - lo) / (hi - lo);
        if (u < c) return lo + std::sqrt(u * (hi - lo) * (mode - lo));
        return hi - std::sqrt((1.0 - u) * (hi - lo) * (hi - mode));
    }

  private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t s_[4]{};
    double spare_ = 0.0;
    bool has_spare_ = false;
};

// ---------------------------------------------------------------- civil time (zone-free)
long days_from_civil(long y, long m, long d) {
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct Civil {
    long y, m, d;
};

Civil civil_from_days(long z) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long y = yoe + era * 400;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    const long d = doy - (153 * mp + 2) / 5 + 1;
    const long m = mp + (mp < 10 ? 3 : -9);
    return {y + (m <= 2), m, d};
}

// "YYYY/MM/DD_hh:mm:ss" of seconds since 1970-01-01 00:00 (wall clock).
std::string stamp(long seconds) {
    const long day =
        seconds >= 0 ? seconds / kDaySeconds : (seconds - kDaySeconds + 1) / kDaySeconds;
    const long sod = seconds - day * kDaySeconds;
    const Civil c = civil_from_days(day);
    std::string s = "0000/00/00_00:00:00";
    auto put = [&s](std::size_t at, long v, int width) {
        for (int k = width - 1; k >= 0; --k) {
            s[at + static_cast<std::size_t>(k)] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
    };
    put(0, c.y, 4);
    put(5, c.m, 2);
    put(8, c.d, 2);
    put(11, sod / 3600, 2);
    put(14, sod / 60 % 60, 2);
    put(17, sod % 60, 2);
    return s;
}

// "YYYY/MM/DD_hh:mm" for the filter file.
std::string minute_stamp(long seconds) {
    return stamp(seconds).substr(0, 16);
}

int day_of_year(long epoch_day) {
    const Civil c = civil_from_days(epoch_day);
    return static_cast<int>(epoch_day - days_from_civil(c.y, 1, 1)) + 1;
}

// Sunrise and sunset of a day in minutes after its midnight (local standard time).
struct SunTimes {
    double rise, set, noon;
};

SunTimes sun_times(long epoch_day) {
    const double doy = day_of_year(epoch_day);
    const double b = 2.0 * kPi * (doy - 81.0) / 364.0;
    const double eot = 9.87 * std::sin(2.0 * b) - 7.53 * std::cos(b) - 1.5 * std::sin(b);
    const double decl = 0.40928 * std::sin(2.0 * kPi * (doy - 81.0) / 365.0);
    const double lat = kLatitudeDeg * kPi / 180.0;
    const double h0 = -0.833 * kPi / 180.0;
    double cosh =
        (std::sin(h0) - std::sin(lat) * std::sin(decl)) / (std::cos(lat) * std::cos(decl));
    cosh = std::clamp(cosh, -0.95, 0.95);
    const double half_day = std::acos(cosh) * 180.0 / kPi * 4.0;  // minutes
    const double noon = 720.0 + (kZoneHours * 15.0 - kLongitudeDeg) * 4.0 - eot;
    return {noon - half_day, noon + half_day, noon};
}

// ---------------------------------------------------------------- options
struct Options {
    std::string out;
    std::uint64_t seed = 1;
    long days = 30;
    long step = 5;
    int nlys = 6;
    long start_day = 0;  // epoch day of the first midnight
    int lys_decimals = 3;
    double wind = 1.0;
    double marked = 0.6;
};

const char* const kUsage =
    "usage: lysi_blind_badlogger --out DIR [--seed N] [--days D] [--step-seconds S] [--nlys N]\n"
    "                            [--start YYYY-MM-DD] [--resolution 0.01|0.001] [--wind F]\n"
    "                            [--marked F]\n"
    "  A temperate summer station with a troublesome logger, a blocking tank hose and visitors.\n"
    "  --out DIR          working directory to write (param.dat, input/, output/, truth/);\n"
    "                     an existing one is overwritten and its output/ emptied\n"
    "  --seed N           random seed (default 1)\n"
    "  --days D           whole days of record, 1 to 400 (default 30)\n"
    "  --step-seconds S   logger step, a divisor of 60; the logger is one of 1 or 5 (default 5)\n"
    "  --nlys N           lysimeters, 1 to 24 (default 6)\n"
    "  --start DATE       first day (default 2016-07-01)\n"
    "  --resolution R     lysimeter scale resolution in kg, 0.01 or 0.001 (default 0.001)\n"
    "  --wind F           factor on all wind speeds, 0.2 to 3 (default 1); noise grows with F^2\n"
    "  --marked F         share of the visits written into the filter file, 0 to 1 (default 0.6)\n";

[[noreturn]] void usage_error(const std::string& message) {
    std::cerr << "lysi_blind_badlogger: " << message << "\n" << kUsage;
    std::exit(2);
}

template <class T>
T whole(std::string_view text, const char* option, T lo, T hi) {
    T v{};
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v < lo || v > hi)
        usage_error(std::string(option) + " needs a whole number from " + std::to_string(lo) +
                    " to " + std::to_string(hi) + ", not '" + std::string(text) + "'");
    return v;
}

double real(std::string_view text, const char* option, double lo, double hi) {
    const std::string s(text);
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (s.empty() || end != s.c_str() + s.size() || !(v >= lo && v <= hi))
        usage_error(std::string(option) + " needs a number from " + std::to_string(lo) + " to " +
                    std::to_string(hi) + ", not '" + s + "'");
    return v;
}

long parse_date(std::string_view text) {
    long y = 0, m = 0, d = 0;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    auto field = [&](long& v, std::size_t width) {
        const auto r = std::from_chars(p, end, v);
        const bool ok = r.ec == std::errc() && static_cast<std::size_t>(r.ptr - p) == width;
        p = r.ptr;
        return ok;
    };
    bool ok = field(y, 4) && p < end && *p++ == '-' && field(m, 2) && p < end && *p++ == '-' &&
              field(d, 2) && p == end;
    if (ok) {
        const long day = days_from_civil(y, m, d);
        const Civil back = civil_from_days(day);
        ok = back.y == y && back.m == m && back.d == d;
        if (ok) return day;
    }
    usage_error("--start needs a date YYYY-MM-DD, not '" + std::string(text) + "'");
}

Options parse_options(int argc, char** argv) {
    Options o;
    o.start_day = days_from_civil(2016, 7, 1);
    bool have_out = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            std::exit(0);
        }
        if (i + 1 >= argc) usage_error("unknown option or missing value: " + std::string(a));
        const std::string_view v = argv[++i];
        if (a == "--out") {
            o.out = std::string(v);
            have_out = !o.out.empty();
        } else if (a == "--seed") {
            o.seed = whole<std::uint64_t>(v, "--seed", 0, UINT64_MAX);
        } else if (a == "--days") {
            o.days = whole<long>(v, "--days", 1, 400);
        } else if (a == "--step-seconds") {
            o.step = whole<long>(v, "--step-seconds", 1, 60);
            if (60 % o.step != 0) usage_error("--step-seconds must divide 60");
        } else if (a == "--nlys") {
            o.nlys = whole<int>(v, "--nlys", 1, 24);
        } else if (a == "--start") {
            o.start_day = parse_date(v);
        } else if (a == "--resolution") {
            if (v == "0.01")
                o.lys_decimals = 2;
            else if (v == "0.001")
                o.lys_decimals = 3;
            else
                usage_error("--resolution is 0.01 or 0.001, not '" + std::string(v) + "'");
        } else if (a == "--wind") {
            o.wind = real(v, "--wind", 0.2, 3.0);
        } else if (a == "--marked") {
            o.marked = real(v, "--marked", 0.0, 1.0);
        } else {
            usage_error("unknown option " + std::string(a));
        }
    }
    if (!have_out) usage_error("--out DIR is required");
    const long first_year = civil_from_days(o.start_day).y;
    const long last_year = civil_from_days(o.start_day + o.days).y;
    if (first_year < 1971 || last_year > 2037)
        usage_error("the record must lie between 1971 and 2037");
    return o;
}

// ---------------------------------------------------------------- the station
struct Lysimeter {
    double soil_kg;       // soil and water at the start
    double tank_kg;       // tank at the start
    double tank_limit;    // the pump starts here
    double tank_residue;  // what the pump leaves
    long pump_seconds;    // how long an emptying takes
    double catch_factor;  // edge effects of the vessel
    double et_factor;     // vegetation and exposure
    double dew_factor;
    double canopy_mm;     // interception capacity
    double percolating;   // share of the rain that reaches the drainable store
    double k_fast_s;      // fast store -> drainable store
    double k_slow_s;      // drainable store -> tank
    double drainable_kg;  // drainable store at the start
    double noise_coeff;   // kg of sway standard deviation at 5 m/s
    double sway_period_s;
};

std::vector<Lysimeter> draw_lysimeters(Rng& rng, int nlys) {
    std::vector<Lysimeter> v;
    for (int i = 0; i < nlys; ++i) {
        Lysimeter l{};
        l.soil_kg = rng.range(2550.0, 3450.0);
        l.tank_limit = rng.range(42.0, 49.0);
        l.tank_kg = rng.range(3.0, l.tank_limit - 4.0);
        l.tank_residue = rng.range(0.3, 2.0);
        l.pump_seconds = rng.integer(60, 120);
        l.catch_factor = rng.range(0.95, 1.05);
        l.et_factor = rng.range(0.85, 1.15);
        l.dew_factor = rng.range(0.8, 1.2);
        l.canopy_mm = rng.range(0.2, 0.8);
        l.percolating = rng.range(0.2, 0.45);
        l.k_fast_s = rng.range(4.0, 12.0) * 3600.0;
        l.k_slow_s = rng.range(4.0, 10.0) * kDaySeconds;
        const double base_mm_day = rng.range(0.3, 1.0);
        l.drainable_kg = base_mm_day * kKgPerMm * l.k_slow_s / kDaySeconds;
        l.noise_coeff = rng.range(0.07, 0.1);
        l.sway_period_s = rng.range(2.0, 6.0);
        v.push_back(l);
    }
    return v;
}

// One disturbance or weather event for truth/events.dat.
struct Event {
    std::string kind;
    int lys;  // 0 = all
    long start, end;
    double value;
    std::string note;
};

// The weather of the whole period, per minute; fluxes in mm per minute per lysimeter.
struct Weather {
    long minutes = 0;                       // flux minutes (days * 1440)
    std::vector<double> wind;               // m/s, minutes + 1 values
    std::vector<std::vector<double>> p;     // per lysimeter: rain, hail and dew caught
    std::vector<std::vector<double>> rain;  // per lysimeter: the rain part of p
    std::vector<std::vector<double>> et;    // per lysimeter
    std::vector<Event> events;
};

// A smooth bump of unit sum over n minutes (a half sine).
void add_half_sine(std::vector<double>& into, long start, long n, double total) {
    if (n <= 0 || total == 0.0) return;
    double sum = 0.0;
    for (long k = 0; k < n; ++k)
        sum += std::sin(kPi * (static_cast<double>(k) + 0.5) / static_cast<double>(n));
    for (long k = 0; k < n; ++k) {
        const long m = start + k;
        if (m < 0 || m >= static_cast<long>(into.size())) continue;
        into[static_cast<std::size_t>(m)] +=
            total * std::sin(kPi * (static_cast<double>(k) + 0.5) / static_cast<double>(n)) / sum;
    }
}

struct RainEpisode {
    long start, end;  // minutes, end exclusive
    std::vector<double> caught_mm;
};

Weather make_weather(Rng& rng, const Options& o, const std::vector<Lysimeter>& lys) {
    Weather w;
    const long days = o.days;
    const long n = days * kDayMinutes;
    const auto nl = lys.size();
    w.minutes = n;
    std::vector<double> rain(static_cast<std::size_t>(n), 0.0);  // mm/h, common
    std::vector<double> trans(static_cast<std::size_t>(n), 0.0);
    std::vector<double> cloud(static_cast<std::size_t>(n), 1.0);
    std::vector<double> dew(static_cast<std::size_t>(n), 0.0);  // mm/min, common
    std::vector<bool> frontal(static_cast<std::size_t>(days + 1), false);
    w.wind.assign(static_cast<std::size_t>(n + 1), 0.0);
    w.p.assign(nl, std::vector<double>(static_cast<std::size_t>(n), 0.0));
    w.rain.assign(nl, std::vector<double>(static_cast<std::size_t>(n), 0.0));
    w.et.assign(nl, std::vector<double>(static_cast<std::size_t>(n), 0.0));
    auto at = [](long m) { return static_cast<std::size_t>(m); };
    auto in_range = [n](long m) { return m >= 0 && m < n; };

    std::vector<SunTimes> sun;
    for (long d = -1; d <= days + 1; ++d) sun.push_back(sun_times(o.start_day + d));
    auto sun_of = [&sun](long d) { return sun[static_cast<std::size_t>(d + 1)]; };

    // Wind: a breeze by day, lighter but seldom calm nights, slow gustiness.
    double gust = 0.0;
    for (long d = 0; d <= days; ++d) {
        const SunTimes s = sun_of(d);
        const double u_day = rng.range(2.0, 6.0);
        const double u_night = rng.range(0.8, 2.5);
        for (long k = 0; k < kDayMinutes && d * kDayMinutes + k <= n; ++k) {
            const double t = static_cast<double>(k);
            const double a = s.rise + 60.0, b = s.set + 60.0;
            const double shape = t > a && t < b ? std::sin(kPi * (t - a) / (b - a)) : 0.0;
            gust = 0.98 * gust + std::sqrt(1.0 - 0.98 * 0.98) * rng.normal();
            const double u = (u_night + (u_day - u_night) * shape) * std::exp(0.2 * gust - 0.02);
            w.wind[at(d * kDayMinutes + k)] = u;
        }
    }

    // Daily ET demand of a temperate summer, with persistence.
    std::vector<double> et_day(static_cast<std::size_t>(days));
    double spell = rng.range(-1.0, 1.0);
    for (long d = 0; d < days; ++d) {
        spell = std::clamp(0.6 * spell + 0.65 * rng.normal(), -1.0, 1.0);
        et_day[at(d)] = 3.0 + 1.5 * spell;
    }
    double cu = 0.0;
    for (long m = 0; m < n; ++m) {
        cu = 0.95 * cu + std::sqrt(1.0 - 0.95 * 0.95) * rng.normal();
        cloud[at(m)] = std::clamp(1.0 + 0.2 * cu, 0.4, 1.4);
    }

    std::vector<RainEpisode> episodes;
    // Fronts every 2-6 days: hours of steady rain with embedded heavier cells, wind ahead.
    double next_front = rng.range(0.3, 3.0) * kDayMinutes;
    while (next_front < static_cast<double>(n)) {
        const long start = static_cast<long>(next_front);
        const long dur = rng.integer(180, 600);
        double level = rng.range(0.3, 2.5);
        double lv = 0.0;
        double total = 0.0;
        std::vector<double> shape(static_cast<std::size_t>(dur), 0.0);
        for (long k = 0; k < dur; ++k) {
            lv = 0.97 * lv + std::sqrt(1.0 - 0.97 * 0.97) * rng.normal();
            const double edge = std::min(
                1.0, std::min(static_cast<double>(k + 1), static_cast<double>(dur - k)) / 30.0);
            shape[at(k)] = level * edge * std::exp(0.5 * lv - 0.125);
        }
        const long cells = rng.integer(0, 3);
        for (long c = 0; c < cells; ++c) {
            const long len = rng.integer(10, 25);
            const long at0 = rng.integer(0, std::max(0L, dur - len));
            const double peak = rng.range(4.0, 10.0);
            for (long k = 0; k < len && at0 + k < dur; ++k)
                shape[at(at0 + k)] += peak * std::sin(kPi * (static_cast<double>(k) + 0.5) /
                                                      static_cast<double>(len));
        }
        for (long k = 0; k < dur; ++k) {
            const long m = start + k;
            if (!in_range(m)) continue;
            rain[at(m)] += shape[at(k)];
            total += shape[at(k)] / 60.0;
        }
        const double front_wind = rng.range(4.5, 8.5);
        for (long m = start - 120; m < start + dur + 60; ++m) {
            if (m < 0 || m > n) continue;
            double f = 1.0;
            if (m < start)
                f = static_cast<double>(m - start + 120) / 120.0;
            else if (m >= start + dur)
                f = 1.0 - static_cast<double>(m - start - dur) / 60.0;
            const double u = w.wind[at(m)] + f * (front_wind * rng.range(0.8, 1.2) - w.wind[at(m)]);
            w.wind[at(m)] = std::max(w.wind[at(m)], u);
        }
        for (long m = start - 180; m < start + dur + 120; ++m) {
            if (!in_range(m)) continue;
            double f = 0.25;
            if (m < start - 60)
                f = 1.0 - 0.75 * static_cast<double>(m - start + 180) / 120.0;
            else if (m >= start + dur)
                f = 0.25 + 0.55 * static_cast<double>(m - start - dur) / 120.0;
            cloud[at(m)] = std::min(cloud[at(m)], f);
        }
        for (long m = start; m < start + dur; m += 60)
            if (in_range(m)) frontal[at(m / kDayMinutes)] = true;
        char note[96];
        std::snprintf(note, sizeof note, "%ld h %ld min, %ld cells", dur / 60, dur % 60, cells);
        w.events.push_back({"front", 0, start * 60, std::min(start + dur, n) * 60, total, note});
        episodes.push_back({start, std::min(start + dur, n), {}});
        next_front += static_cast<double>(dur) + rng.range(2.0, 6.0) * kDayMinutes;
    }

    // Showers on days without a front, late morning to evening.
    for (long d = 0; d < days; ++d) {
        if (frontal[at(d)] || !rng.chance(0.4)) continue;
        const long count = rng.integer(1, 3);
        for (long c = 0; c < count; ++c) {
            const long start =
                d * kDayMinutes + static_cast<long>(rng.triangular(10.0, 15.0, 20.0) * 60.0);
            const long dur = rng.integer(5, 30);
            const double peak = 3.0 + 22.0 * std::pow(rng.uniform(), 1.5);
            double total = 0.0;
            bool overlaps = false;
            for (long m = start - 10; m < start + dur + 10; ++m)
                if (in_range(m) && rain[at(m)] > 0.0) overlaps = true;
            if (overlaps) continue;
            for (long k = 0; k < dur; ++k) {
                const double x = (static_cast<double>(k) + 0.5) / static_cast<double>(dur);
                const double i =
                    peak * std::max(0.15, x < 0.3 ? x / 0.3 : std::exp(-2.5 * (x - 0.3) / 0.7)) *
                    rng.range(0.8, 1.2);
                const long m = start + k;
                if (!in_range(m)) continue;
                rain[at(m)] += i;
                total += i / 60.0;
            }
            const double squall = rng.range(2.0, 4.0);
            for (long m = start - 8; m < start + dur + 10; ++m)
                if (m >= 0 && m <= n) w.wind[at(m)] += squall;
            for (long m = start - 30; m < start + dur + 60; ++m)
                if (in_range(m)) cloud[at(m)] = std::min(cloud[at(m)], m < start + dur ? 0.3 : 0.7);
            char note[96];
            std::snprintf(note, sizeof note, "peak %.0f mm/h, %ld min", peak, dur);
            w.events.push_back({"shower", 0, start * 60, (start + dur) * 60, total, note});
            episodes.push_back({start, start + dur, {}});
        }
    }
    std::sort(episodes.begin(), episodes.end(),
              [](const RainEpisode& a, const RainEpisode& b) { return a.start < b.start; });

    for (long m = 0; m < n; ++m) {
        if (rain[at(m)] <= 0.0) continue;
        for (std::size_t i = 0; i < nl; ++i)
            w.rain[i][at(m)] = rain[at(m)] / 60.0 * lys[i].catch_factor;
    }

    // Transpiration: a sine-like course from sunrise to sunset, peaking in the afternoon.
    for (long d = 0; d < days; ++d) {
        const SunTimes s = sun_of(d);
        const double peak = std::clamp((s.noon + 90.0 - s.rise) / (s.set - s.rise), 0.52, 0.7);
        const double gamma = std::log(0.5) / std::log(peak);
        std::vector<double> shape(kDayMinutes, 0.0);
        double sum = 0.0;
        for (long k = 0; k < kDayMinutes; ++k) {
            const double x = (static_cast<double>(k) + 0.5 - s.rise) / (s.set - s.rise);
            if (x <= 0.0 || x >= 1.0) continue;
            shape[at(k)] = std::sin(kPi * std::pow(x, gamma));
            sum += shape[at(k)];
        }
        for (long k = 0; k < kDayMinutes; ++k) {
            const long m = d * kDayMinutes + k;
            const double c = rain[at(m)] > 0.0 ? 0.0 : cloud[at(m)];
            trans[at(m)] = et_day[at(d)] * shape[at(k)] / sum * c;
        }
    }

    // Interception loss: within 1-2 h after rain that ends by day, else the next morning.
    std::vector<bool> wet_night(static_cast<std::size_t>(days + 1), false);
    for (std::size_t e = 0; e < episodes.size(); ++e) {
        RainEpisode& ep = episodes[e];
        ep.caught_mm.assign(nl, 0.0);
        for (long m = ep.start; m < ep.end; ++m)
            for (std::size_t i = 0; i < nl; ++i) ep.caught_mm[i] += w.rain[i][at(m)];
        const long day = ep.end / kDayMinutes;
        const double tod = static_cast<double>(ep.end - day * kDayMinutes);
        const SunTimes s = sun_of(day);
        long from = 0;
        if (tod >= s.rise && tod < s.set - 90.0) {
            from = ep.end + 5;
        } else {
            const long morning = tod >= s.set - 90.0 ? day + 1 : day;
            from = morning * kDayMinutes + static_cast<long>(sun_of(morning).rise) + 15;
            if (morning <= days) wet_night[at(morning)] = true;
        }
        const long len = rng.integer(60, 150);
        if (e + 1 < episodes.size() && episodes[e + 1].start < from + len) continue;
        for (std::size_t i = 0; i < nl; ++i) {
            const double amount = std::min(lys[i].canopy_mm, 0.5 * ep.caught_mm[i]);
            add_half_sine(w.et[i], from, len, amount);
        }
    }

    // Dew on clear nights with little wind; gone within two hours after sunrise.
    for (long d = 0; d <= days; ++d) {
        const SunTimes s = sun_of(d);
        const SunTimes before = sun_of(d - 1);
        const long form0 = (d - 1) * kDayMinutes + static_cast<long>(before.set) + 90;
        const long form1 = d * kDayMinutes + static_cast<long>(s.rise);
        bool rainy = wet_night[at(d)];
        double wind_sum = 0.0;
        long wind_n = 0;
        for (long m = form0 - 120; m < form1 + 120; ++m) {
            if (!in_range(m)) continue;
            if (rain[at(m)] > 0.0) rainy = true;
            if (m >= form0 && m < form1) {
                wind_sum += w.wind[at(m)];
                ++wind_n;
            }
        }
        const bool calm = wind_n == 0 || wind_sum / static_cast<double>(wind_n) < 2.2;
        const double amount = rng.range(0.03, 0.15);
        const long evap_len = rng.integer(60, 105);
        if (rainy || !calm || !rng.chance(0.7) || form1 <= 0) continue;
        double ramp_sum = 0.0;
        for (long m = form0; m < form1; ++m) ramp_sum += static_cast<double>(m - form0) + 0.5;
        double formed = 0.0;
        for (long m = form0; m < form1; ++m) {
            const double r = amount * (static_cast<double>(m - form0) + 0.5) / ramp_sum;
            if (in_range(m)) {
                dew[at(m)] += r;
                formed += r;
            }
        }
        if (formed <= 0.0) continue;
        const long evap0 = form1 + 15;
        for (std::size_t i = 0; i < nl; ++i)
            add_half_sine(w.et[i], evap0, evap_len, formed * lys[i].dew_factor);
        w.events.push_back({"dew", 0, std::max(form0, 0L) * 60, std::min(evap0 + evap_len, n) * 60,
                            formed, "formed overnight, evaporated after sunrise"});
    }

    for (std::size_t i = 0; i < nl; ++i)
        for (long m = 0; m < n; ++m) {
            w.p[i][at(m)] = w.rain[i][at(m)] + dew[at(m)] * lys[i].dew_factor;
            w.et[i][at(m)] += trans[at(m)] * lys[i].et_factor;
        }
    return w;
}

// ---------------------------------------------------------------- the logger and the visitors
struct Reading {
    long truth;  // true second of the reading
    long stamp;  // what the logger wrote (seconds)
};

enum class Line : unsigned char { kOk, kLeftOut, kAllNan };

struct DigitError {
    std::size_t reading;
    std::size_t lys;
    bool tank;
    double offset;
};

struct LoggerPlan {
    std::vector<Reading> readings;
    std::vector<Line> line;
    std::vector<int> empty_lys;  // the lysimeter whose two fields are empty, or -1
    std::vector<DigitError> digits;
};

LoggerPlan make_logger(Rng& rng, const Options& o, std::vector<Event>& events) {
    LoggerPlan p;
    const long total = o.days * kDaySeconds;
    auto& rd = p.readings;
    // The clock runs fast or slow by up to 2 s a day and is set right at each midnight.
    for (long d = 0; d < o.days; ++d) {
        const double slip = rng.range(-2.0, 2.0);
        const double rate = 1.0 + slip / static_cast<double>(kDaySeconds);
        for (long k = 0;; ++k) {
            const long c = k * o.step;
            const double tau = static_cast<double>(c) / rate;
            if (tau >= static_cast<double>(kDaySeconds)) break;
            const long stamp_s = d * kDaySeconds + c;
            if (stamp_s >= total) break;  // the record ends at the last true midnight
            rd.push_back({d * kDaySeconds + static_cast<long>(tau), stamp_s});
        }
        char note[96];
        if (slip >= 0.0)
            std::snprintf(note, sizeof note, "clock %.2f s ahead, set back: stamps held", slip);
        else
            std::snprintf(note, sizeof note, "clock %.2f s behind, set forward", -slip);
        events.push_back({"clock", 0, (d + 1) * kDaySeconds, (d + 1) * kDaySeconds, slip, note});
    }
    rd.push_back({total, total});
    // A clock set back would write earlier stamps: the logger holds its last stamp instead.
    for (std::size_t j = 1; j < rd.size(); ++j)
        rd[j].stamp = std::max(rd[j].stamp, rd[j - 1].stamp);
    const std::size_t nr = rd.size();
    const std::size_t guard = static_cast<std::size_t>(600 / o.step) + 1;
    auto pick = [&]() {
        return static_cast<std::size_t>(
            rng.integer(static_cast<long>(guard), static_cast<long>(nr - guard - 1)));
    };
    const bool room = nr > 4 * guard + 400;

    // Bursts of identical stamps: the stamp register stands still for a few readings.
    for (long d = 0; d < o.days && room; ++d) {
        const long count = rng.integer(1, 5);
        for (long c = 0; c < count; ++c) {
            const std::size_t j0 = pick();
            const auto len = static_cast<std::size_t>(rng.integer(3, 20));
            std::size_t j = j0 + 1;
            for (; j < j0 + len && j + guard < nr; ++j) rd[j].stamp = rd[j0].stamp;
            events.push_back({"burst", 0, rd[j0].truth, rd[j - 1].truth,
                              static_cast<double>(j - j0), "readings with one stamp"});
        }
    }

    // Missing readings: 1-5 % of all, in runs of 1-300 s; lines left out, lines of NAN, or the
    // two empty fields of one lysimeter.
    p.line.assign(nr, Line::kOk);
    p.empty_lys.assign(nr, -1);
    const double target = rng.range(0.01, 0.05) * static_cast<double>(nr) * o.nlys;
    double missing = 0.0;
    while (room && missing < target) {
        const double seconds = std::exp(rng.uniform() * std::log(300.0));
        const std::size_t j0 = pick();
        const double kind = rng.uniform();
        const long lys = kind >= 0.7 ? rng.integer(0, o.nlys - 1) : -1;
        std::size_t j1 = j0;  // one past the run
        while (j1 + guard < nr &&
               (j1 == j0 || static_cast<double>(rd[j1].truth - rd[j0].truth) < seconds))
            ++j1;
        bool clear = true;  // runs stay apart, so that none grows beyond its length
        for (std::size_t k = j0 - 1; k <= j1 && clear; ++k)
            clear = p.line[k] == Line::kOk && p.empty_lys[k] < 0;
        if (!clear) continue;
        std::size_t j = j0;
        for (; j < j1; ++j) {
            if (kind < 0.45)
                p.line[j] = Line::kLeftOut;
            else if (kind < 0.7)
                p.line[j] = Line::kAllNan;
            else
                p.empty_lys[j] = static_cast<int>(lys);
            missing += lys < 0 ? o.nlys : 1.0;
        }
        const char* note = kind < 0.45  ? "lines left out"
                           : kind < 0.7 ? "NAN in every field"
                                        : "empty Sw and Lys fields";
        events.push_back({"missing", static_cast<int>(lys + 1), rd[j0].truth, rd[j - 1].truth,
                          static_cast<double>(j - j0), note});
    }

    // A digit lost now and then: one reading off by exactly 10, 100 or 1000 kg.
    for (long d = 0; d < o.days && room; ++d) {
        const long count = rng.integer(0, 2);
        for (long c = 0; c < count; ++c) {
            const std::size_t j = pick();
            const auto lys = static_cast<std::size_t>(rng.integer(0, o.nlys - 1));
            const bool tank = rng.chance(0.3);
            const double size = std::pow(10.0, static_cast<double>(rng.integer(1, 3)));
            const double offset = tank || rng.chance(0.5) ? size : -size;
            if (p.line[j] != Line::kOk || p.empty_lys[j] == static_cast<int>(lys)) continue;
            p.digits.push_back({j, lys, tank, offset});
            events.push_back({"digit", static_cast<int>(lys) + 1, rd[j].truth, rd[j].truth, offset,
                              tank ? "Sw" : "Lys"});
        }
    }
    std::sort(p.digits.begin(), p.digits.end(),
              [](const DigitError& a, const DigitError& b) { return a.reading < b.reading; });
    return p;
}

struct Visit {
    long start, end;  // true seconds
    double kg;
    double sway;
    bool marked;
};

// Maintenance rounds on working days: a person stands on one to three lysimeters in turn.
std::vector<std::vector<Visit>> make_visits(Rng& rng, const Options& o,
                                            std::vector<Event>& events) {
    std::vector<std::vector<Visit>> v(static_cast<std::size_t>(o.nlys));
    for (long d = 0; d < o.days; ++d) {
        const long weekday = ((o.start_day + d) % 7 + 11) % 7;  // 0 = Sunday
        const bool workday = weekday >= 1 && weekday <= 5;
        const double kg = rng.range(60.0, 100.0);
        const long count = rng.integer(1, std::min(3, o.nlys));
        long t = d * kDaySeconds + rng.integer(8 * 3600, 15 * 3600);
        if (!workday || !rng.chance(0.45)) continue;
        std::vector<long> order;
        for (long k = 0; k < o.nlys; ++k) order.push_back(k);
        for (long k = 0; k < count; ++k) {
            const long pick = rng.integer(k, o.nlys - 1);
            std::swap(order[static_cast<std::size_t>(k)], order[static_cast<std::size_t>(pick)]);
            const long stand = rng.integer(60, 600);
            Visit visit{t, t + stand, kg, rng.range(0.1, 0.4), rng.chance(o.marked)};
            v[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])].push_back(visit);
            events.push_back({"visit", static_cast<int>(order[static_cast<std::size_t>(k)]) + 1,
                              visit.start, visit.end, kg,
                              visit.marked ? "marked in the filter file" : "not marked"});
            t += stand + rng.integer(60, 180);
        }
    }
    return v;
}

struct HoseBlock {
    std::size_t lys;
    long start, end;
    double release_s;
};

// The hose to the tank blocks for hours; the lysimeter keeps the water until it clears.
std::vector<HoseBlock> make_hose_blocks(Rng& rng, const Options& o) {
    std::vector<HoseBlock> v;
    const long total = o.days * kDaySeconds;
    if (o.days < 2) return v;
    const long count = std::max(1L, (o.days + 6) / 12);
    for (long k = 0; k < count; ++k) {
        HoseBlock b{static_cast<std::size_t>(rng.integer(0, o.nlys - 1)), 0, 0,
                    rng.range(600.0, 2400.0)};
        b.start = rng.integer(6 * 3600, total - 8 * 3600);
        b.end = std::min(b.start + rng.integer(2 * 3600, 12 * 3600), total - 3600);
        bool overlap = false;
        for (const HoseBlock& x : v)
            if (x.lys == b.lys && b.start < x.end + 6 * 3600 && x.start < b.end + 6 * 3600)
                overlap = true;
        if (!overlap) v.push_back(b);
    }
    return v;
}

// ---------------------------------------------------------------- output helpers
void append_fixed(std::string& out, long long units, int decimals) {
    if (units < 0) {
        out.push_back('-');
        units = -units;
    }
    long long scale = 1;
    for (int k = 0; k < decimals; ++k) scale *= 10;
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, units / scale);
    out.append(buf, r.ptr);
    out.push_back('.');
    std::string frac = std::to_string(units % scale);
    out.append(static_cast<std::size_t>(decimals) - frac.size(), '0');
    out.append(frac);
}

class FileOut {
  public:
    explicit FileOut(const fs::path& p) : path_(p), f_(p, std::ios::binary | std::ios::trunc) {
        if (!f_) throw std::runtime_error("cannot write " + p.string());
    }
    std::string& buffer() { return buf_; }
    void maybe_flush() {
        if (buf_.size() > (1u << 20)) flush();
    }
    void close() {
        flush();
        f_.close();
        if (!f_) throw std::runtime_error("cannot write " + path_.string());
    }

  private:
    void flush() {
        f_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
        if (!f_) throw std::runtime_error("cannot write " + path_.string());
        buf_.clear();
    }
    fs::path path_;
    std::ofstream f_;
    std::string buf_;
};

void write_text(const fs::path& p, const std::string& text) {
    FileOut f(p);
    f.buffer() = text;
    f.close();
}

std::string param_text(const Options& o) {
    const std::string synchro = o.nlys >= 6 && o.nlys <= 8 ? "2" : "0";
    std::string t;
    auto line = [&t](const std::string& s) { t += s + "\r\n"; };
    line("Parameters of the blind badlogger station (seed " + std::to_string(o.seed) + ", " +
         std::to_string(o.nlys) + " lysimeters, logger step " + std::to_string(o.step) + " s)");
    line("#");
    line("# Each parameter stands on its own line: its name first, then the value, then a note.");
    line("# Lines that begin with another word, like these, are comments.");
    line("# Rate bounds are in kg per minute times 1000 (they are divided by 1000 before use);");
    line("# on 1 m^2 one kg is 1/0.9982 mm of water, so rain of 40 mm/h rises by 670 here.");
    line("#");
    line("# --- layout of input/mass.dat");
    line("ntimecols     1         time columns: 1 = time stamp, 2 = record number and time stamp");
    std::string nl = std::to_string(o.nlys);
    nl.resize(10, ' ');
    line("nlys          " + nl + "lysimeters, one Sw and one Lys column each");
    line("#");
    line("# --- rate filters (seepage tank, then total mass)");
    line("maxSPF        800       steepest rise of the tank mass; drainage stays far below");
    line("minSPF        -800      steepest fall of the tank mass; the pump empties it faster");
    line(
        "maxLF         3200      steepest rise of the total mass; heavy rain passes, a visitor "
        "does not");
    line("minLF         -3200     steepest fall of the total mass; wind sway passes");
    line("#");
    line("# --- smoothing on the one-minute grid");
    line("# (starting values that suit the usual wind; lysi tune chooses them for a station)");
    line("median_n      15        window of the moving median (minutes)");
    line("runmean_n     31        window of the moving mean (minutes)");
    line("noisethresh   0.08      band of the fixed noise threshold (kg)");
    line("synchro       " + synchro +
         "         0 = fixed band, 1 = adaptive, 2 = adaptive over five lysimeters");
    line("#");
    line("# --- console and intermediate files");
    line("verbose       0         1 = report data lines and grid points");
    line("printinter    0         1 = write the tables of every filter stage");
    line("printlog      0         1 = write the log of the total-mass filter");
    return t;
}

const char* const kTruthReadme =
    "The true water balance of this station (lysi_blind_badlogger)\n"
    "\n"
    "Millimetres of water on 1 m^2 (kg / 0.9982). Written blind from a station description:\n"
    "a station with a troublesome logger, here in a temperate summer.\n"
    "\n"
    "waterbalance.dat  one row per minute of true time from the first time stamp of\n"
    "  input/mass.dat to the last, cumulative from the first row: ET, P, Storage, seepage per\n"
    "  lysimeter. P and ET are the net change of the total mass (Lys + Sw) that the weather made\n"
    "  in each minute: a net rise is P (rain, dew), a net fall is ET (transpiration, evaporation\n"
    "  of dew and of the rain held by the canopy). Storage is the change of the lysimeter mass\n"
    "  (with the water held back by a blocked hose), seepage the water that reached the tank.\n"
    "  P - ET = Storage + seepage. The logger's clock is up to 2 s off its true time before it is\n"
    "  set right at midnight; the truth is on the true time.\n"
    "dailyprecipitation.dat  P of each whole day, labelled with its starting midnight.\n"
    "events.dat  (times are true times) weather: fronts, showers, dew (mm, before the lysimeter\n"
    "  factors); the station: pump emptyings (kg out of the tank), hose blocks (kg held back at\n"
    "  the release), visits (kg on the lysimeter, marked in the filter file or not); the logger:\n"
    "  clock corrections at midnight (slip in s; ahead: the stamps are held, a second written\n"
    "  again; behind: set forward), bursts of one stamp (readings), missing runs (readings; lys 0\n"
    "  = all: lines left out or NAN in every field; otherwise that lysimeter's fields empty),\n"
    "  lost digits (the offset in kg of one reading, Sw or Lys).\n"
    "\n"
    "Not in the truth: wind noise, visitors, the pump, the logger's faults, the scale's rounding.\n"
    "The truth depends on --seed, --days, --nlys and --start only.\n";

// ---------------------------------------------------------------- simulation and writing
struct Sway {
    double re = 0.0, im = 0.0;
    long last = -1;
};

void run(const Options& o) {
    const fs::path dir = o.out;
    fs::create_directories(dir / "input");
    fs::create_directories(dir / "output");
    fs::create_directories(dir / "truth");
    for (const auto& entry : fs::directory_iterator(dir / "output"))
        if (entry.is_regular_file()) fs::remove(entry.path());

    const std::uint64_t base = o.seed * 0x9E3779B97F4A7C15ULL;
    const auto step_salt = static_cast<std::uint64_t>(o.step) << 32;
    Rng station_rng(base + 101);
    Rng weather_rng(base + 203);
    Rng visit_rng(base + 307);
    Rng logger_rng(base + 401 + step_salt);
    Rng noise_rng(base + 503 + step_salt);
    const std::vector<Lysimeter> lys = draw_lysimeters(station_rng, o.nlys);
    const std::vector<HoseBlock> blocks = make_hose_blocks(station_rng, o);
    Weather w = make_weather(weather_rng, o, lys);
    const std::vector<std::vector<Visit>> visits = make_visits(visit_rng, o, w.events);
    const LoggerPlan plan = make_logger(logger_rng, o, w.events);
    const auto nl = lys.size();
    const long t0 = o.start_day * kDaySeconds;

    write_text(dir / "param.dat", param_text(o));
    {
        std::string f = "lys code start end remark\r\n";
        for (std::size_t i = 0; i < nl; ++i)
            for (const Visit& v : visits[i]) {
                if (!v.marked) continue;
                const long a = (v.start / 60 - 1) * 60, b = (v.end / 60 + 1) * 60;
                f += std::to_string(i + 1) + "\t1\t" + minute_stamp(t0 + a) + "\t" +
                     minute_stamp(t0 + b) + "\tvisitor on the lysimeter\r\n";
            }
        write_text(dir / "input" / "filterfile_mass.dat", f);
    }

    FileOut mass(dir / "input" / "mass.dat");
    FileOut truth(dir / "truth" / "waterbalance.dat");
    {
        std::string& h = mass.buffer();
        h = "Date_Time";
        for (std::size_t i = 1; i <= nl; ++i)
            h += "\tSw_" + std::to_string(i) + " (kg)\tLys_" + std::to_string(i) + " (kg)";
        h += "\r\n";
        std::string& t = truth.buffer();
        t = "date";
        for (std::size_t i = 1; i <= nl; ++i) {
            const std::string s = std::to_string(i);
            t += "\tET_L" + s + "(mm)\tP_L" + s + "(mm)\tStorage_L" + s + "(mm)\tseepage_L" + s +
                 "(mm)";
        }
        t += "\n";
    }

    const long total = o.days * kDaySeconds;
    std::vector<double> water(nl, 0.0), fast(nl, 0.0), slow(nl), tank(nl), drained(nl, 0.0);
    std::vector<double> hose(nl, 0.0), release(nl, 0.0);
    std::vector<double> cum_p(nl, 0.0), cum_et(nl, 0.0);
    std::vector<long> pump_left(nl, 0);
    std::vector<double> pump_rate(nl, 0.0), pumped(nl, 0.0);
    std::vector<long> pump_start(nl, 0);
    std::vector<Sway> sway(nl);
    std::vector<std::size_t> visit_at(nl, 0);
    std::vector<std::vector<double>> daily(static_cast<std::size_t>(o.days),
                                           std::vector<double>(nl));
    for (std::size_t i = 0; i < nl; ++i) {
        slow[i] = lys[i].drainable_kg;
        tank[i] = lys[i].tank_kg;
    }
    const double res = o.lys_decimals == 2 ? 0.01 : 0.001;
    const auto& rd = plan.readings;
    std::size_t next = 0, digit = 0;
    char num[48];

    for (long t = 0; t <= total; ++t) {
        if (t % 60 == 0) {
            const long m = t / 60;
            if (m > 0)
                for (std::size_t i = 0; i < nl; ++i) {
                    const double net = w.p[i][static_cast<std::size_t>(m - 1)] -
                                       w.et[i][static_cast<std::size_t>(m - 1)];
                    if (net > 0.0)
                        cum_p[i] += net;
                    else
                        cum_et[i] -= net;
                }
            if (m % kDayMinutes == 0) {
                const long d = m / kDayMinutes;
                for (std::size_t i = 0; i < nl; ++i) {
                    if (d < o.days) daily[static_cast<std::size_t>(d)][i] -= cum_p[i];
                    if (d > 0) daily[static_cast<std::size_t>(d - 1)][i] += cum_p[i];
                }
            }
            std::string& tb = truth.buffer();
            tb += stamp(t0 + t);
            for (std::size_t i = 0; i < nl; ++i) {
                std::snprintf(num, sizeof num, "\t%.6f\t%.6f\t%.6f\t%.6f", cum_et[i], cum_p[i],
                              water[i] / kKgPerMm, drained[i] / kKgPerMm);
                tb += num;
            }
            tb += "\n";
            truth.maybe_flush();
        }
        for (; next < rd.size() && rd[next].truth == t; ++next) {
            if (plan.line[next] == Line::kLeftOut) continue;
            const long m = std::min(t / 60, w.minutes - 1);
            const double frac = static_cast<double>(t - m * 60) / 60.0;
            const double u = o.wind * (w.wind[static_cast<std::size_t>(m)] * (1.0 - frac) +
                                       w.wind[static_cast<std::size_t>(m + 1)] * frac);
            std::string& mb = mass.buffer();
            mb += stamp(t0 + rd[next].stamp);
            for (std::size_t i = 0; i < nl; ++i) {
                Sway& s = sway[i];
                const double dt = s.last < 0 ? 1e9 : static_cast<double>(t - s.last);
                const double rho = std::exp(-dt / 8.0);
                const double q = std::sqrt((1.0 - rho * rho) / 2.0);
                s.re = rho * s.re + q * noise_rng.normal();
                s.im = rho * s.im + q * noise_rng.normal();
                s.last = t;
                const double om = 2.0 * kPi * static_cast<double>(t) / lys[i].sway_period_s;
                const double sigma = lys[i].noise_coeff * (u / 5.0) * (u / 5.0);
                double noise =
                    sigma * std::sqrt(2.0) * (s.re * std::cos(om) - s.im * std::sin(om)) +
                    0.002 * noise_rng.normal();
                const std::vector<Visit>& vs = visits[i];
                while (visit_at[i] < vs.size() && vs[visit_at[i]].end <= t) ++visit_at[i];
                if (visit_at[i] < vs.size() && vs[visit_at[i]].start <= t) {
                    const Visit& v = vs[visit_at[i]];
                    const double on = std::min({1.0, static_cast<double>(t - v.start + 1) / 3.0,
                                                static_cast<double>(v.end - t) / 3.0});
                    noise += v.kg * on + v.sway * noise_rng.normal();
                }
                double sw = tank[i] + 0.0015 * noise_rng.normal();
                double l = lys[i].soil_kg + water[i] + noise;
                for (; digit < plan.digits.size() && plan.digits[digit].reading < next; ++digit) {
                }
                for (std::size_t k = digit;
                     k < plan.digits.size() && plan.digits[k].reading == next; ++k)
                    if (plan.digits[k].lys == i)
                        (plan.digits[k].tank ? sw : l) += plan.digits[k].offset;
                if (plan.line[next] == Line::kAllNan) {
                    mb += "\tNAN\tNAN";
                } else if (plan.empty_lys[next] == static_cast<int>(i)) {
                    mb += "\t\t";
                } else {
                    mb += '\t';
                    append_fixed(mb, std::llround(sw / 0.001), 3);
                    mb += '\t';
                    append_fixed(mb, std::llround(l / res), o.lys_decimals);
                }
            }
            mb += "\r\n";
            mass.maybe_flush();
        }
        if (t == total) break;
        const auto m = static_cast<std::size_t>(t / 60);
        for (std::size_t i = 0; i < nl; ++i) {
            const Lysimeter& L = lys[i];
            water[i] += (w.p[i][m] - w.et[i][m]) * kKgPerMm / 60.0;
            fast[i] += L.percolating * w.rain[i][m] * kKgPerMm / 60.0;
            const double to_slow = fast[i] / L.k_fast_s;
            fast[i] -= to_slow;
            slow[i] += to_slow;
            const double q = slow[i] / L.k_slow_s;
            slow[i] -= q;
            bool blocked = false;
            for (const HoseBlock& b : blocks)
                if (b.lys == i && b.start <= t && t < b.end) {
                    blocked = true;
                    release[i] = b.release_s;
                    if (t + 1 == b.end)
                        w.events.push_back({"hoseblock", static_cast<int>(i) + 1, b.start, b.end,
                                            hose[i] + q,
                                            "kg held in the lysimeter, then released"});
                }
            double into_tank = q;
            if (blocked) {
                hose[i] += q;
                into_tank = 0.0;
            } else if (hose[i] > 0.0) {
                const double r = hose[i] / release[i];
                hose[i] -= r;
                into_tank += r;
            }
            water[i] -= into_tank;
            drained[i] += into_tank;
            tank[i] += into_tank;
            if (pump_left[i] == 0 && tank[i] >= L.tank_limit) {
                pump_left[i] = L.pump_seconds;
                pump_rate[i] = (tank[i] - L.tank_residue) / static_cast<double>(L.pump_seconds);
                pump_start[i] = t;
                pumped[i] = 0.0;
            }
            if (pump_left[i] > 0) {
                tank[i] -= pump_rate[i];
                pumped[i] += pump_rate[i];
                if (--pump_left[i] == 0)
                    w.events.push_back({"pump", static_cast<int>(i) + 1, pump_start[i], t + 1,
                                        pumped[i], "tank emptied"});
            }
        }
    }
    mass.close();
    truth.close();

    std::string d = "date";
    for (std::size_t i = 1; i <= nl; ++i) d += "\tPrecip_L" + std::to_string(i);
    d += "\n";
    for (long k = 0; k < o.days; ++k) {
        d += stamp(t0 + k * kDaySeconds);
        for (std::size_t i = 0; i < nl; ++i) {
            std::snprintf(num, sizeof num, "\t%.6f", daily[static_cast<std::size_t>(k)][i]);
            d += num;
        }
        d += "\n";
    }
    write_text(dir / "truth" / "dailyprecipitation.dat", d);

    std::stable_sort(w.events.begin(), w.events.end(),
                     [](const Event& a, const Event& b) { return a.start < b.start; });
    std::string e = "kind\tlys\tstart\tend\tvalue\tnote\n";
    for (const Event& ev : w.events) {
        std::snprintf(num, sizeof num, "%.3f", ev.value);
        e += ev.kind + "\t" + std::to_string(ev.lys) + "\t" + stamp(t0 + ev.start) + "\t" +
             stamp(t0 + ev.end) + "\t" + num + "\t" + ev.note + "\n";
    }
    write_text(dir / "truth" / "events.dat", e);
    write_text(dir / "truth" / "README.txt", kTruthReadme);
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse_options(argc, argv);
    try {
        run(o);
    } catch (const std::exception& ex) {
        std::cerr << "lysi_blind_badlogger: " << ex.what() << "\n";
        return 1;
    }
    return 0;
}
