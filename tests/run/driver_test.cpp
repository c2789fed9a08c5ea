// Whole runs of the built tool in temporary working directories: console text, status, files.
#include <gtest/gtest.h>

#include <set>

#include "support/run_helper.hpp"

namespace lysi::test {
namespace {

// Runs the lysimeter tool on small, hand-written stations and pins what it prints, returns and
// leaves in output/. Each test builds a Station from a parameter text and a mass text, gives its
// directory to run_tool, and compares the RunResult and the files found afterwards. kMass is the
// normal input and kSummary the start of the console text that goes with it, so the tests spell
// out only what differs. Most console checks are exact, so a changed word, blank line or stage
// order in the tool fails here.
const std::string kMass =
    "date;Sw1;Lys1\r\n"
    "2012/06/01_12:00:00;1.5;300\r\n"
    "2012/06/01_12:01:00;1.6;300.2\r\n"
    "2012/06/01_12:02:30;1.7;300.1\r\n"
    "2012/06/01_12:04:00;1.7;300.3\r\n";

struct Station {
    TempDir dir;
    // An empty param or mass means that the file is not created at all, which is how the
    // missing-file cases are set up. The constructor makes no input directory itself and leaves
    // that to write_file.
    Station(const std::string& param, const std::string& mass, bool with_output = true) {
        if (!param.empty()) write_file(dir.path() / "param.dat", param);
        if (!mass.empty()) write_file(dir.path() / "input" / "mass.dat", mass);
        if (with_output) fs::create_directories(dir.path() / "output");
    }
    // Also called when output/ was never created; the case without an output directory then
    // expects an empty set.
    std::set<std::string> outputs() const {
        std::set<std::string> names;
        for (const auto& [name, bytes] : read_tree(dir.path() / "output")) names.insert(name);
        return names;
    }
};

// Holds only while a test leaves nlys, the limits and both window sizes as param_text gives them.
// It stops before the threshold lines because those depend on synchro: a fixed threshold prints
// its value, while synchro 1 to 3 print a warning instead.
const std::string kSummary =
    "Read parameters:\nntimecols=1\tnlys=1\nAutomatic Threshold\n"
    "maxSPF=1000.000000\tminSPF=-1000.000000\nmaxLF=1000.000000\tminLF=-1000.000000\n"
    "Median and moving mean:\nmedian_n=1\nrunmean_n=1\n";

TEST(WholeRun, ConsoleTextOfACompleteRun) {
    Station s(param_text({{"verbose", "1"}, {"noisethresh", "0.25"}}), kMass);
    const RunResult r = run_tool(s.dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The four readings run from 12:00 to 12:04 with gaps of 60, 90 and 90 seconds; on a
    // one-minute grid that makes 5 points, hence 4 data lines but 5 calculated datapoints. Four
    // minutes around noon contain no start of a day, so the daily precipitation stage gives up
    // with its message, yet the status stays 0.
    EXPECT_EQ(r.out, kSummary +
                         "Oscillation threshold:\nnoisethresh=0.250000\n"
                         "\nnumber of datalines=4\n"
                         "Manual filtering...\n"
                         "\n\nDatei input/filterfile_mass.dat kann nicht geöffnet werden!\n"
                         "Skip manual filtering...\n\n"
                         "Thresholdfilter...\n"
                         "\nCalculated datapoints: 5\n\n"
                         "Calculate equal timestep-data...\n"
                         "Medianfilter...\n"
                         "Runmean...\n"
                         "Noisethreshold with fixed value (standard method)...\n"
                         "Calculate cumulative waterbalance...\n"
                         "Calculate daily precipitation...\n"
                         "\n\nDAILYPRECIP: KEINE TAGESANFANGSZEIT gefunden! ABBRUCH!\n\n");
    // These twelve files are the base set with both print switches off. dailyprecipitation.dat is
    // among them although its stage found no day.
    EXPECT_EQ(
        s.outputs(),
        (std::set<std::string>{
            "00_signal_Sw.dat", "00_signal_Lys.dat", "00_signal_sum.dat", "00_signal_topflux.dat",
            "00_signal_bottomflux.dat", "Filtered_01_Sw_mass.dat", "Filtered_02_masssum.dat",
            "Filtered_03_topflux.dat", "Filtered_04_bottomflux.dat", "waterbalance.dat",
            "waterbalance_end_values.dat", "dailyprecipitation.dat"}));
    // Each sum is the Sw1 value plus the Lys1 value of one input line, for example 1.6 + 300.2 =
    // 301.8. The raw table keeps the uneven input times, 12:02:30 included, and shows them one
    // hour later; the day fraction agrees, as 0.541667 * 24 = 13.
    EXPECT_EQ(read_file(s.dir.path() / "output" / "00_signal_sum.dat"),
              "517.541667\t2012/06/01_13:00:00\t301.50000\r\n"
              "517.542361\t2012/06/01_13:01:00\t301.80000\r\n"
              "517.543403\t2012/06/01_13:02:30\t301.80000\r\n"
              "517.544444\t2012/06/01_13:04:00\t302.00000\r\n");
}

TEST(WholeRun, StageLinesFollowSynchro) {
    struct Case {
        const char* synchro;
        std::string summary_tail, stage_line;
        bool thresh_lines;
    } cases[] = {
        {"1", "ATTENTION: Synchro-Filter is activated with synchro=1\n",
         "Adaptive noisethreshold, using parallel lysimeters...\n", true},
        {"2", "ATTENTION: Synchro-Filter is activated with synchro=2\n",
         "Adaptive noisethreshold, using parallel lysimeters with a reduced parallelity of only 5 "
         "lysimeters...\n",
         true},
        {"3", "ATTENTION: Synchro-Filter is activated with synchro=3\n", "", false},
        {"-1", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.synchro);
        Station s(param_text({{"synchro", c.synchro}, {"printinter", "1"}}), kMass);
        const RunResult r = run_tool(s.dir.path(), "CET-1");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.substr(0, kSummary.size() + c.summary_tail.size()),
                  kSummary + c.summary_tail);
        // Joining the neighbouring lines proves that nothing else is printed between the stages.
        // For synchro 3 and -1 the stage line is empty, so the water balance must follow the
        // moving mean directly.
        EXPECT_NE(r.out.find("Runmean...\n" + c.stage_line + "Calculate cumulative"),
                  std::string::npos);
        // rfind with position 0 can match only at the start of the text, so this tests a prefix:
        // the adaptive modes must open standard error with this threshold, the other two must not.
        EXPECT_EQ(r.err.rfind("thresh=0.010000\n", 0) == 0, c.thresh_lines) << r.err;
        if (!c.thresh_lines) {
            // Without a noise threshold the final sum is the sum after the moving mean.
            EXPECT_EQ(read_file(s.dir.path() / "output" / "Filtered_02_masssum.dat"),
                      read_file(s.dir.path() / "output" / "03b_runmean_sum.dat"));
        }
    }
}

TEST(WholeRun, PrintSwitchesSelectTheIntermediateFiles) {
    Station s(param_text({{"printlog", "1"}}), kMass);
    ASSERT_EQ(run_tool(s.dir.path()).status, 0);
    const auto names = s.outputs();
    // The 12 base files plus the two logs checked below.
    EXPECT_EQ(names.size(), 14u);
    EXPECT_TRUE(names.count("02_logfile_thresh_Lys_all.log"));
    EXPECT_TRUE(names.count("02_logfile_thresh_Lys_points.log"));

    Station all(param_text({{"printlog", "1"}, {"printinter", "1"}}), kMass);
    ASSERT_EQ(run_tool(all.dir.path()).status, 0);
    // printinter adds 19 intermediate files to the 14 of the run above.
    EXPECT_EQ(all.outputs().size(), 33u);
}

TEST(WholeRun, UsageCaseTouchesNothing) {
    // There is neither a mass file nor an output directory. Status 0 without an open error
    // therefore shows that the surplus argument ends the run after the parameters are read but
    // before the data is needed.
    Station s(param_text(), "", false);
    const RunResult r = run_tool(s.dir.path(), "UTC0", {"extra"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kSummary + "Oscillation threshold:\nnoisethresh=0.000000\n" +
                         "\nUSAGE ERROR\n\nUSAGE: ./_lysiproc\n");
}

TEST(WholeRun, EqualStampsWarnAndTheRunGoesOn) {
    Station s(param_text(),
              "h\r\n2012/06/01_12:00:00;1;2\r\n2012/06/01_12:01:00;1;2\r\n"
              "2012/06/01_12:01:00;1;2\r\n2012/06/01_12:02:00;1;2\r\n");
    const RunResult r = run_tool(s.dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(kSummary + "Oscillation threshold:\nnoisethresh=0.000000\n"
                                    "\n\nEQUAL TIMESTEPS IN DIFFERENT LINES: (line 3 and 4)\n\n"
                                    "STAY ALERT\n\nManual filtering...\n"),
              std::string::npos)
        << r.out;
}

TEST(WholeRun, FailuresGiveTheirMessageAndWriteNothing) {
    const std::string summary = kSummary + "Oscillation threshold:\nnoisethresh=0.000000\n";
    // Replaces everything before nlys with a key that has no blank before its value, leaving the
    // other parameters intact.
    const std::string glued = "ntimecols=1\r\n" + param_text().substr(param_text().find("nlys"));
    struct Case {
        const char* name;
        std::string param, mass;
        bool with_output;
        std::string out;  // the whole console text, or its end where ends_with is set
        // Number of files left in output/. It is 0 except for the median case: a window of 6
        // exceeds the 5 grid points, but this shows only after the five raw signal tables are
        // written.
        std::size_t files;
        bool ends_with = false;
    } cases[] = {
        {"no param.dat", "", kMass, true, "\n\nDatei param.dat kann nicht geöffnet werden!\n\n", 0},
        {"missing key", "ntimecols 1\r\nnlys 1\r\n", kMass, true,
         "\n\nKEYWORD maxSPF not found.\n FILTERING ABORTED!!!\n\n", 0},
        {"glued key", glued, kMass, true,
         "\n\nKEYWORD ntimecols has no numeric value.\n FILTERING ABORTED!!!\n\n", 0},
        {"no mass file", param_text(), "", true,
         summary + "\n\nDatei input/mass.dat kann nicht geöffnet werden!\n\n", 0},
        {"invalid ntimecols", param_text({{"ntimecols", "3"}}), kMass, true,
         "Read parameters:\nntimecols=3\tnlys=1\nAutomatic Threshold\n"
         "maxSPF=1000.000000\tminSPF=-1000.000000\nmaxLF=1000.000000\tminLF=-1000.000000\n"
         "Median and moving mean:\nmedian_n=1\nrunmean_n=1\n"
         "Oscillation threshold:\nnoisethresh=0.000000\n"
         "\n\nPARAMETER ntimecols=3 IS NOT VALID\n FILTERING ABORTED!!!\n\n",
         0},
        {"header only", param_text({{"verbose", "1"}}), "date;Sw;Lys\r\n", true,
         summary +
             "\nnumber of datalines=0\n\n\nNO DATA LINES IN input/mass.dat\n\nABORT PROCESS\n\n",
         0},
        {"times out of order", param_text(),
         "h\r\n2012/06/01_12:00:00;1;2\r\n2012/06/01_12:02:00;1;2\r\n2012/06/01_12:01:00;1;2\r\n",
         true, summary + "\n\nTIMES ARE NOT IN RIGHT ORDER (line 3 and 4)\n\nABORT PROCESS\n\n", 0},
        {"no output directory", param_text(), kMass, false,
         summary + "\n\nDatei output/00_signal_Sw.dat kann nicht geöffnet werden!\n\n", 0},
        {"median window beyond the grid", param_text({{"median_n", "6"}}), kMass, true,
         "Medianfilter...\nERROR IN USING GLIDING MEAN. n is greater than the number of "
         "datapoints\n\nABORT",
         5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Station s(c.param, c.mass, c.with_output);
        const RunResult r = run_tool(s.dir.path());
        EXPECT_EQ(r.status, 1);
        if (c.ends_with) {
            // Without this guard a shorter text would make the unsigned subtraction wrap, and
            // substr would throw instead of the test reporting a failure.
            ASSERT_GE(r.out.size(), c.out.size());
            EXPECT_EQ(r.out.substr(r.out.size() - c.out.size()), c.out);
        } else {
            EXPECT_EQ(r.out, c.out);
        }
        EXPECT_EQ(s.outputs().size(), c.files);
    }
}

}  // namespace
}  // namespace lysi::test
