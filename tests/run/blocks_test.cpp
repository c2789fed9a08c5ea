// The raw stages stream the record in blocks: whatever the block size, a run gives the bytes and
// the console text of its fixture. Blocks of one, two, three and seven lines end at every place
// a block can end: inside a pair of equal stamps, inside a filter interval and a run of gaps,
// between a rejected reading and the next, on a grid minute and between two.
#include <gtest/gtest.h>

#include <sstream>

#include "lysi/error.hpp"
#include "lysi/run/driver.hpp"
#include "support/run_helper.hpp"

namespace lysi::test {
namespace {

struct Outcome {
    int status = 0;
    std::string out, err;
    std::map<std::string, std::string> files;
};

// A run of lysiproc in dir, in this process, as main reports it.
Outcome run_blocks(const fs::path& dir, std::int32_t block, int threads) {
    Outcome o;
    std::ostringstream out, err;
    try {
        o.status = run_pipeline(dir.string(), 1, out, err, threads, block);
    } catch (const RunError& e) {
        out << e.what();
        o.status = e.status;
    }
    o.out = out.str();
    o.err = err.str();
    if (fs::is_directory(dir / "output")) o.files = read_tree(dir / "output");
    return o;
}

std::vector<fs::path> fixture_dirs() {
    std::vector<fs::path> dirs;
    for (const auto& e : fs::directory_iterator(LYSI_FIXTURES))
        if (e.is_directory()) dirs.push_back(e.path());
    std::sort(dirs.begin(), dirs.end());
    return dirs;
}

TEST(RawBlocks, EveryFixtureGivesItsBytesWithBlocksOfAFewLines) {
    const auto dirs = fixture_dirs();
    ASSERT_GE(dirs.size(), 10u);
    for (const fs::path& fixture : dirs) {
        for (const char* tz : {"UTC0", "CET-1"}) {
            const fs::path expected = fixture / "expected" / tz;
            ScopedTZ zone(tz);
            for (const std::int32_t block : {1, 2, 3, 7}) {
                SCOPED_TRACE(fixture.filename().string() + " TZ=" + tz +
                             " block=" + std::to_string(block));
                TempDir work;
                write_file(work.path() / "param.dat", read_file(fixture / "param.dat"));
                for (const auto& [name, bytes] : read_tree(fixture / "input"))
                    write_file(work.path() / "input" / name, bytes);
                fs::create_directory(work.path() / "output");
                const Outcome o = run_blocks(work.path(), block, block == 3 ? 4 : 1);
                EXPECT_EQ(o.status, std::stoi(read_file(expected / "status")));
                EXPECT_EQ(o.out, read_file(expected / "stdout.txt"));
                EXPECT_EQ(o.err, read_file(expected / "stderr.txt"));
                const auto want = read_tree(expected / "output");
                EXPECT_EQ(o.files.size(), want.size());
                for (const auto& [name, bytes] : want) {
                    SCOPED_TRACE(name);
                    const auto it = o.files.find(name);
                    ASSERT_NE(it, o.files.end()) << "missing";
                    EXPECT_TRUE(it->second == bytes) << "the bytes differ";
                }
            }
        }
    }
}

// A table of a later raw stage that cannot be written, while the tables before it are written
// in the same pass over the record: those are completed, none after it is left, and the console
// shows the lines up to its stage.
TEST(RawBlocks, AFailedTableOfALaterStageLeavesTheTablesBeforeItComplete) {
    ScopedTZ zone("UTC0");
    const fs::path fixture = fs::path(LYSI_FIXTURES) / "full_sync0";
    const auto setup = [&](const TempDir& work) {
        write_file(work.path() / "param.dat", read_file(fixture / "param.dat"));
        for (const auto& [name, bytes] : read_tree(fixture / "input"))
            write_file(work.path() / "input" / name, bytes);
        fs::create_directory(work.path() / "output");
    };
    TempDir good_dir;
    setup(good_dir);
    const Outcome good = run_blocks(good_dir.path(), 5, 1);
    ASSERT_EQ(good.status, 0) << good.out;
    // The raw tables in the order of their numbers.
    const std::vector<std::string> order = {"00_signal_Sw.dat",
                                            "00_signal_Lys.dat",
                                            "00_signal_sum.dat",
                                            "00_signal_topflux.dat",
                                            "00_signal_bottomflux.dat",
                                            "01_manual_Sw.dat",
                                            "01_manual_Lys.dat",
                                            "01_manual_sum.dat",
                                            "01_manual_topflux.dat",
                                            "01_manual_bottomflux.dat",
                                            "02_logfile_thresh_Sw_all.log",
                                            "02_logfile_thresh_Sw_points.log",
                                            "02_logfile_thresh_Lys_all.log",
                                            "02_logfile_thresh_Lys_points.log",
                                            "02_threshold_Sw.dat",
                                            "02_threshold_sum.dat",
                                            "02_threshold_topflux.dat",
                                            "02_threshold_bottomflux.dat"};
    struct Case {
        const char* file;
        const char* console;  // the console text before the message ends with this
    } cases[] = {
        {"00_signal_sum.dat", "STAY ALERT\n\n"},
        {"01_manual_Lys.dat", "Filterlines=5\n"},
        {"02_logfile_thresh_Sw_points.log", "Thresholdfilter...\n"},
        {"02_threshold_bottomflux.dat", "Thresholdfilter...\n"},
    };
    for (const auto& c : cases) {
        for (const bool open_fails : {false, true}) {
            SCOPED_TRACE(std::string(c.file) + (open_fails ? " cannot be opened" : " is full"));
            TempDir work;
            setup(work);
            const fs::path failing = work.path() / "output" / c.file;
            if (open_fails)
                fs::create_directory(failing);
            else
                fs::create_symlink("/dev/full", failing);
            const Outcome o = run_blocks(work.path(), 5, 2);
            EXPECT_EQ(o.status, 1);
            const std::string message = std::string("\n\nDatei output/") + c.file +
                                        (open_fails ? " kann nicht geöffnet werden!\n\n"
                                                    : " kann nicht geschrieben werden!\n\n");
            const std::size_t at = good.out.find(c.console);
            ASSERT_NE(at, std::string::npos);
            EXPECT_EQ(o.out, good.out.substr(0, at + std::string(c.console).size()) + message);
            bool before = true;
            for (const std::string& name : order) {
                SCOPED_TRACE(name);
                if (name == c.file) {
                    before = false;
                    continue;
                }
                if (before) {
                    ASSERT_TRUE(o.files.count(name));
                    EXPECT_TRUE(o.files.at(name) == good.files.at(name)) << "not complete";
                } else {
                    EXPECT_FALSE(fs::exists(work.path() / "output" / name)) << "written";
                }
            }
            EXPECT_FALSE(fs::exists(work.path() / "output" / "Filtered_01_Sw_mass.dat"));
        }
    }
}

}  // namespace
}  // namespace lysi::test
