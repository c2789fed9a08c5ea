/*
 * Tests the water balance on two levels, with the library and an independent oracle side by side.
 * First, short series go through both and the cumulative terms are checked against hand
 * calculation and the balance equation. Then the three output files and the console text are
 * compared, with literals for small ramps and with the oracle for long synthetic records on
 * several thread counts. Both levels build their date labels on a minute grid through labels_from.
 */
#include "lysi/run/waterbalance.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string_view>

#include "lysi/run/resample.hpp"
#include "support/oracles.hpp"

namespace lysi {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

SeriesMatrix one_row(const std::vector<double>& v) {
    SeriesMatrix m(1, static_cast<std::int32_t>(v.size()));
    for (std::size_t j = 0; j < v.size(); ++j) m.at(0, static_cast<std::int32_t>(j)) = v[j];
    return m;
}

// Labels go through the real getdate, so the date strings that the daily sums depend on have the
// production format.
Labels labels_from(std::int32_t t0, std::int32_t G) {
    TimeVector times(static_cast<std::size_t>(G));
    for (std::int32_t j = 0; j < G; ++j) times[static_cast<std::size_t>(j)] = t0 + 60 * j;
    Labels labels(static_cast<std::size_t>(G));
    getdate(G, times, labels);
    return labels;
}

// The balance of a one-lysimeter series after every step j, by one of the two implementations.
using BalanceAfter = std::function<std::vector<BalanceTerms>(const std::vector<double>&,
                                                             const std::vector<double>&)>;

// The library's summary of every prefix of the series: its end values are the balance at j.
std::vector<BalanceTerms> library_after(const std::vector<double>& sum,
                                        const std::vector<double>& sw) {
    // A summary yields just the state at the end of a series, so the prefix of length n supplies
    // the balance after step n - 1. The cost grows with the square of the length, which is fine
    // for the few values used here.
    std::vector<BalanceTerms> out;
    for (std::size_t n = 1; n <= sum.size(); ++n) {
        const std::vector<double> a(sum.begin(), sum.begin() + static_cast<std::ptrdiff_t>(n));
        const std::vector<double> b(sw.begin(), sw.begin() + static_cast<std::ptrdiff_t>(n));
        const BalanceSummary s =
            summarize_balance(one_row(a), one_row(b), labels_from(0, static_cast<std::int32_t>(n)));
        out.push_back(s.at_end[0]);
    }
    return out;
}

std::vector<BalanceTerms> oracle_after(const std::vector<double>& sum,
                                       const std::vector<double>& sw) {
    const auto G = static_cast<std::int32_t>(sum.size());
    SeriesMatrix ET(1, G), P(1, G), St(1, G), Q(1, G);
    test::oracle::getETPSS(G, 1, one_row(sum), one_row(sw), ET, P, St, Q);
    std::vector<BalanceTerms> out;
    // The braces fill BalanceTerms by position, so the order ET, P, storage, seepage must follow
    // its fields.
    for (std::int32_t j = 0; j < G; ++j)
        out.push_back({ET.at(0, j), P.at(0, j), St.at(0, j), Q.at(0, j)});
    return out;
}

// The oracle passes through the same assertions as the library, so it is checked itself before the
// file tests use it as the yardstick.
const std::pair<const char*, BalanceAfter> kImplementations[] = {
    {"library", library_after},
    {"oracle", oracle_after},
};

TEST(Balance, RisesArePrecipitationFallsEvapotranspiration) {
    for (const auto& [name, after] : kImplementations) {
        SCOPED_TRACE(name);
        // Falls of 1 and 2 kg add up to 3 kg, and dividing by 0.9982 kg per mm turns them into
        // 3.005 mm of evapotranspiration.
        const auto falling = after({10, 9, 7}, {1, 1, 1});
        EXPECT_EQ(falling[2].P, 0);
        EXPECT_DOUBLE_EQ(falling[2].ET, 3 / 0.9982);
        const auto rising = after({10, 11, 13}, {1, 1, 1});
        EXPECT_EQ(rising[2].ET, 0);
        EXPECT_DOUBLE_EQ(rising[2].P, 3 / 0.9982);
        // An unchanged mass is a rise of 0: nothing grows.
        const auto flat = after({10, 10}, {1, 1});
        EXPECT_EQ(flat[1].P, 0);
        EXPECT_EQ(flat[1].ET, 0);
        // Sw rises as much as the total: P and seepage grow alike, storage stays.
        const auto drained = after({10, 12}, {1, 3});
        EXPECT_EQ(drained[1].Storage, 0);
        EXPECT_EQ(drained[1].seepage, drained[1].P);
        // Step 0 is all zero; P and ET never fall, at most one grows per step; the balance
        // closes at every step.
        const std::vector<double> sum = {10, 10.4, 10.1, 10.9, 10.2}, sw = {1, 1.1, 1.05, 1.3, 0.9};
        // The changes are +0.4, -0.3, +0.8 and -0.7 kg. P collects 1.2 / 0.9982 and ET 1.0 /
        // 0.9982, and their difference is the net rise of 0.2 kg in mm.
        const auto mixed = after(sum, sw);
        EXPECT_EQ(mixed[0].P, 0);
        EXPECT_EQ(mixed[0].ET, 0);
        EXPECT_EQ(mixed[0].Storage, 0);
        EXPECT_EQ(mixed[0].seepage, 0);
        for (std::size_t j = 1; j < mixed.size(); ++j) {
            SCOPED_TRACE(j);
            EXPECT_GE(mixed[j].P, mixed[j - 1].P);
            EXPECT_GE(mixed[j].ET, mixed[j - 1].ET);
            // One step is either a rise or a fall, so P and ET must not both grow in it.
            EXPECT_FALSE(mixed[j].P > mixed[j - 1].P && mixed[j].ET > mixed[j - 1].ET);
            EXPECT_NEAR(mixed[j].P - mixed[j].ET, mixed[j].Storage + mixed[j].seepage, 1e-12);
            EXPECT_NEAR(mixed[j].Storage + mixed[j].seepage, (sum[j] - sum[0]) / 0.9982, 1e-12);
        }
    }
}

TEST(Balance, ANaNMakesEvapotranspirationNaNAndPStaysFinite) {
    for (const auto& [name, after] : kImplementations) {
        SCOPED_TRACE(name);
        // Steps 1 and 2 both have a NaN difference, which is not a rise and so lands in ET, where
        // it stays in the running sum. Step 3 rises from 11 to 12 and still adds 1 / 0.9982 to P.
        // Storage takes over the NaN from ET, while seepage depends on the unchanged sw and stays
        // 0.
        const auto b = after({10, kNaN, 11, 12}, {1, 1, 1, 1});
        EXPECT_DOUBLE_EQ(b[3].P, 1 / 0.9982);
        EXPECT_EQ(b[1].P, 0);
        EXPECT_TRUE(std::isnan(b[1].ET));
        EXPECT_TRUE(std::isnan(b[3].ET));
        EXPECT_TRUE(std::isnan(b[3].Storage));
        EXPECT_EQ(b[3].seepage, 0);
    }
}

// The three files and the console text of the library's balance path.
struct Written {
    std::string waterbalance, end_values, daily, console;
};

// One summary is computed first and feeds all three writers. The thread count goes to the water
// balance table alone, the one writer here that also reads the series again.
Written library_files(const SeriesMatrix& sum, const SeriesMatrix& sw, const Labels& labels,
                      int threads) {
    const BalanceSummary b = summarize_balance(sum, sw, labels);
    TextBuffer wb, ev, dp;
    std::ostringstream console;
    write_waterbalance(wb, b, sum, sw, labels, threads);
    write_endvalues(ev, b, labels);
    write_dailyprecip(dp, b, labels, console);
    return {std::string(wb.view()), std::string(ev.view()), std::string(dp.view()), console.str()};
}

Written oracle_files(const SeriesMatrix& sum, const SeriesMatrix& sw, const Labels& labels) {
    const test::oracle::BalanceFiles f = test::oracle::balance_files(sum, sw, labels);
    return {f.waterbalance, f.end_values, f.daily.file, f.daily.console};
}

// Empty when a equals b; else the first line where they differ, with its number, so that a
// fault in a table of thousands of rows reads as one line.
std::string first_difference(std::string_view a, std::string_view b) {
    if (a == b) return "";
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    // Searching from at - 1 keeps a line feed at the differing position itself in its own line.
    // With no line feed before it, rfind returns npos and the + 1 wraps to 0, the start of the
    // text. For "x\nab" against "x\nac", at is 3 and start is 2.
    const std::size_t start = at == 0 ? 0 : a.rfind('\n', at - 1) + 1;
    // The texts agree up to start, so the offset is valid in both. Without a further line feed the
    // length is larger than what is left and substr cuts it to the end.
    const auto line_of = [start](std::string_view s) {
        return std::string(s.substr(start, s.find('\n', start) - start));
    };
    // Counts the line feeds before start, so the first line is number 1.
    const auto number =
        1 + std::count(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(start), '\n');
    return "line " + std::to_string(number) + ": got \"" + line_of(a) + "\", want \"" + line_of(b) +
           "\"";
}

void expect_same(const Written& got, const Written& want) {
    EXPECT_EQ(first_difference(got.waterbalance, want.waterbalance), "");
    EXPECT_EQ(first_difference(got.end_values, want.end_values), "");
    EXPECT_EQ(first_difference(got.daily, want.daily), "");
    EXPECT_EQ(got.console, want.console);
}

// Lysimeter l's sum rises by 0.9982 * (l + 1) kg per step, its Sw stays 0.
struct Ramp {
    SeriesMatrix sum, sw;
    Labels labels;
};
// A rise of 0.9982 kg is exactly 1 mm of water, so lysimeter l gains l + 1 mm of precipitation per
// step and the expected tables hold round numbers.
Ramp ramp(std::int32_t t0, std::int32_t G, int nlys = 1) {
    Ramp r{SeriesMatrix(nlys, G), SeriesMatrix(nlys, G), labels_from(t0, G)};
    for (int l = 0; l < nlys; ++l)
        for (std::int32_t j = 0; j < G; ++j) {
            // Multiplying by j instead of adding up step by step keeps rounding errors from
            // growing over a day of 1440 steps.
            r.sum.at(l, j) = 0.9982 * j * (l + 1);
            r.sw.at(l, j) = 0;
        }
    return r;
}

TEST(BalanceFiles, HeaderRowsAndEndValues) {
    // Two steps reach no second midnight, so the daily file is just its header, though the console
    // already reports the start of a day at step 0.
    const Ramp r = ramp(0, 2, 2);
    const Written want = {
        "date\tET_L1(mm)\tP_L1(mm)\tStorage_L1(mm)\tseepage_L1(mm)"
        "\tET_L2(mm)\tP_L2(mm)\tStorage_L2(mm)\tseepage_L2(mm)\r\n"
        "1970/01/01_00:00:00\t0.000000\t0.000000\t0.000000\t0.000000\t0.000000\t0.000000"
        "\t0.000000\t0.000000\r\n"
        "1970/01/01_00:01:00\t0.000000\t1.000000\t1.000000\t0.000000\t0.000000\t2.000000"
        "\t2.000000\t0.000000\r\n",
        "waterbalance for time period from 1970/01/01_00:00:00 to 1970/01/01_00:01:00\r\n\r\n"
        "Lysimeter_1:\r\nPrecipitation  (P): 1.0\r\nEvapotranspir.(ET): 0.0\r\n"
        "Storage       (St): 1.0\r\nSeepagewater  (Sw): 0.0\r\n\r\n"
        "Lysimeter_2:\r\nPrecipitation  (P): 2.0\r\nEvapotranspir.(ET): 0.0\r\n"
        "Storage       (St): 2.0\r\nSeepagewater  (Sw): 0.0\r\n\r\n",
        "date\tPrecip_L1\tPrecip_L2\r\n",
        "    ... starting new day in line l=0\t1970/01/01_00:00:00\n"};
    {
        SCOPED_TRACE("library");
        expect_same(library_files(r.sum, r.sw, r.labels, 1), want);
    }
    {
        SCOPED_TRACE("oracle");
        expect_same(oracle_files(r.sum, r.sw, r.labels), want);
    }
}

// A day is written once the following midnight, 1440 steps later, is in the grid. From midnight,
// 1441 steps give one day of 1440 mm, while 1440 steps give none. The third case starts at
// 23:58:30, so step 2 at 00:00:30 opens the first day: the date has to change, and the time need
// not be exactly 00:00:00. A start at 00:01 reaches only 23:59 with 1439 steps, and one more would
// find a midnight.
TEST(BalanceFiles, DailyPrecipitationOfWholeDaysFromTheFirstMidnight) {
    struct Case {
        const char* name;
        std::int32_t t0, G;
        std::string daily, console;
    } cases[] = {
        {"midnight start, 1441 steps", 86400, 1441,
         "date\tPrecip_L1\r\n1970/01/02_00:00:00\t1440.000000\r\n",
         "    ... starting new day in line l=0\t1970/01/02_00:00:00\n"},
        {"midnight start, 1440 steps", 86400, 1440, "date\tPrecip_L1\r\n",
         "    ... starting new day in line l=0\t1970/01/02_00:00:00\n"},
        {"seconds after midnight, two days", 86400 - 120 + 30, 2 + 2 * 1440 + 1,
         "date\tPrecip_L1\r\n1970/01/02_00:00:30\t1440.000000\r\n"
         "1970/01/03_00:00:30\t1440.000000\r\n",
         "    ... starting new day in line l=2\t1970/01/02_00:00:30\n"},
        {"no midnight", 3600, 100, "date\tPrecip_L1\r\n",
         "\n\nDAILYPRECIP: KEINE TAGESANFANGSZEIT gefunden! ABBRUCH!\n\n"},
        {"the longest grid without a midnight", 60, 1439, "date\tPrecip_L1\r\n",
         "\n\nDAILYPRECIP: KEINE TAGESANFANGSZEIT gefunden! ABBRUCH!\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Ramp r = ramp(c.t0, c.G);
        // Both implementations are held to the same literals; the other two files are not compared
        // here.
        for (const auto& [name, w] : {std::pair{"library", library_files(r.sum, r.sw, r.labels, 1)},
                                      std::pair{"oracle", oracle_files(r.sum, r.sw, r.labels)}}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(w.daily, c.daily);
            EXPECT_EQ(w.console, c.console);
        }
    }
}

// A grid record of nlys lysimeters: slow drift, rain, drainage and noise, with the odd value
// that a balance must carry through (NaN of both signs, an infinity, a missing value, a step
// of exactly 0).
Ramp weather(std::int32_t t0, std::int32_t G, int nlys, bool odd_values) {
    Ramp r{SeriesMatrix(nlys, G), SeriesMatrix(nlys, G), labels_from(t0, G)};
    // A fixed start value gives the same record on each call with the same arguments, which lets
    // two tests rely on one series.
    std::uint32_t state = 12345;
    // The upper 24 bits are scaled to 0 up to 1, so the noise lies between -0.002 and 0.002. The
    // state is captured by reference and moves on with every call; its unsigned overflow is well
    // defined and wraps.
    const auto noise = [&state] {
        state = state * 1664525u + 1013904223u;
        return (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.004;
    };
    for (int l = 0; l < nlys; ++l) {
        double sum = 3000 + 17.25 * l, sw = 20 + l;
        for (std::int32_t j = 0; j < G; ++j) {
            // The drift is between -0.0006 and 0 per step, smaller than the noise, so rises and
            // falls alternate and both P and ET keep growing.
            sum += -0.0003 * (1 + std::sin(j / 229.0 + l)) + noise();
            // Forty steps out of 977 carry rain, stronger for higher l so that swapped columns
            // would show.
            if (j % 977 < 40) sum += 0.011 * (l + 1);  // a shower
            if (j % 1511 < 90) {                       // drainage into the tank
                sum += 0.002;
                sw += 0.004;
            }
            r.sum.at(l, j) = sum;
            r.sw.at(l, j) = sw;
        }
    }
    // The fixed positions below reach row 2 and step 6000, so smaller records are left unchanged.
    if (odd_values && nlys >= 3 && G > 3 * 2048) {
        // Two NaN in a row also give a step whose both ends are NaN.
        r.sum.at(1, 2048 + 300) = kNaN;
        r.sum.at(1, 2048 + 301) = kNaN;
        // Negating sets the sign bit, which is printed as -nan.
        r.sw.at(2, 2048) = -kNaN;  // on the first row of a chunk
        r.sum.at(0, 4095) = kInf;  // the last row of a chunk
        r.sw.at(0, 5000) = missingvalue;
        r.sum.at(2, 6000) = r.sum.at(2, 5999);
    }
    return r;
}

// The lengths sit on and around multiples of 2048 rows and of 1440-step days, and the starts on
// and off midnight, so that block borders and day borders fall at different places.
TEST(BalanceFiles, LibraryEqualsTheOracleOverSeveralChunks) {
    struct Case {
        const char* name;
        std::int32_t t0, G;
        int nlys;
        bool odd_values;
    } cases[] = {
        {"midnight start, three chunks and 17 rows", kDayZero, 3 * 2048 + 17, 3, true},
        {"start off midnight with seconds", kDayZero + 7 * 3600 + 13 * 60 + 30, 3 * 2048 + 17, 4,
         true},
        {"two whole chunks", kDayZero - 86400 + 23 * 3600, 2 * 2048, 2, false},
        {"one row more than two chunks", kDayZero + 61, 2 * 2048 + 1, 2, false},
        {"the last day closes on the last step", kDayZero, 4 * 1440 + 1, 3, false},
        {"no midnight", kDayZero + 60, 1439, 2, false},
        {"one step", kDayZero + 5, 1, 3, false},
        {"six lysimeters, ten days", kDayZero + 1800, 10 * 1440 + 700, 6, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Ramp r = weather(c.t0, c.G, c.nlys, c.odd_values);
        // The oracle runs once per case, and the library must reproduce its text for each thread
        // count.
        const Written want = oracle_files(r.sum, r.sw, r.labels);
        // Eight threads are more than the shorter records have blocks; the case of one step has a
        // single row to share out.
        for (int threads : {1, 3, 8}) {
            SCOPED_TRACE(threads);
            expect_same(library_files(r.sum, r.sw, r.labels, threads), want);
        }
    }
}

TEST(BalanceFiles, OddValuesReachTheFiles) {
    // The comparison above means something only if the odd values leave their marks.
    const Ramp r = weather(kDayZero, 3 * 2048 + 17, 3, true);
    const Written w = library_files(r.sum, r.sw, r.labels, 3);
    // The leading tab separates the signs: "\tnan" can't match inside "\t-nan".
    EXPECT_NE(w.waterbalance.find("\tnan"), std::string::npos);
    EXPECT_NE(w.waterbalance.find("\t-nan"), std::string::npos);
    EXPECT_NE(w.waterbalance.find("\tinf"), std::string::npos);
    // A NaN stays in the running sums, so it must still be there in the end values.
    EXPECT_NE(w.end_values.find("nan"), std::string::npos);
}

}  // namespace
}  // namespace lysi
