// A run on many threads must give the bytes of a run on one thread.
#include <gtest/gtest.h>

#include <sstream>

#include "lysi/run/driver.hpp"
#include "support/run_helper.hpp"

namespace lysi::test {
namespace {

// Generates one large station with the command-line tool, then runs the pipeline on it inside the
// test process, once with 1 thread and once with 7, for three synchro modes. Each run is captured
// as an Outcome held in memory, because the next run empties the same output directory. The two
// outcomes must agree in console text, error text and every file.
struct Outcome {
    std::string out, err;
    std::map<std::string, std::string> files;
};

Outcome run_in_process(const fs::path& dir, int threads) {
    fs::remove_all(dir / "output");
    fs::create_directories(dir / "output");
    std::ostringstream out, err;
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_EQ(run_pipeline(dir.string(), 1, out, err, threads), 0);
    return {out.str(), err.str(), read_tree(dir / "output")};
}

TEST(Threads, ManyThreadsWriteTheBytesOfOne) {
    // run_pipeline takes no time zone, so it is set for this process.
    ScopedTZ tz("CET-1");
    TempDir dir;
    // Large enough that the reader, the filters and the table writers all split their work,
    // and that the mass file is read in more than one block of 16 MiB.
    const RunResult made =
        run_tool(dir.path(), "CET-1",
                 {"station", "--out", "station", "--days", "2", "--step-seconds", "1", "--nlys",
                  "6", "--seed", "11", "--separator", "mixed", "--quiet"},
                 LYSI_EXE);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    const fs::path station = dir.path() / "station";
    // Two days at one-second steps are about 172800 rows, so rows must average over 97 bytes to
    // pass 16 MiB.
    ASSERT_GT(fs::file_size(station / "input" / "mass.dat"), 16u << 20);
    const std::string param = read_file(station / "param.dat");
    struct Case {
        const char* synchro;
        const char* print;
        const char* stage_line;
    } cases[] = {
        {"1", "1", "Adaptive noisethreshold, using parallel lysimeters...\n"},
        {"2", "0", "with a reduced parallelity of only 5 lysimeters...\n"},
        {"0", "1", "Noisethreshold with fixed value (standard method)...\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("synchro ") + c.synchro);
        std::string p = param;
        for (const char* key : {"synchro", "printinter", "printlog"}) {
            const auto at = p.find(std::string(key) + " ");
            ASSERT_NE(at, std::string::npos) << key;
            const auto value = p.find_first_not_of(' ', at + std::string(key).size());
            // Overwrites a single character, so it suits only one-digit values.
            p[value] = std::string(key) == "synchro" ? c.synchro[0] : c.print[0];
        }
        write_file(station / "param.dat", p);
        const Outcome one = run_in_process(station, 1);
        const Outcome many = run_in_process(station, 7);
        // Proves that the edited synchro took effect; otherwise two equal runs of the wrong mode
        // would pass.
        EXPECT_NE(one.out.find(c.stage_line), std::string::npos);
        EXPECT_EQ(one.out, many.out);
        EXPECT_EQ(one.err, many.err);
        ASSERT_EQ(one.files.size(), many.files.size());
        EXPECT_EQ(one.files.size(), c.print[0] == '1' ? 33u : 12u);
        for (const auto& [name, bytes] : one.files) {
            SCOPED_TRACE(name);
            // Comparing inside EXPECT_TRUE keeps whole files out of the failure message.
            EXPECT_TRUE(many.files.count(name) && many.files.at(name) == bytes);
        }
    }
}

}  // namespace
}  // namespace lysi::test
