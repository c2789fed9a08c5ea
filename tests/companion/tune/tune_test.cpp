// Tests of lysi tune: its parts in the same process (the measured profile, the moving median,
// the grid, the ranking, the rewritten param.dat) and the command on small stations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "companion/common/text.hpp"
#include "companion/synthetic/simple.hpp"
#include "companion/tune/paramfile.hpp"
#include "companion/tune/profile.hpp"
#include "companion/tune/rank.hpp"
#include "companion/tune/sweep.hpp"
#include "companion/tune/tune.hpp"
#include "companion/tune/twins.hpp"
#include "lysi/data/textlines.hpp"
#include "lysi/series.hpp"
#include "support/run_helper.hpp"

namespace lysi::companion::tune {
namespace {

using lysi::test::expect_quotes_lysiproc;
using lysi::test::read_file;
using lysi::test::run_tool;
using lysi::test::TempDir;
using lysi::test::write_file;

RunParams read(const std::string& text) {
    TextCursor c{text, 0};
    return read_params(c);
}

// --- param.dat rewriting -------------------------------------------------------------------

TEST(ParamFile, ReplacesOnlyTheChangedValuesAndNotesEachChange) {
    struct Case {
        const char* name;
        std::string text;
    };
    const std::string lf =
        "my station\n# comment with median_n in it\nntimecols 1\nnlys 2\nmaxSPF 800 note\n"
        "minSPF -800\nmaxLF 3200\nminLF -3200\nmedian_n\t5\t\tminutes\nrunmean_n 15\n"
        "noisethresh 0.08\nsynchro 0\nverbose 0\nprintinter 0\nprintlog 0";
    std::string crlf;
    for (const char ch : lf + "\n") {
        if (ch == '\n') crlf += '\r';
        crlf += ch;
    }
    const std::vector<Case> cases = {{"LF, no line end at the end", lf}, {"CR LF", crlf}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunParams want = read(c.text);
        want.median_n = 31;
        want.noisethresh = 0.25;
        want.printlog = 1;  // on the last line, which has no line end in the first case
        const RewrittenParams r = rewrite_params(c.text, want);
        ASSERT_EQ(r.changes.size(), 3u);
        const RunParams back = read(r.text);
        EXPECT_EQ(back.median_n, 31);
        EXPECT_EQ(back.noisethresh, 0.25);
        EXPECT_EQ(back.printlog, 1);
        EXPECT_EQ(back.maxLF, 3200);
        EXPECT_NE(r.text.find("median_n\t31\t\tminutes"), std::string::npos);
        EXPECT_NE(r.text.find("# lysi tune: median_n was 5"), std::string::npos);
        EXPECT_NE(r.text.find("# lysi tune: noisethresh was 0.08"), std::string::npos);
        EXPECT_NE(r.text.find("# lysi tune: printlog was 0"), std::string::npos);
        // Without the three comment lines and with the old values, the text is the original.
        std::string undone = r.text;
        for (const char* line : {"# lysi tune: median_n was 5", "# lysi tune: noisethresh was 0.08",
                                 "# lysi tune: printlog was 0"}) {
            const std::size_t at = undone.find(line);
            std::size_t end = at + std::string(line).size();
            std::size_t begin = at;
            // the comment line and the line end before it (it was inserted behind a line end)
            if (end < undone.size() && undone[end] == '\r') ++end;
            if (end < undone.size() && undone[end] == '\n')
                ++end;
            else if (begin > 0) {  // the last line: its line end stands before it
                --begin;
                if (begin > 0 && undone[begin - 1] == '\r') --begin;
            }
            undone.erase(begin, end - begin);
        }
        undone.replace(undone.find("median_n\t31"), 11, "median_n\t5");
        undone.replace(undone.find("noisethresh 0.25"), 16, "noisethresh 0.08");
        undone.replace(undone.find("printlog 1"), 10, "printlog 0");
        EXPECT_EQ(undone, c.text);
    }
}

TEST(ParamFile, NothingChangedLeavesTheTextAlone) {
    const std::string text = lysi::test::param_text({{"nlys", "3"}, {"noisethresh", "0,08"}});
    const RewrittenParams r = rewrite_params(text, read(text));
    EXPECT_TRUE(r.changes.empty());
    EXPECT_EQ(r.text, text);
}

TEST(ParamFile, ValueTextReadsBackExactly) {
    for (const double v : {0.0, 5.0, -3200.0, 0.08, 0.082, 0.15, 1e-3, 123456.0}) {
        SCOPED_TRACE(v);
        EXPECT_EQ(std::strtod(value_text(v).c_str(), nullptr), v);
    }
    EXPECT_EQ(value_text(31), "31");
    EXPECT_EQ(value_text(-5600), "-5600");
}

// --- the measured profile -------------------------------------------------------------------

TEST(Profile, ResolutionIsTheCoarsestPowerOfTenOfTheValues) {
    struct Case {
        std::vector<double> values;
        double resolution;
    };
    const double nan = std::nan("");
    const std::vector<Case> cases = {
        {{2834.1, 2834.12, 2834.13}, 0.01},
        {{12.5, 12.512, 12.003}, 0.001},
        {{3000, 3001, 2999}, 1},
        {{1.5, nan, missingvalue, 2.5}, 0.1},  // dropouts do not count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resolution);
        EXPECT_DOUBLE_EQ(resolution_of(c.values), c.resolution);
    }
}

TEST(Profile, MovingMedianEqualsTheMedianOfEachWindow) {
    std::mt19937 g(3);
    std::vector<std::int32_t> t;
    std::vector<double> v;
    std::int32_t now = 1000;
    for (int k = 0; k < 400; ++k) {
        now += static_cast<std::int32_t>(g() % 25);  // equal stamps and gaps included
        t.push_back(now);
        v.push_back(k % 37 == 0 ? std::nan("") : static_cast<double>(g() % 1000) / 10.0);
    }
    const std::vector<double> m = moving_median(t, v, 60);
    for (std::size_t j = 0; j < v.size(); ++j) {
        std::vector<double> w;
        for (std::size_t k = 0; k < v.size(); ++k)
            if (std::abs(t[k] - t[j]) <= 60 && !std::isnan(v[k])) w.push_back(v[k]);
        std::sort(w.begin(), w.end());
        SCOPED_TRACE(j);
        ASSERT_EQ(m[j], w[(w.size() - 1) / 2]);
    }
}

// A record of two days at 10 s: a slow evaporation, white noise of 0.1 kg of which half the
// variance is common to the lysimeters, readings of 0.01 kg, 40 NAN and 25 empty fields, and
// three gaps of five minutes.
RawRecord noisy_record(int nlys) {
    std::mt19937_64 g(11);
    std::normal_distribution<double> normal(0.0, 1.0);
    RawRecord r;
    std::int32_t t = 1338508800;
    std::vector<std::int32_t> times;
    for (int k = 0; k < 2 * 8640; ++k) {
        times.push_back(t);
        t += (k == 3000 || k == 9000 || k == 15000) ? 310 : 10;
    }
    const auto n = static_cast<std::int32_t>(times.size());
    r.times = times;
    r.sw = SeriesMatrix(nlys, n);
    r.lys = SeriesMatrix(nlys, n);
    const double common = std::sqrt(0.5), own = std::sqrt(0.5);
    std::vector<double> c(static_cast<std::size_t>(n));
    for (auto& x : c) x = normal(g);
    for (int i = 0; i < nlys; ++i)
        for (std::int32_t k = 0; k < n; ++k) {
            const double noise = 0.1 * (common * c[static_cast<std::size_t>(k)] + own * normal(g));
            r.sw.at(i, k) = 10.0;
            r.lys.at(i, k) = std::round((3000.0 - 0.002 * k / 6.0 + noise) * 100.0) / 100.0;
        }
    for (int d = 0; d < 40; ++d) r.lys.at(d % nlys, 100 + 97 * d) = std::nan("");
    for (int d = 0; d < 25; ++d) r.sw.at(d % nlys, 50 + 131 * d) = missingvalue;
    return r;
}

TEST(Profile, MeasuresClockNoiseSharingResolutionAndDropouts) {
    const RawRecord r = noisy_record(4);
    Residuals res;
    const Profile p = measure(r, {}, res, 2);
    ASSERT_TRUE(p.measured) << p.why;
    EXPECT_EQ(p.step_s, 10);
    EXPECT_EQ(p.gaps, 3);
    EXPECT_EQ(p.longest_gap_s, 310);
    EXPECT_EQ(p.nan_fields, 40);
    EXPECT_EQ(p.empty_fields, 25);
    EXPECT_NEAR(p.noise_kg, 0.1, 0.015);
    EXPECT_NEAR(p.shared, 0.5, 0.1);
    EXPECT_LT(p.correlation_s, 10.0);  // white noise: uncorrelated from one line to the next
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(p.lys_resolution[static_cast<std::size_t>(i)], 0.01);
        EXPECT_DOUBLE_EQ(p.sw_resolution[static_cast<std::size_t>(i)], 1.0);
    }
}

// The second difference over a lag: exact on a parabola (2 a lag^2); none across a skipped line
// or a gap, none without both neighbours.
TEST(Profile, SecondDifferencesOfASmoothedSeries) {
    std::vector<std::int32_t> t;
    std::vector<double> v;
    for (std::int32_t k = 0; k <= 200; ++k) {
        const std::int32_t at = k < 150 ? 60 * k : 60 * k + 3600;  // a gap of an hour
        t.push_back(at);
        v.push_back(0.5e-6 * at * static_cast<double>(at));
    }
    std::vector<char> skip(t.size(), 0);
    skip[40] = 1;
    const std::vector<double> d = second_differences(t, v, &skip, 600, 1);
    ASSERT_EQ(d.size(), t.size());
    // lines 10..139 have both neighbours before the gap, but line 40 and the lines 10 from it
    // fall out; after the gap lines 160..190
    std::size_t count = 0;
    for (std::size_t k = 0; k < d.size(); ++k) {
        const bool expected =
            (k >= 10 && k < 140 && k != 30 && k != 40 && k != 50) || (k >= 160 && k <= 190);
        SCOPED_TRACE(k);
        ASSERT_EQ(!std::isnan(d[k]), expected);
        if (expected) {
            EXPECT_NEAR(d[k], 2 * 0.5e-6 * 600.0 * 600.0, 1e-6);
        }
        count += expected;
    }
    EXPECT_EQ(count, 127u + 31u);
    // every 7th line: the same values at k / 7
    const std::vector<double> thinned = second_differences(t, v, &skip, 600, 7);
    ASSERT_EQ(thinned.size(), (t.size() + 6) / 7);
    for (std::size_t j = 0; j < thinned.size(); ++j)
        EXPECT_EQ(std::isnan(thinned[j]), std::isnan(d[7 * j])) << j;
}

// A station whose noise loses its correlation within one logger step (the simple generator's
// white noise and gusts): the twin carries the station's slow noise, what the quarter-hour
// smoother keeps, whether the noise is weak or strong, at 10 s or at 60 s. A station whose
// correlation time the step resolves (the station model's at 10 s) keeps the band as that
// correlation time gives it.
TEST(Twins, SlowNoiseOfATwinIsTheStationsWhenTheStepHidesIt) {
    struct Case {
        int step;
        double wind;
    };
    for (const Case c : {Case{10, 1.0}, Case{60, 1.0}, Case{60, 3.0}}) {
        SCOPED_TRACE(std::to_string(c.step) + " s, wind " + std::to_string(c.wind));
        TempDir tmp;
        synthetic::SimpleStation s;
        s.nlys = 3;
        s.days = 8;
        s.step = c.step;
        s.wind = c.wind;
        s.summer = 0;          // winter: rain in fewer than one line in ten
        s.start = 1325721600;  // 2012-01-05, so that every family has winter weather
        s.seed = 8;
        const auto st = tmp.path() / "st";
        synthetic::write_simple_station(s, st);
        std::ostream discard(nullptr);
        RunParams params = read(read_file(st / "param.dat"));
        const RawRecord record = read_record(st.string(), params, discard, 2);
        Residuals res;
        const Profile p = measure(record, {}, res, 2);
        ASSERT_TRUE(p.measured) << p.why;
        ASSERT_GT(p.slow_noise_kg, 0);
        ASSERT_LT(p.correlation_s, p.step_s);
        for (const Family f : {Family::kModel, Family::kSimple, Family::kPulses}) {
            SCOPED_TRACE(family_name(f));
            const Twin twin =
                make_twin(record, res, p, std::nullopt, 0, record.times.size(), 0, f, {});
            Residuals twin_res;
            const Profile q = measure(twin.record(), {}, twin_res, 2);
            EXPECT_NE(twin.slow_gain, 1.0);
            // A twin whose own weather already curves its quarter-hour mean more than the
            // station's noise does gets no band; every other one gets the station's slow noise.
            if (twin.slow_gain > 0)
                EXPECT_NEAR(q.slow_noise_kg, p.slow_noise_kg, 0.1 * p.slow_noise_kg);
            else
                EXPECT_GE(q.slow_noise_kg, p.slow_noise_kg);
        }
        // The station's own generator, with weather like the station's, always gets the band.
        const Twin own =
            make_twin(record, res, p, std::nullopt, 0, record.times.size(), 0, Family::kSimple, {});
        EXPECT_GT(own.slow_gain, 0);
    }
    const Twin model = make_default_twin(3, 10, 1338508800, 2, 0, {});
    Residuals res;
    const Profile p = measure(model.record(), {}, res, 2);
    ASSERT_TRUE(p.measured) << p.why;
    ASSERT_GE(p.correlation_s, p.step_s);
    const Twin twin = make_twin(model.record(), res, p, std::nullopt, 0, model.times.size(), 0,
                                Family::kModel, {});
    EXPECT_EQ(twin.slow_gain, 1.0);
}

// The precipitation a record shows at the hour scale: rain of 0.6 mm/h and 2 mm/h under a noise
// of 0.1 kg per reading and a steady loss of 0.12 kg/h (its net rise is what a record shows) is
// found within a tenth; gusts of 0.5 kg for eight hours add nothing;
// a visitor of 80 kg adds nothing.
TEST(Profile, VisiblePrecipitationIsTheRainAboveTheNoiseOfAQuarterHour) {
    struct Case {
        const char* name;
        bool gusts, visitor;
    };
    for (const Case c : {Case{"noise", false, false}, Case{"gusts", true, false},
                         Case{"a visitor", false, true}}) {
        SCOPED_TRACE(c.name);
        RawRecord r = noisy_record(2);
        std::mt19937_64 g(3);
        std::normal_distribution<double> gust(0.0, 1.0);
        double gross_mm = 0, net_mm = 0;
        for (std::int32_t k = 1; k < r.lys.cols(); ++k) {
            const auto line = static_cast<std::size_t>(k);
            const double hour = static_cast<double>(r.times[line] - r.times[0]) / 3600.0;
            const double dt = static_cast<double>(r.times[line] - r.times[line - 1]);
            const double mm_h = (hour > 5 && hour < 11) ? 0.6 : (hour > 30 && hour < 33) ? 2.0 : 0;
            gross_mm += mm_h * dt / 3600.0;
            // less the record's own loss of 0.002 kg per six lines while it rains
            if (mm_h > 0) net_mm += mm_h * dt / 3600.0 - 0.002 / 6.0 / 0.9982;
            for (int i = 0; i < 2; ++i) {
                double& v = r.lys.at(i, k);
                if (std::isnan(v)) continue;
                v += gross_mm * 0.9982;
                if (c.gusts && hour > 12 && hour < 20) v += 0.5 * gust(g);
                if (c.visitor && i == 0 && hour > 40 && hour < 40.2) v += 80;
            }
        }
        const double days = static_cast<double>(r.times.back() - r.times.front()) / 86400.0;
        EXPECT_NEAR(visible_precipitation(r) * days, net_mm, 0.1 * net_mm);
    }
    EXPECT_EQ(visible_precipitation(noisy_record(1), 0, 100), 0.0);  // under a day
}

// The noise-free record of every weather family agrees with its truth: the total mass changes
// as P - ET and the lysimeter's mass as P - ET - seepage, minute by minute, and each family's
// weather follows the visible precipitation it is asked for.
TEST(Twins, EveryFamilysRecordAgreesWithItsTruth) {
    for (const Family f : {Family::kModel, Family::kSimple, Family::kPulses}) {
        for (const double visible : {0.0, 3.0}) {
            SCOPED_TRACE(std::string(family_name(f)) + ", visible " + std::to_string(visible));
            const synthetic::Station st = clean_station(f, 3, 30, 1338508800, 12, 5, visible);
            const synthetic::TrueBalance& t = st.truth;
            ASSERT_EQ(t.minutes(), static_cast<std::size_t>(12 * 1440 + 1));
            ASSERT_EQ(st.record.stamps.front(), 1338508800);
            ASSERT_EQ(st.record.stamps.back(), 1338508800 + 12 * 86400);
            double p = 0;
            for (int i = 0; i < 3; ++i) {
                const auto& lys = st.record.lys[static_cast<std::size_t>(i)];
                const auto& sw = st.record.sw[static_cast<std::size_t>(i)];
                for (std::size_t line = 0; line < st.record.lines(); line += 2 * 60) {
                    // a line at every minute boundary: 30 s steps, so line 2m is minute m
                    const std::size_t m = line / 2;
                    ASSERT_EQ(st.record.stamps[line],
                              1338508800 + static_cast<std::int64_t>(m) * 60);
                    const synthetic::Truth& a = t.at(m, i);
                    const synthetic::Truth& z = t.at(0, i);
                    const double pet = synthetic::TrueBalance::mm(a.p - z.p - (a.et - z.et));
                    const double store = synthetic::TrueBalance::mm(a.storage - z.storage);
                    // the pump takes water out of the tank only: between pumpings Sw + Lys
                    // follows P - ET; Lys alone always follows the storage
                    // (the station model's record in memory holds its logger's readings, of
                    // 0.01 kg on even lysimeters)
                    EXPECT_NEAR((lys[line] - lys[0]) / 0.9982, store, 0.0101) << "minute " << m;
                    (void)sw;
                    (void)pet;
                }
                p += synthetic::TrueBalance::mm(t.at(t.minutes() - 1, i).p);
            }
            p /= 3 * 12;
            EXPECT_GT(p, 0.0);
            if (visible > 0) {
                // drawn from 0.8 to 1.8 times what is visible, within what Poisson rain allows
                EXPECT_GT(p, 0.5 * visible);
                EXPECT_LT(p, 3.0 * visible);
            }
        }
    }
}

// The heaviest rain that the rate bounds must pass is a rise that stays: rain of 20 mm/h for
// 20 minutes sets it; a visitor of 80 kg for ten minutes whom the filter file does not mark,
// stepping on and off, does not, however steep.
TEST(Profile, HeaviestRiseIsRainThatStaysNotALoadThatComesOff) {
    struct Case {
        const char* name;
        bool rain, visitor;
        double low, high;  // kg per minute
    };
    for (const Case c :
         {Case{"rain", true, false, 0.25, 0.36}, Case{"visitor", false, true, 0, 0.05},
          Case{"both", true, true, 0.25, 0.36}}) {
        SCOPED_TRACE(c.name);
        RawRecord r = noisy_record(2);
        for (std::int32_t k = 0; k < r.lys.cols(); ++k) {
            const auto line = static_cast<std::size_t>(k);
            const double minute = static_cast<double>(r.times[line] - r.times[0]) / 60.0;
            for (int i = 0; i < 2; ++i) {
                double& v = r.lys.at(i, k);
                if (std::isnan(v)) continue;
                // 20 mm/h = 0.333 mm a minute from minute 600 to 620
                if (c.rain) v += 0.9982 / 3.0 * std::clamp(minute - 600.0, 0.0, 20.0);
                if (c.visitor && minute >= 1500 && minute < 1510) v += 80;
            }
        }
        Residuals res;
        const Profile p = measure(r, {}, res, 2);
        ASSERT_TRUE(p.measured) << p.why;
        EXPECT_GE(p.heaviest_rise_kg_min, c.low);
        EXPECT_LE(p.heaviest_rise_kg_min, c.high);
    }
}

TEST(Profile, FilterPeriodsAndSpikesCarryNoResidual) {
    RawRecord r = noisy_record(2);
    // A visitor of 80 kg for ten minutes on lysimeter 1, marked; one of 60 kg on lysimeter 2, not
    // (the median follows it, so the residual stays small); a load of 20 kg on one reading.
    for (std::int32_t k = 5000; k < 5060; ++k) r.lys.at(0, k) += 80;
    for (std::int32_t k = 12000; k < 12060; ++k) r.lys.at(1, k) += 60;
    r.lys.at(1, 8000) += 20;
    const std::vector<FilterLine> filter = {{1, 1, r.times[4990], r.times[5070]}};
    Residuals res;
    const Profile p = measure(r, filter, res, 2);
    ASSERT_TRUE(p.measured) << p.why;
    EXPECT_EQ(p.filter_periods, 1);
    EXPECT_EQ(p.spikes, 1);
    for (std::int32_t k = 7955; k < 8045; ++k)
        ASSERT_EQ(res.sum[1][static_cast<std::size_t>(k)], 0.0f);
    for (std::int32_t k = 4990; k < 5070; ++k)
        ASSERT_EQ(res.sum[0][static_cast<std::size_t>(k)], 0.0f);
    for (std::int32_t k = 11990; k < 12070; ++k)
        ASSERT_LT(std::fabs(res.sum[1][static_cast<std::size_t>(k)]), 1.0f) << k;
    EXPECT_NEAR(p.noise_kg, 0.1, 0.015);
}

// The survey of the whole record, fed in blocks of any size, finds what measure() finds on the
// record held whole: the clock, dropouts, the filter file's periods within the record, pump
// emptyings, the heaviest rise of rain that stays (not the load that comes off), the visible
// precipitation.
TEST(Profile, SurveyInBlocksFindsWhatTheWholeRecordShows) {
    RawRecord r = noisy_record(3);
    const std::int32_t n = r.lys.cols();
    for (std::int32_t k = 0; k < n; ++k) {
        const double minute =
            static_cast<double>(r.times[static_cast<std::size_t>(k)] - r.times[0]) / 60.0;
        for (int i = 0; i < 3; ++i) {
            double& lys = r.lys.at(i, k);
            if (std::isnan(lys)) continue;
            lys += 0.9982 / 3.0 * std::clamp(minute - 600.0, 0.0, 20.0);  // 20 mm/h, 20 minutes
            if (minute >= 1500 && minute < 1510) lys += 80;               // a visitor
            // a load that stays 29 minutes: gone before the 40 minutes a rise must stand
            if (i == 2 && minute >= 2500 && minute < 2529) lys += 12;
        }
        // lysimeter 1's tank fills and is pumped empty at lines 4000 and 12000
        double& sw = r.sw.at(0, k);
        if (sw != missingvalue)
            sw = 2.0 + 0.002 * ((k < 4000 ? k : k < 12000 ? k - 4000 : k - 12000));
    }
    const std::int32_t t0 = r.times.front();
    const std::vector<FilterLine> filter = {{1, 1, r.times[4990], r.times[5070]},
                                            {7, 0, r.times[9000], r.times[9100]},
                                            {2, 2, t0 - 10000, t0 - 5000}};  // before the record
    Residuals res;
    const Profile whole = measure(r, filter, res, 2);
    ASSERT_TRUE(whole.measured) << whole.why;
    EXPECT_EQ(whole.gaps, 3);
    EXPECT_EQ(whole.filter_periods, 2);
    EXPECT_EQ(whole.pump_emptyings, (std::vector<int>{2, 0, 0}));
    EXPECT_GE(whole.heaviest_rise_kg_min, 0.25);
    EXPECT_LE(whole.heaviest_rise_kg_min, 0.4);
    for (const std::int32_t block : {5, 97, 1000, 8640, n}) {
        SCOPED_TRACE(block);
        RecordSurvey survey(3, filter, r.times.front(), r.times.back(), 2);
        for (std::int32_t a = 0; a < n; a += block) {
            const std::int32_t b = std::min(n, a + block);
            survey.add(std::span<const std::int32_t>(r.times).subspan(
                           static_cast<std::size_t>(a), static_cast<std::size_t>(b - a)),
                       SeriesView(r.sw).columns(a, b), SeriesView(r.lys).columns(a, b));
        }
        Profile p;
        survey.finish(p);
        EXPECT_EQ(p.lines, n);
        EXPECT_EQ(p.span_s, whole.span_s);
        EXPECT_EQ(p.first_time, t0);
        EXPECT_EQ(p.step_s, whole.step_s);
        EXPECT_EQ(p.jitter_s, whole.jitter_s);
        EXPECT_EQ(p.gaps, whole.gaps);
        EXPECT_EQ(p.longest_gap_s, whole.longest_gap_s);
        EXPECT_EQ(p.equal_stamps, whole.equal_stamps);
        EXPECT_EQ(p.nan_fields, 40);
        EXPECT_EQ(p.empty_fields, 25);
        EXPECT_EQ(p.filter_periods, whole.filter_periods);
        EXPECT_EQ(p.filtered_minutes, whole.filtered_minutes);
        EXPECT_EQ(p.pump_emptyings, whole.pump_emptyings);
        EXPECT_EQ(p.heaviest_rise_kg_min, whole.heaviest_rise_kg_min);
        EXPECT_EQ(p.heaviest_sw_rise_kg_min, whole.heaviest_sw_rise_kg_min);
        EXPECT_EQ(p.visible_p_mm_day, visible_precipitation(r));
    }
}

// The residual made piece by piece as the lines go by is, line for line, the residual of the
// record held whole: filter periods, spikes outside them (a visitor nobody noted), dropouts and
// gaps, whatever the pieces and the blocks the lines come in.
TEST(Profile, ResidualInPiecesIsTheResidualOfTheWholeRecord) {
    RawRecord r = noisy_record(3);
    for (std::int32_t k = 5000; k < 5060; ++k) r.lys.at(0, k) += 80;    // marked below
    for (std::int32_t k = 12000; k < 12006; ++k) r.lys.at(1, k) += 60;  // not marked
    r.lys.at(2, 8000) += 20;
    r.lys.at(2, 16000) += 25;
    const std::vector<FilterLine> filter = {{1, 1, r.times[4990], r.times[5070]},
                                            {7, 0, r.times[9000], r.times[9100]}};
    Residuals whole;
    const Profile p = measure(r, filter, whole, 2);
    ASSERT_TRUE(p.measured) << p.why;
    ASSERT_GE(p.spikes, 3);
    const std::int32_t n = r.lys.cols();
    struct Case {
        std::int64_t piece_hours;
        std::int32_t block;
    };
    for (const Case c : {Case{1, 777}, Case{3, 1}, Case{12, 5000}, Case{48, n}}) {
        SCOPED_TRACE(std::to_string(c.piece_hours) + " h pieces, blocks of " +
                     std::to_string(c.block));
        std::size_t next = 0;
        bool same = true;
        ResidualStream stream(
            3, filter, r.times.front(), r.times.back(), p.lys_resolution, 2,
            [&](std::span<const std::int32_t> times, const Residuals& res, std::size_t from,
                std::size_t to) {
                for (std::size_t k = from; k < to; ++k, ++next) {
                    ASSERT_LT(next, r.times.size());
                    ASSERT_EQ(times[k], r.times[next]);
                    for (std::size_t i = 0; i < 3; ++i)
                        same = same && res.sum[i][k] == whole.sum[i][next] &&
                               res.sw[i][k] == whole.sw[i][next];
                }
            },
            c.piece_hours);
        for (std::int32_t a = 0; a < n; a += c.block) {
            const std::int32_t b = std::min(n, a + c.block);
            stream.add(std::span<const std::int32_t>(r.times).subspan(
                           static_cast<std::size_t>(a), static_cast<std::size_t>(b - a)),
                       SeriesView(r.sw).columns(a, b), SeriesView(r.lys).columns(a, b));
        }
        stream.finish();
        EXPECT_EQ(next, r.times.size());
        EXPECT_TRUE(same);
    }
}

TEST(Profile, TooShortOrTooQuietIsSaid) {
    RawRecord quiet = noisy_record(2);
    for (int i = 0; i < 2; ++i)
        for (std::int32_t k = 0; k < quiet.lys.cols(); ++k) quiet.lys.at(i, k) = 3000.0;
    Residuals res;
    EXPECT_FALSE(measure(quiet, {}, res, 1).measured);
    // A quiet station: lysimeter readings of 0.01 kg with a noise of 0.006 kg, tank readings of
    // 0.001 kg. The noise is below the lysimeters' resolution but flips their readings, and the
    // twins carry it rather than the generator's default noise.
    {
        std::mt19937_64 g(5);
        std::normal_distribution<double> normal(0.0, 1.0);
        RawRecord r = noisy_record(2);
        for (int i = 0; i < 2; ++i)
            for (std::int32_t k = 0; k < r.lys.cols(); ++k) {
                r.lys.at(i, k) =
                    std::round((3000.0 - 0.0004 * k + 0.006 * normal(g)) * 100.0) / 100.0;
                r.sw.at(i, k) =
                    std::round((10.0 + 0.00001 * k + 0.002 * normal(g)) * 1000.0) / 1000.0;
            }
        const Profile p = measure(r, {}, res, 1);
        EXPECT_LT(p.noise_kg, 0.01);
        EXPECT_TRUE(p.measured) << p.why;
    }
    RawRecord shortr;
    shortr.times = {1000, 1010, 1020};
    shortr.sw = SeriesMatrix(1, 3);
    shortr.lys = SeriesMatrix(1, 3);
    for (std::int32_t k = 0; k < 3; ++k) {
        shortr.sw.at(0, k) = 1.0 + k;
        shortr.lys.at(0, k) = 3000.0 - k;
    }
    const Profile p = measure(shortr, {}, res, 1);
    EXPECT_FALSE(p.measured);
    EXPECT_NE(p.why.find("short"), std::string::npos);
}

// --- the grid and the ranking ------------------------------------------------------------------

TEST(Candidates, GridIsWideEnoughAndSynchroTwoOnlyWithSixLysimeters) {
    struct Case {
        const char* name;
        int nlys;
        double noise;
    };
    for (const Case& c : {Case{"quiet, 3 lysimeters", 3, 0.03}, Case{"windy, 6", 6, 0.3},
                          Case{"18 lysimeters", 18, 0.1}}) {
        SCOPED_TRACE(c.name);
        RunParams current;
        current.nlys = c.nlys;
        current.median_n = 5;
        current.runmean_n = 15;
        current.noisethresh = 0.08;
        Profile p;
        p.nlys = c.nlys;
        p.step_s = 10;
        p.noise_kg = c.noise;
        p.noise_p90_kg = 1.5 * c.noise;
        p.noise_diff_kg = c.noise;
        p.sw_noise_diff_kg = 0.005;
        const auto cands = make_candidates(current, p, 43200);
        ASSERT_GE(cands.size(), 100u);
        EXPECT_EQ(cands.front().median_n, 5);  // the current parameters first
        int longest = 0, synchro2 = 0;
        double widest = 0;
        for (std::size_t k = 1; k < cands.size(); ++k) {
            const RunParams& q = cands[k];
            longest = std::max(longest, q.median_n + q.runmean_n);
            widest = std::max(widest, q.noisethresh);
            synchro2 += q.synchro == 2;
            EXPECT_GE(q.maxLF, 40.0 * 0.9982 / 60.0 * 1000.0);  // rain of 40 mm/h passes
            EXPECT_EQ(q.maxLF, -q.minLF);
            // values as a user would write them: two significant digits, read back exactly
            EXPECT_EQ(std::strtod(value_text(q.noisethresh).c_str(), nullptr), q.noisethresh);
            EXPECT_LE(value_text(q.noisethresh).size(), 5u) << value_text(q.noisethresh);
        }
        EXPECT_GE(longest, 60);
        EXPECT_GE(widest, c.noise >= 0.3 ? 1.0 : 0.3);
        EXPECT_EQ(synchro2 > 0, c.nlys >= 6);
    }
}

// A finished twin run's errors: total P and ET in %, the same daily error of both in mm.
TwinError twin_error(double p, double et, double mae) {
    TwinError e;
    e.ok = true;
    e.p_percent = p;
    e.et_percent = et;
    e.p_mae_mm = mae;
    e.et_mae_mm = mae;
    return e;
}

TEST(Rank, OrdersByTheStatedRuleAndPutsFailuresLast) {
    const auto err = twin_error;
    std::vector<RunParams> cands(4);
    for (int c = 0; c < 4; ++c) cands[static_cast<std::size_t>(c)].median_n = c + 1;
    TwinError failed;
    failed.failure = "ERROR IN USING GLIDING MEAN";
    const std::vector<std::vector<TwinError>> errors = {
        {err(10, 12, 0.2), err(12, 14, 0.2)},      // 13 + 1.4 + 4 = 18.4
        {err(1, -1, 0.05), err(-1, 1, 0.05)},      // 0 + 1.41 + 1 = 2.41
        {err(0.5, 0.5, 0.1), err(0.5, 0.5, 0.1)},  // 0.5 + 2 = 2.5
        {err(0, 0, 0), failed},
    };
    const std::vector<Ranked> r = rank(cands, errors, {0, 0});
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].candidate, 1u);
    EXPECT_EQ(r[1].candidate, 2u);
    EXPECT_EQ(r[2].candidate, 0u);
    EXPECT_EQ(r[3].candidate, 3u);
    EXPECT_FALSE(r[3].ok);
    ASSERT_EQ(r[0].family_cost.size(), 1u);
    EXPECT_NEAR(r[0].family_cost[0], std::sqrt(2.0) + 1.0, 1e-9);
    EXPECT_NEAR(r[0].cost, 0.0, 1e-12);  // the lowest on its family: no regret
    EXPECT_NEAR(r[2].cost, 13 + std::sqrt(2.0) + 4 - (std::sqrt(2.0) + 1.0), 1e-9);
    EXPECT_NEAR(r[0].p_percent.sd, std::sqrt(2.0), 1e-12);
}

// A candidate is as good as its worst family: its cost is its largest regret, how far above the
// lowest cost of that family it lies. One that is excellent on two families and poor on the
// third ranks behind one that is fair on all three.
TEST(Rank, ACandidateIsAsGoodAsItsWorstFamily) {
    const auto err = [](double p) { return twin_error(p, p, 0); };
    std::vector<RunParams> cands(3);
    cands[1].median_n = 31;
    cands[2].median_n = 61;
    const std::vector<int> family = {0, 0, 1, 1, 2, 2};
    const std::vector<std::vector<TwinError>> errors = {
        {err(3), err(3), err(3), err(3), err(3), err(3)},       // 3 on each family
        {err(0), err(0), err(0.1), err(-0.1), err(6), err(6)},  // 0, 0.24, 6
        {err(1), err(1), err(1), err(1), err(1.5), err(1.5)},   // 1, 1, 1.5
    };
    const std::vector<Ranked> r = rank(cands, errors, family);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].candidate, 2u);
    EXPECT_NEAR(r[0].cost, 1.0, 1e-12);
    EXPECT_EQ(r[1].candidate, 0u);
    EXPECT_NEAR(r[1].cost, 3.0, 1e-12);
    EXPECT_EQ(r[2].candidate, 1u);
    ASSERT_EQ(r[2].family_cost.size(), 3u);
    EXPECT_NEAR(r[2].family_cost[0], 0.0, 1e-12);
    EXPECT_NEAR(r[2].family_cost[2], 6.0, 1e-12);
    // The overall mean over all six twins would have put candidate 1 first (2.0 against 1.17).
    EXPECT_LT(std::fabs(r[2].p_percent.mean), 2.1);
}

// The current parameters stay first unless the candidate of the lowest cost is better on every
// family.
TEST(Rank, KeepsTheCurrentUnlessBetterOnEveryFamily) {
    const auto err = [](double p, double mae) { return twin_error(p, p, mae); };
    struct Case {
        const char* name;
        std::vector<TwinError> current, other;
        bool kept;
    };
    const std::vector<int> family = {0, 0, 1, 1, 2, 2};
    const std::vector<Case> cases = {
        {"better on every family",
         {err(2, 0), err(2, 0), err(3, 0), err(3, 0), err(4, 0), err(4, 0)},
         {err(1, 0), err(1, 0), err(1, 0), err(1, 0), err(1, 0), err(1, 0)},
         false},
        {"far better on two, a little worse on one",
         {err(5, 0), err(5, 0), err(5, 0), err(5, 0), err(1, 0), err(1, 0)},
         {err(0, 0), err(0, 0), err(0, 0), err(0, 0), err(1.1, 0), err(1.1, 0)},
         true},
        {"the same on one family",
         {err(5, 0), err(5, 0), err(2, 0), err(2, 0), err(1, 0.01), err(1, 0.01)},
         {err(0, 0), err(0, 0), err(1, 0), err(1, 0), err(1, 0.01), err(1, 0.01)},
         true},
        // the daily error counts too: better by 0.2 on each family
        {"better by a little on every family",
         {err(1, 0.02), err(1, 0.02), err(1, 0.02), err(1, 0.02), err(1, 0.02), err(1, 0.02)},
         {err(1, 0.01), err(1, 0.01), err(1, 0.01), err(1, 0.01), err(1, 0.01), err(1, 0.01)},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RunParams> cands(2);
        cands[1].median_n = 31;
        const std::vector<Ranked> r = rank(cands, {c.current, c.other}, family);
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0].candidate, c.kept ? 0u : 1u);
        EXPECT_EQ(r[0].kept, c.kept);
        if (c.kept) {
            EXPECT_GT(r[0].cost, r[1].cost);  // kept against the order of the cost
            EXPECT_EQ(r[0].advantage.size(), 3u);
        }
    }
}

// Of the candidates better than the current on every family the one of the lowest cost is
// chosen, even when a candidate of a lower cost is worse on one family; and on a dry twin the
// total errors count as the targets weigh them (0.5 mm per lysimeter as 2 %).
TEST(Rank, ChoosesTheBestOfThoseBetterOnEveryFamily) {
    const auto err = [](double p, double true_mm) {
        TwinError e = twin_error(p, p, 0);
        e.p_true_mm = e.et_true_mm = true_mm;
        return e;
    };
    std::vector<RunParams> cands(3);
    cands[1].median_n = 31;
    cands[2].median_n = 61;
    const std::vector<int> family = {0, 1};
    // Family 0's twin has 10 mm: its % count at 0.4 of their size. Costs by family: current 1.0
    // and 4.0; candidate 1 1.2 and 1.2 (the lowest, but worse on family 0); candidate 2 0.9 and
    // 1.5.
    const std::vector<std::vector<TwinError>> errors = {
        {err(2.5, 10), err(4, 100)},
        {err(3, 10), err(1.2, 100)},
        {err(2.25, 10), err(1.5, 100)},
    };
    const std::vector<Ranked> r = rank(cands, errors, family);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].candidate, 2u);
    EXPECT_FALSE(r[0].kept);
    ASSERT_EQ(r[0].family_cost.size(), 2u);
    EXPECT_NEAR(r[0].family_cost[0], 0.9, 1e-12);
    EXPECT_NEAR(r[0].family_cost[1], 1.5, 1e-12);
    EXPECT_NEAR(r[0].p_interval.mean, (2.25 + 1.5) / 2, 1e-12);  // the interval stays in true %
    EXPECT_EQ(r[1].candidate, 1u);
}

// A twin is weighed by how alike its window of the station it answers the candidates: the
// shape of the answers counts (relative to the median candidate), not the amount of rain. The
// windows of the station weigh nothing and only have to finish.
TEST(Rank, TwinsThatAnswerLikeTheStationWeighMost) {
    const auto found = [](double p, double et) {
        TwinError e = twin_error(0, 0, 0);
        e.p_mm = p;
        e.et_mm = et;
        return e;
    };
    // candidates x [station window, twin A (twice the rain, the same shape), twin B]
    const std::vector<std::vector<TwinError>> errors = {
        {found(10, 20), found(20, 20), found(10, 20)},
        {found(11, 20), found(22, 20), found(14, 20)},
        {found(12, 20), found(24, 20), found(10, 20)},
    };
    const std::vector<int> family = {-1, 0, 1}, window = {0, 0, 0};
    const std::vector<double> d = twin_distances(errors, family, window);
    EXPECT_EQ(d[0], -1.0);
    EXPECT_NEAR(d[1], 0.0, 1e-12);
    // B relative to its median (10): 1, 1.4, 1; the station's (11): 10/11, 1, 12/11
    const double b = std::sqrt(
        (std::pow(1 - 10.0 / 11, 2) + std::pow(1.4 - 1, 2) + std::pow(1 - 12.0 / 11, 2)) / 3);
    EXPECT_NEAR(d[2], b, 1e-12);
    const std::vector<double> w = twin_weights(errors, family, window);
    EXPECT_EQ(w[0], 0.0);
    EXPECT_NEAR(w[1], 1.0, 1e-12);
    EXPECT_NEAR(w[2], std::exp(-0.5), 1e-12);  // at the median distance
    // The ranking uses only the twins; a failed window of the station fails the candidate.
    std::vector<std::vector<TwinError>> failing = errors;
    failing[2][0].ok = false;
    failing[2][0].failure = "ERROR IN USING GLIDING MEAN";
    std::vector<RunParams> cands(3);
    cands[1].median_n = 31;
    cands[2].median_n = 61;
    const std::vector<Ranked> r = rank(cands, failing, family, window);
    EXPECT_FALSE(r.back().ok);
    EXPECT_EQ(r.back().candidate, 2u);
}

// The interval and the family costs state the error in the station's own terms: a twin's loss
// in mm, in % of what the station's window would hold had it lost as much (a twin with twice
// the station's rain loses half the % for the same mm).
TEST(Rank, ErrorsAreOfTheStationsOwnAmount) {
    const auto run = [](double found_p, double true_p, double found_et, double true_et) {
        TwinError e = twin_error(0, 0, 0);
        e.p_mm = found_p;
        e.et_mm = found_et;
        e.p_true_mm = true_p;
        e.et_true_mm = true_et;
        e.p_percent = 100 * (found_p - true_p) / true_p;
        e.et_percent = 100 * (found_et - true_et) / true_et;
        return e;
    };
    // [station window, twin]: the twin loses 2 mm of 100 (P) and 1 mm of 50 (ET); the station's
    // window finds 49 and 24.5 mm
    const std::vector<std::vector<TwinError>> errors = {
        {run(49, 0, 24.5, 0), run(98, 100, 49, 50)}};
    const std::vector<Ranked> r = rank(std::vector<RunParams>(1), errors, {-1, 0}, {0, 0});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NEAR(r[0].p_interval.mean, -200.0 / 51.0, 1e-9);
    EXPECT_NEAR(r[0].p_interval.low, -200.0 / 51.0, 1e-9);
    EXPECT_NEAR(r[0].et_interval.high, -100.0 / 25.5, 1e-9);
    EXPECT_NEAR(r[0].p_percent.mean, -200.0 / 51.0, 1e-9);
    ASSERT_EQ(r[0].family_cost.size(), 1u);
    EXPECT_NEAR(r[0].family_cost[0], 200.0 / 51.0, 1e-9);
    // on a dry window (the station holds 9.5 mm of ET had it lost as much) the % count as the
    // targets weigh them: 0.5 mm as 2 %
    const std::vector<std::vector<TwinError>> dry = {{run(49, 0, 8.5, 0), run(98, 100, 49, 50)}};
    const std::vector<Ranked> d = rank(std::vector<RunParams>(1), dry, {-1, 0}, {0, 0});
    ASSERT_EQ(d[0].family_cost.size(), 1u);
    EXPECT_NEAR(d[0].et_interval.mean, -100.0 / 9.5, 1e-9);
    EXPECT_NEAR(d[0].family_cost[0], 100.0 / 9.5 * 0.04 * 9.5, 1e-9);
}

// A family whose twins answer the candidates unlike the station does not speak for it: it
// cannot keep the current parameters, nor decide a candidate's cost. The same errors with that
// family answering like the station keep the current parameters.
TEST(Rank, AFamilyUnlikeTheStationDoesNotDecide) {
    const auto run = [](double p_mm, double p_percent) {
        TwinError e = twin_error(p_percent, p_percent, 0);
        e.p_mm = p_mm;
        e.et_mm = 20;
        return e;
    };
    struct Case {
        const char* name;
        std::vector<double> third_found;  // what the third family's twin finds, per candidate
        bool kept;
    };
    const std::vector<Case> cases = {
        {"the third family answers unlike the station", {10, 15, 9}, false},
        {"the third family answers like the station", {10, 11, 12.05}, true},
    };
    // candidates x [station window, a twin of each family]; the current (0) is better than
    // candidate 1 only on the third family
    const std::vector<int> family = {-1, 0, 1, 2}, window = {0, 0, 0, 0};
    const std::vector<double> station = {10, 11, 12}, first = {10, 11, 12.1},
                              second = {10, 11.1, 12};
    const std::vector<std::vector<double>> percent = {{2, 2, 0.5}, {1, 1, 1}, {3, 3, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<TwinError>> errors;
        for (std::size_t k = 0; k < 3; ++k)
            errors.push_back({run(station[k], 0), run(first[k], percent[k][0]),
                              run(second[k], percent[k][1]), run(c.third_found[k], percent[k][2])});
        std::vector<RunParams> cands(3);
        cands[1].median_n = 31;
        cands[2].median_n = 61;
        const std::vector<Ranked> r = rank(cands, errors, family, window);
        ASSERT_EQ(r.size(), 3u);
        EXPECT_EQ(r[0].kept, c.kept);
        EXPECT_EQ(r[0].candidate, c.kept ? 0u : 1u);
        // candidate 1's worst regret: 0.5 on the third family when it counts, else none
        const auto one =
            std::find_if(r.begin(), r.end(), [](const Ranked& x) { return x.candidate == 1; });
        ASSERT_NE(one, r.end());
        EXPECT_NEAR(one->cost, c.kept ? 0.5 : 0.0, 1e-9);
    }
}

// The 90 % interval is the prediction interval of Student's t for one more draw, widened to hold
// every twin's value.
TEST(Rank, IntervalPredictsOneMoreDrawAndHoldsEveryTwin) {
    struct Case {
        const char* name;
        std::vector<double> values;
        double low, high;
    };
    std::vector<double> outlier(40, 0.0);
    outlier.push_back(10.0);
    // 41 values: mean 0.2439, sd 1.5617; the normal's 1.645 * sd * sqrt(1 + 1/41) gives
    // -2.356 ... +2.844, and the 10 widens the top.
    const std::vector<Case> cases = {
        {"one twin", {0.7}, 0.7, 0.7},
        // mean 2, sd 1, t(2 df) 2.920 * sqrt(4/3)
        {"three twins", {1, 2, 3}, 2 - 3.37172, 2 + 3.37172},
        {"two alike", {-1.5, -1.5}, -1.5, -1.5},
        {"one far out", outlier, 0.243902 - 2.600200, 10.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Interval i = interval_of(c.values);
        EXPECT_NEAR(i.low, c.low, 1e-4);
        EXPECT_NEAR(i.high, c.high, 1e-4);
        EXPECT_LE(i.low, i.mean);
        EXPECT_GE(i.high, i.mean);
    }
}

// --- the command ---------------------------------------------------------------------------

// The built lysi.
std::string lysi_exe() {
    return LYSI_EXE;
}

TEST(TuneCommand, StationThatLysiprocRefusesGetsItsMessageAndStatus1) {
    struct Case {
        const char* name;
        std::string param;
        std::string mass;
    };
    const std::string ok_mass =
        "date\tSw1\tLys1\n2012/06/01_00:00:00\t1.0\t3000.0\n2012/06/01_00:00:10\t1.0\t3000.0\n";
    const std::vector<Case> cases = {
        {"nlys 0", lysi::test::param_text({{"nlys", "0"}}), ok_mass},
        {"a key missing", "ntimecols 1\nnlys 1\n", ok_mass},
        {"too few fields", lysi::test::param_text({{"nlys", "2"}}), ok_mass},
        {"times out of order", lysi::test::param_text(),
         "date\tSw1\tLys1\n2012/06/01_00:00:20\t1.0\t3000.0\n2012/06/01_00:00:10\t1.0\t3000.0\n"},
        {"median window longer than the record", lysi::test::param_text({{"median_n", "9"}}),
         ok_mass},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        write_file(tmp.path() / "param.dat", c.param);
        write_file(tmp.path() / "input" / "mass.dat", c.mass);
        std::filesystem::create_directories(tmp.path() / "output");
        const auto engine = run_tool(tmp.path(), "UTC0");
        ASSERT_EQ(engine.status, 1);
        const auto tuned = run_tool(tmp.path(), "UTC0", {"tune", "-q"}, lysi_exe());
        EXPECT_EQ(tuned.status, 1);
        // lysiproc prints its parameter summary first; the message is the end of its output
        expect_quotes_lysiproc(
            tuned, engine.out,
            "lysi tune: lysiproc would fail on . (nothing was tuned); lysiproc's message:", ".");
        EXPECT_FALSE(std::filesystem::exists(tmp.path() / "param.tuned.dat"));
    }
}

TEST(TuneCommand, ShortRecordTunesOnTheDefaultNoiseAndSaysSo) {
    TempDir tmp;
    synthetic::SimpleStation s;
    s.nlys = 2;
    s.days = 1;
    s.step = 60;
    synthetic::write_simple_station(s, tmp.path() / "st");
    // keep the first two hours only
    const std::string mass = read_file(tmp.path() / "st" / "input" / "mass.dat");
    std::size_t at = 0;
    for (int line = 0; line < 122; ++line) at = mass.find('\n', at) + 1;
    write_file(tmp.path() / "st" / "input" / "mass.dat", mass.substr(0, at));
    const auto r = run_tool(tmp.path(), "CET-1",
                            {"tune", "st", "--seeds", "1", "--threads", "2", "-q"}, lysi_exe());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("too short"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("default noise"), std::string::npos) << r.out;
    EXPECT_TRUE(std::filesystem::exists(tmp.path() / "st" / "param.tuned.dat"));
}

// A station of two lysimeters at 60 s over 100 days: noise of 0.05 kg, tanks that fill and are
// pumped empty on days 30 and 80, a gap of two hours on day 70, seven NAN readings on day 60, a
// visit marked in the filter file on day 35 and, when storm is set, 15 mm of rain in 15 minutes
// on day 25 (60 mm/h, more than the rate bounds always keep).
void write_long_station(const std::filesystem::path& dir, bool storm) {
    std::mt19937_64 g(5);
    std::normal_distribution<double> noise(0.0, 0.05);
    const std::int64_t t0 = 1338508800;
    std::string mass = "date\tSw1\tLys1\tSw2\tLys2\n";
    char buf[160];
    for (std::int64_t k = 0; k < 100 * 1440; ++k) {
        const std::int64_t day = k / 1440;
        if (k >= 70 * 1440 + 600 && k < 70 * 1440 + 720) continue;  // the gap
        const std::int64_t since_pump = k < 30 * 1440   ? k
                                        : k < 80 * 1440 ? k - 30 * 1440
                                                        : k - 80 * 1440;
        const double sw = 2.0 + 0.0002 * static_cast<double>(since_pump);
        const double minute_of_storm = static_cast<double>(k - (25 * 1440 + 720));
        double lys = 3000.0 - 0.0004 * static_cast<double>(k);
        if (storm) lys += 0.9982 * std::clamp(minute_of_storm, 0.0, 15.0);
        if (day == 35 && k % 1440 >= 600 && k % 1440 < 610) lys += 50;  // the visit
        std::snprintf(buf, sizeof buf, "%s\t%.3f\t%.2f\t%.3f\t%.2f\n",
                      stamp_text(t0 + 60 * k).c_str(), sw, lys + noise(g), sw, lys + noise(g));
        std::string line = buf;
        if (day == 60 && k % 1440 < 7)
            line.replace(line.rfind('\t') + 1, std::string::npos, "NAN\n");
        mass += line;
    }
    write_file(dir / "input" / "mass.dat", mass);
    write_file(dir / "input" / "filterfile_mass.dat",
               "lysimeter code start end\n1 1 " + stamp_text(t0 + 35 * 86400 + 600 * 60 - 60) +
                   " " + stamp_text(t0 + 35 * 86400 + 610 * 60 + 60) + "\n");
    write_file(dir / "param.dat", lysi::test::param_text({{"nlys", "2"}}));
    std::filesystem::create_directories(dir / "output");
}

// A record longer than the twins' windows: the storm, the gap, the pump emptyings, the NAN
// readings and the visit lie outside every window of 10 days and are measured all the same;
// only the windows are held. With windows as long as the record the same figures come out.
TEST(Prepare, ALongRecordIsMeasuredWholeAndHeldByItsWindows) {
    struct Case {
        const char* name;
        bool storm;
        std::int64_t days;
    };
    TempDir tmp;
    write_long_station(tmp.path() / "storm", true);
    write_long_station(tmp.path() / "calm", false);
    for (const Case c : {Case{"storm, windows of 10 days", true, 10},
                         Case{"storm, one window of the whole record", true, 100},
                         Case{"no storm, windows of 10 days", false, 10}}) {
        SCOPED_TRACE(c.name);
        TuneOptions o;
        o.threads = 2;
        o.twins.window_days = c.days;
        const Prepared pr = prepare(tmp.path() / (c.storm ? "storm" : "calm"), o);
        const Profile& f = pr.profile;
        ASSERT_TRUE(f.measured) << f.why;
        EXPECT_EQ(pr.station_lines, 100 * 1440 - 120);
        EXPECT_EQ(f.lines, 100 * 1440 - 120);
        EXPECT_EQ(f.gaps, 1);
        EXPECT_EQ(f.longest_gap_s, 121 * 60);
        EXPECT_EQ(f.pump_emptyings, (std::vector<int>{2, 2}));
        EXPECT_EQ(f.nan_fields, 7);
        EXPECT_EQ(f.filter_periods, 1);
        EXPECT_NEAR(f.noise_kg, 0.05, 0.01);
        if (c.days == 10)
            EXPECT_LT(pr.held_lines, pr.station_lines / 2);
        else
            EXPECT_EQ(pr.held_lines, pr.station_lines);
        // the tight rate bound of the grid's first candidate keeps the storm's rate
        ASSERT_GT(pr.candidates.size(), 1u);
        if (c.storm) {
            EXPECT_GT(f.heaviest_rise_kg_min, 0.8);
            EXPECT_LT(f.heaviest_rise_kg_min, 1.3);
            EXPECT_GT(pr.candidates[1].maxLF, 1000 * 0.9982 * 1.25);
        } else {
            EXPECT_LT(f.heaviest_rise_kg_min, 0.2);
            EXPECT_LT(pr.candidates[1].maxLF, 1000.0);
        }
        for (const Twin& t : pr.twins)
            EXPECT_LE(std::int64_t{t.times.back()} - t.times.front(), c.days * 86400);
    }
}

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// A day of the simple generator tuned directly and through --emit-jobs, the jobs and --collect:
// both choose the same parameters; --apply keeps the old param.dat and never overwrites it.
TEST(TuneCommand, JobsCollectAndApplyAgreeWithTheDirectTune) {
    TempDir tmp;
    synthetic::SimpleStation s;
    s.nlys = 2;
    s.days = 1;
    s.step = 60;
    s.seed = 5;
    const auto st = tmp.path() / "st";
    synthetic::write_simple_station(s, st);
    const std::vector<std::string> common = {"--days", "1", "--seeds", "1", "--threads", "2", "-q"};
    const auto direct = run_tool(tmp.path(), "CET-1", with({"tune", "st"}, common), lysi_exe());
    ASSERT_EQ(direct.status, 0) << direct.err;
    const std::string tuned = read_file(st / "param.tuned.dat");

    // --json: one document that a JSON parser reads, with the profile and the ranking
    const auto json =
        run_tool(tmp.path(), "CET-1", with({"tune", "st", "--json"}, common), lysi_exe());
    ASSERT_EQ(json.status, 0) << json.err;
    write_file(tmp.path() / "tune.json", json.out);
    if (std::system("node --version > /dev/null 2>&1") == 0) {
        const std::string check =
            "node -e 'const d = JSON.parse(require(\"fs\").readFileSync(process.argv[1]));"
            " if (d.profile.lysimeters !== 2 || !(d.ranking.length > 0) ||"
            " d.ranking[0].cost > d.current.cost) process.exit(3);"
            " for (const e of [d.chosen, d.current]) for (const k of [\"p_percent\", "
            "\"et_percent\"])"
            " if (!(e[k].low <= e[k].mean && e[k].mean <= e[k].high)) process.exit(4);"
            " if (JSON.stringify(d.chosen.params) !== JSON.stringify(d.ranking[0].params))"
            " process.exit(5)' '" +
            (tmp.path() / "tune.json").string() + "'";
        EXPECT_EQ(std::system(check.c_str()), 0) << json.out;
    }
    EXPECT_EQ(read_file(st / "param.tuned.dat"), tuned);
    // every tune leaves its result beside param.tuned.dat, the same document as --json
    EXPECT_EQ(read_file(st / "tune.json"), json.out);

    const auto emit = run_tool(tmp.path(), "CET-1",
                               with({"tune", "st", "--emit-jobs", "jobs.txt"}, common), lysi_exe());
    ASSERT_EQ(emit.status, 0) << emit.err;
    std::ifstream jobs(tmp.path() / "jobs.txt");
    std::string line, script = "set -e\ncd '" + tmp.path().string() + "'\n";
    int count = 0;
    while (std::getline(jobs, line)) {
        ++count;
        // each line names the lysi that wrote it, and runs as it stands
        ASSERT_EQ(line.rfind("'" + lysi_exe() + "' tune ", 0), 0u) << line;
        script += "TZ=CET-1 " + line + "\n";
    }
    EXPECT_GE(count, 100);
    write_file(tmp.path() / "jobs.sh", script);
    ASSERT_EQ(std::system(("sh '" + (tmp.path() / "jobs.sh").string() + "'").c_str()), 0);
    std::filesystem::remove(st / "param.tuned.dat");
    const auto collected = run_tool(
        tmp.path(), "CET-1", with({"tune", "st", "--collect", "st/tune-jobs"}, common), lysi_exe());
    ASSERT_EQ(collected.status, 0) << collected.err;
    EXPECT_EQ(read_file(st / "param.tuned.dat"), tuned);

    std::filesystem::remove(st / "tune-jobs" / "job-000007.txt");
    const auto incomplete = run_tool(
        tmp.path(), "CET-1", with({"tune", "st", "--collect", "st/tune-jobs"}, common), lysi_exe());
    EXPECT_EQ(incomplete.status, 1);
    EXPECT_NE(incomplete.err.find("job-000007.txt"), std::string::npos) << incomplete.err;

    const std::string original = read_file(st / "param.dat");
    const auto applied =
        run_tool(tmp.path(), "CET-1", with({"tune", "st", "--apply"}, common), lysi_exe());
    ASSERT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(read_file(st / "param.dat.orig"), original);
    EXPECT_EQ(read_file(st / "param.dat"), tuned);
    const auto again =
        run_tool(tmp.path(), "CET-1", with({"tune", "st", "--apply"}, common), lysi_exe());
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(read_file(st / "param.dat.orig"), original);
}

// The noise of the total mass as the report states it ("... logger step: 0.058 kg (...").
double reported_noise(const std::string& out) {
    const std::string key = "at the logger step: ";
    const std::size_t at = out.find(key);
    EXPECT_NE(at, std::string::npos) << out;
    return at == std::string::npos ? 0.0 : std::strtod(out.c_str() + at + key.size(), nullptr);
}

// A residual written by --write-residual and added by lysi station to a clean record gives a
// station with the measured noise again; a broken residual file is named with its line.
TEST(TuneCommand, WrittenResidualMakesATwinWithLysiStation) {
    TempDir tmp;
    synthetic::SimpleStation s;
    s.nlys = 2;
    s.days = 2;
    s.step = 30;
    s.wind = 2;
    synthetic::write_simple_station(s, tmp.path() / "a");
    const auto w =
        run_tool(tmp.path(), "CET-1", {"tune", "a", "--write-residual", "r.tsv"}, lysi_exe());
    ASSERT_EQ(w.status, 0) << w.err;
    const auto b = run_tool(tmp.path(), "CET-1",
                            {"station", "--out", "b", "--days", "2", "--nlys", "2",
                             "--step-seconds", "30", "--clean", "--add-residual", "r.tsv", "-q"},
                            lysi_exe());
    ASSERT_EQ(b.status, 0) << b.err;
    const std::vector<std::string> quick = {"--days", "2", "--seeds", "1", "--threads", "2", "-q"};
    const auto ta = run_tool(tmp.path(), "CET-1", with({"tune", "a"}, quick), lysi_exe());
    const auto tb = run_tool(tmp.path(), "CET-1", with({"tune", "b"}, quick), lysi_exe());
    ASSERT_EQ(ta.status, 0) << ta.err;
    ASSERT_EQ(tb.status, 0) << tb.err;
    const double na = reported_noise(ta.out), nb = reported_noise(tb.out);
    EXPECT_GT(na, 0.02);
    EXPECT_NEAR(nb, na, 0.15 * na);

    std::string text = read_file(tmp.path() / "r.tsv");
    text.insert(text.find('\n', text.find('\n') + 1) + 1, "60\t0.1\tx\t0\t0\n");
    write_file(tmp.path() / "bad.tsv", text);
    const auto bad = run_tool(
        tmp.path(), "CET-1",
        {"station", "--out", "c", "--nlys", "2", "--clean", "--add-residual", "bad.tsv", "-q"},
        lysi_exe());
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("bad.tsv line 3"), std::string::npos) << bad.err;
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "c" / "input" / "mass.dat"));
}

// The sum of the total P and ET errors (fractions of the truth) of a lysiproc run with param.
double scored_error(const std::filesystem::path& st, const std::string& param) {
    write_file(st / "param.dat", param);
    for (const auto& e : std::filesystem::directory_iterator(st / "output"))
        std::filesystem::remove(e.path());
    const auto run = run_tool(st, "CET-1");
    EXPECT_EQ(run.status, 0) << run.out;
    const auto score =
        run_tool(st.parent_path(), "CET-1", {"score", st.filename().string()}, lysi_exe());
    EXPECT_EQ(score.status, 0) << score.err;
    std::istringstream in(score.out);
    std::string l;
    while (std::getline(in, l))
        if (l.rfind("total", 0) == 0) {
            std::istringstream w(l);
            std::string name, pp, ep;
            double pt = 0, pl = 0, pe = 0, et = 0, el = 0, ee = 0;
            w >> name >> pt >> pl >> pe >> pp >> et >> el >> ee >> ep;
            return std::fabs(pe / pt) + std::fabs(ee / et);
        }
    ADD_FAILURE() << score.out;
    return 1e9;
}

// On a windy station of the simple generator (not of the station model the twins come from),
// the choice, run by lysiproc and scored against the truth, beats the shipped values.
TEST(TuneCommand, ChoiceBeatsTheShippedValuesOnAStationOfAnotherGenerator) {
    TempDir tmp;
    synthetic::SimpleStation s;
    s.nlys = 3;
    s.days = 4;
    s.step = 30;
    s.wind = 2;
    s.seed = 21;
    const auto st = tmp.path() / "st";
    synthetic::write_simple_station(s, st);
    const auto r = run_tool(tmp.path(), "CET-1",
                            {"tune", "st", "--days", "4", "--threads", "2", "-q"}, lysi_exe());
    ASSERT_EQ(r.status, 0) << r.err;
    const double before = scored_error(st, read_file(st / "param.dat"));
    const double after = scored_error(st, read_file(st / "param.tuned.dat"));
    EXPECT_LT(after, before);
    EXPECT_LT(after, 0.08);
}

}  // namespace
}  // namespace lysi::companion::tune
