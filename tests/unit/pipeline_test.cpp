// The stage sequence: what its sinks are shown and in which order, the balance-only run against
// the files of a lysiproc run on the same record, and failures of the chain.
#include "lysi/run/pipeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <sstream>

#include "lysi/error.hpp"
#include "support/oracles.hpp"
#include "support/run_helper.hpp"

namespace lysi {
namespace {

// The bits of every value, so that NaNs compare too.
using Bits = std::vector<std::uint64_t>;

// Walks the matrix row by row and copies each double's bit pattern, so equality becomes stricter
// than == on doubles: 0.0 and -0.0 differ, while two NaNs with the same bits match.
void append_bits(Bits& out, SeriesView m) {
    for (int i = 0; i < m.rows(); ++i)
        for (const double v : m.row(i)) {
            std::uint64_t b;
            // Copying the bytes is the well-defined way to read a double as an integer; a pointer
            // cast would break the aliasing rules.
            std::memcpy(&b, &v, sizeof b);
            out.push_back(b);
        }
}

// Notes every stage it is shown, with the bits of its series.
class Recorder : public StageSink {
  public:
    explicit Recorder(bool want_log) : want_log_(want_log) {}
    bool wants_rejection_log() const override { return want_log_; }

    void raw(const RawStage& s) override {
        note("raw", s, nullptr);
        raw_lys_shown = s.lys != nullptr;
        // Starts from whether lys is there at all, so that a missing series yields false instead
        // of a check that passes because the loop never ran. The comparison below is exact, with
        // no tolerance, and a NaN in any of the three values would turn the flag false for good.
        sum_is_sw_plus_lys = s.lys != nullptr;
        for (int i = 0; s.lys != nullptr && i < s.sum.rows(); ++i)
            for (std::int32_t r = 0; r < s.sum.cols(); ++r)
                sum_is_sw_plus_lys =
                    sum_is_sw_plus_lys && s.sum.at(i, r) == s.sw.at(i, r) + s.lys->at(i, r);
    }
    void manual(const RawStage& s) override {
        note("manual", s, nullptr);
        manual_lys_shown = s.lys != nullptr;
    }
    void seepage_log(const RawStage& s, SeriesView log) override { note("seepage_log", s, &log); }
    // Here the log comes as a pointer, null when no sink asked for the logs, whereas seepage_log
    // gets it by value because that stage is not shown without one.
    void rate(const RawStage& s, const SeriesView* log) override {
        note("rate", s, log);
        rate_lys_shown = s.lys != nullptr;
        rate_log_shown = log != nullptr;
    }
    void grid(const Grid& g) override { note("grid", g); }
    void median(const Grid& g) override { note("median", g); }
    void mean(const Grid& g) override { note("mean", g); }
    void final(const Grid& g) override {
        note("final", g);
        // Cloned because the grid is borrowed for the length of the call, while the test compares
        // these series after run_stages has returned.
        final_sum = g.sum.clone();
        final_sw = g.sw.clone();
        final_labels = g.labels;
    }
    void balance(const BalanceSummary& b, const Grid& g) override {
        note("balance", g);
        summary = b;
    }
    void daily(const BalanceSummary& b, const Grid& g) override {
        note("daily", g);
        // Compares with the copy that balance() stored, so it relies on balance being shown first;
        // otherwise the comparison would be with a default-constructed summary.
        daily_summary_same =
            b.at_end.size() == summary.at_end.size() && b.P_at_day_start == summary.P_at_day_start;
    }

    // A stage shown twice would appear twice in order, but in seen the later call replaces the
    // earlier one.
    std::vector<std::string> order;
    std::map<std::string, Bits> seen;
    // rate_lys_shown starts true because the test expects false: if rate were never called, the
    // flag would keep its start value and the test would fail.
    bool raw_lys_shown = false, manual_lys_shown = false, rate_lys_shown = true;
    bool rate_log_shown = false, sum_is_sw_plus_lys = false, daily_summary_same = false;
    SeriesMatrix final_sum, final_sw;
    Labels final_labels;
    BalanceSummary summary;

  private:
    // Flattens a raw stage into one vector: times as integers, then sw, sum, lys if shown and the
    // log if given. The sequence is fixed, so two recorders agree when they were shown the same
    // series. Lys and log are optional, so what a stage is shown affects the length as well as the
    // values.
    void note(const std::string& name, const RawStage& s, const SeriesView* log) {
        order.push_back(name);
        Bits& b = seen[name];
        b.assign(s.times.begin(), s.times.end());
        append_bits(b, s.sw);
        append_bits(b, s.sum);
        if (s.lys != nullptr) append_bits(b, *s.lys);
        if (log != nullptr) append_bits(b, *log);
    }
    void note(const std::string& name, const Grid& g) {
        order.push_back(name);
        Bits& b = seen[name];
        b.assign(g.times.begin(), g.times.end());
        append_bits(b, g.sw);
        append_bits(b, g.sum);
        // Labels are text, so their hash stands in for them in the integer vector. std::hash is
        // repeatable within one execution of the program, which is enough here, but the numbers
        // must not be stored or written into an expectation.
        for (const Label& l : g.labels) b.push_back(std::hash<std::string>{}(l.data()));
    }
    bool want_log_;
};

// Starting two hours before midnight makes even short records cross a day boundary: row 359 is
// 23:59:57 and row 360 is 00:00:17 on 2 January.
constexpr std::int32_t kStart =
    1293840000 + 22 * 3600 + 17;  // 2011/01/01_22:00:17 in the tool's scale
constexpr int kLys = 3;
constexpr std::int32_t kStepSeconds = 20;

// A record of kLys lysimeters at 20 s: evaporation by day, a shower, drainage and a pump
// emptying of the tank, a visitor on lysimeter 1, an unreadable field; with the text of the
// same record as input/mass.dat. Every value is the one its text reads as.
struct Generated {
    RawRecord record;
    std::string mass;
};

// Nothing here depends on the number of rows except where the loop stops, so a short record is the
// beginning of a longer one. Events at fixed rows are therefore missing from short records: with
// 600 rows there is no evaporation, shower, visitor, pump or unreadable field.
Generated generate(std::int32_t rows) {
    Generated g;
    g.record.times.resize(static_cast<std::size_t>(rows));
    g.record.sw = SeriesMatrix(kLys, rows);
    g.record.lys = SeriesMatrix(kLys, rows);
    g.mass = "date";
    for (int i = 1; i <= kLys; ++i)
        g.mass += "\tSw_" + std::to_string(i) + "\tLys_" + std::to_string(i);
    g.mass += "\r\n";
    std::uint32_t state = 99;
    const auto noise = [&state] {
        // A linear congruential step; the unsigned product wraps modulo 2^32 by definition, so
        // every platform draws the same numbers. The shift drops the low bits, which repeat
        // quickly in such generators. The result lies between -0.005 and 0.00499.
        state = state * 1103515245u + 12345u;
        return (static_cast<double>((state >> 9) % 1000) - 500) * 1e-5;
    };
    double sw[kLys], lys[kLys];
    for (int i = 0; i < kLys; ++i) {
        sw[i] = 5 + 2 * i;
        lys[i] = 2800 + 150 * i;
    }
    for (std::int32_t r = 0; r < rows; ++r) {
        const auto t = kStart + kStepSeconds * r;
        g.record.times[static_cast<std::size_t>(r)] = t;
        const std::time_t tt = t;
        // gmtime_r applies no time zone, so the text does not depend on the zone of the machine
        // running the test.
        std::tm tm{};
        gmtime_r(&tt, &tm);
        char field[64];
        std::snprintf(field, sizeof field, "%04d/%02d/%02d_%02d:%02d:%02d", tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        g.mass += field;
        // Seconds are left out, so 08:00:57 still counts as exactly 8 and fails the strict
        // comparison below. Evaporation first acts at row 1803, 08:01:17, and last at 17:59:57.
        const double hour = tm.tm_hour + tm.tm_min / 60.0;
        for (int i = 0; i < kLys; ++i) {
            if (hour > 8 && hour < 18) lys[i] -= 0.0004 * (1 + i);
            // Rows 2001 to 2199 add 199 * 0.003 = 0.597 in all. They fall in the daytime, so
            // evaporation is subtracted in the same rows.
            if (r > 2000 && r < 2200) lys[i] += 0.003;  // a shower
            // Moves 100 * 0.0008 = 0.08 from lys to sw at the start of each 700 rows; the sum of
            // the two is unchanged by it.
            if (r % 700 < 100) {                        // drainage
                lys[i] -= 0.0008;
                sw[i] += 0.0008;
            }
            // Rows 5000, 5040 and 5080, one for each lysimeter. The drop is lasting, as it changes
            // the running level: on the first one sw goes from about 5.64, after eight drainage
            // spells, to 1.64.
            if (r == 5000 + 40 * i) sw[i] -= 4;  // the pump empties the tank
            double l = lys[i] + noise();
            // Added to the printed value and not to lys[i], so the level returns by itself after
            // these four rows.
            if (i == 0 && r >= 3000 && r < 3004) l += 35;  // a visitor
            const double s = sw[i] + noise() * 0.1;
            std::snprintf(field, sizeof field, "%.3f", s);
            g.mass += std::string("\t") + field;
            // Reads back the three-decimal text instead of storing s, whose further digits never
            // reach the file; otherwise the in-memory record and mass.dat would give different
            // balances.
            g.record.sw.at(i, r) = std::strtod(field, nullptr);
            // The field is left empty in the text and set to missingvalue in the record. Both
            // noise values of this lysimeter have been drawn by now, so skipping the rest does not
            // shift the sequence for later values.
            if (i == 2 && r == 4444) {
                g.mass += "\t";
                g.record.lys.at(i, r) = missingvalue;
                continue;
            }
            std::snprintf(field, sizeof field, "%.3f", l);
            g.mass += std::string("\t") + field;
            g.record.lys.at(i, r) = std::strtod(field, nullptr);
        }
        g.mass += "\r\n";
    }
    return g;
}

// The interval covers rows 930 to 989 of a generated record, so it has no row to act on in the
// 600-row runs.
const std::string kFilter =
    "lysimeter code start end\r\n2 1 2011/01/02_03:10 2011/01/02_03:30 maintenance\r\n";

std::string params(int printinter = 0, int printlog = 0) {
    return test::param_text({{"nlys", std::to_string(kLys)},
                             {"maxSPF", "800"},
                             {"minSPF", "-800"},
                             {"maxLF", "3200"},
                             {"minLF", "-3200"},
                             {"median_n", "5"},
                             {"runmean_n", "15"},
                             {"noisethresh", "0.08"},
                             {"printinter", std::to_string(printinter)},
                             {"printlog", std::to_string(printlog)}});
}

RunParams run_params(const std::string& text) {
    TextCursor file{text, 0};
    return read_params(file);
}

// The lambda holds its own copy of the text, so the source stays valid after the argument is gone.
// An empty optional, as in the warnings test, stands for a file that cannot be opened.
FilterSource filter_text(const std::string& text) {
    return [text] { return std::optional<std::string>(text); };
}

void run(std::int32_t rows, std::span<StageSink* const> sinks, int threads = 2,
         std::string* console = nullptr) {
    std::ostringstream out, err;
    run_stages(run_params(params()), generate(rows).record, filter_text(kFilter), sinks, out, err,
               threads);
    if (console != nullptr) *console = out.str();
}

TEST(RunStages, ShowsEveryStageInOrderAndTheLogsOnlyWhenWanted) {
    const std::vector<std::string> with_log = {"raw",     "manual", "seepage_log", "rate",
                                               "grid",    "median", "mean",        "final",
                                               "balance", "daily"};
    std::vector<std::string> without_log = with_log;
    // Index 2 is seepage_log, the one stage that depends on a sink's wish.
    without_log.erase(without_log.begin() + 2);
    {
        SCOPED_TRACE("no sink wants the logs");
        Recorder a(false), b(false);
        StageSink* sinks[] = {&a, &b};
        run(600, sinks);
        EXPECT_EQ(a.order, without_log);
        EXPECT_EQ(b.order, without_log);
        EXPECT_FALSE(a.rate_log_shown);
        EXPECT_FALSE(b.rate_log_shown);
    }
    {
        SCOPED_TRACE("one of two sinks wants the logs");
        Recorder a(false), b(true);
        // The wish of b alone is enough for the logs to be made, and a is then shown them too.
        StageSink* sinks[] = {&a, &b};
        run(600, sinks);
        EXPECT_EQ(a.order, with_log);
        EXPECT_EQ(b.order, with_log);
        EXPECT_TRUE(a.rate_log_shown);
        EXPECT_TRUE(b.rate_log_shown);
    }
    Recorder r(true);
    StageSink* sinks[] = {&r};
    run(600, sinks);
    EXPECT_TRUE(r.raw_lys_shown);
    EXPECT_TRUE(r.manual_lys_shown);
    EXPECT_FALSE(r.rate_lys_shown);
    EXPECT_TRUE(r.sum_is_sw_plus_lys);
    EXPECT_TRUE(r.daily_summary_same);
}

TEST(RunStages, TwoSinksSeeTheSameSeriesAsOneAlone) {
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        Recorder a(true), b(false), alone(true);
        StageSink* both[] = {&a, &b};
        // 6000 rows take in the filter interval, shower, visitor, unreadable field and pump, so
        // the filters have something to change and the comparison of neighbouring stages below can
        // hold.
        run(6000, both, threads);
        StageSink* one[] = {&alone};
        run(6000, one, 1);
        // Guards the equalities below against maps that agree because stages are missing from
        // each.
        ASSERT_EQ(a.seen.size(), 10u);
        EXPECT_EQ(a.seen, b.seen);
        EXPECT_EQ(a.seen, alone.seen);
        // The stages differ: each filter changed something of this record.
        const char* chain[] = {"raw", "manual", "rate", "grid", "median", "mean", "final"};
        // Seven names give six neighbouring pairs. The seepage log, balance and daily stages are
        // left out, since they are not filter steps.
        for (std::size_t k = 0; k + 1 < std::size(chain); ++k) {
            SCOPED_TRACE(chain[k]);
            EXPECT_NE(a.seen[chain[k]], a.seen[chain[k + 1]]);
        }
    }
}

TEST(RunStages, TheBalanceStageIsTheBalanceOfTheFinalSeries) {
    Recorder r(false);
    StageSink* sinks[] = {&r};
    // 9000 rows end at 23:59:57 on 3 January, so the balance runs over two midnights.
    run(9000, sinks, 3);
    TextBuffer ends, daily;
    std::ostringstream console;
    write_endvalues(ends, r.summary, r.final_labels);
    write_dailyprecip(daily, r.summary, r.final_labels, console);
    // The expected files are computed from the final series this sink cloned, so the summary must
    // belong to the very grid that was shown as final.
    const test::oracle::BalanceFiles want =
        test::oracle::balance_files(r.final_sum, r.final_sw, r.final_labels);
    EXPECT_EQ(ends.view(), want.end_values);
    EXPECT_EQ(daily.view(), want.daily.file);
    EXPECT_EQ(console.str(), want.daily.console);
}

TEST(RunStages, TimesOutOfOrderEndTheChainBeforeAnyStage) {
    Generated g = generate(10);
    std::swap(g.record.times[2], g.record.times[3]);
    Recorder r(true);
    StageSink* sinks[] = {&r};
    std::ostringstream out, err;
    try {
        run_stages(run_params(params()), std::move(g.record), filter_text(kFilter), sinks, out, err,
                   1);
        ADD_FAILURE() << "no RunError";
    } catch (const RunError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "\n\nTIMES ARE NOT IN RIGHT ORDER (line 4 and 5)\n\nABORT PROCESS\n\n");
        EXPECT_EQ(e.status, 1);
    }
    EXPECT_TRUE(r.order.empty());
    EXPECT_EQ(out.str(), "");

    // Equal stamps are only a warning.
    Generated same = generate(600);
    same.record.times[6] = same.record.times[5];
    Recorder s(false);
    StageSink* one[] = {&s};
    std::ostringstream out2;
    run_stages(run_params(params()), std::move(same.record), filter_text(kFilter), one, out2, err,
               1);
    // All ten stages except seepage_log, which this sink did not ask for.
    EXPECT_EQ(s.order.size(), 9u);
    // rfind with position 0 can match nowhere but at the start, so this tests a prefix and leaves
    // the later output open.
    EXPECT_EQ(out2.str().rfind("\n\nEQUAL TIMESTEPS IN DIFFERENT LINES: (line 7 and 8)\n\nSTAY "
                               "ALERT\n\nManual filtering...\n",
                               0),
              0u);
}

// The warnings reach the sinks as data, each before the stage it belongs to, while the console
// shows them as lysiproc prints them.
TEST(RunStages, WarningsReachTheSinksAsData) {
    struct Warned : StageSink {
        RawView raw_view() const override { return RawView::blocks; }
        void warning(const RunWarning& w) override {
            // Records the stage position with each warning, since raw_shown flips as soon as the
            // raw stage arrives.
            seen.push_back((w.kind == RunWarning::Kind::equal_stamps ? "equal " : "no filter ") +
                           std::to_string(w.line) + (raw_shown ? " after raw" : " before raw"));
        }
        void raw(const RawStage&) override { raw_shown = true; }
        std::vector<std::string> seen;
        bool raw_shown = false;
    };
    Generated g = generate(600);
    g.record.times[6] = g.record.times[5];
    g.record.times[7] = g.record.times[5];
    g.record.times[300] = g.record.times[299];
    Warned w;
    StageSink* sinks[] = {&w};
    std::ostringstream out, err;
    run_stages(
        run_params(params()), std::move(g.record), [] { return std::optional<std::string>(); },
        sinks, out, err, 1, 7);
    EXPECT_EQ(w.seen, (std::vector<std::string>{"equal 7 before raw", "equal 8 before raw",
                                                "equal 301 before raw", "no filter 0 after raw"}));
    // The literal is split after \xb6 because a hex escape takes in every hex digit that follows,
    // and the next letters are "ff".
    EXPECT_EQ(out.str().rfind("\n\nEQUAL TIMESTEPS IN DIFFERENT LINES: (line 7 and 8)\n\nSTAY "
                              "ALERT\n\n\n\nEQUAL TIMESTEPS IN DIFFERENT LINES: (line 8 and 9)"
                              "\n\nSTAY ALERT\n\n\n\nEQUAL TIMESTEPS IN DIFFERENT LINES: (line "
                              "301 and 302)\n\nSTAY ALERT\n\nManual filtering...\n\n\nDatei "
                              "input/filterfile_mass.dat kann nicht ge\xc3\xb6"
                              "ffnet werden!\nSkip manual filtering...\n\nThresholdfilter...\n",
                              0),
              0u);
}

TEST(RunStages, AWindowLongerThanTheGridEndsTheChainAfterTheStagesBeforeIt) {
    Recorder r(false);
    StageSink* sinks[] = {&r};
    std::ostringstream out, err;
    try {
        // 200 s of record: a grid of 4 steps for a moving median of 5.
        run_stages(run_params(params()), generate(10).record, filter_text(kFilter), sinks, out, err,
                   1);
        ADD_FAILURE() << "no RunError";
    } catch (const RunError& e) {
        EXPECT_EQ(
            std::string(e.what()),
            "ERROR IN USING GLIDING MEAN. n is greater than the number of datapoints\n\nABORT");
        EXPECT_EQ(e.status, 1);
    }
    // The median fails before its sink call, so grid is the last name noted. Unlike times out of
    // order, this error is found along the way, when sinks have already received earlier stages.
    EXPECT_EQ(r.order, (std::vector<std::string>{"raw", "manual", "rate", "grid"}));
}

TEST(RunBalanceOnly, EqualsTheBalanceLysiprocWritesForTheSameRecord) {
    // A day is 86400 / 20 = 4320 rows. The record runs from 22:00:17 on 1 January to 23:50:57 on 4
    // January, so 2 and 3 January are the days it covers whole.
    const std::int32_t rows = 3 * 4320 + 333;  // three days and a bit at 20 s
    const Generated g = generate(rows);
    test::TempDir dir;
    test::write_file(dir.path() / "param.dat", params());
    test::write_file(dir.path() / "input" / "mass.dat", g.mass);
    test::write_file(dir.path() / "input" / "filterfile_mass.dat", kFilter);
    test::fs::create_directories(dir.path() / "output");
    // CET-1 is the POSIX notation for a zone one hour ahead of UTC without summer time.
    const test::RunResult run = test::run_tool(dir.path(), "CET-1");
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string ends = test::read_file(dir.path() / "output" / "waterbalance_end_values.dat");
    const std::string daily = test::read_file(dir.path() / "output" / "dailyprecipitation.dat");
    // The record reaches the files: rain and evaporation on every lysimeter, two whole days.
    EXPECT_NE(ends.find("Lysimeter_3:"), std::string::npos);
    EXPECT_EQ(std::count(daily.begin(), daily.end(), '\n'), 3);

    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        // Generated anew for each thread count because run_balance_only is handed the record by
        // move. The parameters come from the same param.dat the tool read.
        Generated again = generate(rows);
        const BalanceResult result =
            run_balance_only(load_params(dir.path().string()), std::move(again.record),
                             filter_text(kFilter), threads);
        TextBuffer e, d;
        std::ostringstream console;
        write_endvalues(e, result.summary, result.labels);
        write_dailyprecip(d, result.summary, result.labels, console);
        EXPECT_EQ(e.view(), ends);
        EXPECT_EQ(d.view(), daily);
        // The tool's output holds the messages of its other steps as well, so the daily text is
        // looked for inside it, not compared with the whole.
        EXPECT_NE(run.out.find(console.str()), std::string::npos);
    }
}

}  // namespace
}  // namespace lysi
