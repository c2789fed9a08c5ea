// The score of a finished run of a synthetic station: its water balance against the truth.
// P and ET over the period per lysimeter and in total (tool, truth, error in mm and %), and per
// day (mean absolute error and the worst day). Errors are tool minus truth.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lysi::companion::score {

// A table or directory that cannot be scored: missing, malformed (the message names the file
// and line) or, for stale output, from an earlier or failed run.
struct ScoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct StaleOutput : ScoreError {
    using ScoreError::ScoreError;
};

enum class TableKind { kBalance, kDaily };

// A tab-separated table of the tool or of the truth: a header, then rows of a date label and
// numbers. Balance tables have ET, P, Storage and seepage per lysimeter (cumulative), daily
// tables one precipitation sum per lysimeter.
struct Table {
    std::string path;  // the name used in messages
    int nlys = 0;
    std::size_t columns = 0;  // numbers per row
    std::vector<std::string> labels;
    std::vector<std::size_t> lines;  // file line of each row
    std::vector<double> values;      // row-major

    double at(std::size_t row, std::size_t column) const { return values[row * columns + column]; }
};

// Parses the text of a table; name is used in messages. Throws ScoreError.
Table parse_table(std::string_view text, const std::string& name, TableKind kind);
// Reads and parses a table file. Throws ScoreError.
Table read_table(const std::string& path, TableKind kind);

// The largest error of a set of days; a NaN error is worse than any number.
struct Worst {
    double error = 0.0;
    std::string day;    // date label of the day
    int lysimeter = 0;  // 1-based
    bool set = false;
};

// One row of the score: a lysimeter ("L1", ...) or the total over all of them.
struct Row {
    std::string name;
    double p_truth = 0.0, p_tool = 0.0;    // mm over the period
    double et_truth = 0.0, et_tool = 0.0;  // mm over the period
    double p_mae = 0.0, et_mae = 0.0;      // mm per day (per lysimeter-day in the total)
    Worst p_worst, et_worst;
    std::size_t days = 0;  // days (lysimeter-days in the total) in the daily errors

    double p_error() const { return p_tool - p_truth; }
    double et_error() const { return et_tool - et_truth; }
    // Error in % of the truth; 0 when truth and error are 0, NaN when only the truth is 0.
    double p_error_percent() const { return percent(p_error(), p_truth); }
    double et_error_percent() const { return percent(et_error(), et_truth); }
    static double percent(double error, double truth);
};

struct Score {
    int nlys = 0;
    std::string first_label, last_label;  // the compared rows of the balance
    std::size_t minutes = 0;              // compared rows - 1
    std::size_t days = 0;                 // whole days in the daily errors
    std::vector<Row> lysimeters;
    Row total;
    std::vector<std::string> notes;  // rows or days that could not be compared
};

// Scores tool tables against true ones. Throws ScoreError when the tables do not line up.
Score score_tables(const Table& truth_balance, const Table& truth_daily, const Table& tool_balance,
                   const Table& tool_daily);

// Throws StaleOutput unless dir/output holds the tables of one finished run that is newer than
// its inputs: output/waterbalance.dat no older than param.dat, input/mass.dat and (if there is
// one) input/filterfile_mass.dat; output/waterbalance_end_values.dat and then
// output/dailyprecipitation.dat, which a run writes after it, present and no older than it.
void check_output_is_current(const std::filesystem::path& dir);

// Checks the output (as above), reads the four tables of dir and scores them.
Score score_directory(const std::filesystem::path& dir);

// The score as text; title names the directory in the first line.
std::string format_score(const Score& score, const std::string& title);

}  // namespace lysi::companion::score
