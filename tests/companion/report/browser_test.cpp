// The report page in headless Chromium: every plot is drawn without a script error, the PNG of
// every plot can be made, the overview keeps a one-reading spike at its height whether the page
// holds the full series or min/max buckets, zooming in shows every reading, and the numbers on
// the page are lysiproc's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "companion/report/report.hpp"
#include "report_support.hpp"

namespace lysi::test::report {
namespace {

namespace rep = lysi::companion::report;

constexpr int kPlots = 10;

class ReportPage : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto c = find_chromium();
        if (!c) GTEST_SKIP() << "no chromium on PATH: the page cannot be opened in a browser";
        chromium_ = *c;
    }
    std::string chromium_;
};

std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> f;
    std::string cur;
    for (char c : line) {
        if (c == '\t' || c == '\r') {
            f.push_back(cur);
            cur.clear();
            if (c == '\r') break;
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) f.push_back(cur);
    return f;
}

// A station with one reading of lysimeter 1 raised by 400 kg (a spike the total-mass filter
// removes); returns that reading's total mass and the number of readings of lysimeter 1 with a
// number in both fields within the first 600 s.
struct Spiked {
    double spike = 0;
    int first_ten_minutes = 0;
};

Spiked spike_station(const fs::path& st) {
    make_station(st, {"--days", "2", "--seed", "5", "--nlys", "3"});
    std::istringstream in(read_file(st / "input" / "mass.dat"));
    std::string out, line;
    std::getline(in, line);
    out += line + "\n";
    Spiked s;
    int n = 0;
    long first = -1;
    while (std::getline(in, line)) {
        std::vector<std::string> f = fields_of(line);
        int y, mo, d, h, mi, sec;
        std::sscanf(f[0].c_str(), "%d/%d/%d_%d:%d:%d", &y, &mo, &d, &h, &mi, &sec);
        const long t = ((d * 24L + h) * 60 + mi) * 60 + sec;
        if (first < 0) first = t;
        char* e1 = nullptr;
        char* e2 = nullptr;
        const double sw = std::strtod(f[1].c_str(), &e1);
        const double lys = std::strtod(f[2].c_str(), &e2);
        const bool numbers = *e1 == '\0' && *e2 == '\0' && !f[1].empty() && !f[2].empty() &&
                             !std::isnan(sw) && !std::isnan(lys);
        if (t - first <= 600 && numbers) ++s.first_ten_minutes;
        if (++n == 5000 && numbers) {
            s.spike = sw + lys + 400;
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.3f", lys + 400);
            f[2] = buf;
            line.clear();
            for (std::size_t k = 0; k < f.size(); ++k) line += (k ? "\t" : "") + f[k];
            line += "\r";
        }
        out += line + "\n";
    }
    EXPECT_GT(s.spike, 0) << "reading 5000 of lysimeter 1 holds no number";
    write_file(st / "input" / "mass.dat", out);
    return s;
}

void expect_drawn(const std::string& dom) {
    EXPECT_EQ(body_attribute(dom, "data-report-error"), std::nullopt);
    EXPECT_EQ(body_attribute(dom, "data-report-ready"), std::to_string(kPlots));
}

double first_number(const std::string& text) {
    return std::strtod(text.c_str(), nullptr);
}

TEST_F(ReportPage, DrawsEveryPlotAndShowsLysiprocsNumbers) {
    TempDir tmp;
    const fs::path st = tmp.path() / "st";
    const Spiked s = spike_station(st);
    const RunResult lp = run_tool(st, "CET-1");
    ASSERT_EQ(lp.status, 0);
    const RunResult rp = run_tool(st, "CET-1", {"report", "-q"}, LYSI_EXE);
    ASSERT_EQ(rp.status, 0) << rp.err;
    const fs::path page = st / "report" / "report.html";

    const RunResult r = chromium_dom(chromium_, page, "#selftest");
    ASSERT_EQ(r.status, 0) << r.err;
    expect_drawn(r.out);
    EXPECT_EQ(body_attribute(r.out, "data-selftest-png"), std::to_string(kPlots));
    EXPECT_EQ(body_attribute(r.out, "data-selftest-zoomed"), std::to_string(kPlots));
    EXPECT_EQ(body_attribute(r.out, "data-selftest-synced"), "1");
    // The short record is held in full: the first ten minutes show every reading, and the
    // whole record's overview reaches the spike (as the page's 32-bit floats hold it).
    EXPECT_EQ(body_attribute(r.out, "data-selftest-zoom-points"),
              std::to_string(s.first_ten_minutes));
    const auto maxima = body_attribute(r.out, "data-selftest-raw-max");
    ASSERT_TRUE(maxima);
    EXPECT_EQ(first_number(*maxima), static_cast<double>(static_cast<float>(s.spike)));
    // The controls: lysimeter 3 hidden in the seven plots of lysimeters, and chosen for the
    // mass plot, which then shows its own greatest mass.
    EXPECT_EQ(body_attribute(r.out, "data-selftest-hidden"), "7");
    const auto chosen = body_attribute(r.out, "data-selftest-chosen-max");
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, maxima->substr(maxima->rfind(' ') + 1));

    // The end values and the daily precipitation on the page are lysiproc's.
    const EndValuesFile end = read_end_values(st / "output" / "waterbalance_end_values.dat");
    const char* classes[] = {"P", "ET", "St", "Sw"};
    for (std::size_t q = 0; q < 4; ++q) {
        SCOPED_TRACE(classes[q]);
        const std::vector<std::string> shown = cells(r.out, "end-values", classes[q]);
        ASSERT_EQ(shown.size(), end.values.size());
        for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], end.values[i][q]);
    }
    const Table daily = read_table(st / "output" / "dailyprecipitation.dat");
    const std::vector<std::string> shown = cells(r.out, "daily-table", "P");
    ASSERT_FALSE(daily.labels.empty());
    ASSERT_EQ(shown.size(), daily.labels.size() * 3);
    for (std::size_t k = 0; k < daily.labels.size(); ++k) {
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(daily.labels[k] + " L" + std::to_string(i + 1));
            // Three decimals of the six that lysiproc prints.
            EXPECT_NEAR(first_number(shown[k * 3 + i]), first_number(daily.fields[k][i]),
                        0.0005 + 1e-9);
        }
    }
}

TEST_F(ReportPage, OverviewOfMinMaxBucketsKeepsTheSpike) {
    TempDir tmp;
    const fs::path st = tmp.path() / "st";
    const Spiked s = spike_station(st);
    rep::ReportOptions o;
    o.dir = st;
    o.quiet = true;
    o.threads = 2;
    // A budget that forces buckets: the page holds minima and maxima, not the readings.
    o.resolution.detail_bytes = 150'000;
    o.resolution.overview_columns = 300;
    {
        ScopedTZ tz("CET-1");
        rep::write_report(o);
    }
    const RunResult r = chromium_dom(chromium_, st / "report" / "report.html", "#selftest");
    ASSERT_EQ(r.status, 0) << r.err;
    expect_drawn(r.out);
    const auto maxima = body_attribute(r.out, "data-selftest-raw-max");
    ASSERT_TRUE(maxima);
    EXPECT_EQ(first_number(*maxima), static_cast<double>(static_cast<float>(s.spike)));
    // Ten minutes are then fewer buckets than readings.
    const auto zoom = body_attribute(r.out, "data-selftest-zoom-points");
    ASSERT_TRUE(zoom);
    EXPECT_LT(std::stoi(*zoom), s.first_ten_minutes);
    EXPECT_GT(std::stoi(*zoom), 0);
}

TEST_F(ReportPage, EveryFixtureThatRunsIsDrawn) {
    // Records without a whole day, with one to six lysimeters, with record numbers.
    const std::vector<fs::path> cases = fixtures(true);
    for (const fs::path& fixture : cases) {
        SCOPED_TRACE(fixture.filename().string());
        TempDir tmp;
        const fs::path w = tmp.path() / "w";
        copy_inputs(fixture, w);
        ASSERT_EQ(run_tool(w, "UTC0", {"report", "-q"}, LYSI_EXE).status, 0);
        const RunResult r = chromium_dom(chromium_, w / "report" / "report.html", "#selftest");
        ASSERT_EQ(r.status, 0) << r.err;
        expect_drawn(r.out);
        EXPECT_EQ(body_attribute(r.out, "data-selftest-zoomed"), std::to_string(kPlots));
    }
    EXPECT_GE(cases.size(), 5u);
}

TEST_F(ReportPage, AScriptErrorIsShownOnTheBody) {
    TempDir tmp;
    const fs::path st = tmp.path() / "st";
    make_station(st, {"--days", "1", "--step-seconds", "60", "--nlys", "2"});
    ASSERT_EQ(run_tool(st, "CET-1", {"report", "-q"}, LYSI_EXE).status, 0);
    std::string html = read_file(st / "report" / "report.html");
    // Data that the script cannot read.
    const std::string key = "\"plots\":{";
    const auto at = html.find(key);
    ASSERT_NE(at, std::string::npos);
    html.replace(at, key.size(), "\"plots\":{,");
    write_file(st / "report" / "broken.html", html);
    const RunResult r = chromium_dom(chromium_, st / "report" / "broken.html");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto error = body_attribute(r.out, "data-report-error");
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->empty());
    EXPECT_EQ(body_attribute(r.out, "data-report-ready"), std::nullopt);
}

}  // namespace
}  // namespace lysi::test::report
