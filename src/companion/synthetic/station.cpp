/*
 * Runs the full station model and keeps in memory what it hands out. MemorySink receives the true
 * balance and the logger lines as the model runs and appends them to a Station, turning each
 * reading into the number that the record defines for it. empty_station prepares a Station of the
 * same shape for a generator that fills it itself.
 */
#include "companion/synthetic/station.hpp"

#include <cmath>
#include <limits>

#include "companion/synthetic/logger.hpp"
#include "companion/synthetic/weather.hpp"
#include "lysi/series.hpp"

namespace lysi::companion::synthetic {

namespace {

double as_read(double kg, int decimals, Reading reading) {
    switch (reading) {
        case Reading::kEmpty:
            return lysi::missingvalue;
        case Reading::kNan:
            return std::numeric_limits<double>::quiet_NaN();
        case Reading::kValue:
            break;
    }
    // Only a reading that is present gets here and is rounded; the failed ones have already
    // returned their marker value.
    return logger_reading(kg, decimals);
}

class MemorySink final : public StationSink {
  public:
    // Sizes the station from its own config, so that must be set before the sink is made;
    // logger_line expects one column per lysimeter.
    explicit MemorySink(Station& s) : s_(s) {
        const auto n = static_cast<std::size_t>(s.config.nlys);
        s_.record.sw.resize(n);
        s_.record.lys.resize(n);
        s_.truth.nlys = s.config.nlys;
        s_.truth.first = s.config.start;
    }
    void truth_row(std::int64_t, std::span<const Truth> now) override {
        s_.truth.rows.insert(s_.truth.rows.end(), now.begin(), now.end());
    }
    void truth_day(std::int64_t, std::span<const Truth>, std::span<const Truth>) override {}
    void logger_line(const LoggerLine& line) override {
        s_.record.stamps.push_back(s_.config.start + line.t);
        for (std::size_t i = 0; i < line.sw.size(); ++i) {
            s_.record.sw[i].push_back(as_read(line.sw[i], kSwDecimals, line.sw_read[i]));
            s_.record.lys[i].push_back(as_read(line.lys[i], lys_decimals_of(i), line.lys_read[i]));
        }
    }

  private:
    Station& s_;
};

}  // namespace

Station empty_station(int nlys, std::int64_t step, std::int64_t start, std::int64_t days,
                      std::uint64_t seed) {
    Station st;
    st.config.nlys = nlys;
    st.config.step = step;
    st.config.start = start;
    st.config.days = days;
    st.config.seed = seed;
    st.truth.nlys = nlys;
    st.truth.first = start;
    st.record.sw.resize(static_cast<std::size_t>(nlys));
    st.record.lys.resize(static_cast<std::size_t>(nlys));
    return st;
}

Station make_station(const Config& config) {
    validate(config);
    Station s;
    // The copy comes first because weather, maintenance, model and sink all read s.config.
    s.config = config;
    const Weather weather = make_weather(s.config);
    s.maintenance = make_maintenance(s.config);
    StationModel model(s.config, weather, make_lysimeters(s.config), s.maintenance);
    MemorySink sink(s);
    model.run(sink);
    s.pumps = model.pumps();
    return s;
}

}  // namespace lysi::companion::synthetic
