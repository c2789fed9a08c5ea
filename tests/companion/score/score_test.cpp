// Tests of lysi score: the numbers of score_tables on tables whose errors are known, the refusal
// of stale or broken output, and the command's report and exit statuses.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "companion/score/score.hpp"
#include "companion/station/write.hpp"
#include "support/run_helper.hpp"

namespace lysi::test {
namespace {

namespace sc = companion::score;
using companion::synthetic::Config;

// ------------------------------------------------------------------ hand-made tables

// "2012/06/01_00:00:00" plus m minutes (within June 2012).
std::string june_label(int m) {
    char buf[32];
    // Integer division splits m: minute 2199 gives day 1 + 1 = 02, hour 36 % 24 = 12 and minute
    // 39, so "2012/06/02_12:39:00". The month is fixed, so m has to stay below 30 * 1440 = 43200.
    std::snprintf(buf, sizeof buf, "2012/06/%02d_%02d:%02d:00", 1 + m / 1440, m / 60 % 24, m % 60);
    return buf;
}

// A balance table of nlys lysimeters over minutes 0..rows-1; et(m, r) and p(m, r) are the
// cumulative values, storage and seepage are 0.
std::string balance_text(int nlys, int rows, const std::function<double(int, int)>& et,
                         const std::function<double(int, int)>& p) {
    std::string t = "date";
    for (int r = 1; r <= nlys; ++r) {
        // Four columns per lysimeter in the order ET, P, storage, seepage: with the date as field
        // 0, P of lysimeter r is field 4 * (r - 1) + 2. Two lysimeters give the 9 fields that the
        // malformed-table case counts.
        const std::string n = std::to_string(r);
        t +=
            "\tET_L" + n + "(mm)\tP_L" + n + "(mm)\tStorage_L" + n + "(mm)\tseepage_L" + n + "(mm)";
    }
    // Lines end in CR LF, and replace_line() relies on the CR to find where a line's content
    // stops.
    t += "\r\n";
    char buf[64];
    for (int m = 0; m < rows; ++m) {
        t += june_label(m);
        for (int r = 0; r < nlys; ++r) {
            // Six decimals round most minutes (1 / 600 becomes 0.001667), but the midnight values
            // such as 2.4 and 4.8 are written in full. That is why the tests can compare period
            // and day sums to within 1e-9.
            std::snprintf(buf, sizeof buf, "\t%f\t%f\t0.000000\t0.000000", et(m, r), p(m, r));
            t += buf;
        }
        t += "\r\n";
    }
    return t;
}

// A daily table with one row per midnight day d (label of minute 1440 d) and sum(d, r).
std::string daily_text(int nlys, int days, const std::function<double(int, int)>& sum) {
    std::string t = "date";
    for (int r = 1; r <= nlys; ++r) t += "\tPrecip_L" + std::to_string(r);
    t += "\r\n";
    char buf[32];
    for (int d = 0; d < days; ++d) {
        // A day is labelled by the midnight at which it starts, so d = 1 is "2012/06/02_00:00:00"
        // and covers minutes 1440 to 2880 of the balance table.
        t += june_label(1440 * d);
        for (int r = 0; r < nlys; ++r) {
            std::snprintf(buf, sizeof buf, "\t%f", sum(d, r));
            t += buf;
        }
        t += "\r\n";
    }
    return t;
}

// name and text are both strings, and parse_table takes them in the other order, so a swap would
// still compile. The name is what error messages and notes call the table; no file is opened under
// it.
sc::Table balance(const std::string& name, const std::string& text) {
    return sc::parse_table(text, name, sc::TableKind::kBalance);
}
sc::Table daily(const std::string& name, const std::string& text) {
    return sc::parse_table(text, name, sc::TableKind::kDaily);
}

// Two days, two lysimeters. The truth: ET rises 1 mm per 600 minutes on L1 and 2 mm per 600
// minutes on L2; P is 0 on L1 and rises 3 mm on day 2 of L2.
double true_et(int m, int r) {
    // r counts from 0, so r + 1 is the rate. Dividing by 600.0 keeps the fraction: L1 reaches 1440
    // / 600.0 = 2.4 mm after day 1 and 4.8 mm after day 2, L2 twice that.
    return (r + 1) * m / 600.0;
}
double true_p(int m, int r) {
    // Strictly after 1440: the midnight row closes day 1 and must still read 0, so that the 3 mm
    // show up in minute 1441 and belong to day 2.
    return r == 1 && m > 1440 ? 3.0 : 0.0;
}
// The same rain as true_p() summed by day, d and r counting from 0. The two have to be changed
// together, or the truth's daily sums no longer match its cumulative P.
double true_daily(int d, int r) {
    return r == 1 && d == 1 ? 3.0 : 0.0;
}

TEST(ScoreTables, ErrorsAreToolMinusTruthOverThePeriodAndPerDay) {
    // Minutes 0 to 2880 inclusive: the closing midnight is needed for the second day to count as
    // whole, and 2881 rows span 2880 minutes.
    const int rows = 2881;
    const sc::Table truth_wb =
        balance("truth/waterbalance.dat", balance_text(2, rows, true_et, true_p));
    const sc::Table truth_day = daily("truth/dailyprecipitation.dat", daily_text(2, 2, true_daily));
    // The tool: L1 gets 0.5 mm of P on day 1 that never fell and 0.2 mm too little ET on day 2;
    // L2 is right.
    const sc::Table tool_wb = balance(
        "output/waterbalance.dat",
        balance_text(
            2, rows, [](int m, int r) { return true_et(m, r) - (r == 0 && m > 1440 ? 0.2 : 0.0); },
            [](int m, int r) { return true_p(m, r) + (r == 0 && m > 100 ? 0.5 : 0.0); }));
    // The daily table has to carry the same 0.5 mm as the balance table above, where it enters
    // after minute 100 and thus on day 0 of L1.
    const sc::Table tool_day =
        daily("output/dailyprecipitation.dat", daily_text(2, 2, [](int d, int r) {
                  return true_daily(d, r) + (r == 0 && d == 0 ? 0.5 : 0.0);
              }));
    const sc::Score s = sc::score_tables(truth_wb, truth_day, tool_wb, tool_day);
    EXPECT_EQ(s.nlys, 2);
    EXPECT_EQ(s.first_label, "2012/06/01_00:00:00");
    EXPECT_EQ(s.last_label, "2012/06/03_00:00:00");
    EXPECT_EQ(s.minutes, 2880u);
    EXPECT_EQ(s.days, 2u);
    EXPECT_TRUE(s.notes.empty());
    ASSERT_EQ(s.lysimeters.size(), 2u);
    const sc::Row& l1 = s.lysimeters[0];
    const sc::Row& l2 = s.lysimeters[1];
    EXPECT_EQ(l1.name, "L1");
    EXPECT_EQ(l2.name, "L2");
    EXPECT_NEAR(l1.p_truth, 0.0, 1e-9);
    EXPECT_NEAR(l1.p_error(), 0.5, 1e-9);
    // Dividing by a true P of 0 has no meaningful result, so the percentage is NaN, which
    // format_score prints as "n/a" in the L1 row checked below.
    EXPECT_TRUE(std::isnan(l1.p_error_percent())) << "no true P: no percentage";
    EXPECT_NEAR(l1.et_truth, 4.8, 1e-9);
    EXPECT_NEAR(l1.et_error(), -0.2, 1e-9);
    // -0.2 / 4.8 is -4.1667 %, the "-4.17%" of the printed row.
    EXPECT_NEAR(l1.et_error_percent(), -0.2 / 4.8 * 100, 1e-9);
    EXPECT_NEAR(l2.p_truth, 3.0, 1e-9);
    // Exact comparison is possible because truth and tool were parsed from identical texts for L2.
    EXPECT_EQ(l2.p_error(), 0.0);
    EXPECT_EQ(l2.p_error_percent(), 0.0);
    EXPECT_NEAR(l1.p_mae, 0.25, 1e-9);  // 0.5 mm on one of two days
    EXPECT_NEAR(l1.et_mae, 0.1, 1e-9);  // 0.2 mm on one of two days
    EXPECT_NEAR(l1.p_worst.error, 0.5, 1e-9);
    // The worst day is named by the midnight it starts at: the P error lies on day 1, the ET error
    // on day 2. The error keeps its sign, while the means above use absolute values.
    EXPECT_EQ(l1.p_worst.day, "2012/06/01_00:00:00");
    EXPECT_NEAR(l1.et_worst.error, -0.2, 1e-9);
    EXPECT_EQ(l1.et_worst.day, "2012/06/02_00:00:00");
    EXPECT_EQ(l2.p_mae, 0.0);
    EXPECT_EQ(s.total.name, "total");
    EXPECT_NEAR(s.total.p_error(), 0.5, 1e-9);
    // The total adds up the lysimeters: 4.8 mm of L1 and 9.6 mm of L2 make 14.4 mm.
    EXPECT_NEAR(s.total.et_truth, 4.8 * 3, 1e-9);
    EXPECT_EQ(s.total.days, 4u) << "lysimeter-days";
    // The mean runs over lysimeter-days, so the single error of 0.5 mm is divided by 2 * 2 = 4.
    // For ET, 0.2 / 4 gives the 0.050 in the printed total row.
    EXPECT_NEAR(s.total.p_mae, 0.125, 1e-9);
    // Lysimeter numbers in a worst day count from 1, unlike the index into s.lysimeters; 1 is L1.
    EXPECT_EQ(s.total.p_worst.lysimeter, 1);
    EXPECT_EQ(s.total.et_worst.lysimeter, 1);

    const std::string text = sc::format_score(s, "st");
    // rfind with position 0 can only match at the start, so a result of 0 means that the report
    // begins with this text.
    EXPECT_EQ(text.rfind("score of st\n  2 lysimeters, 2012/06/01_00:00:00 to "
                         "2012/06/03_00:00:00 (2880 minutes), 2 whole days\n",
                         0),
              0u)
        << text;
    // The leading newline ties the match to a whole row. Its columns are truth, tool, error and
    // percentage, first for P and then for ET.
    EXPECT_NE(text.find("\nL1              0.000      0.500     +0.500       n/a      4.800      "
                        "4.600     -0.200    -4.17%\n"),
              std::string::npos)
        << text;
    // In the total row each worst day also names its lysimeter, because the days of all lysimeters
    // compete there.
    EXPECT_NE(text.find("\ntotal           0.125 2012/06/01:L1        +0.500      0.050 "
                        "2012/06/02:L1        -0.200\n"),
              std::string::npos)
        << text;
}

TEST(ScoreTables, ANaNOfTheToolIsTheWorstDayAndShortOutputIsNoted) {
    const sc::Table truth_wb = balance("t", balance_text(1, 2881, true_et, true_p));
    const sc::Table truth_day = daily("td", daily_text(1, 2, true_daily));
    // The tool's table stops after a day and a half, and its daily sum of day 1 is NaN.
    const sc::Table tool_wb = balance("o", balance_text(1, 2200, true_et, true_p));
    std::string tool_daily = daily_text(1, 1, true_daily);
    // Neither the header nor the date label contains "0.000000", so the first match is the P sum
    // of day 1; 8 is its length.
    tool_daily.replace(tool_daily.find("0.000000"), 8, "nan");
    const sc::Score s = sc::score_tables(truth_wb, truth_day, tool_wb, daily("od", tool_daily));
    // 2200 rows are minutes 0 to 2199, so the comparison ends at 12:39 on the second day.
    EXPECT_EQ(s.minutes, 2199u);
    EXPECT_EQ(s.last_label, june_label(2199));
    EXPECT_EQ(s.days, 1u) << "the second day does not end within the compared rows";
    // NaN compares false with every number, so a search by size alone would pass over it. It has
    // to win as the worst day and also make the mean NaN, so that a broken sum can't look like a
    // good score.
    EXPECT_TRUE(std::isnan(s.lysimeters[0].p_worst.error));
    EXPECT_TRUE(std::isnan(s.lysimeters[0].p_mae));
    // Only the balance table's missing rows are noted; the daily table is a day short as well and
    // adds no note of its own.
    ASSERT_EQ(s.notes.size(), 1u);
    EXPECT_EQ(s.notes[0], "o has 2200 rows, the truth 2881; compared the first 2200");
}

// Replaces line n (1-based) of a CR LF text.
void replace_line(std::string& text, int n, const std::string& line) {
    std::size_t begin = 0;
    // Each round moves begin just past the next line feed; for n = 1 the loop doesn't run. n has
    // to be the number of an existing line.
    for (int i = 1; i < n; ++i) begin = text.find('\n', begin) + 1;
    // Stops before the CR, so the line ending stays and the only damage is the one the case
    // intends.
    text.replace(begin, text.find('\r', begin) - begin, line);
}

TEST(ScoreTables, TablesThatDoNotFitAreErrorsNamingFileAndLine) {
    // change may edit either text in place or replace it entirely. message only has to occur
    // somewhere in the error, but it includes the file name and, where one is at fault, the line.
    struct Case {
        std::string name;
        std::function<void(std::string& tool_wb, std::string& tool_day)> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"another number of lysimeters",
         [](std::string& wb, std::string&) { wb = balance_text(1, 2881, true_et, true_p); },
         "output/waterbalance.dat: 1 lysimeters, but truth/waterbalance.dat has 2"},
        {"shifted start",
         [](std::string& wb, std::string&) {
             wb.replace(wb.find("2012/06/01_00:00:00"), 19, "2012/06/01_00:00:30");
         },
         "output/waterbalance.dat line 2: row 2012/06/01_00:00:30 where truth/waterbalance.dat has "
         "2012/06/01_00:00:00 (the tables do not line up)"},
        {"a row with too few fields",
         [](std::string& wb, std::string&) { replace_line(wb, 7, "2012/06/01_00:05:00\t1"); },
         "output/waterbalance.dat line 7: 2 fields where the header has 9"},
        {"a word for a number",
         [](std::string&, std::string& day) { day.replace(day.rfind("0.000000"), 8, "abc"); },
         "output/dailyprecipitation.dat line 3: field 2 ('abc') is not a number"},
        {"the header of another table",
         [](std::string& wb, std::string&) { wb.replace(0, wb.find('\r'), "date\tP\tET"); },
         "output/waterbalance.dat line 1: not the header of a water balance table"},
        {"an empty file", [](std::string& wb, std::string&) { wb.clear(); },
         "output/waterbalance.dat: empty file (no header line)"},
    };
    const sc::Table truth_wb =
        balance("truth/waterbalance.dat", balance_text(2, 2881, true_et, true_p));
    const sc::Table truth_day = daily("truth/dailyprecipitation.dat", daily_text(2, 2, true_daily));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so that no change carries over into the next one.
        std::string wb = balance_text(2, 2881, true_et, true_p);
        std::string day = daily_text(2, 2, true_daily);
        c.change(wb, day);
        try {
            // The tool's tables are parsed inside the try, so an error may come from parse_table
            // or from score_tables; both have to report it as ScoreError. The truth is parsed
            // outside, where an error would be a fault of the test.
            sc::score_tables(truth_wb, truth_day, balance("output/waterbalance.dat", wb),
                             daily("output/dailyprecipitation.dat", day));
            ADD_FAILURE() << "scored";
        } catch (const sc::ScoreError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// ------------------------------------------------------------------ a station's directory

// A station whose output/ holds copies of the truth, written after the inputs.
fs::path station_with_truth_as_output(const TempDir& tmp) {
    const fs::path dir = tmp.path() / "s";
    companion::station::write_station(Config{.days = 2, .step = 60, .nlys = 3, .seed = 8}, dir);
    for (const char* f :
         {"waterbalance.dat", "waterbalance_end_values.dat", "dailyprecipitation.dat"})
        fs::copy_file(dir / "truth" / f, dir / "output" / f);
    // The order of a run: inputs, then the balance, the end values and the daily table.
    const auto t0 = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // Explicit times 10 s apart, from param.dat at t0 to the daily table at t0 + 50 s. Copying
    // alone could leave them equal or out of order. The gaps let a case shift one file by a second
    // or so past its neighbour without passing another.
    int k = 0;
    for (const char* f :
         {"param.dat", "input/mass.dat", "input/filterfile_mass.dat", "output/waterbalance.dat",
          "output/waterbalance_end_values.dat", "output/dailyprecipitation.dat"})
        fs::last_write_time(dir / f, t0 + std::chrono::seconds(10 * k++));
    return dir;
}

// Sets the modification time of a file of the station relative to another one.
void set_time(const fs::path& dir, const char* file, const char* other, int seconds) {
    // Positive seconds make file newer than other, negative ones older. Only the time changes, so
    // a refusal can't come from the content.
    fs::last_write_time(dir / file,
                        fs::last_write_time(dir / other) + std::chrono::seconds(seconds));
}

TEST(ScoreDirectory, RefusesTheOutputOfAnEarlierOrFailedRun) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> change;
        std::string file;     // named first in the message
        std::string problem;  // expected in the message
    };
    const std::vector<Case> cases = {
        {"no run yet",
         [](const fs::path& d) {
             // All three tables are gone, but the message has to name the balance table, the first
             // one a run writes.
             for (const char* f :
                  {"waterbalance.dat", "waterbalance_end_values.dat", "dailyprecipitation.dat"})
                 fs::remove(d / "output" / f);
         },
         "output/waterbalance.dat", "is missing"},
        {"param.dat changed after the run",
         [](const fs::path& d) { set_time(d, "param.dat", "output/dailyprecipitation.dat", 5); },
         "output/waterbalance.dat", "param.dat: the tables are from an earlier run"},
        {"a new mass file",
         [](const fs::path& d) { set_time(d, "input/mass.dat", "output/waterbalance.dat", 1); },
         "output/waterbalance.dat", "is older than"},
        {"a new filter file",
         [](const fs::path& d) {
             set_time(d, "input/filterfile_mass.dat", "output/waterbalance.dat", 1);
         },
         "output/waterbalance.dat", "is older than"},
        {"the run ended before the end values",
         [](const fs::path& d) { fs::remove(d / "output/waterbalance_end_values.dat"); },
         "output/waterbalance_end_values.dat", "is missing after"},
        {"end values of an earlier run",
         [](const fs::path& d) {
             // Puts the end values at t0 + 29 s, just before the balance table at 30 s but still
             // after the inputs, so only the order among the outputs is broken.
             set_time(d, "output/waterbalance_end_values.dat", "output/waterbalance.dat", -1);
         },
         "output/waterbalance_end_values.dat", "is older than"},
        {"the run ended before the daily table",
         [](const fs::path& d) { fs::remove(d / "output/dailyprecipitation.dat"); },
         "output/dailyprecipitation.dat", "is missing after"},
        {"a daily table of an earlier run",
         [](const fs::path& d) {
             // Puts the daily table at t0 + 39 s: older than the end values at 40 s, yet newer
             // than the balance table at 30 s. Comparing it with the balance table alone would
             // miss this.
             set_time(d, "output/dailyprecipitation.dat", "output/waterbalance_end_values.dat", -1);
         },
         "output/dailyprecipitation.dat", "is older than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own station, because the changes remove files and shift times.
        TempDir tmp;
        const fs::path dir = station_with_truth_as_output(tmp);
        ASSERT_NO_THROW(sc::score_directory(dir)) << "the untouched station must score";
        c.change(dir);
        try {
            sc::score_directory(dir);
            ADD_FAILURE() << "scored";
        } catch (const sc::StaleOutput& e) {
            const std::string m = e.what();
            // The message must start with the path of the offending file, built from the directory
            // as given: the full path here, "s/..." for the command below, which runs in the
            // parent directory.
            EXPECT_EQ(m.find((dir / c.file).string()), 0u) << m;
            EXPECT_NE(m.find(c.problem), std::string::npos) << m;
            EXPECT_NE(m.find("lysiproc"), std::string::npos) << "says what to do: " << m;
        }
        const RunResult r = run_tool(tmp.path(), "UTC0", {"score", "s"}, LYSI_EXE);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "") << "nothing scored";
        EXPECT_EQ(r.err.rfind("lysi score: s/" + c.file, 0), 0u) << r.err;
    }
}

TEST(ScoreDirectory, OutputThatIsTheTruthScoresZero) {
    TempDir tmp;
    const fs::path dir = station_with_truth_as_output(tmp);
    const sc::Score s = sc::score_directory(dir);
    EXPECT_EQ(s.days, 2u);
    for (const sc::Row& r : s.lysimeters) {
        SCOPED_TRACE(r.name);
        // Both sides are read from copies of the same file, so the values are equal to the last
        // bit and need no tolerance.
        EXPECT_EQ(r.p_tool, r.p_truth);
        EXPECT_EQ(r.et_tool, r.et_truth);
        EXPECT_EQ(r.p_mae, 0.0);
        EXPECT_EQ(r.et_mae, 0.0);
        // Without true ET the zero errors above would prove little.
        EXPECT_GT(r.et_truth, 0.0);
    }
}

// Score's tables: the rows of a section, as words, by their first word (L1 ... total).
std::map<std::string, std::vector<std::string>> section_rows(const std::string& out,
                                                             const std::string& heading) {
    std::map<std::string, std::vector<std::string>> rows;
    const std::size_t at = out.find(heading);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no section '" << heading << "' in:\n" << out;
        return rows;
    }
    std::istringstream in(out.substr(at));
    std::string line;
    // Skips the heading line itself; the section then lasts until the first blank line or the end
    // of the output.
    std::getline(in, line);
    while (std::getline(in, line) && !line.empty()) {
        std::istringstream words(line);
        const std::vector<std::string> w{std::istream_iterator<std::string>(words),
                                         std::istream_iterator<std::string>()};
        // Keeps the data rows and drops column headings. Asking for a digit after the L keeps out
        // words that merely start with L, and the size check comes first so that w[0][1] exists.
        if (!w.empty() && (w[0] == "total" || (w[0].size() > 1 && w[0][0] == 'L' &&
                                               std::isdigit(static_cast<unsigned char>(w[0][1])))))
            rows[w[0]] = w;
    }
    return rows;
}

// Adds delta to one column of a table file from the row with the given label on.
void add_to_column(const fs::path& path, std::size_t column, const std::string& from_label,
                   double delta) {
    std::istringstream in(read_file(path));
    std::string line;
    std::string text;
    bool on = false;
    bool header = true;
    while (std::getline(in, line)) {
        // getline removes only the LF; a CR left on the line would end up in the last field.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
        // Once the label is met, on stays true for all later rows, which is how a cumulative
        // column keeps an added amount. The header is never compared.
        on = on || (!header && f[0] == from_label);
        header = false;
        if (on) {
            char buf[64];
            // column counts from 0 with the date as field 0, so the first lysimeter's values begin
            // at 1.
            std::snprintf(buf, sizeof buf, "%f", std::stod(f[column]) + delta);
            f[column] = buf;
        }
        for (std::size_t k = 0; k < f.size(); ++k) text += (k ? "\t" : "") + f[k];
        text += "\r\n";
    }
    // Rewriting the file would give it the current time and make it newer than the tables written
    // after it, and the score would be refused as stale. The old time is put back after the write.
    const auto time = fs::last_write_time(path);
    write_file(path, text);
    fs::last_write_time(path, time);
}

TEST(ScoreCommand, ReportsAKnownErrorOnItsDayAndLysimeter) {
    TempDir tmp;
    const fs::path dir = station_with_truth_as_output(tmp);
    // 1.5 mm too much rain on lysimeter 2 on the second day: its cumulative P is higher from that
    // day's midnight on (a rise in the first minute after it), and so is its daily total.
    add_to_column(dir / "output/waterbalance.dat", 6, "2012/06/02_00:01:00", 1.5);
    // Field 2 is L2's daily sum. The label is the midnight that starts the day, whereas the
    // cumulative table changes one row later, as its midnight row still closes the day before.
    add_to_column(dir / "output/dailyprecipitation.dat", 2, "2012/06/02_00:00:00", 1.5);
    const sc::Score s = sc::score_directory(dir);
    // The station's rain is generated, so the expected percentage is worked out from the true P
    // instead of being written down.
    const double true_p2 = s.lysimeters[1].p_truth;

    const RunResult r = run_tool(tmp.path(), "UTC0", {"score", "s"}, LYSI_EXE);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("score of s\n  3 lysimeters, 2012/06/01_00:00:00 to 2012/06/03_00:00:00 "
                          "(2880 minutes), 2 whole days\n",
                          0),
              0u)
        << r.out;
    const auto period = section_rows(r.out, "Over the period");
    // Three lysimeters and the total.
    ASSERT_EQ(period.size(), 4u) << r.out;
    char percent[32];
    std::snprintf(percent, sizeof percent, "%+.2f%%", 1.5 / true_p2 * 100.0);
    EXPECT_EQ(period.at("L1")[3], "+0.000");
    // Words of a row in this section: 1 to 4 are truth, tool, error and percentage of P, 5 to 8
    // the same for ET.
    EXPECT_EQ(period.at("L2")[3], "+1.500");
    EXPECT_EQ(period.at("L2")[4], percent);
    EXPECT_EQ(period.at("L3")[3], "+0.000");
    EXPECT_EQ(period.at("total")[3], "+1.500");
    for (const auto& [name, w] : period) EXPECT_EQ(w[7], "+0.000") << name << " ET";

    const auto per_day = section_rows(r.out, "Per day");
    ASSERT_EQ(per_day.size(), 4u) << r.out;
    EXPECT_EQ(per_day.at("L1")[1], "0.000");
    EXPECT_EQ(per_day.at("L2")[1], "0.750");  // 1.5 mm on one of two days
    // In this section words 1 to 3 are mean error, worst day and its error for P, and 4 to 6 the
    // same for ET.
    EXPECT_EQ(per_day.at("L2")[2], "2012/06/02");
    EXPECT_EQ(per_day.at("L2")[3], "+1.500");
    EXPECT_EQ(per_day.at("total")[1], "0.250");  // over six lysimeter-days
    EXPECT_EQ(per_day.at("total")[2], "2012/06/02:L2");
    EXPECT_EQ(per_day.at("total")[3], "+1.500");
    for (const auto& [name, w] : per_day) EXPECT_EQ(w[4], "0.000") << name << " ET";
}

TEST(ScoreCommand, MalformedTablesAndWrongCommandLines) {
    TempDir tmp;
    const fs::path dir = station_with_truth_as_output(tmp);
    fs::remove(dir / "truth/dailyprecipitation.dat");
    const RunResult missing = run_tool(tmp.path(), "UTC0", {"score", "s"}, LYSI_EXE);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(
        missing.err,
        "lysi score: cannot read s/truth/dailyprecipitation.dat: No such file or directory\n");

    // Without DIR the score is of the current directory, which holds no run here.
    const RunResult here = run_tool(tmp.path(), "UTC0", {"score"}, LYSI_EXE);
    EXPECT_EQ(here.status, 1);
    EXPECT_EQ(here.err.rfind("lysi score: ", 0), 0u) << here.err;
    // Two directories and an unknown option are usage errors with status 2, distinct from status 1
    // for tables that can't be scored.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"score", "s", "t"}, {"score", "--days", "s"}}) {
        SCOPED_TRACE(args.size());
        const RunResult usage = run_tool(tmp.path(), "UTC0", args, LYSI_EXE);
        EXPECT_EQ(usage.status, 2);
        EXPECT_EQ(usage.out, "");
    }
    const RunResult help = run_tool(tmp.path(), "UTC0", {"score", "--help"}, LYSI_EXE);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Example"), std::string::npos) << help.out;
}

// The whole path of the example: a station, a run of lysiproc on it, its score; a changed
// param.dat then refuses the old tables until the next run.
TEST(ScoreCommand, ScoresARunOfLysiprocAndRefusesItOnceParamChanges) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "s";
    companion::station::write_station(Config{.days = 2, .step = 30, .nlys = 2, .seed = 4}, dir);
    // The station's stamps are station time, UTC+1.
    const RunResult run = run_tool(dir, "CET-1");
    ASSERT_EQ(run.status, 0) << run.out;
    const RunResult scored = run_tool(tmp.path(), "UTC0", {"score", "s"}, LYSI_EXE);
    ASSERT_EQ(scored.status, 0) << scored.err;
    const sc::Score s = sc::score_directory(dir);
    EXPECT_EQ(s.days, 2u);
    EXPECT_EQ(s.minutes, 2880u);
    EXPECT_TRUE(s.notes.empty());

    // param.dat changed after the run
    const auto now = fs::file_time_type::clock::now();
    // Set by hand instead of waiting: param.dat ends up 10 s newer than the tables, whatever the
    // resolution of the file system's times.
    for (const auto& e : fs::directory_iterator(dir / "output"))
        fs::last_write_time(e.path(), now - std::chrono::seconds(10));
    fs::last_write_time(dir / "param.dat", now);
    const RunResult stale = run_tool(tmp.path(), "UTC0", {"score", "s"}, LYSI_EXE);
    EXPECT_EQ(stale.status, 1);
    EXPECT_EQ(stale.out, "");
    ASSERT_EQ(run_tool(dir, "CET-1").status, 0);
    // Only the time of param.dat was changed, not its content, so a second run has to bring back
    // the very same report.
    EXPECT_EQ(run_tool(tmp.path(), "UTC0", {"score", "s"}, LYSI_EXE).out, scored.out);
}

}  // namespace
}  // namespace lysi::test
