// What the report keeps of a run: a stage sink that holds the plotted series thinned to min/max
// envelopes, the balance after every stage, the rejections of the rate filters, the input's
// statistics and the daily balance. A sink never changes the series it is shown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "companion/common/timeline.hpp"
#include "lysi/filters/manual.hpp"
#include "lysi/run/pipeline.hpp"

namespace lysi::companion::report {

// One plotted series at one resolution. Bucketed (width > 0): bucket k covers the times
// [t0 + k*width, t0 + (k+1)*width) and holds the least and the greatest value in it (NaN when
// it holds no number). Explicit (width == 0): one entry per point, at t0 + offset[k], its value
// in min (max stays empty). Gaps (NaN, the missing value) are never a value.
struct Level {
    std::int64_t t0 = 0;
    std::int32_t width = 0;
    std::vector<std::int32_t> offset;  // explicit levels only
    std::vector<float> min, max;
};

// A series as the page draws it: a coarse overview for the whole record and a finer detail
// (the full series for short records).
struct PlotSeries {
    Level overview, detail;
};

// A point shown as a marker: its time (seconds from the record's first stamp) and the value drawn.
struct Marker {
    std::int32_t time;
    float value;
};

// How fine the page's series are: the overview has about overview_columns buckets over the
// record; the detail is the finest bucket width whose series all fit into detail_bytes (raw
// float bytes; the page holds them in base64, 4/3 of that).
struct Resolution {
    int overview_columns = 2000;
    std::int64_t detail_bytes = 9'000'000;
    std::size_t max_markers = 50'000;  // per lysimeter and kind
};

// P and ET in mm after one stage, per lysimeter; skipped counts the steps left out because one
// of their ends held no number (the raw time base only; the grid stages use the library's
// balance, which leaves nothing out).
struct StageBudget {
    std::string name;
    std::vector<double> P, ET;
    std::vector<std::int64_t> skipped;
};

struct LysimeterRejections {
    std::int64_t seepage_steps = 0;   // steps of Sw the seepage filter removed
    std::int64_t pump_emptyings = 0;  // of those, falls between two readings (not into a gap)
    std::int64_t mass_points = 0;     // points of the total mass the total-mass filter replaced
};

struct InputStats {
    std::int64_t data_lines = 0;
    std::int32_t first_time = 0, last_time = 0;
    // The clock by the companion's timeline rule (common/timeline.hpp).
    double median_step = 0;         // seconds: the median positive step
    std::int64_t equal_stamps = 0;  // pairs of consecutive lines with the same stamp
    std::int64_t dropouts = 0;      // gaps: intervals longer than 1.5 median steps
    std::int64_t longest_interval = 0;
    std::int64_t missing_time = 0;  // seconds lost in the dropouts beyond one median step
    std::vector<std::int64_t> sw_gaps, lys_gaps;  // fields without a number, per lysimeter
};

// The balance on the grid at the day starts l, l+1440, ... (the same day boundaries as the
// daily precipitation), the values at those steps per lysimeter.
struct DailyBalance {
    std::vector<std::string> dates;  // the label of each day's first step
    // [day][lysimeter]: the change over the day, mm.
    std::vector<std::vector<double>> P, ET, seepage, storage;
};

struct EndValues {
    std::string first_label, last_label;
    std::vector<BalanceTerms> terms;  // per lysimeter, at the last grid step
};

// Cumulative P, ET, seepage and storage change sampled on the grid every `every` steps (and at
// the last step), per lysimeter.
struct CumulativeSeries {
    std::int64_t t0 = 0;
    std::int32_t every = 1;
    std::vector<std::int32_t> steps;
    std::vector<std::vector<float>> P, ET, seepage, storage;  // [lysimeter][sample]
};

struct ReportData {
    int nlys = 0;
    std::int32_t grid_steps = 0;
    InputStats input;
    std::vector<FilterLine> filter_lines;  // empty when there is no filter file
    bool has_filter_file = false;
    std::vector<StageBudget> stages;
    std::vector<LysimeterRejections> rejections;
    EndValues end;
    DailyBalance daily;
    CumulativeSeries cumulative;
    // [lysimeter]
    std::vector<PlotSeries> raw_sum, final_sum, raw_sw, final_sw;
    std::vector<std::vector<Marker>> rejected, emptyings;
    // 1 where a lysimeter has more markers than kept (one byte each: written from several threads)
    std::vector<char> markers_capped;
};

// Keeps what the report needs of every stage; the result is complete after daily().
class ReportSink : public StageSink {
  public:
    // console, when given, receives the daily step's console lines as lysiproc prints them.
    ReportSink(int nlys, int threads, Resolution resolution = {}, std::ostream* console = nullptr);
    bool wants_rejection_log() const override { return true; }
    // The raw stages come block by block; nothing of the record is held.
    RawView raw_view() const override { return RawView::blocks; }
    void raw_end() override;
    void raw(const RawStage& s) override;
    void manual(const RawStage& s) override;
    void seepage_log(const RawStage& s, SeriesView log) override;
    void rate(const RawStage& s, const SeriesView* log) override;
    void grid(const Grid& g) override;
    void median(const Grid& g) override;
    void mean(const Grid& g) override;
    void final(const Grid& g) override;
    void balance(const BalanceSummary& b, const Grid& g) override;
    void daily(const BalanceSummary& b, const Grid& g) override;

    ReportData& data() { return data_; }

  private:
    // P, ET and the steps left out of one raw stage so far, and the value each lysimeter's
    // next step starts from.
    struct RawBudget {
        std::vector<double> P, ET, before;
        std::vector<std::int64_t> skipped;
    };
    void raw_budget(RawBudget& budget, const RawStage& s);
    void keep_budget(const char* name, RawBudget& budget);
    void grid_budget(const char* name, const Grid& g);

    int threads_;
    Resolution resolution_;
    std::ostream* console_;
    std::int32_t detail_width_ = 0;  // chosen on the raw stage; 0: explicit
    std::int64_t t0_ = 0, t1_ = 0;
    std::int32_t overview_width_ = 1;
    // The seepage filter's log entries (step, value) per lysimeter, to tell them apart from the
    // total-mass filter's in the common log.
    std::vector<std::vector<std::pair<std::int64_t, double>>> seepage_entries_;
    RawBudget raw_budget_, manual_budget_, rate_budget_;
    Timeline clock_;  // the stamps read so far
    // Per lysimeter, the last point the total-mass filter accepted (its mass and stamp) and the
    // next seepage entry to compare with.
    std::vector<std::pair<double, std::int32_t>> accepted_;
    std::vector<std::size_t> next_entry_;
    ReportData data_;
};

// The bucket width of the detail level for a record of raw_points stamps over span seconds
// with nlys lysimeters: 0 (the full series) when everything fits into the budget, otherwise the
// finest of 1, 2, 5, 10, 15, 20, 30 minutes, 1, 2, 3, 6, 12 hours and 1 day that fits.
std::int32_t choose_detail_width(std::int64_t raw_points, std::int64_t span, int nlys,
                                 std::int64_t budget_bytes);

// Builds a level of values at times (one value per time; gaps left out) with the given bucket
// width from t0 (0: explicit).
Level make_level(std::span<const std::int32_t> times, std::span<const double> values,
                 std::int64_t t0, std::int64_t t1, std::int32_t width);

}  // namespace lysi::companion::report
