// The one timeline rule at work: check, import, tune's profile and report count the same gaps of
// the same record (a 10 s station with a hole of 63 s cut into it).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "companion/loggerfiles/logger_files.hpp"
#include "companion/tune/tune.hpp"
#include "companion/workdir/check.hpp"
#include "support/run_helper.hpp"

namespace lysi::companion {
namespace {

using lysi::test::read_file;
using lysi::test::RunResult;
using lysi::test::TempDir;
using lysi::test::write_file;
namespace fs = std::filesystem;

// Seconds of the day of a mass file line's stamp "YYYY/MM/DD_hh:mm:ss".
int second_of_day(const std::string& line) {
    return std::stoi(line.substr(11, 2)) * 3600 + std::stoi(line.substr(14, 2)) * 60 +
           std::stoi(line.substr(17, 2));
}

// Cuts the lines whose stamps lie in the 63 s after the stamp of line `at` out of the mass file.
void cut_hole(const fs::path& mass, std::size_t at) {
    const std::string text = read_file(mass);
    std::vector<std::string> lines;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t lf = text.find('\n', pos);
        lines.push_back(text.substr(pos, lf - pos + 1));
        pos = lf + 1;
    }
    const int from = second_of_day(lines[at]);
    std::string out;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const bool inside = k > at && k < lines.size() - 1 && second_of_day(lines[k]) > from &&
                            second_of_day(lines[k]) < from + 63;
        if (!inside) out += lines[k];
    }
    write_file(mass, out);
}

// The number in text right before `before` (e.g. the 2 of "gaps:        2 steps").
std::int64_t number_before(const std::string& text, const std::string& before) {
    const std::size_t at = text.find(before);
    if (at == std::string::npos) return -1;
    std::size_t start = at;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(text[start - 1]))) --start;
    return start == at ? -1 : std::stoll(text.substr(start, at - start));
}

TEST(TimelineRule, CheckImportTuneAndReportCountTheSameGaps) {
    struct Case {
        const char* name;
        std::vector<std::string> station;
        std::int64_t gaps;  // -1: whatever the station holds, the same in all four
    };
    const std::vector<Case> cases = {
        {"a clean station", {"--clean"}, 1},
        {"a station with jitter, dropouts and duplicate stamps", {"--seed", "4"}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path st = tmp.path() / "st";
        std::vector<std::string> args = {"station", "--out", st.string(), "--days", "1", "--quiet"};
        args.insert(args.end(), c.station.begin(), c.station.end());
        ASSERT_EQ(lysi::test::run_tool(tmp.path(), "CET-1", args, LYSI_EXE).status, 0);
        cut_hole(st / "input" / "mass.dat", 3000);

        // lysi check: "N steps are longer than 15 s ..."
        std::int64_t by_check = 0;
        for (const Finding& f : check_directory(st.string()))
            if (f.code == "gaps") by_check = number_before(f.message, " step");
        // lysi import of the logger's files: "gaps:        N steps longer than 15 s"
        loggerfiles::LoggerFileOptions o;
        o.dir = tmp.path() / "logger";
        loggerfiles::write_logger_files(st / "input" / "mass.dat", o);
        const RunResult imported = lysi::test::run_tool(
            tmp.path(), "CET-1",
            {"import", "--quiet", "--out", (tmp.path() / "imp").string(), "--sw", "Sw_{n}", "--lys",
             "Lys_{n}", (o.dir / "station.dat").string()},
            LYSI_EXE);
        ASSERT_EQ(imported.status, 0) << imported.err;
        const std::int64_t by_import = number_before(imported.out, " steps longer than 15 s");
        // lysi tune's profile of the station.
        tune::TuneOptions options;
        options.threads = 2;
        const std::int64_t by_tune = tune::prepare(st, options).profile.gaps;
        // lysi report: report.json's dropouts.
        const RunResult reported =
            lysi::test::run_tool(tmp.path(), "CET-1", {"report", "--quiet", st.string()}, LYSI_EXE);
        ASSERT_EQ(reported.status, 0) << reported.err;
        const std::string json = read_file(st / "report" / "report.json");
        const std::size_t at = json.find("\"dropouts\":");
        ASSERT_NE(at, std::string::npos);
        const std::int64_t by_report = std::stoll(json.substr(at + 11));

        if (c.gaps >= 0) {
            EXPECT_EQ(by_check, c.gaps);
        }
        EXPECT_GT(by_check, 0);
        EXPECT_EQ(by_import, by_check) << imported.out;
        EXPECT_EQ(by_tune, by_check);
        EXPECT_EQ(by_report, by_check);
    }
}

}  // namespace
}  // namespace lysi::companion
