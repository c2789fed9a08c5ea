// The run plan on small working directories: what it finds in a good one, and every failure a
// run can stop with before the record is read whole, with the text the built lysiproc prints.
#include "lysi/run/plan.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <thread>

#include "lysi/run/params.hpp"
#include "support/run_helper.hpp"

namespace lysi {
namespace {

using test::fs::path;

// 2011/01/01_00:00:00 in the tool's time scale on a host of standard time UTC+1.
constexpr std::int32_t kNewYear2011 = 1293840000;

// rows lines 10 s apart from 2011/01/01_00:00:00 with nlys (Sw, Lys) pairs; with record numbers
// in front when ntimecols is 2.
std::string mass_text(int nlys, int rows, int ntimecols = 1, const std::string& sep = "\t",
                      const std::string& eol = "\r\n") {
    std::string text = "date";
    for (int i = 1; i <= nlys; ++i)
        text += sep + "Sw" + std::to_string(i) + sep + "Lys" + std::to_string(i);
    text += eol;
    for (int r = 0; r < rows; ++r) {
        char field[64];
        if (ntimecols == 2) text += std::to_string(r + 1) + sep;
        // Splits r steps of 10 s into hours, minutes and seconds: r = 499 gives 499 / 360 = 1, 83
        // % 60 = 23 and 1 * 10, so 01:23:10, which is 4990 s after midnight. The date is fixed, so
        // rows must stay at or below 8640; one row more would print hour 24.
        std::snprintf(field, sizeof field, "2011/01/01_%02d:%02d:%02d", r / 360, r / 6 % 60,
                      r % 6 * 10);
        text += field;
        for (int i = 0; i < nlys; ++i) {
            // Each pair gets its own level, so that columns differ: Sw starts at 20.5 + i and
            // gains 0.001 per row, Lys starts at 3000 + 10 * i and goes from +0.00 to +0.06 before
            // it falls back every seventh row.
            std::snprintf(field, sizeof field, "%s%.3f%s%.3f", sep.c_str(), 20.5 + i + 0.001 * r,
                          sep.c_str(), 3000 + 10 * i + 0.01 * (r % 7));
            text += field;
        }
        text += eol;
    }
    return text;
}

// param_text without the line of key.
std::string params_without(const std::string& key) {
    std::string text = test::param_text();
    // The line break before the key and the tab behind it make the match a whole key at the start
    // of a line, not part of another word. The key must be present and must not stand on the first
    // line, since the result is used without a test for npos.
    const std::size_t at = text.find("\r\n" + key + "\t");
    // Starts behind the line break that precedes the key and erases up to and including the one
    // that ends its line. The count is measured from at, two less than the start, which adds just
    // the two characters of that CR LF; the neighbouring lines stay intact.
    return text.erase(at + 2, text.find("\r\n", at + 2) - at);
}

// A working directory; an absent optional is a file that does not exist, a filter of "/" a
// directory in the filter file's place.
struct WorkDir {
    test::TempDir dir;
    WorkDir(const std::optional<std::string>& param, const std::optional<std::string>& mass,
            const std::optional<std::string>& filter = std::nullopt) {
        if (param) test::write_file(dir.path() / "param.dat", *param);
        if (mass) test::write_file(dir.path() / "input" / "mass.dat", *mass);
        // A directory has the right name but cannot be read as a file. This separates a filter
        // file that is there and fails to open, which stops the run, from one that is absent,
        // which is allowed.
        if (filter && *filter == "/")
            test::fs::create_directories(dir.path() / "input" / "filterfile_mass.dat");
        else if (filter)
            test::write_file(dir.path() / "input" / "filterfile_mass.dat", *filter);
        // Both directories exist even when no mass or filter file was asked for: the pipe test
        // creates its own input/mass.dat here, and a complete run puts its tables in output.
        // create_directories accepts a directory that is already there.
        test::fs::create_directories(dir.path() / "input");
        test::fs::create_directories(dir.path() / "output");
    }
    std::string str() const { return dir.path().string(); }
};

// text up to the end of the line of key.
std::string upto_line_of(const std::string& text, const std::string& key) {
    // Cuts behind the CR LF that follows the first occurrence of key, wherever in a line that is.
    // The key must occur and its line must end in CR LF, because a failed search would wrap around
    // in the addition of 2.
    return text.substr(0, text.find("\r\n", text.find(key)) + 2);
}

bool ends_with(const std::string& s, const std::string& tail) {
    // The size is compared first, since the unsigned difference would wrap for a tail longer than
    // s and compare would then throw.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string open_failure(const std::string& file) {
    // The name is the one relative to the working directory, with its input/ part where it has
    // one. The texts are compared byte for byte, so the umlaut has to be in the same encoding as
    // in the program.
    return "\n\nDatei " + file + " kann nicht geöffnet werden!\n\n";
}

// Each case gets a fresh directory and is judged four times: by the plan with one thread, with
// four, with four reading only the ends, and by the built program itself. All must give the same
// text, which ties the plan's messages to what a user sees.
TEST(RunPlan, FailuresBeforeTheFullReadAreWhatLysiprocPrints) {
    const std::string p = test::param_text();
    const std::string p2 = test::param_text({{"ntimecols", "2"}});
    const std::string mass = mass_text(1, 20);
    const std::string filter =
        "lysimeter code start end\r\n1 0 2011/01/01_00:01 2011/01/01_00:02\r\n";
    struct Case {
        const char* name;
        std::optional<std::string> param, mass, filter;
        std::string message;
    } cases[] = {
        {"param.dat missing", std::nullopt, mass, std::nullopt, open_failure("param.dat")},
        {"a missing key", params_without("runmean_n"), mass, std::nullopt,
         "\n\nKEYWORD runmean_n not found.\n FILTERING ABORTED!!!\n\n"},
        {"a key without a value", test::param_text({{"synchro", "x"}}), mass, std::nullopt,
         "\n\nKEYWORD synchro has no numeric value.\n FILTERING ABORTED!!!\n\n"},
        {"ntimecols 3", test::param_text({{"ntimecols", "3"}}), mass, std::nullopt,
         "\n\nPARAMETER ntimecols=3 IS NOT VALID\n FILTERING ABORTED!!!\n\n"},
        {"nlys 0", test::param_text({{"nlys", "0"}}), mass, std::nullopt,
         "\n\nPARAMETER nlys=0 IS NOT VALID\n FILTERING ABORTED!!!\n\n"},
        {"nlys and ntimecols both invalid: ntimecols first",
         test::param_text({{"nlys", "-1"}, {"ntimecols", "0"}}), std::nullopt, std::nullopt,
         "\n\nPARAMETER ntimecols=0 IS NOT VALID\n FILTERING ABORTED!!!\n\n"},
        {"mass file missing", p, std::nullopt, std::nullopt, open_failure("input/mass.dat")},
        {"no data lines", p, "date\tSw1\tLys1\r\n\r\n", std::nullopt,
         "\n\nNO DATA LINES IN input/mass.dat\n\nABORT PROCESS\n\n"},
        {"line 2 with too few fields", test::param_text({{"nlys", "2"}}), mass, std::nullopt,
         "\n\nLINE 2 OF input/mass.dat HAS TOO FEW FIELDS\n\nABORT PROCESS\n\n"},
        {"no leading number with ntimecols 2", p2, mass, std::nullopt,
         "\n\nLINE 2 OF input/mass.dat HAS NO LEADING NUMBER\n\nABORT PROCESS\n\n"},
        {"invalid stamp on line 2", p, "h\r\n2011-01-01 00:00:00\t1\t2\r\n", std::nullopt,
         "\n\nINVALID TIME STAMP IN LINE 2 OF input/mass.dat (expected "
         "year/month/day_hour:minute:second)\n\nABORT PROCESS\n\n"},
        {"nlys 300000000 on a 20-line file", test::param_text({{"nlys", "300000000"}}), mass,
         std::nullopt, "\n\nLINE 2 OF input/mass.dat HAS TOO FEW FIELDS\n\nABORT PROCESS\n\n"},
        {"an invalid filter line", p, mass, filter + "2 0 2011/01/01_00:01 2011/01/01_00:02\r\n",
         "\n\nINVALID FILTER LINE 3 IN input/filterfile_mass.dat\n\nABORT PROCESS\n\n"},
        {"a filter line without its end stamp", p, mass, filter + "1 0 2011/01/01_00:01\r\n",
         "\n\nINVALID FILTER LINE 3 IN input/filterfile_mass.dat\n\nABORT PROCESS\n\n"},
        {"a directory in place of the filter file", p, mass, "/",
         open_failure("input/filterfile_mass.dat")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkDir wd(c.param, c.mass, c.filter);
        const RunPlan plan = make_run_plan(wd.str(), 1);
        // ASSERT rather than EXPECT, because the lines below dereference failure. It leaves the
        // whole test, so the cases after a failing one are not run.
        ASSERT_TRUE(plan.failure.has_value());
        EXPECT_EQ(std::string(plan.failure->what()), c.message);
        EXPECT_EQ(plan.failure->status, 1);
        // The plan of more threads is the same.
        const RunPlan wide = make_run_plan(wd.str(), 4);
        ASSERT_TRUE(wide.failure.has_value());
        EXPECT_EQ(std::string(wide.failure->what()), c.message);
        // So is the plan that reads only the ends of the mass file.
        const RunPlan ends = make_run_plan(wd.str(), 4, PlanDepth::ends);
        // Reading only the ends loses none of these failures: they come from param.dat, from the
        // start of the mass file, from its absence or lack of data, or from the filter file.
        ASSERT_TRUE(ends.failure.has_value());
        EXPECT_EQ(std::string(ends.failure->what()), c.message);
        const test::RunResult run = test::run_tool(wd.dir.path(), "CET-1");
        EXPECT_EQ(run.status, 1);
        // Only the tail is compared, as the program may print other text before it stops. The
        // whole output is shown when the check fails.
        EXPECT_TRUE(ends_with(run.out, c.message)) << run.out;
    }
}

// The grid steps of a complete run: the rows of its final sum table.
std::int64_t grid_rows_of_a_run(const WorkDir& wd) {
    const test::RunResult run = test::run_tool(wd.dir.path(), "CET-1");
    EXPECT_EQ(run.status, 0) << run.out;
    const std::string table = test::read_file(wd.dir.path() / "output" / "Filtered_02_masssum.dat");
    std::int64_t rows = 0;
    // Counts line ends, not lines, so a last row without its line end would be missed and a
    // heading line would count as a row.
    for (const char c : table) rows += c == '\n' ? 1 : 0;
    return rows;
}

// Each directory is planned twice, with and without counting the lines, and then really run, so
// that the predicted grid is checked against the table the program writes. The expected grid_steps
// are the whole minutes between first and last stamp plus 1: 190 s give 3 + 1 = 4, 4990 s give 83
// + 1 = 84, and a single line gives 1.
TEST(RunPlan, AGoodDirectory) {
    // The second line has 7 in front though nlys is 3, the same stamp as start and end, and words
    // behind the end stamp. It must still be counted, which makes filter_lines 2.
    const std::string filter =
        "lysimeter code start end\r\n1 0 2011/01/01_00:01 2011/01/01_00:02\r\n"
        "7 2 2011/01/01_00:03 2011/01/01_00:03 a remark\r\n";
    struct Case {
        const char* name;
        std::string param, mass;
        std::optional<std::string> filter;
        std::int32_t data_lines;
        int fields, needed;
        std::int32_t first, last;
        std::int64_t grid_steps;
        // -1 stands for no filter file, 0 for one that holds nothing but its heading.
        std::int32_t filter_lines;
    } cases[] = {
        {"three lysimeters, tabs, a filter file", test::param_text({{"nlys", "3"}}),
         mass_text(3, 20), filter, 20, 7, 7, kNewYear2011, kNewYear2011 + 190, 4, 2},
        {"record numbers and semicolons, no filter file",
         test::param_text({{"nlys", "2"}, {"ntimecols", "2"}}), mass_text(2, 500, 2, ";"),
         std::nullopt, 500, 6, 6, kNewYear2011, kNewYear2011 + 4990, 84, -1},
        {"more fields than needed, a filter file of its header only", test::param_text(),
         mass_text(2, 7, 1, ","), std::string("lysimeter code start end\r\n"), 7, 5, 3,
         kNewYear2011, kNewYear2011 + 60, 2, 0},
        {"one data line", test::param_text(), mass_text(1, 1), std::nullopt, 1, 3, 3, kNewYear2011,
         kNewYear2011, 1, -1},
    };
    // kNewYear2011 holds for a host at UTC+1 without summer time, so the zone is set before the
    // first plan is made. "CET-1" is the POSIX spelling, where the sign is reversed: minus means
    // east of Greenwich.
    const test::ScopedTZ tz("CET-1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkDir wd(c.param, c.mass, c.filter);
        const RunPlan plan = make_run_plan(wd.str());
        // The streamed text is evaluated only when the check fails, so failure is dereferenced
        // only when it holds a value.
        EXPECT_FALSE(plan.failure.has_value()) << plan.failure->what();
        EXPECT_EQ(plan.params.maxSPF, 1000);
        EXPECT_EQ(plan.params.minLF, -1000);
        EXPECT_EQ(plan.params.printlog, 0);
        // Must hold before entries 0 and 12 are read below.
        ASSERT_EQ(plan.param_entries.size(), 13u);
        EXPECT_EQ(plan.param_entries[0].key, "ntimecols");
        EXPECT_EQ(plan.param_entries[12].key, "printlog");
        EXPECT_EQ(plan.param_entries[12].line, 14);
        EXPECT_EQ(plan.data_lines, c.data_lines);
        const std::size_t line2 = c.mass.find('\n') + 1;
        EXPECT_EQ(plan.first_data_line, c.mass.substr(line2, c.mass.find('\n', line2) + 1 - line2));
        EXPECT_EQ(plan.first_line_fields, c.fields);
        EXPECT_EQ(plan.needed_fields, c.needed);
        EXPECT_EQ(plan.first_time, c.first);
        EXPECT_EQ(plan.last_time, c.last);
        EXPECT_EQ(plan.grid_steps, c.grid_steps);
        EXPECT_EQ(plan.filter_lines, c.filter_lines);
        EXPECT_EQ(plan.data_end, static_cast<std::int64_t>(c.mass.size()));
        // Without the count the plan finds the same, and says that it did not count.
        const RunPlan ends = make_run_plan(wd.str(), 2, PlanDepth::ends);
        EXPECT_FALSE(ends.failure.has_value());
        // -1 means not counted, which is not the same as a file with 0 lines; code that uses
        // data_lines has to tell the two apart.
        EXPECT_EQ(ends.data_lines, -1);
        EXPECT_EQ(ends.data_end, plan.data_end);
        EXPECT_EQ(ends.first_data_line, plan.first_data_line);
        EXPECT_EQ(ends.first_line_fields, plan.first_line_fields);
        EXPECT_EQ(ends.first_time, plan.first_time);
        EXPECT_EQ(ends.last_time, plan.last_time);
        EXPECT_EQ(ends.grid_steps, plan.grid_steps);
        EXPECT_EQ(ends.filter_lines, plan.filter_lines);
        // Comes after the plans, as the run writes into the same directory.
        EXPECT_EQ(grid_rows_of_a_run(wd), plan.grid_steps);
    }
}

// data_end must include the line end of the last data line if there is one, and leave out empty
// lines behind it. The stamp, the grid and the real run have to come out the same for each ending.
TEST(RunPlan, TheLastDataLineWhateverTheFileEndsWith) {
    const std::string body = mass_text(1, 13);  // the last stamp is 00:02:00
    std::string lf_only;
    for (const char c : body)
        if (c != '\r') lf_only += c;
    // body has a heading of 15 bytes and 13 lines of 37, so 496 in all. Without its last CR LF it
    // is 494 bytes; lf_only lacks 14 CRs and has 482. With three empty CR LF lines added the file
    // has 502 bytes, but data_end stays 496.
    const std::string unterminated = body.substr(0, body.size() - 2);
    struct Case {
        const char* name;
        std::string mass;
        std::size_t data_end;  // behind the last line with content
    } cases[] = {
        {"CR LF", body, body.size()},
        {"trailing empty lines", body + "\r\n\r\n\r\n", body.size()},
        {"trailing empty LF lines", body + "\n\n", body.size()},
        {"LF only", lf_only, lf_only.size()},
        {"LF only with an empty line at the end", lf_only + "\n", lf_only.size()},
        {"no line end at the end", unterminated, unterminated.size()},
        {"LF only, no line end at the end", lf_only.substr(0, lf_only.size() - 1),
         lf_only.size() - 1},
    };
    const test::ScopedTZ tz("CET-1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkDir wd(test::param_text(), c.mass);
        const RunPlan plan = make_run_plan(wd.str());
        EXPECT_FALSE(plan.failure.has_value());
        // A last line without a line end counts, empty lines behind it do not.
        EXPECT_EQ(plan.data_lines, 13);
        EXPECT_EQ(plan.first_time, kNewYear2011);
        EXPECT_EQ(plan.last_time, kNewYear2011 + 120);
        EXPECT_EQ(plan.grid_steps, 3);
        EXPECT_EQ(plan.data_end, static_cast<std::int64_t>(c.data_end));
        // Without the count, the last line has to be found from the end of the file, where empty
        // lines or a missing line end are in the way.
        const RunPlan ends = make_run_plan(wd.str(), 1, PlanDepth::ends);
        EXPECT_FALSE(ends.failure.has_value());
        EXPECT_EQ(ends.data_end, plan.data_end);
        EXPECT_EQ(ends.last_time, plan.last_time);
        EXPECT_EQ(grid_rows_of_a_run(wd), 3);
    }
}

// A pipe in place of the mass file is read once, to count its lines; the plan never waits on it
// for a second writer (the last stamp stays unknown).
TEST(RunPlan, AMassFileThatIsAPipeIsReadOnce) {
    WorkDir wd(test::param_text(), std::nullopt);
    const path pipe = wd.dir.path() / "input" / "mass.dat";
    // Stands before the thread starts: an ASSERT that left the test between the start and the join
    // would destroy a joinable thread, which ends the process.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string mass = mass_text(1, 13);
    std::thread writer([&] {
        const int fd = open(pipe.c_str(), O_WRONLY);  // waits for the plan (or the release below)
        if (fd < 0) return;
        // One write carries the whole text: its 496 bytes fit in the pipe, so the writer does not
        // depend on how fast the plan reads.
        EXPECT_EQ(write(fd, mass.data(), mass.size()), static_cast<ssize_t>(mass.size()));
        close(fd);
    });
    const RunPlan plan = make_run_plan(wd.str());
    // If the plan never opened the pipe, the writer would still hang in open and join would not
    // return. A non-blocking open for reading succeeds at once and lets it go on. It is closed
    // after the join, so that the writer does not write to a pipe without a reader.
    const int release = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);  // a writer still waiting
    writer.join();
    if (release >= 0) close(release);
    EXPECT_FALSE(plan.failure.has_value());
    EXPECT_EQ(plan.data_lines, 13);
    EXPECT_TRUE(plan.first_time.has_value());
    // The first stamp is seen while the lines are counted. The last would need a second reading,
    // and opening the pipe again would block once the writer has closed it.
    EXPECT_FALSE(plan.last_time.has_value());
}

TEST(LocateParams, LinesOfTheKeysAndTheirValueWordsAsTheyStand) {
    // Covers what may stand between keys and values: comment lines, blank lines, several tabs, a
    // value on a later line, and words behind the value.
    const std::string text =
        "# parameters of the station\r\n"                                             // 1
        "\r\n"                                                                        // 2
        "ntimecols 1\r\n"                                                             // 3
        "   \r\n"                                                                     // 4
        "# the next line holds the key, its value stands below it\r\n"                // 5
        "nlys\r\n"                                                                    // 6
        "\r\n"                                                                        // 7
        "   4\r\n"                                                                    // 8
        "maxSPF\t0,08\r\n"                                                            // 9
        "minSPF -0.5 mm per minute\r\n"                                               // 10
        "maxLF 1e3\r\n"                                                               // 11
        "minLF\t\t-1000\r\n"                                                          // 12
        "\r\n\r\n"                                                                    // 13, 14
        "median_n 5\r\nrunmean_n 3\r\nnoisethresh .02\r\nsynchro 0\r\nverbose 1\r\n"  // 15..19
        "printinter\t0\r\nprintlog 1";                                                // 20, 21
    const std::vector<ParamEntry> entries = locate_params(text);
    const std::vector<std::tuple<std::string, std::int32_t, std::string>> want = {
        {"ntimecols", 3, "1"},  {"nlys", 6, "4"},       {"maxSPF", 9, "0,08"},
        {"minSPF", 10, "-0.5"}, {"maxLF", 11, "1e3"},   {"minLF", 12, "-1000"},
        {"median_n", 15, "5"},  {"runmean_n", 16, "3"}, {"noisethresh", 17, ".02"},
        {"synchro", 18, "0"},   {"verbose", 19, "1"},   {"printinter", 20, "0"},
        {"printlog", 21, "1"}};
    ASSERT_EQ(entries.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
        SCOPED_TRACE(std::get<0>(want[k]));
        EXPECT_EQ(entries[k].key, std::get<0>(want[k]));
        EXPECT_EQ(entries[k].line, std::get<1>(want[k]));
        EXPECT_EQ(entries[k].value_word, std::get<2>(want[k]));
    }
    // The words are read as the run reads them: "0,08" is 0.
    TextCursor file{text, 0};
    const RunParams p = read_params(file);
    EXPECT_EQ(p.nlys, 4);
    // The number ends at the comma, so 0 is read and "08" is left over. The entry above keeps the
    // full word, which lets the difference be shown.
    EXPECT_EQ(p.maxSPF, 0);
    EXPECT_EQ(p.minSPF, -0.5);
}

TEST(LocateParams, AMissingKeyStopsTheListAndAKeyWithoutANumberIsKept) {
    // Keys are searched in a fixed order and the list ends at the first one not found. Without
    // median_n it stops at minLF although runmean_n and others still follow in the text; without
    // ntimecols, the first, it is empty. A key that is found but has no number stays in the list,
    // with the word that stands there or an empty one.
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> keys;
        std::string last_word;
    } cases[] = {
        {"median_n missing",
         params_without("median_n"),
         {"ntimecols", "nlys", "maxSPF", "minSPF", "maxLF", "minLF"},
         "-1000"},
        {"ntimecols missing", params_without("ntimecols"), {}, ""},
        {"a word that is no number, the text ending behind it",
         upto_line_of(test::param_text({{"maxSPF", "high"}}), "maxSPF"),
         {"ntimecols", "nlys", "maxSPF"},
         "high"},
        {"a key at the end of the text", "ntimecols 1\r\nnlys", {"ntimecols", "nlys"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ParamEntry> entries = locate_params(c.text);
        std::vector<std::string> keys;
        for (const ParamEntry& e : entries) keys.push_back(e.key);
        EXPECT_EQ(keys, c.keys);
        // back() is undefined on an empty list, so last_word is not compared in the case without
        // ntimecols.
        if (!entries.empty()) {
            EXPECT_EQ(entries.back().value_word, c.last_word);
        }
    }
}

}  // namespace
}  // namespace lysi
