/*
 * Runs the station model once and streams what it produces into the files of the working
 * directory. The model calls back into a FileSink, which passes logger lines to the mass file and
 * truth rows and days to the truth tables, so the record need not be collected here first. Totals
 * and pump events are taken from the model afterwards.
 */
#include "companion/station/write.hpp"

#include "companion/common/progress.hpp"
#include "companion/station/side_files.hpp"
#include "companion/synthetic/logger.hpp"
#include "companion/synthetic/weather.hpp"

namespace lysi::companion::station {

using namespace synthetic;

namespace {

class FileSink final : public StationSink {
  public:
    // Opens files in input/ and truth/, so prepare_directories() must have run before.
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
        // The model reports minutes since the start, but the display wants newly finished days: at
        // 2880 minutes with done_ at 1 it advances by 1.
        progress_.step(minutes / kMinutesPerDay - done_);
        done_ = minutes / kMinutesPerDay;
    }
    // Called only after a complete run; if the model throws, the tables are not committed.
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

void write_station(const Config& config, const std::filesystem::path& dir, bool quiet) {
    // Comes first so that a bad config throws before old output files are removed.
    validate(config);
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
    // These two need the model's final state, so they follow run().
    write_end_values(config, model.lysimeters(), dir);
    write_events(config, model.pumps(), maint, dir);
    write_readme(dir);
}

}  // namespace lysi::companion::station
