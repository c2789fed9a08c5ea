// The command lines that the generators share: every mistake ends with status 2, the program's
// name and the message, then the usage, and writes nothing; --help prints the usage; a station
// already in DIR is kept unless the generator overwrites (or is told to with --force).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/blind_test.hpp"

namespace {

namespace fs = std::filesystem;
using lysi::test::run_tool;
using lysi::test::TempDir;

// One program under test with the fixed parts of its messages. The gap has to equal the one that
// the program itself prints, since the tests compare it literally.
struct Generator {
    const char* name;
    const char* exe;
    const char* gap;  // between the message and the usage
};

// Both arrays hold two entries, and the loops over the families below count to 2 by hand, so a new
// entry needs those bounds changed as well.
const Generator kGuarded[] = {{"lysi_blind_alpine", ALPINE_EXE, "\n\n"},
                              {"lysi_blind_maritime", MARITIME_EXE, "\n\n"}};
const Generator kOverwriting[] = {{"lysi_blind_storms", STORMS_EXE, "\n"},
                                  {"lysi_blind_badlogger", BADLOGGER_EXE, "\n"}};

// One faulty command line and the message it must give, without the program's name in front or the
// usage behind.
struct Mistake {
    std::vector<std::string> args;  // after --out DIR, unless no_out
    std::string message;
    // Set for mistakes about --out itself, where a valid --out in front would hide a missing one.
    bool no_out = false;
};

// Runs each mistake in a fresh directory with a station path that does not exist yet, so that a
// path found afterwards must come from the refused run.
void expect_refused(const Generator& g, const std::vector<Mistake>& mistakes) {
    for (const Mistake& m : mistakes) {
        TempDir tmp;
        const fs::path dir = tmp.path() / "st";
        std::vector<std::string> args;
        // The good --out goes first, so the mistake under test is the only one on the line.
        if (!m.no_out) args = {"--out", dir.string()};
        args.insert(args.end(), m.args.begin(), m.args.end());
        SCOPED_TRACE(std::string(g.name) + ": " + m.message);
        const auto r = run_tool(tmp.path(), "UTC0", args, g.exe);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // rfind from position 0 tests for a prefix: the message, the gap and the start of the
        // usage must follow one another exactly, while the rest of the usage is free to change.
        EXPECT_EQ(
            r.err.rfind(std::string(g.name) + ": " + m.message + g.gap + "usage: " + g.name, 0), 0u)
            << r.err;
        EXPECT_FALSE(fs::exists(dir));
    }
}

// The cases reach the separate checks of the guarded parser. An empty --wind tests the empty text
// that strtod alone would let through, 20211003 stops the scan at the missing dash, and 2021-02-30
// scans well but fails the round trip. A lone --seed has no value to take.
TEST(BlindCommandLine, GuardedGeneratorsRefuseMistakesInTheirWords) {
    const std::vector<Mistake> mistakes = {
        {{"--days", "0"}, "--days: a whole number 1..400"},
        {{"--seed", "x"}, "--seed: not a number"},
        {{"--step-seconds", "61"}, "--step-seconds: a whole number 1..60"},
        {{"--nlys", "0"}, "--nlys: a whole number 1..60"},
        {{"--wind", "6"}, "--wind: a factor 0..5"},
        {{"--wind", ""}, "--wind: a factor 0..5"},
        {{"--lys-resolution", "0.1"}, "--lys-resolution: 0.01 or 0.001"},
        {{"--start", "20211003"}, "--start: a date YYYY-MM-DD"},
        {{"--start", "2021-02-30"}, "--start: no such date 2021-02-30"},
        {{"--start", "1970-06-01"},
         "--start and --days: the record must lie between 1971 and 2037"},
        {{"--colour", "red"}, "unknown option --colour"},
        {{"--seed"}, "option --seed needs a value"},
        {{"--days", "2"}, "--out DIR is required", true},
        {{"--out", ""}, "--out: an empty directory name", true},
    };
    for (const Generator& g : kGuarded) expect_refused(g, mistakes);
    // An option of the first generator alone, so it runs apart from the shared list.
    expect_refused(kGuarded[0], {{{"--row-size", "61"}, "--row-size: a whole number 1..60"}});
}

// The same kinds of mistake with the other family's words, which quote the value they got. Seed -1
// shows that a sign is refused for an unsigned number, and step 7 is within 1..60 but does not
// divide 60. A date that does not exist gets the same message as a malformed one.
TEST(BlindCommandLine, OverwritingGeneratorsRefuseMistakesInTheirWords) {
    const std::vector<Mistake> mistakes = {
        {{"--days", "0"}, "--days needs a whole number from 1 to 400, not '0'"},
        {{"--seed", "-1"}, "--seed needs a whole number from 0 to 18446744073709551615, not '-1'"},
        {{"--step-seconds", "7"}, "--step-seconds must divide 60"},
        {{"--nlys", "25"}, "--nlys needs a whole number from 1 to 24, not '25'"},
        {{"--wind", "0"}, "--wind needs a number from 0.200000 to 3.000000, not '0'"},
        {{"--resolution", "0.1"}, "--resolution is 0.01 or 0.001, not '0.1'"},
        {{"--start", "2021-02-30"}, "--start needs a date YYYY-MM-DD, not '2021-02-30'"},
        {{"--start", "1970-06-01"}, "the record must lie between 1971 and 2037"},
        {{"--colour", "red"}, "unknown option --colour"},
        {{"--seed"}, "unknown option or missing value: --seed"},
        {{"--days", "2"}, "--out DIR is required", true},
    };
    for (const Generator& g : kOverwriting) expect_refused(g, mistakes);
    // --marked belongs to the second generator only; its bounds appear with six decimals because
    // std::to_string prints them so.
    expect_refused(
        kOverwriting[1],
        {{{"--marked", "1.5"}, "--marked needs a number from 0.000000 to 1.000000, not '1.5'"}});
}

TEST(BlindCommandLine, HelpPrintsTheUsage) {
    // The arrays decay to pointers in this list, so their length is lost and the inner loop states
    // it.
    for (const auto* family : {kGuarded, kOverwriting})
        for (int k = 0; k < 2; ++k)
            for (const char* flag : {"--help", "-h"}) {
                const Generator& g = family[k];
                SCOPED_TRACE(std::string(g.name) + " " + flag);
                const auto r = run_tool(fs::current_path(), "UTC0", {flag}, g.exe);
                EXPECT_EQ(r.status, 0);
                EXPECT_EQ(r.err, "");
                EXPECT_EQ(r.out.rfind(std::string("usage: ") + g.name + " --out DIR", 0), 0u)
                    << r.out;
            }
}

// A station in DIR: the guarded generators keep it unless --force, the others write over it;
// both empty output/ when they write.
TEST(BlindCommandLine, AStationAlreadyInTheDirectory) {
    for (const auto* family : {kGuarded, kOverwriting})
        for (int k = 0; k < 2; ++k) {
            const Generator& g = family[k];
            // Compares addresses, which tells the families apart without a field for it.
            const bool guarded = family == kGuarded;
            SCOPED_TRACE(g.name);
            TempDir tmp;
            const fs::path dir = tmp.path() / "st";
            // Stops the test if the first station fails, since the checks below need one to be
            // there.
            ASSERT_EQ(lysi::blind::test::generate(g.exe, dir, {"--days", "1"}), 0);
            // A leftover that no run writes: it must survive a refusal and vanish with a rewrite.
            lysi::test::write_file(dir / "output" / "old.dat", "from an earlier run\n");
            const auto before = lysi::test::read_tree(dir);
            const auto again = run_tool(
                tmp.path(), "UTC0", {"--out", dir.string(), "--days", "1", "--seed", "2"}, g.exe);
            if (guarded) {
                EXPECT_EQ(again.status, 1);
                EXPECT_EQ(again.err,
                          std::string(g.name) + ": " + dir.string() +
                              " already holds a station (use --force to overwrite it)\n");
                // Compares the whole tree, old.dat included, so a refused run may not even empty
                // output/.
                EXPECT_TRUE(lysi::test::read_tree(dir) == before);
                const auto forced = run_tool(
                    tmp.path(), "UTC0",
                    {"--out", dir.string(), "--days", "1", "--seed", "2", "--force"}, g.exe);
                EXPECT_EQ(forced.status, 0) << forced.err;
            } else {
                EXPECT_EQ(again.status, 0) << again.err;
            }
            // By now a run has written in both branches, the forced one or the second, so the
            // leftover must be gone.
            EXPECT_FALSE(fs::exists(dir / "output" / "old.dat"));
            // The title line of param.dat carries the seed, which shows that the new run's
            // parameters replaced the old ones.
            EXPECT_NE(lysi::test::read_file(dir / "param.dat").find("(seed 2,"), std::string::npos);
        }
}

}  // namespace
