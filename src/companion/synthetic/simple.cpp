#include "companion/synthetic/simple.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "lysi/data/civiltime.hpp"

namespace lysi::companion::synthetic {

namespace fs = std::filesystem;

namespace {

constexpr double kKgPerMm = 0.9982;

class Random {
  public:
    explicit Random(std::uint64_t seed) : g_(seed * 0x9E3779B97F4A7C15ULL + 12345) {}
    double uniform() { return static_cast<double>(g_() >> 11) * 0x1.0p-53; }
    double uniform(double a, double b) { return a + (b - a) * uniform(); }
    double normal() {
        const double u = std::max(uniform(), 1e-300);
        return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * std::numbers::pi * uniform());
    }

  private:
    std::mt19937_64 g_;
};

std::string stamp(std::int64_t t) {
    char buf[32];
    const int n = lysi::format_date(buf, lysi::utc_breakdown(t));
    return std::string(buf, static_cast<std::size_t>(n));
}

struct Lys {
    double rain_f, et_f, exposure, phase;
    double lys0, sw0;
    double cum_p = 0, cum_et = 0, cum_drain = 0, store = 0, pumped = 0;
    double rate_p = 0, rate_et = 0, rate_drain = 0;  // mm per second in the current minute
    int pumping = 0;                                 // lines of the pump emptying left
    double pump_amount = 0;
};

}  // namespace

void write_simple_station(const SimpleStation& s, const fs::path& dir) {
    fs::create_directories(dir / "input");
    fs::create_directories(dir / "output");
    fs::create_directories(dir / "truth");
    Random rng(s.seed);
    Random noise(s.seed + 1000);
    std::vector<Lys> lys(static_cast<std::size_t>(s.nlys));
    for (Lys& l : lys) {
        l.rain_f = rng.uniform(0.95, 1.05);
        l.et_f = rng.uniform(0.8, 1.2);
        l.exposure = rng.uniform(0.7, 1.3);
        l.phase = rng.uniform(0, 2 * std::numbers::pi);
        l.lys0 = rng.uniform(1800, 2600);
        l.sw0 = rng.uniform(3, 20);
    }

    {
        std::ofstream p(dir / "param.dat", std::ios::binary);
        const double lf = std::round((0.8 + 24.0 / static_cast<double>(s.step)) * 100.0) * 10.0;
        const double spf = std::round((0.2 + 6.0 / static_cast<double>(s.step)) * 100.0) * 10.0;
        p << "Parameters of a station of the simple generator\n"
          << "ntimecols 1\nnlys " << s.nlys << "\nmaxSPF " << spf << "\nminSPF " << -spf
          << "\nmaxLF " << lf << "\nminLF " << -lf
          << "\nmedian_n 5\nrunmean_n 15\nnoisethresh 0.08\nsynchro 0\nverbose 0\nprintinter 0"
             "\nprintlog 0\n";
    }
    std::ofstream mass(dir / "input" / "mass.dat", std::ios::binary);
    std::ofstream wb(dir / "truth" / "waterbalance.dat", std::ios::binary);
    std::ofstream daily(dir / "truth" / "dailyprecipitation.dat", std::ios::binary);
    mass << "time";
    wb << "date";
    daily << "date";
    for (int i = 1; i <= s.nlys; ++i) {
        mass << "\tSw" << i << "\tLys" << i;
        wb << "\tET_L" << i << "(mm)\tP_L" << i << "(mm)\tStorage_L" << i << "(mm)\tseepage_L" << i
           << "(mm)";
        daily << "\tPrecip_L" << i;
    }
    mass << "\n";
    wb << "\n";
    daily << "\n";

    const std::int64_t minutes = s.days * 1440;
    double rain_left = 0, rain_rate = 0, day_et = 0;
    std::int64_t rain_block = 0;
    // gust burst: common for the station, a swing of each lysimeter in its own phase
    std::int64_t burst_end = -1;
    double burst_amp = 0, burst_period = 30;
    std::vector<double> p_at_midnight(lys.size(), -1);
    char buf[64];
    std::int64_t t_line = 0;
    for (std::int64_t m = 0; m <= minutes; ++m) {
        const std::int64_t t0 = s.start + m * 60;
        // truth at the minute boundary
        wb << stamp(t0);
        for (const Lys& l : lys) {
            const double storage = l.cum_p - l.cum_et - l.cum_drain;
            std::snprintf(buf, sizeof buf, "\t%.6f\t%.6f\t%.6f\t%.6f", l.cum_et, l.cum_p, storage,
                          l.cum_drain);
            wb << buf;
        }
        wb << "\n";
        if (t0 % 86400 == 0) {
            if (p_at_midnight[0] >= 0) {
                daily << stamp(t0 - 86400);
                for (std::size_t i = 0; i < lys.size(); ++i) {
                    std::snprintf(buf, sizeof buf, "\t%.6f", lys[i].cum_p - p_at_midnight[i]);
                    daily << buf;
                }
                daily << "\n";
            }
            for (std::size_t i = 0; i < lys.size(); ++i) p_at_midnight[i] = lys[i].cum_p;
            day_et = (0.5 + 4.0 * s.summer) * rng.uniform(0.6, 1.2);
        }
        if (m == 0) day_et = (0.5 + 4.0 * s.summer) * rng.uniform(0.6, 1.2);
        if (m == minutes) {
            // the last line at the end of the record
        }

        // rates of minute m
        if (rain_left <= 0 && rng.uniform() < (0.3 + 0.3 * s.summer) / 1440.0) {
            rain_left = rng.uniform(10, 240);
            rain_block = 0;
        }
        if (rain_left > 0) {
            if (rain_block % 10 == 0)
                rain_rate = std::min(
                    50.0, std::exp(rng.uniform(std::log(0.3), std::log(30.0))) * (0.5 + s.summer));
            ++rain_block;
            rain_left -= 1;
        }
        const double hour = static_cast<double>((t0 % 86400) + 30) / 3600.0;
        const double length = 8.0 + 8.0 * s.summer;
        const double rise = 12.0 - length / 2;
        double et_mm_h = 0;
        if (hour > rise && hour < rise + length)
            et_mm_h = day_et * std::numbers::pi / (2 * length) *
                      std::sin(std::numbers::pi * (hour - rise) / length);
        for (Lys& l : lys) {
            if (rain_left > 0 || (rain_block > 0 && rain_left > -1)) {
                l.rate_p = rain_rate * l.rain_f / 3600.0;
                l.rate_et = 0;
            } else {
                l.rate_p = 0;
                l.rate_et = et_mm_h * l.et_f / 3600.0;
            }
            l.rate_drain = (0.2 / 86400.0) + l.store / 2000.0 / 60.0;
        }
        if (rain_left <= 0) rain_block = 0;

        // logger lines within the minute
        while (t_line < (m + 1) * 60 && t_line <= minutes * 60) {
            const double dt = static_cast<double>(t_line - m * 60);
            if (burst_end < t_line &&
                noise.uniform() < 3.0 * s.wind * static_cast<double>(s.step) / 3600.0) {
                burst_end = t_line + static_cast<std::int64_t>(noise.uniform(60, 300));
                burst_amp = 0.15 * s.wind * noise.uniform(0.5, 1.5);
                burst_period = noise.uniform(20, 40);
            }
            mass << stamp(s.start + t_line);
            for (Lys& l : lys) {
                const double drain = l.cum_drain + l.rate_drain * dt;
                const double lys_kg = l.lys0 + kKgPerMm * ((l.cum_p + l.rate_p * dt) -
                                                           (l.cum_et + l.rate_et * dt) - drain);
                double sw_kg = l.sw0 + kKgPerMm * drain - l.pumped;
                if (l.pumping > 0) {
                    l.pumped += l.pump_amount / 2;
                    sw_kg -= l.pump_amount / 2;
                    --l.pumping;
                } else if (sw_kg > 30) {
                    l.pumping = 2;
                    l.pump_amount = sw_kg - 3;
                }
                double n = 0;
                if (s.wind > 0) {
                    n += 0.02 * s.wind * l.exposure * noise.normal();
                    if (t_line < burst_end)
                        n += burst_amp * l.exposure *
                             std::sin(2 * std::numbers::pi * static_cast<double>(t_line) /
                                          burst_period +
                                      l.phase);
                    if (noise.uniform() < 1.0 / 2000)
                        n += (noise.uniform() < 0.5 ? -1 : 1) * noise.uniform(0.5, 3.0);
                }
                const double sw_n = s.wind > 0 ? 0.003 * noise.normal() : 0.0;
                const double lys_read = std::round((lys_kg + n - sw_n) * 100.0) / 100.0;
                const double sw_read = std::round((sw_kg + sw_n) * 1000.0) / 1000.0;
                const bool drop = s.wind > 0 && noise.uniform() < 1.0 / 5000;
                if (drop)
                    mass << "\tNAN";
                else {
                    std::snprintf(buf, sizeof buf, "\t%.3f", sw_read);
                    mass << buf;
                }
                std::snprintf(buf, sizeof buf, "\t%.2f", lys_read);
                mass << buf;
            }
            mass << "\n";
            t_line += s.step;
            if (t_line > minutes * 60 && t_line - s.step < minutes * 60) t_line = minutes * 60;
        }

        // advance the truth to the end of minute m
        for (Lys& l : lys) {
            l.cum_p += l.rate_p * 60;
            l.cum_et += l.rate_et * 60;
            l.cum_drain += l.rate_drain * 60;
            l.store += 0.3 * l.rate_p * 60 - l.store / 2000.0;
        }
    }
}

}  // namespace lysi::companion::synthetic
