#include "lysi/run/waterbalance.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "lysi/run/resample.hpp"
#include "support/run_helper.hpp"

namespace lysi {
namespace {

struct Balance {
    SeriesMatrix ET, P, Storage, seepage;
};

Balance balance(const std::vector<double>& sum, const std::vector<double>& sw) {
    const auto G = static_cast<std::int32_t>(sum.size());
    SeriesMatrix s(1, G), w(1, G);
    for (std::int32_t j = 0; j < G; ++j) {
        s.at(0, j) = sum[static_cast<std::size_t>(j)];
        w.at(0, j) = sw[static_cast<std::size_t>(j)];
    }
    Balance b{SeriesMatrix(1, G), SeriesMatrix(1, G), SeriesMatrix(1, G), SeriesMatrix(1, G)};
    getETPSS(G, 1, s, w, b.ET, b.P, b.Storage, b.seepage);
    return b;
}

TEST(GetETPSS, RisesArePrecipitationFallsEvapotranspiration) {
    const Balance falling = balance({10, 9, 7}, {1, 1, 1});
    EXPECT_EQ(falling.P.at(0, 2), 0);
    EXPECT_DOUBLE_EQ(falling.ET.at(0, 2), 3 / 0.9982);
    const Balance rising = balance({10, 11, 13}, {1, 1, 1});
    EXPECT_EQ(rising.ET.at(0, 2), 0);
    EXPECT_DOUBLE_EQ(rising.P.at(0, 2), 3 / 0.9982);
    // Sw rises as much as the total: P and seepage grow alike, storage stays.
    const Balance drained = balance({10, 12}, {1, 3});
    EXPECT_EQ(drained.Storage.at(0, 1), 0);
    EXPECT_EQ(drained.seepage.at(0, 1), drained.P.at(0, 1));
    // The balance closes at every step.
    const Balance mixed = balance({10, 10.4, 10.1, 10.9, 10.2}, {1, 1.1, 1.05, 1.3, 0.9});
    for (std::int32_t j = 0; j < 5; ++j)
        EXPECT_NEAR(mixed.P.at(0, j) - mixed.ET.at(0, j),
                    mixed.Storage.at(0, j) + mixed.seepage.at(0, j), 1e-12);
}

TEST(GetETPSS, ANaNMakesEvapotranspirationNaN) {
    const Balance b = balance({10, std::numeric_limits<double>::quiet_NaN(), 11, 12}, {1, 1, 1, 1});
    EXPECT_DOUBLE_EQ(b.P.at(0, 3), 1 / 0.9982);  // P stays finite
    EXPECT_TRUE(std::isnan(b.ET.at(0, 1)));
    EXPECT_TRUE(std::isnan(b.ET.at(0, 3)));
}

struct Files {
    std::string balance, ends, daily, console;
};

// Runs the three writers for one lysimeter whose sum rises by 0.9982 kg per step.
Files write_all(std::int32_t t0, std::int32_t G, int nlys = 1) {
    TimeVector times(static_cast<std::size_t>(G));
    for (std::int32_t i = 0; i < G; ++i) times[static_cast<std::size_t>(i)] = t0 + 60 * i;
    Labels labels(static_cast<std::size_t>(G));
    getdate(G, times, labels);
    SeriesMatrix sum(nlys, G), sw(nlys, G);
    for (int l = 0; l < nlys; ++l)
        for (std::int32_t j = 0; j < G; ++j) {
            sum.at(l, j) = 0.9982 * j * (l + 1);
            sw.at(l, j) = 0;
        }
    SeriesMatrix ET(nlys, G), P(nlys, G), S(nlys, G), Q(nlys, G);
    getETPSS(G, nlys, sum, sw, ET, P, S, Q);
    test::TempDir dir;
    Files files;
    std::ostringstream out;
    {
        OutputFile a((dir.path() / "a").string()), b((dir.path() / "b").string()),
            c((dir.path() / "c").string());
        printwaterbalance(a, labels, ET, P, S, Q, nlys, G);
        printendvalues(b, labels, ET, P, S, Q, nlys, G);
        getdailyprecip(G, nlys, labels, P, c, out);
        a.close();
        b.close();
        c.close();
    }
    files.balance = test::read_file(dir.path() / "a");
    files.ends = test::read_file(dir.path() / "b");
    files.daily = test::read_file(dir.path() / "c");
    files.console = out.str();
    return files;
}

TEST(Printwaterbalance, HeaderAndRows) {
    const Files f = write_all(0, 2, 2);
    EXPECT_EQ(f.balance,
              "date\tET_L1(mm)\tP_L1(mm)\tStorage_L1(mm)\tseepage_L1(mm)"
              "\tET_L2(mm)\tP_L2(mm)\tStorage_L2(mm)\tseepage_L2(mm)\r\n"
              "1970/01/01_00:00:00\t0.000000\t0.000000\t0.000000\t0.000000\t0.000000\t0.000000"
              "\t0.000000\t0.000000\r\n"
              "1970/01/01_00:01:00\t0.000000\t1.000000\t1.000000\t0.000000\t0.000000\t2.000000"
              "\t2.000000\t0.000000\r\n");
    EXPECT_EQ(f.ends,
              "waterbalance for time period from 1970/01/01_00:00:00 to 1970/01/01_00:01:00\r\n\r\n"
              "Lysimeter_1:\r\nPrecipitation  (P): 1.0\r\nEvapotranspir.(ET): 0.0\r\n"
              "Storage       (St): 1.0\r\nSeepagewater  (Sw): 0.0\r\n\r\n"
              "Lysimeter_2:\r\nPrecipitation  (P): 2.0\r\nEvapotranspir.(ET): 0.0\r\n"
              "Storage       (St): 2.0\r\nSeepagewater  (Sw): 0.0\r\n\r\n");
}

TEST(Getdailyprecip, WholeDaysFromTheFirstMidnight) {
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Files f = write_all(c.t0, c.G);
        EXPECT_EQ(f.daily, c.daily);
        EXPECT_EQ(f.console, c.console);
    }
}

}  // namespace
}  // namespace lysi
