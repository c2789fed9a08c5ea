/*
 * Simulates the station minute by minute and passes truth rows, day balances and logger lines to a
 * sink. For each minute, StationModel::run sets the fluxes, emits the lines that LoggerClock
 * places in it, and then books the fluxes into running sums. Between those bookings a line is
 * interpolated from the sums and the rates. Noise, spikes, dropouts and the added residual touch
 * only the readings, so the truth stays undisturbed. The parts draw from separate random streams
 * of one seed, so extra draws in one do not shift another.
 */
#include "companion/synthetic/model.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>

#include "companion/synthetic/calendar.hpp"
#include "companion/synthetic/residual.hpp"
#include "lysi/series.hpp"

namespace lysi::companion::synthetic {

namespace {

constexpr double kNoiseTimeConstant = 15.0;  // s, correlation time of the wind oscillation

}  // namespace

// The lysimeters draw one after another from a single stream. Adding, removing or reordering a
// draw changes the station a seed gives, while a larger nlys leaves the first lysimeters as they
// were.
std::vector<Lysimeter> make_lysimeters(const Config& o) {
    Rng rng(o.seed, kLysimeterStream);
    std::vector<Lysimeter> lys(static_cast<std::size_t>(o.nlys));
    for (std::size_t i = 0; i < lys.size(); ++i) {
        Lysimeter& l = lys[i];
        l.lys0 = std::round(rng.uniform(2500.0, 3500.0) * 1000.0) / 1000.0;
        // (u - 1) and 1 + (u - 1) are exact: the default shape leaves the draws as they are.
        l.et_factor = 1.0 + (rng.uniform(0.85, 1.15) - 1.0) * o.shape.et_spread;
        l.rain_factor = 1.0 + (rng.uniform(0.96, 1.04) - 1.0) * o.shape.catch_spread;
        l.dew_factor = rng.uniform(0.7, 1.3);
        l.infiltration = rng.uniform(0.15, 0.35);
        l.tau_fast = rng.uniform(180.0, 600.0);
        l.tau_slow = rng.uniform(1440.0, 4320.0);
        const double base_mm_per_day = rng.uniform(0.3, 1.2);
        // The slow store starts with just the water that yields the base drainage at store_slow /
        // tau_slow per minute. For 0.72 mm a day and a tau of 2000 minutes that is 0.0005 mm a
        // minute, hence a store worth 1 mm.
        l.store_slow = base_mm_per_day * kWaterDensityDivisor / 1440.0 * l.tau_slow;
        l.pump_level = rng.uniform(25.0, 48.0);
        l.pump_residual = rng.uniform(1.5, 4.0);
        // Starting 1 kg clear of both limits means no tank begins at its pump level.
        l.sw0 =
            std::round(rng.uniform(l.pump_residual + 1.0, l.pump_level - 1.0) * 1000.0) / 1000.0;
        l.exposure = rng.uniform(0.8, 1.2);
        l.lys_decimals = lys_decimals_of(i);
    }
    return lys;
}

// Each visit is recorded twice, as spikes that load the readings and as a line that describes the
// disturbed minutes. A visit that finds no free time is dropped, so there can be fewer than count.
Maintenance make_maintenance(const Config& o) {
    Maintenance m;
    const std::int64_t record = o.days * kSecondsPerDay;
    if (o.clean || record < 6 * 3600) return m;
    Rng rng(o.seed, kMaintenanceStream);
    static constexpr std::array<std::string_view, 5> kRemarks = {
        "person on the lysimeter, probe check", "vegetation cut", "cleaning the rim",
        "soil sampling next to the vessel", "replaced a tensiometer"};
    // About one visit a week, rounded to the nearest: 7 days give 10 / 7 = 1 and 11 days give 14 /
    // 7 = 2. Shorter records still get one.
    const auto count = std::max<std::int64_t>(1, (o.days + 3) / 7);
    const std::int64_t margin = 2 * 3600;
    std::vector<std::pair<std::int64_t, std::int64_t>> taken;
    for (std::int64_t n = 0; n < count; ++n) {
        bool station = o.nlys >= 2 && rng.uniform() < 0.25;
        const std::int64_t per = rng.integer(2, station ? 4 : 12) * 60;
        if (station && record - 2 * margin - per * o.nlys < 3600) station = false;
        const std::int64_t length = station ? per * o.nlys : per;
        std::int64_t start = -1;
        // The first 150 attempts accept only a start between 08:00 and 16:00, the last 50 any
        // hour. All of them keep more than half an hour's distance from the visits already placed.
        for (int attempt = 0; attempt < 200 && start < 0; ++attempt) {
            const std::int64_t t = rng.integer(margin, record - margin - length);
            const std::int64_t hod = (o.start + t) % kSecondsPerDay / 3600;
            const bool daytime = hod >= 8 && hod < 16;
            bool clear = true;
            for (const auto& [a, b] : taken)
                clear = clear && (t + length + 1800 < a || t > b + 1800);
            if (clear && (daytime || attempt >= 150)) start = t;
        }
        if (start < 0) continue;
        taken.emplace_back(start, start + length);
        FilterLine line{};
        if (station) {
            // The lysimeters take equal turns, and each spike ends 5 s before the next begins.
            // With turns of 120 s, the first is loaded from 0 to 115 s and the second from 120 s.
            for (int i = 0; i < o.nlys; ++i)
                m.spikes.push_back(
                    {i, start + per * i, start + per * (i + 1) - 5, rng.uniform(50.0, 100.0)});
            line.lysimeter = 7;
            line.code = 2;
            line.remark = "station service, all lysimeters one after another";
        } else {
            int lys = static_cast<int>(rng.integer(0, o.nlys - 1));
            if (lys == 6)
                lys = o.nlys > 7 ? 7 : 5;  // number 7 means all lysimeters in the filter file
            m.spikes.push_back({lys, start, start + length, rng.uniform(50.0, 100.0)});
            line.lysimeter = lys + 1;
            line.code = 1;
            line.remark = std::string(kRemarks[static_cast<std::size_t>(rng.integer(0, 4))]);
        }
        const std::int64_t last = m.spikes.back().end;  // exclusive
        // The line covers the disturbance with a minute to spare on both sides: a spike from 7230
        // to 7410 s touches minutes 120 to 123 and gives 119 and 125.
        line.start_minute = start / 60 - 1;
        line.end_minute = (last + 59) / 60 + 1;
        m.lines.push_back(line);
    }
    // emit_line walks through the spikes with a cursor that moves only forward and stops at the
    // first one not yet begun, so they must be in order of start.
    std::sort(m.spikes.begin(), m.spikes.end(),
              [](const Spike& a, const Spike& b) { return a.start < b.start; });
    std::sort(m.lines.begin(), m.lines.end(), [](const FilterLine& a, const FilterLine& b) {
        return a.start_minute < b.start_minute;
    });
    return m;
}

LoggerClock::LoggerClock(const Config& o)
    : rng_(o.seed, kClockStream), step_(o.step), end_(o.days * kSecondsPerDay), clean_(o.clean) {
    // The jitter is less than half a step, so line times keep rising strictly. Step 10 gives the
    // smallest of 4, 2 and 5, so 2 s; steps of 1 or 2 s give none.
    jitter_ = std::min<std::int64_t>(
        {(step_ - 1) / 2, std::max<std::int64_t>(step_ / 5, step_ >= 3 ? 1 : 0), 5});
    const double checks_per_day =
        static_cast<double>(std::min<std::int64_t>(kMinutesPerDay, kSecondsPerDay / step_));
    // Gaps are drawn once per minute, or once per line if the step is longer than that, so this
    // makes about one a day at any step: 1440 checks at step 10, 144 at step 600.
    gap_probability_ = 1.0 / checks_per_day;
}

void LoggerClock::advance() {
    for (;;) {
        ++k_;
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
                const std::int64_t until = (minute + rng_.integer(1, 5)) * 60;
                // A gap is refused within the first ten minutes of the record and when it would
                // end within ten minutes of the record's end.
                if (nominal > 600 && until + 600 < end_) {
                    skip_until_ = until;
                    continue;
                }
            }
        }
        std::int64_t t = nominal;
        if (!clean_ && jitter_ > 0) t += rng_.integer(-jitter_, jitter_);
        // The cap keeps a late jitter from reaching the time reserved for the closing line.
        current_ = std::min(t, end_ - 1);
        return;
    }
}

// The sums are rounded to millionths of a mm before storage is derived from them. With p 10.4, et
// 3.6 and no seepage, storage is 10 - 4 = 6, where rounding 6.8 by itself would give 7 and break
// the balance.
Truth truth_of(const Lysimeter& l) {
    auto mm = [](double kg) { return std::llround(kg / kWaterDensityDivisor * 1e6); };
    Truth t{mm(l.cum_et), mm(l.cum_p), 0, mm(l.cum_drain)};
    t.storage = t.p - t.et - t.seepage;  // the balance holds exactly in the written decimals
    return t;
}

StationModel::StationModel(const Config& o, const Weather& w, std::vector<Lysimeter> lys,
                           const Maintenance& maint)
    : o_(o),
      weather_(w),
      lys_(std::move(lys)),
      maint_(maint),
      gauge_(w),
      weather_rng_(o.seed, kWeatherStream + 100),
      pump_rng_(o.seed, kPumpStream),
      noise_rng_(o.seed, kNoiseStream),
      dropout_rng_(o.seed, kDropoutStream),
      clock_(o) {
    // The squares of rho and innovation add up to 1, which keeps the spread of the noise the same
    // whatever time lies between two lines. At 15 s they are about 0.368 and 0.930.
    for (int dt = 0; dt < kNoiseTableSize; ++dt) {
        const double rho = std::exp(-dt / kNoiseTimeConstant);
        rho_[static_cast<std::size_t>(dt)] = rho;
        innovation_[static_cast<std::size_t>(dt)] = std::sqrt(1.0 - rho * rho);
    }
    const std::size_t fields = 2 * lys_.size();
    dropout_left_.assign(fields, 0);
    dropout_nan_.assign(fields, false);
    line_dropout_.assign(fields, Reading::kValue);
    sw_.assign(lys_.size(), 0.0);
    lys_kg_.assign(lys_.size(), 0.0);
    sw_read_.assign(lys_.size(), Reading::kValue);
    lys_read_.assign(lys_.size(), Reading::kValue);
    truths_.resize(lys_.size());
    // The chances are scaled by the lines per day, so the expected number of disturbances a day
    // does not depend on the step. At step 10 there are 8640 lines, and a field dropout has the
    // chance 8 / 8640 on each.
    const double lines_per_day = static_cast<double>(kSecondsPerDay) / static_cast<double>(o.step);
    p_line_dropout_ = 0.5 / lines_per_day;
    p_field_dropout_ = 8.0 / lines_per_day;
    p_duplicate_ = 1.0 / lines_per_day;
    longest_dropout_ = std::max<std::int64_t>(1, 120 / o.step);  // about two minutes
}

void StationModel::current_truths() {
    for (std::size_t i = 0; i < lys_.size(); ++i) truths_[i] = truth_of(lys_[i]);
}

// The loop makes one pass beyond the last minute, which gives the final truth row and the closing
// line but moves nothing forward. Day balances run from midnight to midnight of the station's
// clock, so a record starting at 06:00 gets none for its partial first and last days.
void StationModel::run(StationSink& sink) {
    const std::int64_t minutes = o_.days * kMinutesPerDay;
    std::vector<Truth> day_start(lys_.size());
    std::int64_t day_start_minute = -1;
    for (std::int64_t m = 0;; ++m) {
        const std::int64_t t0 = m * 60;
        current_truths();
        sink.truth_row(m, truths_);
        if ((o_.start + t0) % kSecondsPerDay == 0) {
            if (day_start_minute >= 0) sink.truth_day(day_start_minute, day_start, truths_);
            day_start_minute = m;
            day_start = truths_;
        }
        if (m == minutes) {
            emit_line(sink, clock_.current(), m, false);
            break;
        }
        set_rates(m);
        // Jitter can carry a line over a minute boundary, so lines are assigned by their actual
        // time. They must be emitted before advance_minute, since emit_line adds the part of the
        // minute passed so far to the sums at its start.
        while (clock_.current() < t0 + 60) {
            const std::int64_t t = clock_.current();
            emit_line(sink, t, m, false);
            if (!o_.clean && lines_written_ > 1 && dropout_rng_.uniform() < p_duplicate_)
                emit_line(sink, t, m, true);
            clock_.advance();
        }
        advance_minute(m);
        if ((m + 1) % kMinutesPerDay == 0) sink.progress(m + 1);
    }
}

// The fluxes of minute m, constant within it.
void StationModel::set_rates(std::int64_t m) {
    const std::int64_t abs = o_.start + m * 60;
    const std::int64_t day = floor_div(abs, kSecondsPerDay);
    const Day& d = weather_.days[static_cast<std::size_t>(day - weather_.first_day)];
    // The 30 s place the hour in the middle of the minute.
    const double hour = static_cast<double>(abs - day * kSecondsPerDay + 30) / 3600.0;
    // Drawn once per minute outside the loop, so that all lysimeters share the same rain and
    // differ only by their catch factor.
    const double rain = gauge_.minute(static_cast<double>(m * 60), weather_rng_);
    double et_shape = 0.0;  // share of the day's ET per hour
    // Half a sine wave over the daylight hours with an area of 1, so the shares add up to the
    // day's total. For 12 hours of daylight the peak is pi / 24, about 0.131 per hour. Minutes
    // with rain lose their share, as evapotranspiration is then set to zero.
    if (hour > d.sunrise && hour < d.sunrise + d.daylength)
        et_shape = std::numbers::pi / (2.0 * d.daylength) *
                   std::sin(std::numbers::pi * (hour - d.sunrise) / d.daylength);
    // Dew falls in the last four hours before sunrise, and rain takes precedence over it below.
    const bool dew = d.dew_mm_h > 0.0 && hour < d.sunrise && hour >= d.sunrise - 4.0;
    constexpr double kKgPerSecond = kWaterDensityDivisor / 3600.0;  // from mm/h
    for (Lysimeter& l : lys_) {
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
        l.rate_drain = l.store_slow / l.tau_slow / 60.0;
    }
}

void StationModel::advance_minute(std::int64_t m) {
    const std::int64_t next = (m + 1) * 60;
    for (std::size_t i = 0; i < lys_.size(); ++i) {
        Lysimeter& l = lys_[i];
        const double p = l.rate_p * 60.0;
        const double drain = l.rate_drain * 60.0;
        l.cum_p += p;
        l.cum_et += l.rate_et * 60.0;
        l.cum_drain += drain;
        // Taken from the store before this minute's infiltration is added. The same amount leaves
        // the fast store and enters the slow one, so no water is lost between them.
        const double to_slow = l.store_fast / l.tau_fast;
        l.store_fast += l.infiltration * p - to_slow;
        l.store_slow += to_slow - drain;
        // A finished pumping is booked at the first minute boundary at or after its end. Until
        // then emit_line subtracts its share, which stays at 1 from pump_end on, so the booking
        // causes no jump.
        if (l.pumping && next >= l.pump_end) {
            l.cum_pumped += l.pump_amount;
            l.pumping = false;
        }
        const double level = l.sw0 + l.cum_drain - l.cum_pumped;
        // Both values are drawn every minute, whether or not a pumping starts, so the pump stream
        // does not depend on the tank levels.
        const std::int64_t start = next + pump_rng_.integer(0, 59);
        const double length = pump_rng_.uniform(1.0, 2.0);
        if (!l.pumping && level >= l.pump_level) {
            l.pumping = true;
            l.pump_start = start;
            // Pumping takes one to two logger steps, for example 15 s at step 10 and length 1.5.
            // The minimum of 1 s keeps the division in emit_line away from zero.
            l.pump_end = start + std::max<std::int64_t>(
                                     1, std::llround(static_cast<double>(o_.step) * length));
            l.pump_amount = level - l.pump_residual;
            pumps_.push_back({static_cast<int>(i), l.pump_start, l.pump_end, l.pump_amount});
        }
    }
}

double StationModel::wind_amplitude(std::int64_t t) const {
    // Counts hours from the full clock hour in which the record starts. For a start at 06:30 and t
    // = 2700 this gives 1.25, so the wind is three quarters of entry 1 and one quarter of entry 2.
    // The table therefore needs an entry beyond the last hour reached.
    const double hours = static_cast<double>(o_.start % 3600 + t) / 3600.0;
    const auto h = static_cast<std::size_t>(hours);
    const double f = hours - static_cast<double>(h);
    const double w = weather_.wind[h] * (1.0 - f) + weather_.wind[h + 1] * f;
    return (0.04 + 0.22 * w) * o_.wind;
}

void StationModel::emit_line(StationSink& sink, std::int64_t t, std::int64_t m, bool duplicate) {
    const bool first = lines_written_ == 0;
    const bool last = t == o_.days * kSecondsPerDay && !duplicate;
    ++lines_written_;

    // wind oscillation: a common part and one per lysimeter, correlated over kNoiseTimeConstant
    const std::int64_t dt =
        duplicate ? 1 : std::min<std::int64_t>(t - noise_time_, kNoiseTableSize - 1);
    noise_time_ = t;
    // A repeated line uses a dt of 1, because 0 would give rho 1 and innovation 0 and so the same
    // noise again. Long gaps are cut to the last table entry.
    const double rho = rho_[static_cast<std::size_t>(dt)];
    const double innovation = innovation_[static_cast<std::size_t>(dt)];
    double amplitude = 0.0;
    if (!o_.clean) {
        common_noise_ = rho * common_noise_ + innovation * noise_rng_.normal();
        amplitude = wind_amplitude(t);
    }

    // dropouts
    const std::size_t fields = line_dropout_.size();
    std::fill(line_dropout_.begin(), line_dropout_.end(), Reading::kValue);
    // The first and the closing line are kept free of dropouts.
    if (!o_.clean && !first && !last) {
        for (std::size_t f = 0; f < fields; ++f)
            if (dropout_left_[f] > 0) {
                --dropout_left_[f];
                line_dropout_[f] = dropout_nan_[f] ? Reading::kNan : Reading::kEmpty;
            }
        // One draw decides between a dropout of the whole line, of one field, or none. A field
        // dropout ends with this line in 70 of 100 cases; otherwise it lasts 1 to longest_dropout_
        // more lines, which is up to 12 at step 10.
        const double u = dropout_rng_.uniform();
        if (u < p_line_dropout_) {
            const Reading form = dropout_rng_.uniform() < 0.5 ? Reading::kNan : Reading::kEmpty;
            std::fill(line_dropout_.begin(), line_dropout_.end(), form);
        } else if (u < p_line_dropout_ + p_field_dropout_) {
            const auto f = static_cast<std::size_t>(
                dropout_rng_.integer(0, static_cast<std::int64_t>(fields) - 1));
            dropout_nan_[f] = dropout_rng_.uniform() < 0.5;
            dropout_left_[f] = dropout_rng_.uniform() < 0.7
                                   ? 0
                                   : static_cast<int>(dropout_rng_.integer(1, longest_dropout_));
            line_dropout_[f] = dropout_nan_[f] ? Reading::kNan : Reading::kEmpty;
        }
    }

    while (spike_next_ < maint_.spikes.size() && maint_.spikes[spike_next_].end <= t) ++spike_next_;

    // This is 0 on the closing line, so the rates left over from the minute before add nothing
    // there.
    const double dt_in_minute = static_cast<double>(t - m * 60);
    for (std::size_t i = 0; i < lys_.size(); ++i) {
        Lysimeter& l = lys_[i];
        const double drain = l.cum_drain + l.rate_drain * dt_in_minute;
        double pumped = l.cum_pumped;
        if (l.pumping && t > l.pump_start) {
            const double share = std::min(1.0, static_cast<double>(t - l.pump_start) /
                                                   static_cast<double>(l.pump_end - l.pump_start));
            pumped += l.pump_amount * share;
        }
        double sw = l.sw0 + drain - pumped;
        // Drainage leaves the vessel and enters the tank, so the sum of both changes only with
        // precipitation, evapotranspiration and pumping.
        double lys = l.lys0 + (l.cum_p + l.rate_p * dt_in_minute) -
                     (l.cum_et + l.rate_et * dt_in_minute) - drain;
        if (!o_.clean) {
            l.noise = rho * l.noise + innovation * noise_rng_.normal();
            // The common part moves all vessels together and l.noise moves each by itself;
            // exposure scales both.
            lys += amplitude * l.exposure * (0.55 * common_noise_ + 0.85 * l.noise);
            sw += 0.006 * (2.0 * noise_rng_.uniform() - 1.0);
            for (std::size_t s = spike_next_;
                 s < maint_.spikes.size() && maint_.spikes[s].start <= t; ++s)
                if (static_cast<std::size_t>(maint_.spikes[s].lysimeter) == i &&
                    t < maint_.spikes[s].end)
                    lys += maint_.spikes[s].mass + 1.5 * noise_rng_.normal();
        }
        if (o_.residual && static_cast<int>(i) < o_.residual->lysimeters) {
            const std::int64_t row = o_.residual->row_at(t, residual_row_);
            if (row >= 0) {
                const std::size_t at = static_cast<std::size_t>(row) *
                                           static_cast<std::size_t>(o_.residual->lysimeters) +
                                       i;
                sw += o_.residual->sw[at];
                // sum is the shift of tank and vessel together, so the vessel gets what the tank's
                // share leaves over.
                lys += o_.residual->sum[at] - o_.residual->sw[at];
            }
        }
        sw_[i] = sw;
        lys_kg_[i] = lys;
        sw_read_[i] = line_dropout_[2 * i];
        lys_read_[i] = line_dropout_[2 * i + 1];
    }
    // Dropouts are passed on as flags beside the masses, which keep their computed values.
    sink.logger_line({t, lines_written_, sw_, lys_kg_, sw_read_, lys_read_});
}

}  // namespace lysi::companion::synthetic
