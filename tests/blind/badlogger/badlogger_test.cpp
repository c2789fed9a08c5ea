// The bad-logger generator against what its station is: the truth closes and ignores the
// logger, the record holds the logger's faults as described (a clock set right at midnight,
// bursts of one stamp, missing readings, lost digits), the visitors and the blocked hose, and
// lysiproc and lysi score take the directory.
#include "common/blind_test.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace blind = lysi::blind::test;
namespace fs = std::filesystem;
using blind::Event;
using blind::filled_lines_of;
using blind::kKgPerMm;
using blind::read_events;
using blind::read_table;
using blind::seconds_of;
using blind::split;
using blind::Table;
using lysi::test::read_file;
using lysi::test::run_tool;
using lysi::test::TempDir;

void generate(const fs::path& dir, const std::vector<std::string>& args) {
    blind::generate(BADLOGGER_EXE, dir, args);
}

bool is_nan(double v) {
    return std::isnan(v);
}

// Three days are enough to cross a month end: a start on 30 July must give a last label of 2
// August at midnight.
TEST(BlindBadLogger, TruthBalanceClosesAndDaysAddUp) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "st";
    generate(dir, {"--days", "3", "--seed", "5", "--nlys", "4", "--start", "2016-07-30"});
    const Table wb = read_table(dir / "truth" / "waterbalance.dat");
    const Table day = read_table(dir / "truth" / "dailyprecipitation.dat");
    const auto mass = filled_lines_of(read_file(dir / "input" / "mass.dat"));
    // Rows stand on minute boundaries, so n flux minutes need n + 1 rows: three days give 4320 + 1
    // = 4321.
    ASSERT_EQ(wb.rows.size(), 3u * 1440 + 1);
    EXPECT_EQ(wb.labels.front(), "2016/07/30_00:00:00");
    EXPECT_EQ(wb.labels.front(), split(mass[1], '\t')[0]);
    EXPECT_EQ(wb.labels.back(), split(mass.back(), '\t')[0]);
    EXPECT_EQ(wb.labels.back(), "2016/08/02_00:00:00");
    ASSERT_NO_FATAL_FAILURE(blind::expect_truth_closes(wb, 4, 3 * 1440));
    blind::expect_daily_precipitation(day, wb, 4, 3, 2e-6);
}

// Five stations are compared byte by byte. Runs a and b share all options, c changes the seed,
// fine changes only the logger step and marked changes only the share of visits in the filter
// file.
TEST(BlindBadLogger, SameSeedSameBytesAndTheTruthIgnoresTheLogger) {
    TempDir tmp;
    // Generates one station in its own directory and returns its files keyed by relative path, so
    // that whole trees can be compared with one ==.
    auto make = [&](const std::string& name, std::vector<std::string> extra) {
        std::vector<std::string> a = {"--days", "2", "--nlys", "3"};
        a.insert(a.end(), extra.begin(), extra.end());
        generate(tmp.path() / name, a);
        return lysi::test::read_tree(tmp.path() / name);
    };
    const auto a = make("a", {"--seed", "3"});
    const auto b = make("b", {"--seed", "3"});
    const auto c = make("c", {"--seed", "4"});
    const auto fine = make("fine", {"--seed", "3", "--step-seconds", "1"});
    const auto all_marked = make("marked", {"--seed", "3", "--marked", "1"});
    EXPECT_TRUE(a == b);
    EXPECT_NE(a.at("input/mass.dat"), c.at("input/mass.dat"));
    EXPECT_NE(a.at("truth/waterbalance.dat"), c.at("truth/waterbalance.dat"));
    // Without this check the two truth comparisons below would also pass if the step option had no
    // effect at all.
    EXPECT_NE(a.at("input/mass.dat"), fine.at("input/mass.dat"));
    for (const char* f : {"truth/waterbalance.dat", "truth/dailyprecipitation.dat"}) {
        SCOPED_TRACE(f);
        EXPECT_EQ(a.at(f), fine.at(f));
        EXPECT_EQ(a.at(f), all_marked.at(f));
    }
    // Marking changes the filter file only.
    EXPECT_EQ(a.at("input/mass.dat"), all_marked.at("input/mass.dat"));
    // is_empty throws for a path that does not exist, so this also requires the output directory
    // to have been created.
    EXPECT_TRUE(fs::is_empty(tmp.path() / "a" / "output"));
    // The blank after the 3 belongs to the search: without it a value such as 30 would match too.
    EXPECT_NE(a.at("param.dat").find("nlys          3 "), std::string::npos);
}

// The logger's faults, at both of its steps: stamps that never fall, a clock set right at
// midnight, bursts of one stamp, 1-5 % of the readings missing in runs of up to 300 s, and single
// readings off by exactly 10, 100 or 1000 kg.
TEST(BlindBadLogger, RecordHoldsTheLoggersFaults) {
    // Each case pairs a logger step with its own seed. The longer step gets more lysimeters, the 1
    // s case fewer, since it writes five times as many lines.
    const struct {
        const char* name;
        long step;
        int nlys;
        const char* seed;
    } cases[] = {{"5 s", 5, 6, "4"}, {"1 s", 1, 3, "8"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path dir = tmp.path() / "st";
        const long days = 6;
        generate(dir, {"--days", std::to_string(days), "--seed", c.seed, "--nlys",
                       std::to_string(c.nlys), "--step-seconds", std::to_string(c.step)});
        const Table mass = read_table(dir / "input" / "mass.dat");
        const auto events = read_events(dir / "truth" / "events.dat");
        const auto nl = static_cast<std::size_t>(c.nlys);
        const std::size_t n = mass.rows.size();
        // Stamps as seconds after the first one, so that midnights are multiples of 86400 and the
        // last stamp must equal the length of the record.
        std::vector<long> t(n);
        for (std::size_t j = 0; j < n; ++j)
            t[j] = seconds_of(mass.labels[j]) - seconds_of(mass.labels[0]);
        EXPECT_EQ(t.front(), 0);
        EXPECT_EQ(t.back(), days * 86400);

        std::size_t equal = 0, nan_fields = 0, empty_lines = 0;
        long widest = 0, longest_nan = 0, nan_run = 0;
        for (std::size_t j = 0; j < n; ++j) {
            // A gap of a single lysimeter must still leave its two fields in the row; a dropped
            // separator would shift the columns of the lysimeters after it.
            ASSERT_EQ(mass.rows[j].size(), 2 * nl) << mass.labels[j];
            if (j > 0) {
                ASSERT_GE(t[j], t[j - 1]) << "stamps fall at " << mass.labels[j];
                if (t[j] == t[j - 1]) ++equal;
                widest = std::max(widest, t[j] - t[j - 1]);
            }
            std::size_t bad = 0;
            for (double v : mass.rows[j]) bad += is_nan(v);
            nan_fields += bad;
            empty_lines += bad > 0;
            // Only rows with every field missing extend the run. A row where one lysimeter is
            // empty resets it to zero, as does a good row.
            nan_run = bad == 2 * nl ? nan_run + 1 : 0;
            longest_nan = std::max(longest_nan, nan_run);
        }
        // Lines a faultless logger would write: 6 days at 5 s give 518400 / 5 + 1 = 103681.
        const double expected_lines = static_cast<double>(days * 86400 / c.step + 1);
        const double left_out = expected_lines - static_cast<double>(n);
        // The share is counted in fields. With 6 lysimeters a line left out weighs 12 fields, a
        // line of NAN also 12, and the empty pair of one lysimeter 2.
        const double missing =
            (left_out * static_cast<double>(2 * nl) + static_cast<double>(nan_fields)) /
            (expected_lines * static_cast<double>(2 * nl));
        EXPECT_GT(left_out, 0.0);
        EXPECT_GT(empty_lines, 0u);
        // The bounds are a little wider than 1-5 %, because the generator adds whole runs until it
        // passes its target and the clock's slip shifts the number of lines slightly.
        EXPECT_GE(missing, 0.009);
        EXPECT_LE(missing, 0.052);
        // A run is limited by the time between its first and last reading, so counting readings
        // times the step can come out one step longer than 300 s.
        EXPECT_LE(longest_nan * c.step, 300 + c.step);
        EXPECT_LE(widest, 300 + 21 * c.step);  // a run left out after a burst of one stamp
        // A burst covers at least three readings and so repeats a stamp at least twice; with one
        // or more bursts a day, the repeats outnumber the days.
        EXPECT_GT(equal, static_cast<std::size_t>(days));

        // Midnight: a clock that ran ahead holds its stamp (a second written twice); at 1 s a
        // clock that fell behind more than a second jumps over a stamp.
        std::map<long, int> count;
        for (long s : t) ++count[s];
        int held = 0, jumped = 0;
        // The clock events carry the slip of the day that ends at their midnight: positive for a
        // clock that ran ahead, negative for one that fell behind.
        for (const Event& e : events) {
            if (e.kind != "clock") continue;
            const long mid = seconds_of(e.start) - seconds_of(mass.labels[0]);
            // The last correction falls on the end of the record, where no readings of a following
            // day exist to compare with.
            if (mid >= days * 86400) continue;
            // Missing lines or a burst near a midnight would change the stamp counts, so such
            // midnights are passed over. The margin of 310 s is a little more than the longest
            // missing run.
            bool gap = false;
            for (const Event& m : events)
                if ((m.note == "lines left out" || m.kind == "burst") &&
                    seconds_of(m.start) - 310 < seconds_of(e.start) &&
                    seconds_of(e.start) < seconds_of(m.end) + 310)
                    gap = true;
            if (gap) continue;
            if (e.value > 0.0) {
                // The reading taken early under the next day's first stamp, then the same stamp
                // again from the corrected clock (at 1 s also the seconds after it).
                if (c.step == 5) {
                    EXPECT_EQ(count[mid], 2) << e.start;
                } else {
                    // With 0.5 s ahead, midnight is written twice and the next second once,
                    // together 3. With 1.2 s ahead the early readings reach midnight + 1, the next
                    // day's first reading is held there, and the two counts add up to 4.
                    EXPECT_GE(count[mid] + count[mid + 1], 3) << e.start;
                }
                ++held;
            }
            // At 1.5 s behind, the clock shows only 86398 when the day ends, so the stamp one
            // second before midnight is not written. At a step of 5 s a slip of at most 2 s is too
            // small to lose a stamp.
            if (e.value < -1.0 && c.step == 1) {
                // Here count() is asked, not operator[], which would insert a zero entry for the
                // stamp and make it look present.
                EXPECT_EQ(count.count(mid - 1), 0u) << e.start;
                ++jumped;
            }
        }
        // The checks above are skipped near gaps, so at least one midnight must really have been
        // examined in each case.
        EXPECT_GT(held + jumped, 0);

        // Lost digits: a single reading apart from its two neighbours, which agree.
        std::size_t digits = 0;
        for (std::size_t col = 0; col < 2 * nl; ++col)
            for (std::size_t j = 1; j + 1 < n; ++j) {
                const double a = mass.rows[j - 1][col], v = mass.rows[j][col],
                             b = mass.rows[j + 1][col];
                // Neighbours more than 3 kg apart mark a real step, such as a person getting on or
                // off, and not a single bad reading.
                if (is_nan(a) || is_nan(v) || is_nan(b) || std::fabs(a - b) > 3.0) continue;
                // Neighbours of 3000.10 and 3000.14 around a value of 3100.12 give an offset of
                // 100.00, which fits the size 100. The 1.5 kg allowance takes up wind noise.
                const double off = v - 0.5 * (a + b);
                if (std::fabs(off) < 8.0) continue;
                bool exact = false;
                for (double size : {10.0, 100.0, 1000.0})
                    exact = exact || std::fabs(std::fabs(off) - size) < 1.5;
                EXPECT_TRUE(exact) << mass.labels[j] << " column " << col << " off by " << off;
                ++digits;
            }
        EXPECT_GT(digits, 0u);
    }
}

// People on the lysimeters (60-100 kg for 1-10 min), some marked in the filter file with a
// minute's margin; the tank hose that blocks: the tank stands still while the lysimeter keeps
// the water, and the held water reaches the tank after the release.
TEST(BlindBadLogger, VisitorsAndTheBlockedHose) {
    // The start is a Monday, so ten days hold eight working days on which a maintenance round can
    // happen.
    TempDir tmp;
    const fs::path dir = tmp.path() / "st";
    generate(dir, {"--days", "10", "--seed", "6", "--nlys", "6", "--start", "2016-06-06"});
    const Table mass = read_table(dir / "input" / "mass.dat");
    const Table wb = read_table(dir / "truth" / "waterbalance.dat");
    const auto events = read_events(dir / "truth" / "events.dat");
    const auto filter = filled_lines_of(read_file(dir / "input" / "filterfile_mass.dat"));
    const long t0 = seconds_of(mass.labels[0]);
    std::vector<long> t;
    for (const auto& l : mass.labels) t.push_back(seconds_of(l) - t0);
    // Index of the first reading stamped at or after s, or the number of readings if there is
    // none. The binary search relies on stamps that do not fall.
    auto first_at = [&](long s) {
        return static_cast<std::size_t>(std::lower_bound(t.begin(), t.end(), s) - t.begin());
    };
    // Filter file times end at the minute, so the seconds are added before they are converted.
    auto minute = [](const std::string& stamp16) { return seconds_of(stamp16 + ":00"); };

    int visits = 0, marked = 0, unmarked = 0, blocks = 0;
    for (const Event& e : events) {
        const long a = seconds_of(e.start) - t0, b = seconds_of(e.end) - t0;
        // Event lysimeters count from 1 and each has two columns: Sw at col and Lys at col + 1.
        // Lysimeter 3 thus starts at column 4.
        const auto col = static_cast<std::size_t>(2 * (e.lys - 1));
        if (e.kind == "visit") {
            ++visits;
            EXPECT_GE(b - a, 60);
            EXPECT_LE(b - a, 600);
            EXPECT_GE(e.value, 60.0);
            EXPECT_LE(e.value, 100.0);
            // The scale sees the person: the middle of the visit against the minute before.
            double before = std::nan(""), during = std::nan("");
            for (std::size_t j = first_at(a - 60); j < first_at(a); ++j)
                if (!is_nan(mass.rows[j][col + 1])) before = mass.rows[j][col + 1];
            for (std::size_t j = first_at((a + b) / 2); j < first_at(b); ++j)
                if (!is_nan(mass.rows[j][col + 1])) {
                    during = mass.rows[j][col + 1];
                    break;
                }
            if (!is_nan(before) && !is_nan(during)) {
                EXPECT_NEAR(during - before, e.value, 2.0) << e.start;
            }
            bool listed = false;
            for (std::size_t k = 1; k < filter.size(); ++k) {
                std::istringstream in(filter[k]);
                int lys = 0, code = 0;
                std::string s0, s1;
                in >> lys >> code >> s0 >> s1;
                if (lys != e.lys || code != 1) continue;
                // The generator cuts times to whole minutes: the listed start is at least 60 s
                // early, but the listed end may be only 1 s late, hence 60 - 59. The length limit
                // rejects an interval that is far too wide.
                if (minute(s0) <= seconds_of(e.start) - 60 &&
                    minute(s1) >= seconds_of(e.end) + 60 - 59 && minute(s1) - minute(s0) <= 14 * 60)
                    listed = true;
            }
            const bool says_marked = e.note.find("not marked") == std::string::npos;
            // Holds in both directions: a marked visit must have a line in the filter file, and an
            // unmarked one must not.
            EXPECT_EQ(listed, says_marked) << e.start << " L" << e.lys;
            (says_marked ? marked : unmarked) += 1;
        }
        if (e.kind == "hoseblock") {
            ++blocks;
            EXPECT_GE(b - a, 2 * 3600 - 1);
            EXPECT_LE(b - a, 12 * 3600 + 1);
            double lo = 1e9, hi = -1e9;
            // Five seconds are cut off at both ends, because the clock may be 2 s off and stamps
            // may be held, so readings near the edges can belong to the unblocked state.
            for (std::size_t j = first_at(a + 5); j < first_at(b - 5); ++j) {
                const double sw = mass.rows[j][col];
                if (is_nan(sw) || sw > 60.0) continue;  // missing, or a lost digit
                lo = std::min(lo, sw);
                hi = std::max(hi, sw);
            }
            EXPECT_LT(hi - lo, 0.02) << "the tank is not flat while the hose is blocked";
            // First and last truth rows wholly inside the block. A block from 7290 s to 20000 s
            // gives rows 122 and 333.
            const auto ra = static_cast<std::size_t>(a / 60 + 1),
                       rb = static_cast<std::size_t>(b / 60);
            // Each lysimeter has four truth columns, ET, P, Storage and seepage, so offset 3 is
            // seepage. It is cumulative, and equal values at two rows mean that nothing flowed
            // between them.
            const std::size_t sc = 4 * static_cast<std::size_t>(e.lys - 1) + 3;
            EXPECT_NEAR(wb.rows[rb][sc], wb.rows[ra][sc], 1e-6) << "seepage during the block";
            // Four hours after the release, or the last row if that comes first. The release has a
            // time constant of at most 2400 s, so four hours are at least six of them.
            const std::size_t later = std::min(rb + 240, wb.rows.size() - 1);
            EXPECT_GT(wb.rows[later][sc] - wb.rows[rb][sc], 0.9 * e.value / kKgPerMm)
                << "the held water does not reach the tank";
        }
    }
    // These totals keep the loop above from passing on a record without visits or blocks. Ten days
    // ask for exactly one hose block, since (10 + 6) / 12 is 1.
    EXPECT_GE(visits, 3);
    EXPECT_GT(marked, 0);
    EXPECT_GT(unmarked, 0);
    EXPECT_GE(blocks, 1);
}

// Both logger steps go through the whole chain: generate, process, score.
TEST(BlindBadLogger, LysiprocRunsAndLysiScoresTheDirectory) {
    for (const char* step : {"5", "1"}) {
        SCOPED_TRACE(step);
        TempDir tmp;
        const fs::path dir = tmp.path() / "st";
        generate(dir, {"--days", "2", "--seed", "9", "--step-seconds", step});
        const auto r = blind::expect_processed_and_scored(dir, "2 whole days");
        // Bursts and held midnights put repeated stamps into the record, and the processing run
        // has to mention them in its output.
        EXPECT_NE(r.run.out.find("EQUAL TIMESTEPS"), std::string::npos);
    }
}

// Each case breaks one rule and must end with status 2, the usage text on stderr and no mass file,
// so the refusal has to come before any reading is written.
TEST(BlindBadLogger, RefusesBadOptions) {
    TempDir tmp;
    const std::string out = (tmp.path() / "x").string();
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"no out", {"--days", "2"}},
        {"days too many", {"--out", out, "--days", "401"}},
        {"step not dividing a minute", {"--out", out, "--step-seconds", "8"}},
        {"marked above one", {"--out", out, "--marked", "1.5"}},
        {"resolution", {"--out", out, "--resolution", "0.1"}},
        {"before 1971", {"--out", out, "--start", "1970-06-01"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = run_tool(tmp.path(), "UTC0", c.args, BADLOGGER_EXE);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("usage: lysi_blind_badlogger"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(tmp.path() / "x" / "input" / "mass.dat"));
    }
}

}  // namespace
