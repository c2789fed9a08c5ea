// lysi report against lysiproc: on generated stations and on the whole-run fixtures the report's
// end values and daily precipitation are lysiproc's to the printed digits, its daily ET, seepage
// and storage are differences of waterbalance.dat at the day boundaries; a run that lysiproc
// refuses gets lysiproc's message, status 1 and no report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "report_support.hpp"

namespace lysi::test::report {
namespace {

std::string printf_fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Lets the daily comparison find a midnight in waterbalance.dat by its label, wherever the table
// starts. If a label occurs twice, the later row wins, because the assignment overwrites the
// earlier index.
std::map<std::string, std::size_t> row_of(const Table& t) {
    std::map<std::string, std::size_t> m;
    for (std::size_t k = 0; k < t.labels.size(); ++k) m[t.labels[k]] = k;
    return m;
}

// Runs lysiproc in one copy of src and lysi report in another, in time zone tz, and compares.
void expect_report_matches_lysiproc(const fs::path& src, const std::string& tz) {
    // Each program gets its own copy, so neither sees the other's output. The last check below,
    // that the report leaves its output folder empty, depends on this.
    TempDir tmp;
    const fs::path a = tmp.path() / "a", b = tmp.path() / "b";
    copy_inputs(src, a);
    copy_inputs(src, b);
    const RunResult lp = run_tool(a, tz);
    // A failed ASSERT returns from this helper only. The calling loop goes on with its next
    // station or fixture.
    ASSERT_EQ(lp.status, 0) << lp.out;
    const RunResult rp = run_tool(b, tz, {"report", "--quiet"}, LYSI_EXE);
    ASSERT_EQ(rp.status, 0) << rp.out << rp.err;

    // The JSON numbers are rounded here to the decimals of lysiproc's tables, and it is the
    // resulting texts that must agree.
    const Json j = parse_json(read_file(b / "report" / "report.json"));
    const EndValuesFile end = read_end_values(a / "output" / "waterbalance_end_values.dat");
    EXPECT_EQ(end.period, "waterbalance for time period from " + j["period"]["from"].s + " to " +
                              j["period"]["to"].s);
    const Json& ev = j["end_values"];
    ASSERT_EQ(ev.size(), end.values.size());
    // A row of end values holds P, ET, storage and seepage in that order. daily.csv below has
    // seepage before storage, so the two index orders must not be mixed up.
    for (std::size_t i = 0; i < end.values.size(); ++i) {
        SCOPED_TRACE("lysimeter " + std::to_string(i + 1));
        ASSERT_EQ(end.values[i].size(), 4u);
        EXPECT_EQ(printf_fixed(ev[i]["P"].n, 1), end.values[i][0]);
        EXPECT_EQ(printf_fixed(ev[i]["ET"].n, 1), end.values[i][1]);
        EXPECT_EQ(printf_fixed(ev[i]["storage"].n, 1), end.values[i][2]);
        EXPECT_EQ(printf_fixed(ev[i]["seepage"].n, 1), end.values[i][3]);
    }

    const Table daily = read_table(a / "output" / "dailyprecipitation.dat");
    const Table wb = read_table(a / "output" / "waterbalance.dat");
    const auto wb_row = row_of(wb);
    const Json& d = j["daily"];
    ASSERT_EQ(d["dates"].size(), daily.labels.size());
    const Table csv = read_table(b / "report" / "daily.csv", ',');
    // The CSV must have one row for each day of dailyprecipitation.dat. The loop below uses the
    // same k for both tables and for the JSON arrays.
    ASSERT_EQ(csv.labels.size(), daily.labels.size());
    const std::size_t nlys = ev.size();
    for (std::size_t k = 0; k < daily.labels.size(); ++k) {
        SCOPED_TRACE("day " + daily.labels[k]);
        EXPECT_EQ(d["dates"][k].s, daily.labels[k]);
        // The first ten characters are the date, and only the separators change:
        // 2011/01/01_00:00:00 becomes 2011-01-01.
        std::string iso = daily.labels[k].substr(0, 10);
        for (char& c : iso)
            if (c == '/') c = '-';
        EXPECT_EQ(csv.labels[k], iso);
        // The day runs to the next midnight label, 1440 grid rows further.
        const auto from = wb_row.find(daily.labels[k]);
        ASSERT_NE(from, wb_row.end());
        // The difference needs the rows at both ends of the day, so the closing midnight must be
        // in the table too. The assertion on r1 guards the reads of wb.fields[r1] below.
        const std::size_t r0 = from->second, r1 = r0 + 1440;
        ASSERT_LT(r1, wb.fields.size());
        for (std::size_t i = 0; i < nlys; ++i) {
            SCOPED_TRACE("lysimeter " + std::to_string(i + 1));
            EXPECT_EQ(printf_fixed(d["P"][k][i].n, 6), daily.fields[k][i]);
            // Each lysimeter has four neighbouring columns, with ET at offset 0, storage at 2 and
            // seepage at 3. Storage of the second lysimeter (i = 1) is thus field 4 * 1 + 2 = 6.
            // Each printed value may be off by 0.5e-6 from rounding, so a difference may be off by
            // 1e-6; the tolerance of 1.01e-6 leaves a little room for floating-point error.
            const auto wb_diff = [&](std::size_t col) {
                return std::strtod(wb.fields[r1][4 * i + col].c_str(), nullptr) -
                       std::strtod(wb.fields[r0][4 * i + col].c_str(), nullptr);
            };
            // Two values printed with six decimals: their difference is within 1e-6.
            EXPECT_NEAR(d["ET"][k][i].n, wb_diff(0), 1.01e-6);
            EXPECT_NEAR(d["storage"][k][i].n, wb_diff(2), 1.01e-6);
            EXPECT_NEAR(d["seepage"][k][i].n, wb_diff(3), 1.01e-6);
            // The width is checked before the fields are read: two lysimeters give 8 fields, and
            // those of the second one start at index 4.
            ASSERT_EQ(csv.fields[k].size(), 4 * nlys);
            EXPECT_EQ(csv.fields[k][4 * i + 0], printf_fixed(d["P"][k][i].n, 3));
            EXPECT_EQ(csv.fields[k][4 * i + 1], printf_fixed(d["ET"][k][i].n, 3));
            EXPECT_EQ(csv.fields[k][4 * i + 2], printf_fixed(d["seepage"][k][i].n, 3));
            EXPECT_EQ(csv.fields[k][4 * i + 3], printf_fixed(d["storage"][k][i].n, 3));
        }
    }
    // The run's warnings are lysiproc's warning lines.
    std::vector<std::string> warned;
    {
        std::istringstream console(lp.out);
        std::string line;
        while (std::getline(console, line)) {
            // A console line counts as a warning when it contains one of these four texts. Lines
            // are taken in the order printed, so the comparison below also checks the order of the
            // report's warnings.
            if (line.find("EQUAL TIMESTEPS") != std::string::npos ||
                line.find("kann nicht") != std::string::npos ||
                line.find("Skip manual filtering") != std::string::npos ||
                line.find("DAILYPRECIP") != std::string::npos) {
                warned.push_back(line);
            }
        }
    }
    std::vector<std::string> reported;
    for (const Json& w : j["warnings"].a) reported.push_back(w.s);
    // With more than 200 warning lines the two lists are not compared. Up to and including 200
    // they must be equal line by line.
    if (warned.size() <= 200) {
        EXPECT_EQ(reported, warned);
    }
    // lysiproc's tables are not written by the report.
    EXPECT_TRUE(fs::is_empty(b / "output"));
}

TEST(ReportAgainstLysiproc, GeneratedStations) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
    };
    // The second station starts at 07:13, so its first midnight lies inside the record and not at
    // its start. It also turns on the less usual input forms together: two time columns, mixed
    // separators and the synchro switch.
    const std::vector<Case> cases = {
        {"three days at 10 s, six lysimeters", {"--days", "3", "--seed", "4"}},
        {"two days at 30 s, record numbers, mixed separators, adaptive threshold",
         {"--days", "2", "--step-seconds", "30", "--nlys", "3", "--seed", "9", "--ntimecols", "2",
          "--separator", "mixed", "--synchro", "1", "--start", "2013-03-05_07:13"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        make_station(tmp.path() / "st", c.options);
        expect_report_matches_lysiproc(tmp.path() / "st", "CET-1");
    }
}

TEST(ReportAgainstLysiproc, FixturesThatSucceed) {
    const std::vector<fs::path> cases = fixtures(true);
    for (const fs::path& fixture : cases) {
        // These are POSIX zone strings, in which the sign counts westwards: CET-1 is one hour
        // ahead of UTC, and without a rule for summer time it stays so all year.
        for (const char* tz : {"UTC0", "CET-1"}) {
            SCOPED_TRACE(fixture.filename().string() + " in " + tz);
            expect_report_matches_lysiproc(fixture, tz);
        }
    }
    // Without a lower bound the test would pass with no fixture found, since the loop would then
    // check nothing.
    EXPECT_GE(cases.size(), 5u);
}

// Asked for, the report also writes lysiproc's tables from its own run: the same bytes as a run
// of lysiproc, every print switch included.
TEST(ReportAgainstLysiproc, TablesAskedForAreLysiprocsOwn) {
    const std::vector<fs::path> cases = fixtures(true);
    for (const fs::path& fixture : cases) {
        SCOPED_TRACE(fixture.filename().string());
        TempDir tmp;
        const fs::path a = tmp.path() / "a", b = tmp.path() / "b";
        copy_inputs(fixture, a);
        copy_inputs(fixture, b);
        ASSERT_EQ(run_tool(a, "CET-1").status, 0);
        const RunResult rp = run_tool(b, "CET-1", {"report", "--quiet", "--tables"}, LYSI_EXE);
        ASSERT_EQ(rp.status, 0) << rp.out << rp.err;
        // Two empty trees would compare equal, so lysiproc's own output is first required to hold
        // something. The comparison is wrapped in EXPECT_TRUE so that a failure prints the short
        // message and not the contents of the tables.
        const auto want = read_tree(a / "output");
        EXPECT_FALSE(want.empty());
        EXPECT_TRUE(read_tree(b / "output") == want) << "the tables differ from lysiproc's";
    }
    EXPECT_GE(cases.size(), 5u);
}

// What a folder holds, by relative path.
std::vector<std::string> listing(const fs::path& dir) {
    // Sorted because a directory iterator gives entries in no fixed order. Folders are listed as
    // well as files, so an empty folder left behind shows up, but a change inside an existing file
    // does not.
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

// The order matters: the listing is taken, the report runs and the folder is compared before
// lysiproc runs in the same place. Anything lysiproc writes before it fails would otherwise be
// blamed on the report.
void expect_same_failure(const fs::path& dir) {
    const std::vector<std::string> before = listing(dir);
    const RunResult rp = run_tool(dir, "UTC0", {"report", "--quiet"}, LYSI_EXE);
    EXPECT_EQ(rp.status, 1);
    EXPECT_EQ(listing(dir), before) << "the failed report left something behind";
    const RunResult lp = run_tool(dir, "UTC0");
    ASSERT_EQ(lp.status, 1) << lp.out;
    // lysiproc prints its progress first; the message that ends the run is quoted.
    expect_quotes_lysiproc(
        rp, lp.out,
        "lysi report: lysiproc would fail on . (no report was written); lysiproc's message:", ".");
}

TEST(ReportFailure, FixturesThatFailGetLysiprocsMessageAndNoReport) {
    const std::vector<fs::path> cases = fixtures(false);
    for (const fs::path& fixture : cases) {
        SCOPED_TRACE(fixture.filename().string());
        TempDir tmp;
        copy_inputs(fixture, tmp.path() / "w");
        expect_same_failure(tmp.path() / "w");
    }
    EXPECT_GE(cases.size(), 5u);
}

TEST(ReportFailure, MadeUpFailures) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> spoil;
        std::string message;  // as lysi report quotes it
    };
    // The literals with the umlaut are split after \xb6 because a hex escape takes in every hex
    // digit that follows it. In one piece, the f's of "ffnet" would be read as part of the escape.
    const std::vector<Case> cases = {
        {"an absurd nlys on a short file ends at the first line's fields",
         [](const fs::path& d) {
             write_file(d / "param.dat", param_text({{"nlys", "300000000"}}));
         },
         "  > LINE 2 OF input/mass.dat HAS TOO FEW FIELDS\n  > ABORT PROCESS\n"},
        {"a folder in place of the filter file is its open failure",
         [](const fs::path& d) {
             // The file has to go first, since a directory cannot be created under a name that a
             // regular file holds.
             fs::remove(d / "input" / "filterfile_mass.dat");
             fs::create_directory(d / "input" / "filterfile_mass.dat");
         },
         "  > Datei input/filterfile_mass.dat kann nicht ge\xc3\xb6"
         "ffnet werden!\n"},
        {"no mass file", [](const fs::path& d) { fs::remove(d / "input" / "mass.dat"); },
         "  > Datei input/mass.dat kann nicht ge\xc3\xb6"
         "ffnet werden!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path st = tmp.path() / "st";
        make_station(st, {"--days", "1", "--step-seconds", "60", "--nlys", "2"});
        fs::remove_all(st / "truth");
        // The station is complete and valid up to here, so the one change made by spoil is what
        // causes the failure.
        c.spoil(st);
        expect_same_failure(st);
        // The helper has checked the message against lysiproc's console; this further run pins the
        // exact text. With --quiet standard output stays empty even on failure, and the whole
        // message goes to standard error.
        const RunResult rp = run_tool(st, "UTC0", {"report", "--quiet"}, LYSI_EXE);
        EXPECT_EQ(rp.out, "");
        EXPECT_EQ(rp.err,
                  "lysi report: lysiproc would fail on . (no report was written); lysiproc's "
                  "message:\n" +
                      c.message + "(lysi check . names the file, the line and what to change)\n");
    }
}

TEST(ReportFolder, AnEarlierReportIsReplacedAndOtherFilesAreRefused) {
    TempDir tmp;
    const fs::path st = tmp.path() / "st";
    make_station(st, {"--days", "1", "--step-seconds", "60", "--nlys", "2"});
    ASSERT_EQ(run_tool(st, "CET-1", {"report", "-q"}, LYSI_EXE).status, 0);
    // Kept to show that the second run wrote new data: another noisethresh must give a different
    // report.json.
    const std::string first = read_file(st / "report" / "report.json");
    // A second report after a change of the parameters replaces the first one whole.
    write_file(st / "param.dat", param_text({{"nlys", "2"}, {"noisethresh", "0.5"}}));
    const RunResult again = run_tool(st, "CET-1", {"report", "-q"}, LYSI_EXE);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(read_file(st / "report" / "report.json"), first);
    EXPECT_EQ(listing(st / "report"),
              (std::vector<std::string>{"daily.csv", "report.html", "report.json"}));
    // Nothing with ".report" in its name may remain beside the report folder after a run that
    // succeeded.
    for (const auto& e : fs::directory_iterator(st))
        EXPECT_EQ(e.path().filename().string().find(".report"), std::string::npos) << e.path();

    // A file that the report did not write stays, and nothing is written.
    write_file(st / "report" / "notes.txt", "mine\n");
    // The page is read before param.dat changes again, so that the refused run can be held to
    // leaving the old page as it was.
    const std::string html = read_file(st / "report" / "report.html");
    write_file(st / "param.dat", param_text({{"nlys", "2"}}));
    const RunResult refused = run_tool(st, "CET-1", {"report", "-q"}, LYSI_EXE);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("notes.txt"), std::string::npos) << refused.err;
    EXPECT_EQ(read_file(st / "report" / "notes.txt"), "mine\n");
    EXPECT_EQ(read_file(st / "report" / "report.html"), html);

    // --out names another folder, its parents made when missing.
    const RunResult out =
        run_tool(st, "CET-1", {"report", "-q", "--out", "reports/site/a"}, LYSI_EXE);
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_TRUE(fs::exists(st / "reports" / "site" / "a" / "report.html"));
    // A folder that cannot be made: status 1, a message that names it, nothing else written.
    write_file(st / "plain", "a file\n");
    // "plain" is a regular file, so no folder can be made below it, and it must keep its content.
    const RunResult blocked =
        run_tool(st, "CET-1", {"report", "-q", "--out", "plain/report"}, LYSI_EXE);
    EXPECT_EQ(blocked.status, 1);
    EXPECT_NE(blocked.err.find("plain"), std::string::npos) << blocked.err;
    EXPECT_EQ(read_file(st / "plain"), "a file\n");
}

// After lysi tune --apply, the page shows beside each end value of P and ET the range of the
// true value that the tune's 90 % interval of the error gives (measured / (1 + error)); with
// other parameters than the tune's, or a tune.json of something else, a note says why there
// is none; without tune.json there is neither.
TEST(ReportTuneInterval, EndValuesCarryTheTunesIntervalOfTheirParameters) {
    TempDir tmp;
    const fs::path st = tmp.path() / "st";
    make_station(st, {"--days", "2", "--step-seconds", "60", "--nlys", "2"});
    ASSERT_EQ(run_tool(st, "CET-1", {"report", "-q"}, LYSI_EXE).status, 0);
    EXPECT_EQ(read_file(st / "report" / "report.html").find("id=\"tune-interval\""),
              std::string::npos);
    // The tune runs from the parent folder and names the station as an argument, unlike the report
    // runs, which start inside the station. The report has to be made again afterwards to take up
    // tune.json and the applied parameters.
    const RunResult tuned = run_tool(
        tmp.path(), "CET-1",
        {"tune", "st", "--days", "2", "--seeds", "1", "--threads", "2", "-q", "--apply"}, LYSI_EXE);
    ASSERT_EQ(tuned.status, 0) << tuned.err;
    ASSERT_EQ(run_tool(st, "CET-1", {"report", "-q"}, LYSI_EXE).status, 0);
    const Json tune = parse_json(read_file(st / "tune.json"));
    const Json page = parse_json(read_file(st / "report" / "report.json"));
    const std::string html = read_file(st / "report" / "report.html");
    const Json& chosen = tune["chosen"];
    // The entry names which part of tune.json matches the run's parameters; the percentages
    // compared next must come from that same entry.
    ASSERT_EQ(page["tune_interval"]["entry"].s, "chosen");
    EXPECT_EQ(page["tune_interval"]["p_percent"]["low"].n, chosen["p_percent"]["low"].n);
    EXPECT_EQ(page["tune_interval"]["et_percent"]["high"].n, chosen["et_percent"]["high"].n);
    const std::vector<std::string> p90 = cells(html, "end-values", "P90");
    const std::vector<std::string> et90 = cells(html, "end-values", "ET90");
    ASSERT_EQ(p90.size(), 2u);
    ASSERT_EQ(et90.size(), 2u);
    // The bounds change places: the high error gives the low true value. With P = 102.0 and errors
    // from -5 to 2 percent, 102 / 1.02 = 100.0 and 102 / 0.95 = 107.4, shown as 100.0 … 107.4.
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("L" + std::to_string(i + 1));
        const double p = page["end_values"][i]["P"].n;
        const double et = page["end_values"][i]["ET"].n;
        char want[64];
        std::snprintf(want, sizeof want, "%.1f … %.1f",
                      p / (1 + chosen["p_percent"]["high"].n / 100),
                      p / (1 + chosen["p_percent"]["low"].n / 100));
        EXPECT_EQ(p90[i], want);
        std::snprintf(want, sizeof want, "%.1f … %.1f",
                      et / (1 + chosen["et_percent"]["high"].n / 100),
                      et / (1 + chosen["et_percent"]["low"].n / 100));
        EXPECT_EQ(et90[i], want);
    }
    EXPECT_NE(html.find("Mean of the lysimeters: P = "), std::string::npos);

    // Other parameters than either entry's: a note, no ranges.
    write_file(st / "param.dat",
               param_text({{"nlys", "2"}, {"median_n", "3"}, {"runmean_n", "7"}}));
    // tune.json is still in place here, so the missing ranges come from the changed parameters
    // alone. The JSON then holds null for the interval.
    ASSERT_EQ(run_tool(st, "CET-1", {"report", "-q"}, LYSI_EXE).status, 0);
    std::string other = read_file(st / "report" / "report.html");
    EXPECT_TRUE(cells(other, "end-values", "P90").empty());
    EXPECT_NE(other.find("other parameters than those of this run"), std::string::npos);
    EXPECT_EQ(parse_json(read_file(st / "report" / "report.json"))["tune_interval"].kind,
              Json::Kind::null);
    // Not a result of lysi tune: a note, and the report is made as ever.
    write_file(st / "tune.json", "{\"station\": \"x\"}\n");
    ASSERT_EQ(run_tool(st, "CET-1", {"report", "-q"}, LYSI_EXE).status, 0);
    other = read_file(st / "report" / "report.html");
    EXPECT_NE(other.find("tune.json is not a result of lysi tune"), std::string::npos);
}

TEST(ReportFindings, AreThoseOfLysiCheck) {
    TempDir tmp;
    const fs::path st = tmp.path() / "st";
    make_station(st, {"--days", "1", "--step-seconds", "20", "--nlys", "2", "--seed", "3"});
    // A comma decimal in param.dat is a finding of lysi check, and lysiproc still runs.
    write_file(st / "param.dat", param_text({{"nlys", "2"}, {"noisethresh", "0,08"}}));
    const RunResult check = run_tool(st, "CET-1", {"check", "--json", "-q"}, LYSI_EXE);
    const Json expected = parse_json(check.out);
    ASSERT_EQ(run_tool(st, "CET-1", {"report", "-q"}, LYSI_EXE).status, 0);
    // Held by value because the parsed document is a temporary that ends with this statement, and
    // a reference into it could dangle.
    const Json shown = parse_json(read_file(st / "report" / "report.json"))["findings"];
    // An empty list on both sides would prove nothing, so the comma decimal must first have
    // produced a finding. The findings are then compared position by position, which makes their
    // order part of the check.
    ASSERT_GT(expected.size(), 0u);
    ASSERT_EQ(shown.size(), expected.size());
    for (std::size_t k = 0; k < shown.size(); ++k) {
        SCOPED_TRACE(expected[k]["code"].s);
        for (const char* key : {"severity", "file", "code", "message", "fix"})
            EXPECT_EQ(shown[k][key].s, expected[k][key].s) << key;
        EXPECT_EQ(shown[k]["line"].n, expected[k]["line"].n);
    }

    // Without the check the field is null and not an empty list, so a reader can tell "not
    // checked" from "nothing found".
    ASSERT_EQ(run_tool(st, "CET-1", {"report", "-q", "--no-check"}, LYSI_EXE).status, 0);
    EXPECT_EQ(parse_json(read_file(st / "report" / "report.json"))["findings"].kind,
              Json::Kind::null);
}

// Status 2 is kept apart from status 1, which the tests above expect for a run that fails or is
// refused. The folder is empty, so the status has to come from the arguments: a thread count of 0,
// an unknown option, or two folders.
TEST(ReportCommandLine, UsageErrorsAreStatusTwo) {
    TempDir tmp;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"report", "--threads", "0"},
          std::vector<std::string>{"report", "--no-such-option"},
          std::vector<std::string>{"report", "a", "b"}}) {
        SCOPED_TRACE(args.back());
        EXPECT_EQ(run_tool(tmp.path(), "UTC0", args, LYSI_EXE).status, 2);
    }
    const RunResult help = run_tool(tmp.path(), "UTC0", {"report", "--help"}, LYSI_EXE);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Example:"), std::string::npos);
}

}  // namespace
}  // namespace lysi::test::report
