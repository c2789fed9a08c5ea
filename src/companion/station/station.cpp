/*
 * Runs the station model into one of two sinks: one collects the true rows and the logger's
 * readings in memory, the other streams them to files. Both entry points validate the config
 * before anything is drawn or written, then hand weather, lysimeters and maintenance to the model,
 * which calls the sink back while it runs. Pump emptyings and end values are read from the model
 * after the run.
 */
#include "companion/station/station.hpp"

#include <cmath>
#include <limits>

#include "companion/common/progress.hpp"
#include "companion/station/logger.hpp"
#include "companion/station/side_files.hpp"
#include "companion/station/weather.hpp"
#include "lysi/series.hpp"

namespace lysi::companion::station {

namespace {

// Gives what a reader of the written text would hold. For an empty field or a NAN the weight in kg
// is ignored; a value goes through logger_reading at the column's decimals.
double as_read(double kg, int decimals, Reading reading) {
    switch (reading) {
        case Reading::kEmpty:
            return lysi::missingvalue;
        case Reading::kNan:
            return std::numeric_limits<double>::quiet_NaN();
        case Reading::kValue:
            break;
    }
    return logger_reading(kg, decimals);
}

class MemorySink final : public StationSink {
  public:
    // Sizes the columns here because logger_line indexes them by lysimeter, so s.config must be
    // set before the sink is made.
    explicit MemorySink(Station& s) : s_(s) {
        const auto n = static_cast<std::size_t>(s.config.nlys);
        s_.record.sw.resize(n);
        s_.record.lys.resize(n);
        s_.truth.nlys = s.config.nlys;
        s_.truth.first = s.config.start;
    }
    void truth_row(std::int64_t, std::span<const Truth> now) override {
        // Appending minute after minute gives the layout that TrueBalance::at indexes, provided
        // that a row holds nlys entries.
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

class FileSink final : public StationSink {
  public:
    FileSink(const Config& o, const std::filesystem::path& dir, Progress& progress)
        : mass_(o, dir / "input" / "mass.dat"), truth_(o, dir), progress_(progress) {}
    void truth_row(std::int64_t minute, std::span<const Truth> now) override {
        truth_.row(minute, now);
    }
    void truth_day(std::int64_t start, std::span<const Truth> at_start,
                   std::span<const Truth> now) override {
        truth_.day(start, at_start, now);
    }
    void logger_line(const LoggerLine& line) override { mass_.line(line); }
    void progress(std::int64_t minutes) override {
        // Passes on the whole days gained since the last call: with done_ at 1, minute 3000 is day
        // 2, a step of 1.
        progress_.step(minutes / kMinutesPerDay - done_);
        done_ = minutes / kMinutesPerDay;
    }
    void close() {
        mass_.close();
        truth_.close();
    }

  private:
    MassFileWriter mass_;
    TruthTableWriter truth_;
    Progress& progress_;
    std::int64_t done_ = 0;
};

}  // namespace

Station make_station(const Config& config) {
    validate(config);
    Station s;
    s.config = config;
    const Weather weather = make_weather(s.config);
    s.maintenance = make_maintenance(s.config);
    StationModel model(s.config, weather, make_lysimeters(s.config), s.maintenance);
    MemorySink sink(s);
    model.run(sink);
    s.pumps = model.pumps();
    return s;
}

void write_station(const Config& config, const std::filesystem::path& dir, bool quiet) {
    validate(config);
    // Must come before the sink, whose writers work in input/ and truth/.
    prepare_directories(dir);
    const Weather weather = make_weather(config);
    const Maintenance maint = make_maintenance(config);
    write_param(config, dir);
    write_filterfile(config, maint, dir);
    Progress progress("days written", config.days, quiet);
    StationModel model(config, weather, make_lysimeters(config), maint);
    FileSink sink(config, dir, progress);
    model.run(sink);
    sink.close();
    progress.finish();
    // Uses the lysimeters as the run left them, so it cannot move ahead of model.run.
    write_end_values(config, model.lysimeters(), dir);
    write_events(config, model.pumps(), maint, dir);
    write_readme(dir);
}

}  // namespace lysi::companion::station
