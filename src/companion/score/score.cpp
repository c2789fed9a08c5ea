/*
 * Scores a finished run by comparing its water balance tables with the true ones. score_directory
 * first refuses stale output, then parses four tab-separated tables and passes them to
 * score_tables. There the rows are lined up, score_days collects the daily errors and their
 * counts, and score_period fills the period totals and divides the daily sums by those counts, so
 * it has to come second. Tables that do not fit together raise ScoreError, while missing days and
 * unequal row counts become notes. format_score turns the result into text.
 */
#include "companion/score/score.hpp"

#include "companion/common/files.hpp"
#include "companion/common/tables.hpp"
#include "companion/common/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <system_error>

namespace lysi::companion::score {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kDaySteps = 1440;  // grid minutes per day

std::string where(const std::string& path, std::size_t line) {
    return path + " line " + std::to_string(line);
}

// Keeps the error of largest magnitude with its sign. Offered 0.2, -0.5 and 0.5 it ends with -0.5,
// since a tie leaves the earlier day in place. The first offer is taken whatever its value; a NaN
// replaces whatever is held and then yields only to another NaN.
void offer(Worst& w, double e, const std::string& label, int lys) {
    if (!w.set || std::isnan(e) || (!std::isnan(w.error) && std::fabs(e) > std::fabs(w.error))) {
        w.error = e;
        w.day = label;
        w.lysimeter = lys;
        w.set = true;
    }
}

std::string lysimeter_name(int one_based) {
    std::string s = "L";
    s += std::to_string(one_based);
    return s;
}

std::string date_part(const std::string& label) {
    return label.substr(0, label.find('_'));
}

// Compares one row index in both tables, so row must be below the row count of each. The message
// takes the file line from lines, because the header and skipped blank lines make it differ from
// the index.
void check_label(const Table& tool, const Table& truth, std::size_t row) {
    if (tool.labels[row] != truth.labels[row])
        throw ScoreError(where(tool.path, tool.lines[row]) + ": row " + tool.labels[row] +
                         " where " + truth.path + " has " + truth.labels[row] +
                         " (the tables do not line up)");
}

std::string percent_text(double error, double truth) {
    const double p = Row::percent(error, truth);
    // A zero truth with a nonzero error has no percentage and prints as n/a. With a nonzero truth,
    // a NaN that comes from the error itself goes on to the number format and stays visible.
    if (std::isnan(p) && truth == 0.0) return "n/a";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%+.2f%%", p);
    return buf;
}

}  // namespace

double Row::percent(double error, double truth) {
    if (truth == 0.0) return error == 0.0 ? 0.0 : std::numeric_limits<double>::quiet_NaN();
    return error / truth * 100.0;
}

Table parse_table(std::string_view text, const std::string& path, TableKind kind) {
    Table t;
    t.path = path;
    bool header_seen = false;
    const std::size_t per_lys = kind == TableKind::kBalance ? 4 : 1;
    for_each_line(text, [&](std::string_view line, std::size_t line_no) {
        if (!header_seen) {
            const auto fields = split_tabs(line);
            const std::size_t n = fields.size() - 1;
            const int nlys = static_cast<int>(n / per_lys);
            // The lysimeter count is inferred from the columns: a balance header of nine fields
            // has n = 8 and thus two lysimeters. The whole line must then equal the header built
            // for that count, so renamed or reordered columns are refused. et_of and p_of rely on
            // this when they address columns by position.
            if (fields[0] != "date" || n == 0 || n % per_lys != 0 ||
                line != balance_table_header(nlys, kind == TableKind::kBalance))
                throw ScoreError(where(path, line_no) + ": not the header of " +
                                 (kind == TableKind::kBalance
                                      ? "a water balance table (date, ET_L1(mm), P_L1(mm), "
                                        "Storage_L1(mm), seepage_L1(mm), ...)"
                                      : "a daily precipitation table (date, Precip_L1, ...)"));
            t.nlys = nlys;
            t.columns = n;
            header_seen = true;
            return;
        }
        // Lines made up of spaces and tabs are passed over, so a trailing blank line does not
        // become a row.
        if (line.find_first_not_of(" \t") == std::string_view::npos) return;
        const auto fields = split_tabs(line);
        // Table::at computes row * columns + column, so a row of another length would shift all
        // values after it.
        if (fields.size() != t.columns + 1)
            throw ScoreError(where(path, line_no) + ": " + std::to_string(fields.size()) +
                             " fields where the header has " + std::to_string(t.columns + 1));
        if (fields[0].empty()) throw ScoreError(where(path, line_no) + ": no date label");
        t.labels.emplace_back(fields[0]);
        t.lines.push_back(line_no);
        for (std::size_t k = 1; k < fields.size(); ++k) {
            const std::optional<double> v = whole_number<double>(fields[k]);
            if (!v)
                throw ScoreError(where(path, line_no) + ": field " + std::to_string(k + 1) + " ('" +
                                 std::string(fields[k]) + "') is not a number");
            t.values.push_back(*v);
        }
    });
    if (!header_seen) throw ScoreError(path + ": empty file (no header line)");
    return t;
}

Table read_table(const std::string& path, TableKind kind) {
    std::string text;
    try {
        text = read_text_file(path);
    } catch (const std::runtime_error& e) {
        throw ScoreError(e.what());
    }
    return parse_table(text, path, kind);
}

namespace {

// For the zero-based lysimeter r of a balance table, ET is column 4r and P is column 4r + 1:
// columns 4 and 5 for r = 1.
double et_of(const Table& t, std::size_t row, int r) {
    return t.at(row, 4 * static_cast<std::size_t>(r));
}

double p_of(const Table& t, std::size_t row, int r) {
    return t.at(row, 4 * static_cast<std::size_t>(r) + 1);
}

// The rows that the balance tables have in common, after the checks that they line up.
std::size_t compared_rows(const Table& truth_wb, const Table& truth_day, const Table& tool_wb,
                          const Table& tool_day) {
    const int nlys = truth_wb.nlys;
    for (const Table* t : {&truth_day, &tool_wb, &tool_day})
        if (t->nlys != nlys)
            throw ScoreError(t->path + ": " + std::to_string(t->nlys) + " lysimeters, but " +
                             truth_wb.path + " has " + std::to_string(nlys));
    if (truth_wb.labels.empty()) throw ScoreError(truth_wb.path + ": no rows");
    if (tool_wb.labels.empty()) throw ScoreError(tool_wb.path + ": no rows");
    // Here the labels are compared at the first and last common row; score_days checks the
    // midnights it uses. Both tables have rows at this point, so n is at least 1 and n - 1 cannot
    // wrap around.
    check_label(tool_wb, truth_wb, 0);
    const std::size_t n = std::min(truth_wb.labels.size(), tool_wb.labels.size());
    check_label(tool_wb, truth_wb, n - 1);
    return n;
}

// Sums of the absolute daily errors, per lysimeter and (last) over all.
struct AbsSums {
    double p = 0.0, et = 0.0;
};

// The daily errors: the days of the truth's daily table whose closing midnight lies within the
// n compared rows. Fills the worst days and day counts of s; returns the sums of the errors.
std::vector<AbsSums> score_days(Score& s, std::size_t n, const Table& truth_wb,
                                const Table& truth_day, const Table& tool_wb,
                                const Table& tool_day) {
    // The tool's table may lack days, so its rows are found by label rather than by index. emplace
    // keeps the first row when a label occurs twice.
    std::map<std::string, std::size_t> tool_days;
    for (std::size_t i = 0; i < tool_day.labels.size(); ++i)
        tool_days.emplace(tool_day.labels[i], i);
    std::vector<AbsSums> sums(static_cast<std::size_t>(s.nlys) + 1);
    // row is not reset between days, so the daily labels have to come in the order of the balance
    // rows. A day that lies behind the current row is not searched for again and ends in the error
    // below.
    std::size_t row = 0;
    std::size_t missing = 0;
    for (std::size_t d = 0; d < truth_day.labels.size(); ++d) {
        const std::string& label = truth_day.labels[d];
        while (row < truth_wb.labels.size() && truth_wb.labels[row] != label) ++row;
        if (row == truth_wb.labels.size())
            throw ScoreError(where(truth_day.path, truth_day.lines[d]) + ": the day " + label +
                             " has no row in " + truth_wb.path);
        // A day needs its closing midnight, 1440 rows on, among the compared rows. With n = 2881
        // the days starting at rows 0 and 1440 both count, the second closing at row 2880; with n
        // = 2880 the second drops out. row never decreases, so later days cannot fit either.
        // Ending the loop before the lookup keeps them from being counted as missing.
        if (row + kDaySteps >= n) break;
        const auto found = tool_days.find(label);
        if (found == tool_days.end()) {
            ++missing;
            continue;
        }
        check_label(tool_wb, truth_wb, row);
        check_label(tool_wb, truth_wb, row + kDaySteps);
        ++s.days;
        const std::size_t end = row + kDaySteps;
        for (int r = 0; r < s.nlys; ++r) {
            const auto column = static_cast<std::size_t>(r);
            // P comes straight from the daily tables, while ET is the growth of the cumulative
            // column between the two midnights. If the tool's ET goes from 10.0 to 12.5 and the
            // true ET from 9.0 to 11.3, the error is 2.5 - 2.3 = 0.2.
            const double p_error = tool_day.at(found->second, column) - truth_day.at(d, column);
            const double et_error = (et_of(tool_wb, end, r) - et_of(tool_wb, row, r)) -
                                    (et_of(truth_wb, end, r) - et_of(truth_wb, row, r));
            // Each error is entered twice, for its lysimeter and for the total, whose index is the
            // last of sums and lies just past lysimeters. The total therefore counts
            // lysimeter-days: 3 days with 2 lysimeters give s.days = 3 but total.days = 6.
            for (const std::size_t k : {column, sums.size() - 1}) {
                sums[k].p += std::fabs(p_error);
                sums[k].et += std::fabs(et_error);
                Row& target = k < s.lysimeters.size() ? s.lysimeters[k] : s.total;
                ++target.days;
                offer(target.p_worst, p_error, label, r + 1);
                offer(target.et_worst, et_error, label, r + 1);
            }
        }
    }
    if (missing > 0)
        s.notes.push_back(count_text(static_cast<std::int64_t>(missing), "day", "days") +
                          " of the truth " + (missing == 1 ? "is" : "are") + " missing in " +
                          tool_day.path);
    return sums;
}

// P and ET over the n compared rows, per lysimeter and in total, and the mean daily errors.
void score_period(Score& s, std::size_t n, const Table& truth_wb, const Table& tool_wb,
                  const std::vector<AbsSums>& sums) {
    s.total.name = "total";
    for (int r = 0; r < s.nlys; ++r) {
        Row& l = s.lysimeters[static_cast<std::size_t>(r)];
        l.name = lysimeter_name(r + 1);
        // The columns are cumulative, so last minus first compared row is the amount over the
        // period, and an offset already present in the first row cancels.
        l.p_truth = p_of(truth_wb, n - 1, r) - p_of(truth_wb, 0, r);
        l.p_tool = p_of(tool_wb, n - 1, r) - p_of(tool_wb, 0, r);
        l.et_truth = et_of(truth_wb, n - 1, r) - et_of(truth_wb, 0, r);
        l.et_tool = et_of(tool_wb, n - 1, r) - et_of(tool_wb, 0, r);
        s.total.p_truth += l.p_truth;
        s.total.p_tool += l.p_tool;
        s.total.et_truth += l.et_truth;
        s.total.et_tool += l.et_tool;
    }
    for (std::size_t k = 0; k < sums.size(); ++k) {
        Row& target = k < s.lysimeters.size() ? s.lysimeters[k] : s.total;
        const auto count = static_cast<double>(target.days);
        // Dividing the total by its lysimeter-days makes it a mean per lysimeter and day, not a
        // sum over lysimeters. With no whole day 0 / 0 gives NaN, and format_score prints a
        // sentence instead of the daily table.
        target.p_mae = sums[k].p / count;
        target.et_mae = sums[k].et / count;
    }
}

}  // namespace

Score score_tables(const Table& truth_wb, const Table& truth_day, const Table& tool_wb,
                   const Table& tool_day) {
    const std::size_t n = compared_rows(truth_wb, truth_day, tool_wb, tool_day);
    Score s;
    s.nlys = truth_wb.nlys;
    s.first_label = truth_wb.labels[0];
    s.last_label = truth_wb.labels[n - 1];
    s.minutes = n - 1;
    if (truth_wb.labels.size() != tool_wb.labels.size())
        s.notes.push_back(tool_wb.path + " has " + std::to_string(tool_wb.labels.size()) +
                          " rows, the truth " + std::to_string(truth_wb.labels.size()) +
                          "; compared the first " + std::to_string(n));
    // Must precede score_days, which tells a lysimeter from the total by comparing an index with
    // the size of this vector.
    s.lysimeters.resize(static_cast<std::size_t>(s.nlys));
    const std::vector<AbsSums> sums = score_days(s, n, truth_wb, truth_day, tool_wb, tool_day);
    score_period(s, n, truth_wb, tool_wb, sums);
    return s;
}

void check_output_is_current(const fs::path& dir) {
    const fs::path balance = dir / "output" / "waterbalance.dat";
    const fs::path end_values = dir / "output" / "waterbalance_end_values.dat";
    const fs::path daily = dir / "output" / "dailyprecipitation.dat";
    std::error_code ec;
    auto time_of = [&ec](const fs::path& p) { return fs::last_write_time(p, ec); };
    auto present = [](const fs::path& p) {
        std::error_code e;
        return fs::is_regular_file(p, e);
    };
    if (!present(balance))
        throw StaleOutput(balance.string() +
                          " is missing: no finished run to score (run lysiproc in " + dir.string() +
                          " first)");
    const auto balance_time = time_of(balance);
    for (const char* input : {"param.dat", "input/mass.dat", "input/filterfile_mass.dat"}) {
        const fs::path p = dir / input;
        if (!present(p)) continue;  // a missing input fails later, naming the file
        if (time_of(p) > balance_time)
            throw StaleOutput(balance.string() + " is older than " + p.string() +
                              ": the tables are from an earlier run (run lysiproc in " +
                              dir.string() + " again)");
    }
    // A run that stops midway can leave a new balance beside missing files or older ones of a
    // previous run. Comparing balance, end values and daily sums in this order exposes that; equal
    // times pass.
    if (!present(end_values) || time_of(end_values) < balance_time)
        throw StaleOutput(end_values.string() +
                          (present(end_values) ? " is older than " : " is missing after ") +
                          balance.string() + ": the last run did not finish (run lysiproc in " +
                          dir.string() + " again and see its messages)");
    if (!present(daily) || time_of(daily) < time_of(end_values))
        throw StaleOutput(daily.string() +
                          (present(daily) ? " is older than " : " is missing after ") +
                          end_values.string() + ": the last run did not finish (run lysiproc in " +
                          dir.string() + " again and see its messages)");
}

Score score_directory(const fs::path& dir) {
    check_output_is_current(dir);
    const std::string d = dir.string();
    // st becomes st/, while st/ stays as it is. An empty name stays empty, so that the files are
    // looked up from the current directory and not from the root.
    const std::string base = d.empty() || d.back() == '/' ? d : d + "/";
    const Table truth_wb = read_table(base + "truth/waterbalance.dat", TableKind::kBalance);
    const Table truth_day = read_table(base + "truth/dailyprecipitation.dat", TableKind::kDaily);
    const Table tool_wb = read_table(base + "output/waterbalance.dat", TableKind::kBalance);
    const Table tool_day = read_table(base + "output/dailyprecipitation.dat", TableKind::kDaily);
    return score_tables(truth_wb, truth_day, tool_wb, tool_day);
}

std::string format_score(const Score& s, const std::string& title) {
    std::string out;
    append_format(out, "score of %s\n", title.c_str());
    append_format(out, "  %d lysimeters, %s to %s (%zu minutes), %zu whole days\n\n", s.nlys,
                  s.first_label.c_str(), s.last_label.c_str(), s.minutes, s.days);

    append_format(out, "Over the period (mm; error = tool - truth)\n");
    append_format(out, "%-10s %10s %10s %10s %9s %10s %10s %10s %9s\n", "lysimeter", "P truth",
                  "P tool", "P error", "P error%", "ET truth", "ET tool", "ET error", "ET error%");
    auto period_row = [&out](const Row& r) {
        append_format(out, "%-10s %10.3f %10.3f %+10.3f %9s %10.3f %10.3f %+10.3f %9s\n",
                      r.name.c_str(), r.p_truth, r.p_tool, r.p_error(),
                      percent_text(r.p_error(), r.p_truth).c_str(), r.et_truth, r.et_tool,
                      r.et_error(), percent_text(r.et_error(), r.et_truth).c_str());
    };
    for (const Row& r : s.lysimeters) period_row(r);
    period_row(s.total);

    append_format(out,
                  "\nPer day (mm; %zu days; MAE = mean absolute error, worst = largest error)\n",
                  s.days);
    if (s.days == 0) {
        append_format(out, "  no whole day to compare\n");
    } else {
        append_format(out, "%-10s %10s %-16s %10s %10s %-16s %10s\n", "lysimeter", "P MAE",
                      "P worst day", "P worst", "ET MAE", "ET worst day", "ET worst");
        auto day_row = [&out](const Row& r, bool total) {
            // In the total row the date alone would not tell whose error it was, so the lysimeter
            // is appended: date part 2021-06-03 and lysimeter 2 give 2021-06-03:L2.
            auto day_of = [total](const Worst& w) {
                std::string d = date_part(w.day);
                if (total) d.append(":").append(lysimeter_name(w.lysimeter));
                return d;
            };
            append_format(out, "%-10s %10.3f %-16s %+10.3f %10.3f %-16s %+10.3f\n", r.name.c_str(),
                          r.p_mae, day_of(r.p_worst).c_str(), r.p_worst.error, r.et_mae,
                          day_of(r.et_worst).c_str(), r.et_worst.error);
        };
        for (const Row& r : s.lysimeters) day_row(r, false);
        day_row(s.total, true);
    }
    for (const std::string& note : s.notes) append_format(out, "\nnote: %s\n", note.c_str());
    return out;
}

}  // namespace lysi::companion::score
