// The one command line of lysi: the working directory, --threads, unknown commands and options,
// the help texts and the exit statuses, the same for every subcommand.
#include "companion/common/cli.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/run_helper.hpp"

namespace lysi::test {
namespace {

// Each end-to-end test makes a fresh temporary directory, runs the lysi executable there through
// the lysi helper, and compares the exit status and the printed text, in most places to the byte.
// Two kinds of failure are kept apart: status 1 when a well-formed command cannot do its work, and
// status 2 when the command line itself is wrong. The messages are part of the contract, so a new
// wording in the tool needs the same change here. The last two tests start no process and call
// parse_whole_number and help_footer directly.
const std::vector<std::string> kWithDir = {"score", "check", "tune", "report"};
// This list differs from kWithDir at both ends: score takes a working directory but is not tested
// for --threads, and import is the reverse. The station command is in neither.
const std::vector<std::string> kWithThreads = {"check", "tune", "report", "import"};

// Relative names in args, such as "nowhere" or "plain", are looked up from where, so the messages
// can be compared without the random path of the temporary directory.
RunResult lysi(const fs::path& where, const std::vector<std::string>& args,
               const RunOptions& options = {}) {
    return run_tool(where, "UTC0", args, LYSI_EXE, options);
}

// A working directory that is missing, a file or unreadable is status 1 from every subcommand
// that takes one, with a message that names it.
TEST(CliWorkingDirectory, MissingFileOrUnreadableIsAFailureThatNamesIt) {
    TempDir tmp;
    write_file(tmp.path() / "plain", "x");
    fs::create_directory(tmp.path() / "locked");
    // The child may run as another user, who must be able to pass through the temporary directory.
    // Without this the refusal could come from the parent and not from locked.
    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::others_read |
                                    fs::perms::others_exec | fs::perms::group_read |
                                    fs::perms::group_exec);
    fs::permissions(tmp.path() / "locked", fs::perms::none);
    RunOptions nobody;
    // Root is not stopped by permission bits, so under root the child runs with an unprivileged
    // user and group id. Any other user is already refused by the empty mode of locked, and the
    // options stay at their defaults.
    if (geteuid() == 0) nobody.run_as_uid = nobody.run_as_gid = 65534;
    for (const std::string& cmd : kWithDir) {
        SCOPED_TRACE(cmd);
        const RunResult missing = lysi(tmp.path(), {cmd, "nowhere", "-q"});
        EXPECT_EQ(missing.status, 1);
        EXPECT_EQ(missing.out, "");
        // The hint in parentheses is cut off here and checked on its own below. If there is no "
        // (", find gives npos, the whole text is compared and the test fails.
        EXPECT_EQ(missing.err.substr(0, missing.err.find(" (")),
                  "lysi " + cmd + ": the working directory nowhere does not exist");
        EXPECT_NE(missing.err.find("(give the folder that holds param.dat and input/)\n"),
                  std::string::npos)
            << missing.err;

        const RunResult file = lysi(tmp.path(), {cmd, "plain", "-q"});
        EXPECT_EQ(file.status, 1);
        EXPECT_EQ(file.err.substr(0, file.err.find(" (")),
                  "lysi " + cmd + ": plain is not a directory");

        const RunResult locked = lysi(tmp.path(), {cmd, "locked", "-q"}, nobody);
        // Status 126 is taken to mean that the child could not be started as the other user. The
        // skip leaves the whole test at once, so the commands later in the list are not tried.
        if (locked.status == 126) GTEST_SKIP() << "lysi cannot run as an unprivileged user here";
        EXPECT_EQ(locked.status, 1);
        EXPECT_EQ(locked.err.substr(0, locked.err.find(" (")),
                  "lysi " + cmd + ": cannot read the working directory locked: Permission denied");
    }
    // A directory of mode 0 cannot be listed by an ordinary user, which a recursive removal has to
    // do, so the owner gets access back before tmp goes out of scope.
    fs::permissions(tmp.path() / "locked", fs::perms::owner_all);
}

// What the file system refuses is said with the path and the reason, in the one style.
TEST(CliFailures, AFolderThatCannotBeMadeIsNamed) {
    TempDir tmp;
    write_file(tmp.path() / "plain", "x");
    // The output folder is an existing plain file, so plain/input cannot be made below it. The
    // command line is well formed, hence status 1 and not 2.
    const RunResult r = lysi(tmp.path(), {"station", "--out", "plain", "--days", "1", "-q"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "lysi station: cannot create directories plain/input: Not a directory\n");
}

// --threads takes one range with one wording everywhere; -j is the same option.
TEST(CliThreads, OneRangeAndOneMessageForEverySubcommand) {
    TempDir tmp;
    for (const std::string& cmd : kWithThreads) {
        // 0 and 257 lie one step outside the range. 1e3, 0x10 and 4.0 are numbers only in other
        // notations, the row of nines is too large for 64 bits, and the empty text must not count
        // as a missing value.
        for (const std::string value :
             {"0", "257", "-1", "1e3", "0x10", "4.0", "99999999999999999999", ""}) {
            for (const std::string option : {"--threads", "-j"}) {
                SCOPED_TRACE(cmd + " " + option + " '" + value + "'");
                // No working directory is given, so the bad number has to be reported while the
                // command line is read. The message says --threads for -j too.
                const RunResult r = lysi(tmp.path(), {cmd, option, value});
                EXPECT_EQ(r.status, 2);
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(r.err, "lysi " + cmd + ": --threads: invalid value '" + value +
                                     "' (a whole number 1..256)\n(lysi " + cmd +
                                     " --help lists the options)\n");
            }
        }
    }
    // The bounds themselves are accepted: the command goes on to its working directory.
    for (const std::string cmd : {"check", "tune", "report"})
        for (const std::string value : {"1", "256"}) {
            SCOPED_TRACE(cmd + " " + value);
            // The folder does not exist, so the run ends before any real work. Status 1 instead of
            // 2 is the proof that the thread count was accepted.
            const RunResult r = lysi(tmp.path(), {cmd, "nowhere", "--threads", value, "-q"});
            EXPECT_EQ(r.status, 1) << r.err;
        }
}

// Other whole-number options say their range the same way; an open range without a huge number.
TEST(CliWholeNumber, OptionsSayTheirRange) {
    TempDir tmp;
    // err holds only the first line of the message; the loop adds the second, which depends on the
    // subcommand in args[0].
    struct Case {
        std::vector<std::string> args;
        const char* err;
    };
    // The -1 after --job must be taken as its value and not as an option. The nan case matters
    // because a NaN compares false with both bounds, so a test for "below 0 or above 20" alone
    // would let it through.
    const std::vector<Case> cases = {
        {{"tune", "--days", "0"},
         "lysi tune: --days: invalid value '0' (a whole number 1..3650)\n"},
        {{"tune", "--job", "-1"},
         "lysi tune: --job: invalid value '-1' (a whole number 0 or more)\n"},
        {{"station", "--out", "s", "--nlys", "65"},
         "lysi station: --nlys: invalid value '65' (a whole number 1..64)\n"},
        {{"station", "--out", "s", "--wind-factor", "30"},
         "lysi station: --wind-factor: invalid value '30' (a number 0..20)\n"},
        {{"station", "--out", "s", "--format", "xml"},
         "lysi station: --format: invalid value 'xml' (mass, toa5 or csv)\n"},
        {{"station", "--out", "s", "--wind-factor", "nan"},
         "lysi station: --wind-factor: invalid value 'nan' (a number 0..20)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        const RunResult r = lysi(tmp.path(), c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err,
                  std::string(c.err) + "(lysi " + c.args[0] + " --help lists the options)\n");
    }
}

TEST(CliCommands, UnknownOrMissingCommandIsAUsageErrorThatNamesIt) {
    TempDir tmp;
    const RunResult bogus = lysi(tmp.path(), {"bogus"});
    EXPECT_EQ(bogus.status, 2);
    EXPECT_EQ(bogus.out, "");
    EXPECT_EQ(bogus.err,
              "lysi: 'bogus' is not a lysi command; the commands are station, score, check, "
              "tune, report, import (lysi --help)\n");
    const RunResult none = lysi(tmp.path(), {});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.err,
              "lysi: give a command: station, score, check, tune, report, import (lysi --help)\n");
    // An unknown option ahead of the command gives the same message whether or not a valid command
    // follows it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--bogus"}, std::vector<std::string>{"--bogus", "check"}}) {
        SCOPED_TRACE(args.size());
        const RunResult before = lysi(tmp.path(), args);
        EXPECT_EQ(before.status, 2);
        EXPECT_EQ(before.err,
                  "lysi: unknown option '--bogus' (the options of a command come after it: lysi "
                  "COMMAND --help)\n");
    }
    // After a command the option belongs to that subcommand, so the message starts with its name
    // and points to its own help.
    const RunResult option = lysi(tmp.path(), {"check", "--bogus"});
    EXPECT_EQ(option.status, 2);
    EXPECT_EQ(option.out, "");
    EXPECT_EQ(option.err,
              "lysi check: The following argument was not expected: --bogus\n"
              "(lysi check --help lists the options)\n");
    // As with git and cargo: lysi help, lysi help COMMAND.
    EXPECT_EQ(lysi(tmp.path(), {"help"}).out, lysi(tmp.path(), {"--help"}).out);
    const RunResult help_check = lysi(tmp.path(), {"help", "check"});
    EXPECT_EQ(help_check.status, 0);
    EXPECT_EQ(help_check.out, lysi(tmp.path(), {"check", "--help"}).out);
    const RunResult help_bogus = lysi(tmp.path(), {"help", "bogus"});
    EXPECT_EQ(help_bogus.status, 2);
    EXPECT_EQ(help_bogus.err.rfind("lysi: 'bogus' is not a lysi command; ", 0), 0u)
        << help_bogus.err;
    // An empty argument is a usage error. Only the start of the message is fixed here, its wording
    // is left open.
    const RunResult empty = lysi(tmp.path(), {"report", ""});
    EXPECT_EQ(empty.status, 2);
    EXPECT_EQ(empty.err.rfind("lysi report: ", 0), 0u) << empty.err;
}

// lysi --help lists one short line per subcommand; each subcommand's help has an example and
// its exit statuses.
TEST(CliHelp, OneLinePerCommandAndEveryCommandHasExamplesAndStatuses) {
    TempDir tmp;
    const RunResult top = lysi(tmp.path(), {"--help"});
    ASSERT_EQ(top.status, 0);
    // 13 is the length of "Subcommands:\n", so listed starts at the first command line.
    const std::string listed = top.out.substr(top.out.find("Subcommands:\n") + 13);
    std::vector<std::string> lines;
    for (std::size_t pos = 0; pos < listed.size();) {
        const std::size_t end = listed.find('\n', pos);
        lines.push_back(listed.substr(pos, end - pos));
        pos = end + 1;
    }
    // The order counts: line k of the listing is compared with name k.
    const std::vector<std::string> names = {"station", "score",  "check",
                                            "tune",    "report", "import"};
    ASSERT_GE(lines.size(), names.size()) << top.out;
    for (std::size_t k = 0; k < names.size(); ++k) {
        SCOPED_TRACE(names[k]);
        // Two spaces, the name and one space: for check that is 2 + 5 + 1 = 8 characters. The
        // closing space keeps a longer name with the same beginning from matching.
        EXPECT_EQ(lines[k].substr(0, 2 + names[k].size() + 1), "  " + names[k] + " ");
        EXPECT_LE(lines[k].size(), 100u) << lines[k];
        const RunResult help = lysi(tmp.path(), {names[k], "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.err, "");
        const std::size_t example = help.out.find("\nExample");
        ASSERT_NE(example, std::string::npos) << help.out;
        // The search starts at the example heading, so a usage line above it cannot satisfy the
        // check.
        EXPECT_NE(help.out.find("lysi " + names[k] + " ", example), std::string::npos) << help.out;
        std::string statuses = help.out.substr(help.out.find("\nExit status: 0 ") + 1);
        // The footer is wrapped and may break at any space, so line ends become spaces before the
        // sentence is compared.
        for (char& c : statuses)
            if (c == '\n') c = ' ';
        // The expected ending has 24 characters; its last space is the final line end of the help
        // text, turned into a space above.
        EXPECT_EQ(statuses.substr(statuses.size() - 24), ", 2 wrong command line. ") << help.out;
    }
    EXPECT_TRUE(lines.size() == names.size() || lines[names.size()].empty()) << top.out;
}

TEST(CliWholeNumber, DecimalDigitsWithinTheRangeOnly) {
    struct Case {
        const char* text;
        bool ok;
        std::int64_t value;
    };
    // "+3", " 3" and "3 " would all mean 3, which is inside 1..256, so only their form can be the
    // reason for refusing them. 0 and 257 are well formed and fail on the range.
    const Case cases[] = {{"1", true, 1},    {"256", true, 256},
                          {"-5", true, -5},  {"0", false, 0},
                          {"257", false, 0}, {"+3", false, 0},
                          {" 3", false, 0},  {"3 ", false, 0},
                          {"3k", false, 0},  {"", false, 0},
                          {"1e2", false, 0}, {"0x1", false, 0},
                          {"-0", false, 0},  {"99999999999999999999", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // 42 is a marker: a refused text must leave the output variable as it was.
        std::int64_t v = 42;
        const std::int64_t lo = std::string(c.text) == "-5" ? -10 : 1;
        EXPECT_EQ(companion::cli::parse_whole_number(c.text, lo, 256, v), c.ok);
        EXPECT_EQ(v, c.ok ? c.value : 42);
    }
}

// An example with a note gets a second, deeper line, and one without gets none. The status
// sentence breaks only at spaces: the 90 letters with ", 2" make a line of 93 characters, and "
// wrong" would make it 99, so that word moves down. The text has no line end of its own.
TEST(CliHelpFooter, ExamplesAndWrappedStatuses) {
    companion::cli::Help h;
    h.description = "Does a thing.";
    h.examples = {{"lysi thing a", ""}, {"lysi thing b", "the other thing"}};
    h.done = "done";
    h.failure = std::string(90, 'x');
    EXPECT_EQ(companion::cli::help_footer(h),
              "Does a thing.\n\nExamples:\n  lysi thing a\n  lysi thing b\n      the other "
              "thing\n\nExit status: 0 done, 1\n" +
                  std::string(90, 'x') + ", 2\nwrong command line.");
}

}  // namespace
}  // namespace lysi::test
