// Whole runs whose output cannot be written, and runs that must repeat themselves byte for byte.
// A run that cannot write a file ends with its message and status 1; every file written before
// it is complete, and nothing after it is written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <set>

#include "support/run_helper.hpp"

namespace lysi::test {
namespace {

// Eight days of readings every ten minutes from 2012/06/01_00:00:00 for two lysimeters: a grid
// of 11521 steps, so that waterbalance.dat outgrows the writer's buffer of 1 MiB.
std::string eight_days() {
    std::string text = "date;Sw1;Lys1;Sw2;Lys2\r\n";
    for (int k = 0; k <= 8 * 144; ++k) {
        const int day = 1 + k / 144, hour = k % 144 / 6, minute = k % 6 * 10;
        const double sw = 5.0 + 0.001 * k;
        const double lys = 3000.0 - 0.002 * k + (k % 144 == 70 ? 0.8 : 0.0) + 0.01 * (k % 5);
        char line[160];
        std::snprintf(line, sizeof line, "2012/06/%02d_%02d:%02d:00;%.3f;%.3f;%.3f;%.3f\r\n", day,
                      hour, minute, sw, lys, sw + 1.0, lys + 20.0);
        text += line;
    }
    return text;
}

// The files of a run with both print switches off, in the order in which it writes them.
const std::vector<std::string> kFileOrder = {
    "00_signal_Sw.dat",        "00_signal_Lys.dat",           "00_signal_sum.dat",
    "00_signal_topflux.dat",   "00_signal_bottomflux.dat",    "Filtered_01_Sw_mass.dat",
    "Filtered_02_masssum.dat", "Filtered_03_topflux.dat",     "Filtered_04_bottomflux.dat",
    "waterbalance.dat",        "waterbalance_end_values.dat", "dailyprecipitation.dat"};

struct Station {
    TempDir dir;
    explicit Station(const std::string& param, const std::string& mass = eight_days()) {
        write_file(dir.path() / "param.dat", param);
        write_file(dir.path() / "input" / "mass.dat", mass);
        fs::create_directories(dir.path() / "output");
    }
    fs::path output(const std::string& name) const { return dir.path() / "output" / name; }
};

// The console text of good up to and including the first line that starts with stage.
std::string console_through(const std::string& good, const std::string& stage) {
    const std::size_t at = good.find(stage);
    if (at == std::string::npos) return "stage line not found: " + stage;
    return good.substr(0, good.find('\n', at) + 1);
}

// Checks that the files of kFileOrder before the one named failed are those of the good run,
// byte for byte, and that no regular file of that name or after it exists.
void expect_files_before(const Station& s, const std::map<std::string, std::string>& good,
                         const std::string& failed) {
    bool before = true;
    for (const std::string& name : kFileOrder) {
        SCOPED_TRACE(name);
        if (name == failed) before = false;
        if (before) {
            ASSERT_TRUE(fs::is_regular_file(s.output(name)));
            EXPECT_TRUE(read_file(s.output(name)) == good.at(name)) << "the file is not complete";
        } else {
            EXPECT_FALSE(fs::is_regular_file(s.output(name)));
        }
    }
}

class OutputFailure : public testing::Test {
  protected:
    void SetUp() override {
        Station good(param_text({{"nlys", "2"}}));
        good_run_ = run_tool(good.dir.path());
        ASSERT_EQ(good_run_.status, 0) << good_run_.out;
        good_files_ = read_tree(good.dir.path() / "output");
        ASSERT_EQ(good_files_.size(), kFileOrder.size());
        ASSERT_GT(good_files_.at("waterbalance.dat").size(), std::size_t{1} << 20);
    }
    RunResult good_run_;
    std::map<std::string, std::string> good_files_;
};

TEST_F(OutputFailure, FullDiskEndsTheRunWithTheWriteMessage) {
    struct Case {
        const char* file;
        const char* stage;  // the last console line before the file is written; "" for none
    } cases[] = {
        {"00_signal_Sw.dat", ""},
        {"Filtered_02_masssum.dat", "Noisethreshold with fixed value"},
        {"waterbalance.dat", "Calculate cumulative waterbalance..."},
        {"waterbalance_end_values.dat", "Calculate cumulative waterbalance..."},
        {"dailyprecipitation.dat", "    ... starting new day in line"},
    };
    ASSERT_TRUE(fs::exists("/dev/full"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Station s(param_text({{"nlys", "2"}}));
        fs::create_symlink("/dev/full", s.output(c.file));
        const RunResult r = run_tool(s.dir.path());
        EXPECT_EQ(r.status, 1);
        const std::string before = *c.stage == '\0'
                                       ? good_run_.out.substr(0, good_run_.out.find("Manual"))
                                       : console_through(good_run_.out, c.stage);
        EXPECT_EQ(r.out,
                  before + "\n\nDatei output/" + c.file + " kann nicht geschrieben werden!\n\n");
        expect_files_before(s, good_files_, c.file);
    }
}

TEST_F(OutputFailure, PathsThatCannotBeOpened) {
    const std::string summary = good_run_.out.substr(0, good_run_.out.find("Manual"));
    struct Case {
        const char* name;
        void (*prepare)(const fs::path& output);
        const char* file;   // the file whose open fails
        const char* stage;  // the last console line before it; "" for none
    } cases[] = {
        {"first table is a directory",
         [](const fs::path& o) { fs::create_directory(o / "00_signal_Sw.dat"); },
         "00_signal_Sw.dat", ""},
        {"water balance is a directory",
         [](const fs::path& o) { fs::create_directory(o / "waterbalance.dat"); },
         "waterbalance.dat", "Calculate cumulative waterbalance..."},
        {"output is a file",
         [](const fs::path& o) {
             fs::remove(o);
             write_file(o, "not a directory\n");
         },
         "00_signal_Sw.dat", ""},
        {"output is a link to a missing directory",
         [](const fs::path& o) {
             fs::remove(o);
             fs::create_directory_symlink(o.parent_path() / "unplugged", o);
         },
         "00_signal_Sw.dat", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Station s(param_text({{"nlys", "2"}}));
        c.prepare(s.dir.path() / "output");
        const RunResult r = run_tool(s.dir.path());
        EXPECT_EQ(r.status, 1);
        const std::string before =
            *c.stage == '\0' ? summary : console_through(good_run_.out, c.stage);
        EXPECT_EQ(r.out,
                  before + "\n\nDatei output/" + c.file + " kann nicht geöffnet werden!\n\n");
        if (fs::is_directory(s.dir.path() / "output")) expect_files_before(s, good_files_, c.file);
    }
}

// A table of a grid stage that cannot be opened or written leaves the tables before it complete
// and none after it written, in that stage and later ones; the tables of a stage are written side
// by side on several threads and a chunk of each in turn on one.
TEST(GridStageFailure, TableInsideAStage) {
    const std::string param = param_text({{"nlys", "2"}, {"printinter", "1"}});
    Station good(param);
    const RunResult good_run = run_tool(good.dir.path());
    ASSERT_EQ(good_run.status, 0) << good_run.out;
    const auto good_files = read_tree(good.dir.path() / "output");
    const std::vector<std::string> later = {
        "03b_runmean_Sw.dat",          "03b_runmean_sum.dat",        "03b_runmean_topflux.dat",
        "03b_runmean_bottomflux.dat",  "Filtered_01_Sw_mass.dat",    "Filtered_02_masssum.dat",
        "Filtered_03_topflux.dat",     "Filtered_04_bottomflux.dat", "waterbalance.dat",
        "waterbalance_end_values.dat", "dailyprecipitation.dat"};
    struct Case {
        const char* file;
        bool unopenable;       // a directory in its place; else the file is a full disk
        std::size_t complete;  // the tables of later before it that are complete
        const char* stage;     // the last console line before the file is written
    } cases[] = {
        {"03b_runmean_sum.dat", false, 1, "Runmean..."},
        {"03b_runmean_bottomflux.dat", false, 3, "Runmean..."},
        {"Filtered_03_topflux.dat", false, 6, "Noisethreshold with fixed value"},
        {"03b_runmean_Sw.dat", true, 0, "Runmean..."},
        {"Filtered_02_masssum.dat", true, 5, "Noisethreshold with fixed value"},
    };
    ASSERT_TRUE(fs::exists("/dev/full"));
    for (const bool one_cpu : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.file) + (one_cpu ? " on one processor" : ""));
            Station s(param);
            if (c.unopenable)
                fs::create_directory(s.output(c.file));
            else
                fs::create_symlink("/dev/full", s.output(c.file));
            // Tables of an earlier run: one after the failed table must not be left half written.
            for (const std::string& name : later)
                if (name != c.file) write_file(s.output(name), "of an earlier run\r\n");
            RunOptions options;
            options.one_cpu = one_cpu;
            const RunResult r = run_tool(s.dir.path(), "UTC0", {}, "", options);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, console_through(good_run.out, c.stage) + "\n\nDatei output/" + c.file +
                                 (c.unopenable ? " kann nicht geöffnet werden!\n\n"
                                               : " kann nicht geschrieben werden!\n\n"));
            for (const char* name : {"03a_median_Sw.dat", "03a_median_sum.dat",
                                     "03a_median_topflux.dat", "03a_median_bottomflux.dat"}) {
                SCOPED_TRACE(name);
                EXPECT_TRUE(read_file(s.output(name)) == good_files.at(name));
            }
            for (std::size_t k = 0; k < later.size(); ++k) {
                SCOPED_TRACE(later[k]);
                if (k < c.complete) {
                    EXPECT_TRUE(read_file(s.output(later[k])) == good_files.at(later[k]));
                } else if (later[k] != c.file && fs::is_regular_file(s.output(later[k]))) {
                    // untouched, or gone
                    EXPECT_TRUE(read_file(s.output(later[k])) == "of an earlier run\r\n")
                        << "left half written";
                }
            }
        }
    }
}

// The raw tables are open together while the record streams: one after a table that cannot be
// written, which a run before left there, is removed rather than left half written.
TEST(RawStageFailure, NoLaterTableIsLeftHalfWritten) {
    const std::string param = param_text({{"nlys", "2"}});
    Station good(param);
    ASSERT_EQ(run_tool(good.dir.path()).status, 0);
    const auto good_files = read_tree(good.dir.path() / "output");
    Station s(param);
    fs::create_symlink("/dev/full", s.output("00_signal_Lys.dat"));
    for (std::size_t k = 2; k < kFileOrder.size(); ++k)
        write_file(s.output(kFileOrder[k]), "of an earlier run\r\n");
    const RunResult r = run_tool(s.dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Datei output/00_signal_Lys.dat kann nicht geschrieben werden!"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(read_file(s.output("00_signal_Sw.dat")) == good_files.at("00_signal_Sw.dat"));
    for (std::size_t k = 2; k < kFileOrder.size(); ++k) {
        SCOPED_TRACE(kFileOrder[k]);
        if (fs::is_regular_file(s.output(kFileOrder[k]))) {  // untouched, or gone
            EXPECT_TRUE(read_file(s.output(kFileOrder[k])) == "of an earlier run\r\n")
                << "left half written";
        }
    }
}

// Root ignores permission bits, so as root the run is made as the user nobody, in a station
// that others may enter and read.
RunResult run_unprivileged(const Station& s) {
    fs::permissions(s.dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
    RunOptions options;
    if (geteuid() == 0) {
        options.run_as_uid = 65534;
        options.run_as_gid = 65534;
    }
    return run_tool(s.dir.path(), "UTC0", {}, "", options);
}

TEST_F(OutputFailure, OutputDirectoryWithoutWritePermission) {
    Station s(param_text({{"nlys", "2"}}));
    fs::permissions(s.dir.path() / "output", fs::perms::owner_read | fs::perms::owner_exec |
                                                 fs::perms::group_read | fs::perms::group_exec |
                                                 fs::perms::others_read | fs::perms::others_exec);
    const RunResult r = run_unprivileged(s);
    if (r.status == 126 || (r.status == 127 && r.out.empty()))
        GTEST_SKIP() << "lysiproc cannot be started as an unprivileged user here";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, good_run_.out.substr(0, good_run_.out.find("Manual")) +
                         "\n\nDatei output/00_signal_Sw.dat kann nicht geöffnet werden!\n\n");
    EXPECT_TRUE(read_tree(s.dir.path() / "output").empty());
}

// A filter file that exists but cannot be read is an open failure, not "nothing to filter".
TEST_F(OutputFailure, FilterFileThatCannotBeRead) {
    Station s(param_text({{"nlys", "2"}}));
    write_file(s.dir.path() / "input" / "filterfile_mass.dat",
               "lysimeter code start end\r\n1 2 2012/06/03_10:00 2012/06/03_11:30\r\n");
    fs::permissions(s.dir.path() / "input" / "filterfile_mass.dat", fs::perms::none);
    fs::permissions(s.dir.path() / "output", fs::perms::all);
    const RunResult r = run_unprivileged(s);
    if (r.status == 126 || (r.status == 127 && r.out.empty()))
        GTEST_SKIP() << "lysiproc cannot be started as an unprivileged user here";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, console_through(good_run_.out, "Manual filtering") +
                         "\n\nDatei input/filterfile_mass.dat kann nicht geöffnet werden!\n\n");
    const std::set<std::string> raw = {"00_signal_Sw.dat", "00_signal_Lys.dat", "00_signal_sum.dat",
                                       "00_signal_topflux.dat", "00_signal_bottomflux.dat"};
    std::set<std::string> written;
    for (const auto& [name, bytes] : read_tree(s.dir.path() / "output")) written.insert(name);
    EXPECT_EQ(written, raw);
}

// Console text that cannot be written (a full disk behind standard output or, for the adaptive
// threshold's lines, standard error) ends the run with status 1 and a message on the other
// stream.
TEST(ConsoleFailure, FullConsoleStreamIsNoSuccess) {
    struct ConsoleCase {
        const char* name;
        const char* synchro;
        const char* redirect;  // of the two streams: one to /dev/full, the other to a file
        int status;
        const char* message;  // expected in the file
    } cases[] = {
        {"standard output", "0", ">/dev/full 2>console.txt", 1,
         "\n\nSTANDARD OUTPUT CANNOT BE WRITTEN\n\nABORT PROCESS\n\n"},
        {"standard output, adaptive threshold", "1", ">/dev/full 2>console.txt", 1,
         "STANDARD OUTPUT CANNOT BE WRITTEN"},
        {"standard error, adaptive threshold", "1", ">console.txt 2>/dev/full", 1,
         "\n\nSTANDARD ERROR CANNOT BE WRITTEN\n\nABORT PROCESS\n\n"},
        {"standard error, fixed threshold: nothing is written there", "0",
         ">console.txt 2>/dev/full", 0, "Calculate daily precipitation...\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Station s(param_text({{"nlys", "2"}, {"synchro", c.synchro}}));
        const std::string command =
            "cd '" + s.dir.path().string() + "' && TZ=UTC0 '" + LYSIPROC_EXE + "' " + c.redirect;
        const int raw = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), c.status);
        const std::string console = read_file(s.dir.path() / "console.txt");
        EXPECT_NE(console.find(c.message), std::string::npos) << console.substr(0, 400);
        if (c.status == 0) {
            EXPECT_EQ(console.find("CANNOT BE WRITTEN"), std::string::npos);
        }
    }
}

TEST(Determinism, TwoRunsGiveTheSameBytes) {
    const std::string filter =
        "lysimeter code start end\r\n"
        "2 2 2012/06/03_10:00 2012/06/03_11:30\r\n"
        "7 0 2012/06/05_00:00 2012/06/05_00:20\r\n";
    for (const char* synchro : {"0", "1", "2"}) {
        SCOPED_TRACE(synchro);
        const std::string param = param_text({{"nlys", "2"},
                                              {"synchro", synchro},
                                              {"median_n", "5"},
                                              {"runmean_n", "4"},
                                              {"noisethresh", "0.05"},
                                              {"printinter", "1"},
                                              {"printlog", "1"},
                                              {"maxLF", "0.5"},
                                              {"minLF", "-0.5"}});
        Station first(param), second(param);
        write_file(first.dir.path() / "input" / "filterfile_mass.dat", filter);
        write_file(second.dir.path() / "input" / "filterfile_mass.dat", filter);
        const RunResult a = run_tool(first.dir.path(), "CET-1");
        const RunResult b = run_tool(second.dir.path(), "CET-1");
        ASSERT_EQ(a.status, 0) << a.out;
        EXPECT_EQ(b.status, 0);
        EXPECT_EQ(a.out, b.out);
        EXPECT_EQ(a.err, b.err);
        const auto files = read_tree(first.dir.path() / "output");
        EXPECT_EQ(files.size(), 33u);
        EXPECT_TRUE(files == read_tree(second.dir.path() / "output")) << "the output files differ";
    }
}

}  // namespace
}  // namespace lysi::test
