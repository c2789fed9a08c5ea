// lysi_blind_storms: a weighing-lysimeter station in a continental summer with convective
// storms. Writes a working directory (param.dat, input/, an empty output/) and the true water
// balance of the weather (truth/). Standard library only; the same options give the same bytes.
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

// Site: a plain in central Europe, clocks on UTC+1 standard time.
constexpr double kLatitudeDeg = 48.3;
constexpr double kLongitudeDeg = 16.5;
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
    long step = 10;
    int nlys = 6;
    long start_day = 0;  // epoch day of the first midnight
    int lys_decimals = 2;
    double wind = 1.0;
};

const char* const kUsage =
    "usage: lysi_blind_storms --out DIR [--seed N] [--days D] [--step-seconds S] [--nlys N]\n"
    "                         [--start YYYY-MM-DD] [--resolution 0.01|0.001] [--wind F]\n"
    "  A continental summer station with afternoon storms, gust fronts, hail and dew.\n"
    "  --out DIR          working directory to write (param.dat, input/, output/, truth/);\n"
    "                     an existing one is overwritten and its output/ emptied\n"
    "  --seed N           random seed (default 1)\n"
    "  --days D           whole days of record, 1 to 400 (default 30)\n"
    "  --step-seconds S   logger step, a divisor of 60 (default 10)\n"
    "  --nlys N           lysimeters, 1 to 24 (default 6)\n"
    "  --start DATE       first day (default 2015-06-20)\n"
    "  --resolution R     lysimeter scale resolution in kg, 0.01 or 0.001 (default 0.01)\n"
    "  --wind F           factor on all wind speeds, 0.2 to 3 (default 1); noise grows with F^2\n";

[[noreturn]] void usage_error(const std::string& message) {
    std::cerr << "lysi_blind_storms: " << message << "\n" << kUsage;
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
    o.start_day = days_from_civil(2015, 6, 20);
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
        l.percolating = rng.range(0.1, 0.3);
        l.k_fast_s = rng.range(4.0, 12.0) * 3600.0;
        l.k_slow_s = rng.range(4.0, 10.0) * kDaySeconds;
        const double base_mm_day = rng.range(0.1, 0.6);
        l.drainable_kg = base_mm_day * kKgPerMm * l.k_slow_s / kDaySeconds;
        l.noise_coeff = rng.range(0.085, 0.115);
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
    std::vector<int> storm_of(static_cast<std::size_t>(n), -1);
    std::vector<std::vector<double>> storm_catch;  // per storm, per lysimeter (hail)
    std::vector<double> trans(static_cast<std::size_t>(n), 0.0);
    std::vector<double> cloud(static_cast<std::size_t>(n), 1.0);
    std::vector<double> dew(static_cast<std::size_t>(n), 0.0);  // mm/min, common
    w.wind.assign(static_cast<std::size_t>(n + 1), 0.0);
    w.p.assign(nl, std::vector<double>(static_cast<std::size_t>(n), 0.0));
    w.rain.assign(nl, std::vector<double>(static_cast<std::size_t>(n), 0.0));
    w.et.assign(nl, std::vector<double>(static_cast<std::size_t>(n), 0.0));
    auto at = [](long m) { return static_cast<std::size_t>(m); };
    auto in_range = [n](long m) { return m >= 0 && m < n; };

    std::vector<SunTimes> sun;
    for (long d = -1; d <= days + 1; ++d) sun.push_back(sun_times(o.start_day + d));
    auto sun_of = [&sun](long d) { return sun[static_cast<std::size_t>(d + 1)]; };

    // Wind: calm nights, a day course from after sunrise to after sunset, slow gustiness.
    double gust = 0.0;
    for (long d = 0; d <= days; ++d) {
        const SunTimes s = sun_of(d);
        const double u_day = rng.range(2.3, 5.0);
        const double u_night = rng.range(0.3, 1.2);
        for (long k = 0; k < kDayMinutes && d * kDayMinutes + k <= n; ++k) {
            const double t = static_cast<double>(k);
            const double a = s.rise + 60.0, b = s.set + 60.0;
            const double shape = t > a && t < b ? std::sin(kPi * (t - a) / (b - a)) : 0.0;
            gust = 0.985 * gust + std::sqrt(1.0 - 0.985 * 0.985) * rng.normal();
            const double u = (u_night + (u_day - u_night) * shape) * std::exp(0.18 * gust - 0.016);
            w.wind[at(d * kDayMinutes + k)] = u;
        }
    }

    // Daily ET demand with some persistence (warm spells).
    std::vector<double> et_day(static_cast<std::size_t>(days));
    double spell = rng.range(-1.0, 1.0);
    for (long d = 0; d < days; ++d) {
        spell = std::clamp(0.7 * spell + 0.55 * rng.normal(), -1.0, 1.0);
        et_day[at(d)] = 5.0 + 2.0 * spell;
    }
    // Passing cumulus by day.
    double cu = 0.0;
    for (long m = 0; m < n; ++m) {
        cu = 0.93 * cu + std::sqrt(1.0 - 0.93 * 0.93) * rng.normal();
        cloud[at(m)] = std::clamp(1.0 + 0.1 * cu, 0.6, 1.3);
    }

    std::vector<RainEpisode> episodes;
    // Storms: on about one day in three, in the afternoon and evening; now and then a second.
    for (long d = 0; d < days; ++d) {
        if (!rng.chance(1.0 / 3.0)) continue;
        const int count = rng.chance(0.2) ? 2 : 1;
        double next_start = rng.triangular(13.0, 17.0, 22.0) * 60.0;
        for (int c = 0; c < count; ++c) {
            const long start = d * kDayMinutes + static_cast<long>(next_start);
            const long dur = rng.integer(10, 60);
            const double peak = 10.0 + 70.0 * std::pow(rng.uniform(), 1.6);
            const double peak_at = rng.range(0.15, 0.4);
            const bool hail = rng.chance(0.08 + 0.35 * (peak - 10.0) / 70.0);
            std::vector<double> catch_f(nl, 1.0);
            if (hail)
                for (auto& f : catch_f) f = rng.range(0.7, 1.3);
            const int id = static_cast<int>(storm_catch.size());
            storm_catch.push_back(catch_f);
            double total = 0.0;
            for (long k = 0; k < dur; ++k) {
                const double x = (static_cast<double>(k) + 0.5) / static_cast<double>(dur);
                const double smooth = x < peak_at
                                          ? std::pow(x / peak_at, 1.5)
                                          : std::exp(-3.0 * (x - peak_at) / (1.0 - peak_at));
                const double i = peak * std::max(0.15, smooth) * rng.range(0.75, 1.25);
                const long m = start + k;
                if (!in_range(m)) continue;
                rain[at(m)] += i;
                storm_of[at(m)] = id;
                total += i / 60.0;
            }
            // The gust front runs ahead of the rain; strong wind stays through the storm.
            const long lead = rng.integer(5, 20);
            const long gdur = rng.integer(1, 5);
            const double gpeak = rng.range(11.0, 27.0);
            const double storm_wind = rng.range(5.0, 9.0);
            const long g0 = start - lead;
            for (long m = g0; m < start + dur + 30; ++m) {
                if (m < 0 || m > n) continue;
                double u;
                if (m < g0 + gdur)
                    u = gpeak * rng.range(0.85, 1.0);
                else if (m < start + dur)
                    u = storm_wind * rng.range(0.8, 1.2);
                else
                    u = storm_wind +
                        (w.wind[at(m)] - storm_wind) * static_cast<double>(m - start - dur) / 30.0;
                w.wind[at(m)] = std::max(w.wind[at(m)], u);
            }
            // Clouds: the sun fades before the storm and comes back only in part.
            for (long m = start - 60; m < (d + 1) * kDayMinutes; ++m) {
                if (!in_range(m)) continue;
                double f = 0.65;
                if (m < start)
                    f = 1.0 - 0.5 * static_cast<double>(m - start + 60) / 60.0;
                else if (m < start + dur)
                    f = 0.0;
                else if (m < start + dur + 60)
                    f = 0.65 * static_cast<double>(m - start - dur) / 60.0;
                cloud[at(m)] = std::min(cloud[at(m)], f);
            }
            char note[96];
            std::snprintf(note, sizeof note, "peak %.0f mm/h, %ld min%s", peak, dur,
                          hail ? ", hail" : "");
            w.events.push_back({"storm", 0, start * 60, (start + dur) * 60, total, note});
            std::snprintf(note, sizeof note, "wind %.1f m/s", gpeak);
            w.events.push_back({"gustfront", 0, g0 * 60, (g0 + gdur) * 60, gpeak, note});
            episodes.push_back({start, start + dur, {}});
            next_start += static_cast<double>(dur) + rng.range(60.0, 180.0);
            if (next_start > 23.5 * 60.0) break;
        }
    }
    // Light rain is rare in this climate.
    for (long d = 0; d < days; ++d) {
        if (!rng.chance(0.08)) continue;
        const long start = d * kDayMinutes + rng.integer(0, kDayMinutes - 1);
        const long dur = rng.integer(60, 240);
        const double level = rng.range(0.2, 1.5);
        double total = 0.0;
        for (long m = start; m < start + dur && m < n; ++m) {
            const double i = level * rng.range(0.5, 1.5);
            rain[at(m)] += i;
            total += i / 60.0;
            cloud[at(m)] = 0.0;
        }
        w.events.push_back(
            {"lightrain", 0, start * 60, std::min(start + dur, n) * 60, total, "stratiform"});
        episodes.push_back({start, std::min(start + dur, n), {}});
    }
    std::sort(episodes.begin(), episodes.end(),
              [](const RainEpisode& a, const RainEpisode& b) { return a.start < b.start; });

    // Rain caught per lysimeter; no transpiration while it rains.
    for (long m = 0; m < n; ++m) {
        if (rain[at(m)] <= 0.0) continue;
        for (std::size_t i = 0; i < nl; ++i) {
            double f = lys[i].catch_factor;
            if (storm_of[at(m)] >= 0)
                f *= storm_catch[static_cast<std::size_t>(storm_of[at(m)])][i];
            w.rain[i][at(m)] = rain[at(m)] / 60.0 * f;
        }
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

    // The canopy holds part of each rain and gives it back to the air: within 1-2 h when the
    // rain ends by day, the next morning when it ends in the evening or at night.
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

    // Dew on clear, calm nights; it is gone within two hours after sunrise.
    for (long d = 0; d <= days; ++d) {  // the night that ends on the morning of day d
        const SunTimes s = sun_of(d);
        const SunTimes before = sun_of(d - 1);
        const long form0 = (d - 1) * kDayMinutes + static_cast<long>(before.set) + 90;
        const long form1 = d * kDayMinutes + static_cast<long>(s.rise);
        bool rainy = wet_night[at(d)];
        for (long m = form0 - 120; m < form1 + 120 && !rainy; ++m)
            if (in_range(m) && rain[at(m)] > 0.0) rainy = true;
        const double amount = rng.range(0.05, 0.2);
        const long evap_len = rng.integer(60, 105);
        if (rainy || !rng.chance(0.75) || form1 <= 0) continue;
        double ramp_sum = 0.0;
        for (long m = form0; m < form1; ++m) ramp_sum += static_cast<double>(m - form0) + 0.5;
        double formed = 0.0;  // within the record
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
    // A dew event that straddles the end of the record keeps only what fell inside; the same
    // for evaporation windows that run past the end (add_half_sine drops those minutes).
    std::sort(w.events.begin(), w.events.end(),
              [](const Event& a, const Event& b) { return a.start < b.start; });
    return w;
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
    line("Parameters of the blind storms station (seed " + std::to_string(o.seed) + ", " +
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
    "The true water balance of this station (lysi_blind_storms)\n"
    "\n"
    "Millimetres of water on 1 m^2 (kg / 0.9982). Written blind from a station description:\n"
    "a continental summer with afternoon and evening storms.\n"
    "\n"
    "waterbalance.dat  one row per minute from the first time stamp of input/mass.dat to the\n"
    "  last, cumulative from the first row: ET, P, Storage, seepage per lysimeter. P and ET are\n"
    "  the net change of the total mass (Lys + Sw) that the weather made in each minute: a net\n"
    "  rise is P (rain, hail, dew), a net fall is ET (transpiration, evaporation of dew and of\n"
    "  the rain held by the canopy). Storage is the change of the lysimeter mass, seepage the\n"
    "  water drained into the tank. P - ET = Storage + seepage.\n"
    "dailyprecipitation.dat  P of each whole day, labelled with its starting midnight.\n"
    "events.dat  storms (mean P in mm, peak, hail), gust fronts (peak wind), light rain, dew\n"
    "  nights (mm formed before the lysimeter factors) and pump emptyings (kg taken out of the\n"
    "  tank, which leave the system and are no part of the balance).\n"
    "\n"
    "Not in the truth: wind noise (gust fronts included), the pump, the scale's rounding.\n"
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

    Rng station_rng(o.seed * 0x9E3779B97F4A7C15ULL + 11);
    Rng weather_rng(o.seed * 0x9E3779B97F4A7C15ULL + 23);
    Rng noise_rng(o.seed * 0x9E3779B97F4A7C15ULL + 37 + static_cast<std::uint64_t>(o.step));
    const std::vector<Lysimeter> lys = draw_lysimeters(station_rng, o.nlys);
    Weather w = make_weather(weather_rng, o, lys);
    const auto nl = lys.size();

    write_text(dir / "param.dat", param_text(o));
    write_text(dir / "input" / "filterfile_mass.dat", "lys code start end remark\r\n");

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

    const long t0 = o.start_day * kDaySeconds;
    const long total = o.days * kDaySeconds;
    std::vector<double> water(nl, 0.0), fast(nl, 0.0), slow(nl), tank(nl), drained(nl, 0.0);
    std::vector<double> cum_p(nl, 0.0), cum_et(nl, 0.0);
    std::vector<long> pump_left(nl, 0);
    std::vector<double> pump_rate(nl, 0.0), pumped(nl, 0.0);
    std::vector<long> pump_start(nl, 0);
    std::vector<Sway> sway(nl);
    std::vector<std::vector<double>> daily(static_cast<std::size_t>(o.days),
                                           std::vector<double>(nl));
    for (std::size_t i = 0; i < nl; ++i) {
        slow[i] = lys[i].drainable_kg;
        tank[i] = lys[i].tank_kg;
    }
    const double res = o.lys_decimals == 2 ? 0.01 : 0.001;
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
        if (t % o.step == 0) {
            const long m = std::min(t / 60, w.minutes - 1);
            const double frac = static_cast<double>(t % 60) / 60.0;
            const double u = o.wind * (w.wind[static_cast<std::size_t>(m)] * (1.0 - frac) +
                                       w.wind[static_cast<std::size_t>(m + 1)] * frac);
            std::string& mb = mass.buffer();
            mb += stamp(t0 + t);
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
                const double noise =
                    sigma * std::sqrt(2.0) * (s.re * std::cos(om) - s.im * std::sin(om)) +
                    0.002 * noise_rng.normal();
                const double sw = tank[i] + 0.0015 * noise_rng.normal();
                const double l = lys[i].soil_kg + water[i] + noise;
                mb += '\t';
                append_fixed(mb, std::llround(sw / 0.001), 3);
                mb += '\t';
                append_fixed(mb, std::llround(l / res), o.lys_decimals);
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
            water[i] -= q;
            drained[i] += q;
            tank[i] += q;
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
        std::cerr << "lysi_blind_storms: " << ex.what() << "\n";
        return 1;
    }
    return 0;
}
