/*
 * Simulates a lysimeter station minute by minute and hands the result to an output object that
 * either writes files or fills a Station. In each minute simulate reports the true balance, lets
 * the weather set rates that hold for the whole minute, makes the logger lines that fall into it,
 * and only then adds the rates to the running sums. Weather and lysimeters draw from one random
 * generator and the noise from another, so the wind setting leaves the truth unchanged. The order
 * and number of draws decide what a seed gives, so a draw added or moved changes those after it.
 */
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

// Turns the 64-bit Mersenne Twister into doubles with its own arithmetic. The standard
// distributions would leave the algorithm to each library, and a seed could then give another
// station elsewhere.
class Random {
  public:
    // The product wraps around modulo 2^64, which is well defined for unsigned numbers, and sets
    // neighbouring seeds far apart.
    explicit Random(std::uint64_t seed) : g_(seed * 0x9E3779B97F4A7C15ULL + 12345) {}
    // The upper 53 bits fit a double exactly; times 2^-53 they give 0 up to, but not including, 1.
    double uniform() { return static_cast<double>(g_() >> 11) * 0x1.0p-53; }
    double uniform(double a, double b) { return a + (b - a) * uniform(); }
    // Box-Muller from two uniform draws; the second normal value the method could give is not
    // kept, so each call takes exactly two draws. The floor of 1e-300 keeps the logarithm finite
    // when the first draw is 0.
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

// One lysimeter: fixed properties, running sums in mm since the first stamp, and the rates of the
// minute at hand. store is no part of the reported balance; it only sets the drainage rate. pumped
// and pump_amount are in kg.
struct Lys {
    double rain_f, et_f, exposure, phase;
    double lys0, sw0;
    double cum_p = 0, cum_et = 0, cum_drain = 0, store = 0, pumped = 0;
    double rate_p = 0, rate_et = 0, rate_drain = 0;  // mm per second in the current minute
    int pumping = 0;                                 // lines of the pump emptying left
    double pump_amount = 0;
};

// What the simulation hands out, in time order: the truth at each minute boundary t (s from the
// first stamp), each midnight, and each logger line with its readings (full precision; drop: the
// tank reading of that lysimeter failed).
class SimpleOutput {
  public:
    virtual ~SimpleOutput() = default;
    virtual void truth_row(std::int64_t t, const std::vector<Lys>& lys) = 0;
    virtual void midnight(std::int64_t t, const std::vector<Lys>& lys) = 0;
    virtual void line(std::int64_t t, const std::vector<double>& sw, const std::vector<double>& lys,
                      const std::vector<char>& drop) = 0;
};

// Each lysimeter takes six draws in this order. A spread stretches the factor's distance from 1: a
// draw of 1.05 with catch_spread 2 gives 1.10, and a spread of 0 gives every lysimeter a factor of
// 1.
std::vector<Lys> draw_lysimeters(const SimpleStation& s, Random& rng) {
    std::vector<Lys> lys(static_cast<std::size_t>(s.nlys));
    for (Lys& l : lys) {
        // (u - 1) and 1 + (u - 1) are exact: factors of 1 leave the draws as they are.
        l.rain_f = 1.0 + (rng.uniform(0.95, 1.05) - 1.0) * s.catch_spread;
        l.et_f = 1.0 + (rng.uniform(0.8, 1.2) - 1.0) * s.et_spread;
        l.exposure = rng.uniform(0.7, 1.3);
        l.phase = rng.uniform(0, 2 * std::numbers::pi);
        l.lys0 = rng.uniform(1800, 2600);
        l.sw0 = rng.uniform(3, 20);
    }
    return lys;
}

// The weather of the simple generator: rain spells of ten-minute blocks, a half-sine ET by day
// and, when asked for, drizzle spells and dew on clear nights.
class SimpleWeather {
  public:
    SimpleWeather(const SimpleStation& s, Random& rng) : s_(s), rng_(rng) {}

    // Draws the day's ET in mm, between 2.7 and 5.4 for summer 1. The clear night is drawn only
    // when dew is wanted, so without dew the later draws stay where they were.
    void new_day() {
        day_et_ = (0.5 + 4.0 * s_.summer) * rng_.uniform(0.6, 1.2);
        if (s_.dew_mm > 0) clear_night_ = rng_.uniform() < 0.6;
    }

    // The rates of minute m (mm per second) into each lysimeter.
    void rates(std::int64_t t0, std::vector<Lys>& lys) {
        // The draw is made only while no spell is running. At summer 1 and rain_rate 1 the chance
        // is 0.6 / 1440 per minute, or about 0.6 spells in a dry day.
        if (rain_left_ <= 0 && rng_.uniform() < (0.3 + 0.3 * s_.summer) / 1440.0 * s_.rain_rate) {
            rain_left_ = rng_.uniform(10, 240);
            rain_block_ = 0;
            drizzle_ = s_.drizzle > 0 && rng_.uniform() < s_.drizzle;
            if (drizzle_) rain_left_ *= 3;
        }
        if (rain_left_ > 0) {
            // The rate is drawn anew every tenth minute. Rain other than drizzle is uniform in the
            // logarithm, which favours light rates; at summer 1 and intensity 1 it runs from 0.45
            // to 45 mm/h, and the cap of 50 acts on larger settings.
            if (rain_block_ % 10 == 0)
                rain_rate_ =
                    drizzle_
                        ? rng_.uniform(0.02, 0.3) * s_.intensity
                        : std::min(50.0, std::exp(rng_.uniform(std::log(0.3), std::log(30.0))) *
                                             (0.5 + s_.summer) * s_.intensity);
            ++rain_block_;
            rain_left_ -= 1;
        }
        const double hour = static_cast<double>((t0 % 86400) + 30) / 3600.0;
        const double length = 8.0 + 8.0 * s_.summer;
        const double rise = 12.0 - length / 2;
        double et_mm_h = 0;
        // Half a sine wave between sunrise and sunset, scaled so that its area is day_et_: 4 mm
        // over 16 hours peak at 0.39 mm/h.
        if (hour > rise && hour < rise + length)
            et_mm_h = day_et_ * std::numbers::pi / (2 * length) *
                      std::sin(std::numbers::pi * (hour - rise) / length);
        // A clear night's dew is spread evenly over the four hours before sunrise and enters as
        // precipitation.
        const bool dew = s_.dew_mm > 0 && clear_night_ && hour < rise && hour >= rise - 4.0;
        for (Lys& l : lys) {
            // rain_left_ was already lowered for this minute, so a spell's last, partly used
            // minute shows as a value above -1 and still rains: 12.4 minutes give 13 rainy ones.
            // rain_block_ tells that minute from the dry ones after it.
            if (rain_left_ > 0 || (rain_block_ > 0 && rain_left_ > -1)) {
                l.rate_p = rain_rate_ * l.rain_f / 3600.0;
                l.rate_et = 0;
            } else if (dew) {
                l.rate_p = s_.dew_mm / 4.0 * l.rain_f / 3600.0;
                l.rate_et = 0;
            } else {
                l.rate_p = 0;
                l.rate_et = et_mm_h * l.et_f / 3600.0;
            }
            // A base of 0.2 mm a day plus 1/2000 of the store per minute; simulate takes that
            // second part out of the store again.
            l.rate_drain = (0.2 / 86400.0) + l.store / 2000.0 / 60.0;
        }
        // Has to follow the loop, which needs the count to recognise the spell's last minute.
        if (rain_left_ <= 0) rain_block_ = 0;
    }

  private:
    const SimpleStation& s_;
    Random& rng_;
    double rain_left_ = 0, rain_rate_ = 0, day_et_ = 0;
    std::int64_t rain_block_ = 0;
    bool drizzle_ = false, clear_night_ = false;
};

// The noise of one line: white noise, gust bursts of a swinging mass (common to the station, in
// each lysimeter's own phase), single odd readings and tank dropouts.
class SimpleNoise {
  public:
    SimpleNoise(const SimpleStation& s) : s_(s), rng_(s.seed + 1000) {}

    // Called once per line before the lysimeters ask for their noise, so they all share the same
    // burst. With wind 1 and a step of 10 s a burst starts with a chance of 30 / 3600 per line,
    // about three per hour of calm.
    void start_line(std::int64_t t) {
        if (burst_end_ < t &&
            rng_.uniform() < 3.0 * s_.wind * static_cast<double>(s_.step) / 3600.0) {
            burst_end_ = t + static_cast<std::int64_t>(rng_.uniform(60, 300));
            burst_amp_ = 0.15 * s_.wind * rng_.uniform(0.5, 1.5);
            burst_period_ = rng_.uniform(20, 40);
        }
    }
    // The noise of the total mass, of the tank, and whether the tank reading fails.
    void of(std::int64_t t, const Lys& l, double& n, double& sw_n, bool& drop) {
        // The exposure scales the white noise and the burst but not the odd readings, which are
        // 0.5 to 3 kg up or down in about one of 2000 calls.
        n = 0;
        if (s_.wind > 0) {
            n += 0.02 * s_.wind * l.exposure * rng_.normal();
            if (t < burst_end_)
                n += burst_amp_ * l.exposure *
                     std::sin(2 * std::numbers::pi * static_cast<double>(t) / burst_period_ +
                              l.phase);
            if (rng_.uniform() < 1.0 / 2000)
                n += (rng_.uniform() < 0.5 ? -1 : 1) * rng_.uniform(0.5, 3.0);
        }
        // Tank noise and failures need a wind above 0 but do not grow with it; with wind 0 this
        // method draws nothing.
        sw_n = s_.wind > 0 ? 0.003 * rng_.normal() : 0.0;
        drop = s_.wind > 0 && rng_.uniform() < 1.0 / 5000;
    }

  private:
    const SimpleStation& s_;
    Random rng_;
    std::int64_t burst_end_ = -1;
    double burst_amp_ = 0, burst_period_ = 30;
};

// s.step must be above 0, or the line loop would not end. The minute loop includes the end point,
// so that the closing truth row and a line exactly at the end come out: 7 days give 10081 truth
// rows.
void simulate(const SimpleStation& s, SimpleOutput& out) {
    Random rng(s.seed);
    SimpleNoise noise(s);
    std::vector<Lys> lys = draw_lysimeters(s, rng);
    SimpleWeather weather(s, rng);
    const std::int64_t minutes = s.days * 1440;
    const std::size_t n = lys.size();
    std::vector<double> sw_line(n), lys_line(n);
    std::vector<char> drop_line(n);
    std::int64_t t_line = 0;
    for (std::int64_t m = 0; m <= minutes; ++m) {
        const std::int64_t t0 = s.start + m * 60;
        out.truth_row(m * 60, lys);
        if (t0 % 86400 == 0) {
            out.midnight(m * 60, lys);
            weather.new_day();
        }
        // A record that starts within a day has had no midnight yet and still needs its day
        // values. A start at midnight draws twice and keeps the second values, so removing one
        // call would shift the later draws.
        if (m == 0) weather.new_day();
        weather.rates(t0, lys);

        // logger lines within the minute
        while (t_line < (m + 1) * 60 && t_line <= minutes * 60) {
            // Rates are constant within the minute, so the state at a line is the sum at the
            // minute's start plus the rate times these seconds.
            const double dt = static_cast<double>(t_line - m * 60);
            noise.start_line(t_line);
            for (std::size_t i = 0; i < n; ++i) {
                Lys& l = lys[i];
                const double drain = l.cum_drain + l.rate_drain * dt;
                const double lys_kg = l.lys0 + kKgPerMm * ((l.cum_p + l.rate_p * dt) -
                                                           (l.cum_et + l.rate_et * dt) - drain);
                double sw_kg = l.sw0 + kKgPerMm * drain - l.pumped;
                // The line that finds more than 30 kg still reports them; the next two lines each
                // take out half of what lay above 3 kg. From 30.2 kg that is 13.6 kg a line,
                // leaving 16.6 and then 3.0 kg plus new seepage. The truth is not touched by
                // pumping.
                if (l.pumping > 0) {
                    l.pumped += l.pump_amount / 2;
                    sw_kg -= l.pump_amount / 2;
                    --l.pumping;
                } else if (sw_kg > 30) {
                    l.pumping = 2;
                    l.pump_amount = sw_kg - 3;
                }
                double nz = 0, sw_n = 0;
                bool drop = false;
                noise.of(t_line, l, nz, sw_n, drop);
                // The tank's noise is taken off here and added to the tank below, so it cancels in
                // the sum of both and the total mass carries only nz.
                lys_line[i] = lys_kg + nz - sw_n;
                sw_line[i] = sw_kg + sw_n;
                drop_line[i] = drop;
            }
            out.line(t_line, sw_line, lys_line, drop_line);
            t_line += s.step;
            // When the step does not divide the record, the last line is moved onto its end: one
            // day at 7 s goes from 86394 to 86400 instead of 86401. The second condition stops
            // this from repeating once the end is written.
            if (t_line > minutes * 60 && t_line - s.step < minutes * 60) t_line = minutes * 60;
        }

        // advance the truth to the end of minute m
        for (Lys& l : lys) {
            l.cum_p += l.rate_p * 60;
            l.cum_et += l.rate_et * 60;
            l.cum_drain += l.rate_drain * 60;
            // 30 % of the minute's rain enters the store. The loss uses the store as it was at the
            // minute's start, just as rate_drain did, so both amounts agree.
            l.store += 0.3 * l.rate_p * 60 - l.store / 2000.0;
        }
    }
}

void write_param(const SimpleStation& s, const fs::path& dir) {
    std::ofstream p(dir / "param.dat", std::ios::binary);
    // The bounds widen as the step shortens: a step of 10 s gives 3200 here and 800 for maxSPF, a
    // step of 60 s gives 1200 and 300.
    const double lf = std::round((0.8 + 24.0 / static_cast<double>(s.step)) * 100.0) * 10.0;
    const double spf = std::round((0.2 + 6.0 / static_cast<double>(s.step)) * 100.0) * 10.0;
    p << "Parameters of a station of the simple generator\n"
      << "ntimecols 1\nnlys " << s.nlys << "\nmaxSPF " << spf << "\nminSPF " << -spf << "\nmaxLF "
      << lf << "\nminLF " << -lf
      << "\nmedian_n 5\nrunmean_n 15\nnoisethresh 0.08\nsynchro 0\nverbose 0\nprintinter 0"
         "\nprintlog 0\n";
}

// input/mass.dat and truth/ of the station.
class FileOutput final : public SimpleOutput {
  public:
    // Opening the streams does not create directories, so input/ and truth/ must exist before. The
    // -1 marks that no midnight has been seen yet.
    FileOutput(const SimpleStation& s, const fs::path& dir)
        : s_(s),
          mass_(dir / "input" / "mass.dat", std::ios::binary),
          wb_(dir / "truth" / "waterbalance.dat", std::ios::binary),
          daily_(dir / "truth" / "dailyprecipitation.dat", std::ios::binary),
          p_at_midnight_(static_cast<std::size_t>(s.nlys), -1) {
        mass_ << "time";
        wb_ << "date";
        daily_ << "date";
        for (int i = 1; i <= s.nlys; ++i) {
            mass_ << "\tSw" << i << "\tLys" << i;
            wb_ << "\tET_L" << i << "(mm)\tP_L" << i << "(mm)\tStorage_L" << i << "(mm)\tseepage_L"
                << i << "(mm)";
            daily_ << "\tPrecip_L" << i;
        }
        mass_ << "\n";
        wb_ << "\n";
        daily_ << "\n";
    }
    void truth_row(std::int64_t t, const std::vector<Lys>& lys) override {
        wb_ << stamp(s_.start + t);
        for (const Lys& l : lys) {
            const double storage = l.cum_p - l.cum_et - l.cum_drain;
            std::snprintf(buf_, sizeof buf_, "\t%.6f\t%.6f\t%.6f\t%.6f", l.cum_et, l.cum_p, storage,
                          l.cum_drain);
            wb_ << buf_;
        }
        wb_ << "\n";
    }
    void midnight(std::int64_t t, const std::vector<Lys>& lys) override {
        // A day is written at the midnight that ends it, under the stamp of the midnight that
        // began it. Incomplete days at either end of the record get no row. At least one lysimeter
        // is needed, since the first one's entry serves as the mark.
        if (p_at_midnight_[0] >= 0) {
            daily_ << stamp(s_.start + t - 86400);
            for (std::size_t i = 0; i < lys.size(); ++i) {
                std::snprintf(buf_, sizeof buf_, "\t%.6f", lys[i].cum_p - p_at_midnight_[i]);
                daily_ << buf_;
            }
            daily_ << "\n";
        }
        for (std::size_t i = 0; i < lys.size(); ++i) p_at_midnight_[i] = lys[i].cum_p;
    }
    void line(std::int64_t t, const std::vector<double>& sw, const std::vector<double>& lys,
              const std::vector<char>& drop) override {
        mass_ << stamp(s_.start + t);
        for (std::size_t i = 0; i < sw.size(); ++i) {
            if (drop[i]) {
                mass_ << "\tNAN";
            } else {
                // The tank is rounded to 1 g and the lysimeter below to 10 g: 12.3456 becomes
                // 12.346 and 2100.237 becomes 2100.24.
                std::snprintf(buf_, sizeof buf_, "\t%.3f", std::round(sw[i] * 1000.0) / 1000.0);
                mass_ << buf_;
            }
            std::snprintf(buf_, sizeof buf_, "\t%.2f", std::round(lys[i] * 100.0) / 100.0);
            mass_ << buf_;
        }
        mass_ << "\n";
    }

  private:
    const SimpleStation& s_;
    std::ofstream mass_, wb_, daily_;
    std::vector<double> p_at_midnight_;
    char buf_[64];
};

// Appends to a Station that already has one sw and one lys column per lysimeter, as empty_station
// makes it; line indexes these columns and does not create them.
class MemoryOutput final : public SimpleOutput {
  public:
    explicit MemoryOutput(Station& st) : st_(st) {}
    void truth_row(std::int64_t, const std::vector<Lys>& lys) override {
        for (const Lys& l : lys) {
            Truth t{};
            t.et = std::llround(l.cum_et * 1e6);
            t.p = std::llround(l.cum_p * 1e6);
            t.seepage = std::llround(l.cum_drain * 1e6);
            // Taken from the rounded integers and not from the sums in mm, so that the balance
            // closes exactly to the last millionth.
            t.storage = t.p - t.et - t.seepage;
            st_.truth.rows.push_back(t);
        }
    }
    void midnight(std::int64_t, const std::vector<Lys>&) override {}
    void line(std::int64_t t, const std::vector<double>& sw, const std::vector<double>& lys,
              const std::vector<char>&) override {
        st_.record.stamps.push_back(st_.truth.first + t);
        for (std::size_t i = 0; i < sw.size(); ++i) {
            st_.record.sw[i].push_back(sw[i]);
            st_.record.lys[i].push_back(lys[i]);
        }
    }

  private:
    Station& st_;
};

}  // namespace

void write_simple_station(const SimpleStation& s, const fs::path& dir) {
    // The directories come first because the streams opened by write_param and FileOutput rely on
    // them.
    fs::create_directories(dir / "input");
    fs::create_directories(dir / "output");
    fs::create_directories(dir / "truth");
    write_param(s, dir);
    FileOutput out(s, dir);
    simulate(s, out);
}

Station make_simple_station(const SimpleStation& s) {
    Station st = empty_station(s.nlys, s.step, s.start, s.days, s.seed);
    MemoryOutput out(st);
    simulate(s, out);
    return st;
}

}  // namespace lysi::companion::synthetic
