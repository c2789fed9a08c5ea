// What the tests of the blind station generators share: reading a station's tables back,
// running a generator, lysiproc and lysi score, and the checks that every truth must pass.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_helper.hpp"

namespace lysi::blind::test {

namespace fs = std::filesystem;

constexpr double kKgPerMm = 0.9982;

// The fields of a line between the separators, without CR.
std::vector<std::string> split(const std::string& line, char sep);
// Every line of text without its line end.
std::vector<std::string> lines_of(const std::string& text);
// The lines of text that are not empty, without their line ends.
std::vector<std::string> filled_lines_of(const std::string& text);

// A TAB table: a header, then a label and numbers per row (empty or NAN fields become NaN).
struct Table {
    std::vector<std::string> header;
    std::vector<std::string> labels;
    std::vector<std::vector<double>> rows;
    std::vector<std::vector<std::string>> raw;  // the fields after the label as written
};

// The table in p; empty lines are skipped, and a file without a line fails the test.
Table read_table(const fs::path& p);

// Seconds since 1970-01-01 of a label YYYY/MM/DD_hh:mm:ss (zone-free).
long seconds_of(const std::string& label);

// A line of truth/events.dat.
struct Event {
    std::string kind;
    int lys;
    std::string start, end;
    double value;
    std::string note;
};

std::vector<Event> read_events(const fs::path& p);

// Runs the generator exe with --out dir and args (TZ UTC0); expects status 0 and returns it.
int generate(const std::string& exe, const fs::path& dir, const std::vector<std::string>& args);

// Pumped kg of lysimeter lys (1-based) up to the stamp, from the pump lines of events.dat read
// as a Table; false inside a pumping.
bool pumped_until(const Table& events, int lys, const std::string& stamp, double& kg);

// truth/waterbalance.dat of nlys lysimeters over `minutes` minutes: a row per minute from the
// first label on, all zero in the first; in every row P - ET = Storage + seepage within 2e-6
// mm; cumulative P, ET and seepage never fall, and no minute holds both P and ET. Stops at the
// first row that fails (call it in ASSERT_NO_FATAL_FAILURE).
void expect_truth_closes(const Table& wb, std::size_t nlys, std::size_t minutes);

// truth/dailyprecipitation.dat: a row per whole day labelled with the midnight that starts it,
// each lysimeter's P between that midnight and the next within tol of the water balance.
void expect_daily_precipitation(const Table& day, const Table& wb, std::size_t nlys,
                                std::size_t days, double tol);

// For the generators that write a --clean twin of a record at a 10 s step and mark their
// maintenance visits in the filter file (code 2, lysimeter 7 = all):
// the clean record is the truth at the scale's resolution: the lysimeter's change within
// lys_tol_kg of the storage, the tank's (with what the pump took out) within 1 g of the seepage;
// the truth does not depend on the disturbances.
void expect_clean_record_is_the_truth(const fs::path& clean, const fs::path& noisy,
                                      std::size_t nlys, std::size_t days, double lys_tol_kg);
// Outside the marked intervals the noisy record stays within 3 kg of the clean one (no visitor
// there), inside them people stand on the lysimeters; a few readings are missing and the wind
// shakes the scales.
void expect_disturbances_marked(const fs::path& noisy, const fs::path& clean, std::size_t nlys);
// The same options give the same bytes as in reference (made with --seed 11), another seed
// another record and truth.
void expect_same_seed_same_bytes(const std::string& exe, const fs::path& reference,
                                 const std::vector<std::string>& options);

struct ProcessedAndScored {
    lysi::test::RunResult run, score;
};

// Runs lysiproc in dir (TZ CET-1) and then lysi score on dir; expects both to succeed and the
// score to speak of whole_days (such as "2 whole days").
ProcessedAndScored expect_processed_and_scored(const fs::path& dir, const std::string& whole_days);

}  // namespace lysi::blind::test
