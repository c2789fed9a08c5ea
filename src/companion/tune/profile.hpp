// The station's own disturbances, measured from its record: the logger step and its jitter, the
// noise of the total mass (its size hour by hour, its correlation time, how much of it the
// lysimeters share), the resolution of the readings, pump emptyings, dropouts, gaps and the
// periods of the filter file. The residual of each series after a robust smoother is kept, so
// that twins can carry it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lysi/filters/manual.hpp"
#include "lysi/run/pipeline.hpp"

namespace lysi::companion::tune {

// Half width of the centred moving median that separates the signal from the noise (s).
inline constexpr std::int32_t kSmootherHalfWidth = 450;
// Lag of the second difference that measures the slow part of the noise (s): the smoother's
// whole width.
inline constexpr std::int32_t kSlowLag = 2 * kSmootherHalfWidth;

// What is left of each series after the smoother: [lysimeter][line], kg. Lines that are
// dropouts, lie in a period of the filter file (or near one) or in a spike hold 0.
struct Residuals {
    std::vector<std::vector<float>> sum;  // of the total mass Sw + Lys
    std::vector<std::vector<float>> sw;   // of the tank mass
};

struct Profile {
    int nlys = 0;
    std::int64_t lines = 0;
    double span_s = 0;  // from the first to the last stamp
    // The clock by the companion's timeline rule (common/timeline.hpp): the median positive
    // step, the jitter around it, the gaps (steps longer than 1.5 of it) and the longest.
    double step_s = 0;
    double jitter_s = 0;
    std::int64_t gaps = 0;
    double longest_gap_s = 0;
    std::int64_t equal_stamps = 0;  // consecutive lines with the same stamp

    // Noise of the total mass at the logger step (robust standard deviation of the residual),
    // kg: over the whole record, per hour of the day (UTC of the tool's labels), and the
    // 10th, 50th and 90th percentile of the record's hours.
    double noise_kg = 0;
    std::array<double, 24> noise_by_hour{};
    double noise_p10_kg = 0, noise_p50_kg = 0, noise_p90_kg = 0;
    std::vector<double>
        noise_hourly_kg;          // per hour of the record from its first stamp; -1: unknown
    std::int32_t first_time = 0;  // stamp of the first line
    double noise_diff_kg = 0;     // of the change from one line to the next
    double sw_noise_diff_kg = 0;
    double correlation_s = 0;  // time in which the noise loses 1/e of its correlation
    double shared = 0;         // share of the noise variance common to all lysimeters (0..1)
    // The slow part of the noise, which the smoother keeps and long filter windows see: the size
    // (slow_size_of) of the second differences over kSlowLag seconds of the total mass's moving
    // mean over the smoother's width. The signal's curvature counts too, but rain and visits
    // are too rare to move it. 0: not measured.
    double slow_noise_kg = 0;

    std::vector<double> sw_resolution, lys_resolution;  // kg, per lysimeter
    std::vector<int> pump_emptyings;                    // per lysimeter
    std::int64_t nan_fields = 0, empty_fields = 0;      // NAN, and no number (missingvalue)
    std::int64_t spikes = 0;                            // lines outside the filter file removed
    int filter_periods = 0;
    double filtered_minutes = 0;

    // Steepest sustained rise of the smoothed masses (kg per minute over ten minutes; still 80 %
    // of it 40 minutes after it began, so that a load that comes off again does not count).
    double heaviest_rise_kg_min = 0;
    double heaviest_sw_rise_kg_min = 0;

    // The precipitation that the record shows at the hour scale (visible_precipitation), mm/day.
    double visible_p_mm_day = 0;

    bool measured = false;  // false: too short or too quiet; why says which
    std::string why;
};

// Measures the record (nlys rows of sw and lys, times in the tool's time scale) with the filter
// file's lines. Fills the residuals unless the record cannot be measured. joins: the lines at
// which the record goes on after lines that were left out of it (the windows of a longer
// record, in order); no step from one line to the next and no lag of the correlation is taken
// across them.
Profile measure(const RawRecord& record, const std::vector<FilterLine>& filter, Residuals& out,
                int threads, std::span<const std::size_t> joins = {});

// The parts of the profile that take every line of the record, measured as its lines go by in
// blocks: the line count and span, the clock, NAN and empty fields, the periods of the filter
// file, pump emptyings, the heaviest sustained rises and the precipitation visible at the hour
// scale, each as measure() finds it on the whole record. It holds the smoother's window and the
// forty minutes that a rise is followed for, not the record.
class RecordSurvey {
  public:
    // first and last: the record's first and last stamp.
    RecordSurvey(int nlys, const std::vector<FilterLine>& filter, std::int32_t first,
                 std::int32_t last, int threads);
    ~RecordSurvey();
    RecordSurvey(const RecordSurvey&) = delete;
    RecordSurvey& operator=(const RecordSurvey&) = delete;
    // The next lines of the record (stamps that do not fall), nlys rows each.
    void add(std::span<const std::int32_t> times, SeriesView sw, SeriesView lys);
    // After the last line: sets the fields named above in p (lines, span_s, first_time, the
    // clock, nan_fields, empty_fields, filter_periods, filtered_minutes, pump_emptyings,
    // heaviest_rise_kg_min, heaviest_sw_rise_kg_min, visible_p_mm_day).
    void finish(Profile& p);

  private:
    struct State;
    std::unique_ptr<State> s_;
};

// The residual of every line of a record, as measure() finds it on the record held whole, made
// piece by piece as the lines go by: a piece answers for piece_hours hours (counted from the
// record's first stamp) and holds kPieceMargin more on either side, which holds every line its
// residuals depend on (the smoother's window, the spikes near them and the noise of the hours
// of those spikes). lys_resolution: of the whole record's Lys rows (Resolution). emit is shown
// each piece's lines, and [from, to), the lines that it answers for, in the order of the
// record.
class ResidualStream {
  public:
    static constexpr std::int64_t kPieceMargin = 2 * 3600;
    using Emit = std::function<void(std::span<const std::int32_t> times, const Residuals& residuals,
                                    std::size_t from, std::size_t to)>;
    ResidualStream(int nlys, const std::vector<FilterLine>& filter, std::int32_t first,
                   std::int32_t last, std::vector<double> lys_resolution, int threads, Emit emit,
                   std::int64_t piece_hours = 12);
    // The next lines of the record (stamps that do not fall).
    void add(std::span<const std::int32_t> times, SeriesView sw, SeriesView lys);
    // After the last line.
    void finish();

  private:
    void piece(std::int64_t end);
    int nlys_;
    std::vector<FilterLine> filter_;
    std::int64_t first_, last_;
    std::vector<double> resolution_;
    int threads_;
    Emit emit_;
    std::int64_t piece_s_;
    std::int64_t start_;  // the first stamp of the piece to come
    std::vector<std::int32_t> t_;
    std::vector<std::vector<double>> sw_, lys_;
};

// The precipitation that the record shows at the hour scale, mm per day, mean over the
// lysimeters: the sum of the rises between consecutive quarter-hour means of each total mass
// (Sw + Lys) that stand out of the noise of those means (more than four robust standard
// deviations of their changes), less the falls of that size (noise moves a mean both ways, rain
// only up); a change of more than 5 kg (a visit, a load, the pump against the tank's own
// reading) is left out. A quarter-hour mean shows rain of 0.05 mm/h that
// one reading hides; the drizzle below that noise it cannot show. 0 for under a day.
// Lines [first, last) of the record (last 0: to its end).
double visible_precipitation(const RawRecord& record, std::size_t first = 0, std::size_t last = 0);

// The centred moving mean of values (NaN, missingvalue and skipped lines left out) over +-half
// seconds of times; NaN where the window holds no value. Linear: the mean of a sum of two series
// with the same gaps is the sum of their means.
std::vector<double> moving_mean(std::span<const std::int32_t> times, std::span<const double> values,
                                const std::vector<char>* skip, std::int32_t half);

// s(t - lag) - 2 s(t) + s(t + lag) of the smoothed series s at every every-th line t, or NaN
// unless the neighbours at t - lag and t + lag (the first lines at or after those times, less
// than 30 s after them) and t itself hold numbers and are not skipped (skip: null or one flag
// per line).
std::vector<double> second_differences(std::span<const std::int32_t> times,
                                       std::span<const double> smooth,
                                       const std::vector<char>* skip, std::int32_t lag,
                                       std::size_t every);

// The size of the slow noise from the absolute second differences: their 90th percentile, so
// that the windy hours, in which noise passes the filters, decide it rather than the calm ones.
double slow_size_of(std::vector<float> abs_values);

// The largest of 10^-k kg (k = 0..6) of which every value of the row is a whole multiple.
double resolution_of(std::span<const double> values);

// resolution_of, fed one value at a time: each 10^-k is judged on the first 200001 numbers of
// the row that it has not failed on before.
class Resolution {
  public:
    void add(double v);
    double value() const;

  private:
    static constexpr int kDigits = 7;
    static constexpr std::size_t kSeen = 200000;
    std::array<std::size_t, kDigits> seen_{};
    std::array<bool, kDigits> broken_{};
    bool done_ = false;
};

// The centred moving median of values (NaN and missingvalue left out) over +-half seconds of
// times; NaN where the window holds no value.
std::vector<double> moving_median(std::span<const std::int32_t> times,
                                  std::span<const double> values, std::int32_t half);

}  // namespace lysi::companion::tune
