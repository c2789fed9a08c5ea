// score: compares a finished run's water balance with the true one of a synthetic station.
//
//   score DIR
//
// DIR is a working directory written by make-station and then processed by the tool:
// DIR/output/waterbalance.dat and DIR/output/dailyprecipitation.dat are compared with
// DIR/truth/waterbalance.dat and DIR/truth/dailyprecipitation.dat. Printed per lysimeter and in
// total: P and ET over the period (truth, tool, error in mm and %) and per day (mean absolute
// error and the worst day). Exit status 0 after the report, 1 when a file is missing or
// malformed (the message names the file and line), 2 on a wrong command line.
//
// Standard library only; independent of the lysi library.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

// Reads four tab-separated tables, two reference and two produced, into memory and prints how far
// the produced ones deviate. Each file goes through one parser that rejects malformed input with
// an exception, so the arithmetic later can index rows and columns without checks. Balance rows
// are paired by index and their labels compared at the rows used, while daily rows are paired by
// label. The balance columns are running totals, so amounts over a period or a day are differences
// between two rows. Every input check runs before the first line of the report is printed, and
// main turns exceptions into the exit status.
constexpr std::size_t kDaySteps = 1440;  // grid minutes per day

constexpr std::string_view kUsage =
    "usage: score DIR\n"
    "\n"
    "Compares DIR/output/waterbalance.dat and DIR/output/dailyprecipitation.dat (a finished run)\n"
    "with DIR/truth/waterbalance.dat and DIR/truth/dailyprecipitation.dat (written by\n"
    "make-station) and prints, per lysimeter and in total, the error of P and ET over the period\n"
    "(mm and %) and per day (mean absolute error, worst day). Errors are tool minus truth.\n"
    "Daily ET is taken from the cumulative ET of waterbalance.dat at the midnights that start\n"
    "the days of dailyprecipitation.dat.\n"
    "Exit status: 0 report printed, 1 a file is missing or malformed, 2 wrong command line.\n";

// Marks input problems whose message is already complete for the user; main prints it unchanged
// and returns 1.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string where(const std::string& path, std::size_t line) {
    return path + " line " + std::to_string(line);
}

enum class Kind { kBalance, kDaily };

// A tab-separated table: a header, then rows of a date label and numbers.
struct Table {
    std::string path;
    // Derived from the header's column count; read_table never returns a table with fewer than one
    // lysimeter.
    int nlys = 0;
    std::size_t columns = 0;  // numbers per row
    // Parallel to lines: index i in both belongs to data row i, and values holds exactly columns
    // numbers for that row.
    std::vector<std::string> labels;
    std::vector<std::size_t> lines;  // file line of each row
    std::vector<double> values;      // row-major

    // No bounds check: callers must keep row below labels.size() and column below columns. With 8
    // columns, row 2 column 5 is values[21].
    double at(std::size_t row, std::size_t column) const { return values[row * columns + column]; }
};

// The returned views point into the caller's buffer and must not outlive it. Empty fields are
// kept, so "a\t\tb" gives three, and an empty line gives one empty field; the result therefore
// always has at least one element.
std::vector<std::string_view> split_tabs(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) return fields;
        line.remove_prefix(tab + 1);
    }
}

// Rebuilds the full header for a given lysimeter count, so that a single string comparison checks
// names, units, numbering and order together. For a daily table with two lysimeters it gives
// "date\tPrecip_L1\tPrecip_L2".
std::string expected_header(Kind kind, int nlys) {
    std::string h = "date";
    for (int r = 1; r <= nlys; ++r) {
        const std::string n = std::to_string(r);
        if (kind == Kind::kBalance)
            h += "\tET_L" + n + "(mm)\tP_L" + n + "(mm)\tStorage_L" + n + "(mm)\tseepage_L" + n +
                 "(mm)";
        else
            h += "\tPrecip_L" + n;
    }
    return h;
}

// Loads the whole file, then walks it line by line: the first line must be the exact header, and
// later lines must match its column count. Throws InputError at the first problem, so a returned
// Table is always complete and rectangular.
Table read_table(const std::string& path, Kind kind) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError("cannot open " + path + " (" + std::strerror(errno) + ")");
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw InputError("cannot read " + path);

    Table t;
    t.path = path;
    std::size_t pos = 0;
    std::size_t line_no = 0;
    bool header_seen = false;
    // Numeric columns per lysimeter: ET, P, storage and seepage in a balance table, one
    // precipitation value in a daily table.
    const std::size_t per_lys = kind == Kind::kBalance ? 4 : 1;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // A last line without a newline still counts; pos then lands past the end and the loop
        // stops.
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        // Counted before blank lines are skipped, so error messages give the real line in the
        // file.
        ++line_no;
        // The file is opened in binary mode, so a carriage return from CRLF line ends is still
        // here and would otherwise spoil the header comparison and the last number.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!header_seen) {
            const auto fields = split_tabs(line);
            // Cannot wrap around, because split_tabs returns at least one field.
            const std::size_t n = fields.size() - 1;
            const int nlys = static_cast<int>(n / per_lys);
            // The cheap tests come first, and the remainder test matters because the division
            // above truncates: 9 balance columns would give 2 lysimeters with one column left
            // over. A blank first line fails here too, since blank lines are skipped only after
            // the header.
            if (fields[0] != "date" || n == 0 || n % per_lys != 0 ||
                line != expected_header(kind, nlys))
                throw InputError(where(path, line_no) + ": not the header of " +
                                 (kind == Kind::kBalance
                                      ? "a water balance table (date, ET_L1(mm), P_L1(mm), "
                                        "Storage_L1(mm), seepage_L1(mm), ...)"
                                      : "a daily precipitation table (date, Precip_L1, ...)"));
            t.nlys = nlys;
            t.columns = n;
            header_seen = true;
            continue;
        }
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
        const auto fields = split_tabs(line);
        if (fields.size() != t.columns + 1)
            throw InputError(where(path, line_no) + ": " + std::to_string(fields.size()) +
                             " fields where the header has " + std::to_string(t.columns + 1));
        if (fields[0].empty()) throw InputError(where(path, line_no) + ": no date label");
        // Copies the text, because the view refers to the local buffer that is gone after the
        // return.
        t.labels.emplace_back(fields[0]);
        t.lines.push_back(line_no);
        for (std::size_t k = 1; k < fields.size(); ++k) {
            const std::string_view f = fields[k];
            double v = 0.0;
            // from_chars ignores the locale and skips no leading blanks. Requiring it to stop
            // exactly at the end of the field rejects "1.5x" and "1.5 ", and a value out of
            // double's range is refused as well. It does accept "nan" and "inf", so later code has
            // to cope with them.
            const auto r = std::from_chars(f.data(), f.data() + f.size(), v);
            if (f.empty() || r.ec != std::errc{} || r.ptr != f.data() + f.size())
                throw InputError(where(path, line_no) + ": field " + std::to_string(k + 1) + " ('" +
                                 std::string(f) + "') is not a number");
            t.values.push_back(v);
        }
    }
    if (!header_seen) throw InputError(path + ": empty file (no header line)");
    return t;
}

// Keeps the signed error with the largest magnitude, with its day and 1-based lysimeter number.
struct Worst {
    double error = 0.0;
    std::string day;
    int lysimeter = 0;
    // Lets the first offer through even when its error is 0, so that a perfect run still names a
    // day.
    bool set = false;

    // Ties keep the earlier entry, as the comparison is strict: after +0.3, an offer of -0.3
    // changes nothing but -0.4 replaces it. Once a NaN is stored, only another NaN can replace it.
    void offer(double e, const std::string& label, int lys) {
        // A NaN error is worse than any number.
        if (!set || std::isnan(e) || (!std::isnan(error) && std::fabs(e) > std::fabs(error))) {
            error = e;
            day = label;
            lysimeter = lys;
            set = true;
        }
    }
};

struct DailyStats {
    double p_abs_sum = 0.0;
    double et_abs_sum = 0.0;
    // Number of errors added to the sums. In the total entry this grows once per lysimeter and
    // day, so it is the divisor there, not the number of calendar days.
    std::size_t days = 0;
    Worst p;
    Worst et;
};

// Cuts a label at its first underscore; without one, find returns npos and the whole label is
// kept.
std::string date_part(const std::string& label) {
    return label.substr(0, label.find('_'));
}

std::string percent(double error, double truth) {
    char buf[32];
    // Avoids dividing by zero: no error on a zero truth is reported as 0%, any other error as
    // "n/a" because no ratio exists.
    if (truth == 0.0) {
        if (error == 0.0) return "+0.00%";
        return "n/a";
    }
    std::snprintf(buf, sizeof buf, "%+.2f%%", error / truth * 100.0);
    return buf;
}

// Both tables must have the given row; callers pass only indices below the shorter table's length.
void check_label(const Table& tool, const Table& truth, std::size_t row) {
    if (tool.labels[row] != truth.labels[row])
        throw InputError(where(tool.path, tool.lines[row]) + ": row " + tool.labels[row] +
                         " where " + truth.path + " has " + truth.labels[row] +
                         " (the tables do not line up)");
}

int score(const std::string& dir) {
    // Adds the slash only when needed, so "run" and "run/" open the same files.
    const std::string base = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    const Table truth_wb = read_table(base + "truth/waterbalance.dat", Kind::kBalance);
    const Table truth_day = read_table(base + "truth/dailyprecipitation.dat", Kind::kDaily);
    const Table tool_wb = read_table(base + "output/waterbalance.dat", Kind::kBalance);
    const Table tool_day = read_table(base + "output/dailyprecipitation.dat", Kind::kDaily);

    const int nlys = truth_wb.nlys;
    // The truth balance sets the lysimeter count. The loops below use that one count to index all
    // four tables, so any difference must stop here.
    for (const Table* t : {&truth_day, &tool_wb, &tool_day})
        if (t->nlys != nlys)
            throw InputError(t->path + ": " + std::to_string(t->nlys) + " lysimeters, but " +
                             truth_wb.path + " has " + std::to_string(nlys));
    // Must come before the row 0 check and n - 1, which would read out of range or wrap around on
    // a table with only a header.
    if (truth_wb.labels.empty()) throw InputError(truth_wb.path + ": no rows");
    if (tool_wb.labels.empty()) throw InputError(tool_wb.path + ": no rows");
    check_label(tool_wb, truth_wb, 0);
    // A run of a different length is compared over the common leading rows and reported in a note
    // rather than refused. Labels are checked at both ends of that range here, and at each
    // compared day's midnights further down.
    const std::size_t n = std::min(truth_wb.labels.size(), tool_wb.labels.size());
    check_label(tool_wb, truth_wb, n - 1);

    std::vector<std::string> notes;
    if (truth_wb.labels.size() != tool_wb.labels.size())
        notes.push_back(tool_wb.path + " has " + std::to_string(tool_wb.labels.size()) +
                        " rows, the truth " + std::to_string(truth_wb.labels.size()) +
                        "; compared the first " + std::to_string(n));

    // Balance columns come in groups of four with ET first and P second, and r is 0-based: for L2
    // (r = 1) ET is column 4 and P column 5.
    auto et = [](const Table& t, std::size_t row, int r) {
        return t.at(row, 4 * static_cast<std::size_t>(r));
    };
    auto p = [](const Table& t, std::size_t row, int r) {
        return t.at(row, 4 * static_cast<std::size_t>(r) + 1);
    };

    // Days: those of the truth's daily table whose closing midnight lies within the compared rows.
    std::map<std::string, std::size_t> tool_days;
    // emplace keeps the first row if a label occurs twice.
    for (std::size_t i = 0; i < tool_day.labels.size(); ++i)
        tool_days.emplace(tool_day.labels[i], i);
    // One entry per lysimeter plus a last one that collects all of them; the report relies on the
    // total being last.
    std::vector<DailyStats> daily(static_cast<std::size_t>(nlys) + 1);
    // Only moves forward across the days, so the search is a single pass. It therefore needs the
    // daily table to list its days in the same order as the balance rows.
    std::size_t row = 0;
    std::size_t days = 0;
    std::size_t missing = 0;
    for (std::size_t d = 0; d < truth_day.labels.size(); ++d) {
        const std::string& label = truth_day.labels[d];
        while (row < truth_wb.labels.size() && truth_wb.labels[row] != label) ++row;
        if (row == truth_wb.labels.size())
            throw InputError(where(truth_day.path, truth_day.lines[d]) + ": the day " + label +
                             " has no row in " + truth_wb.path);
        // A day needs its closing midnight, 1440 rows on. With n = 1441, a day starting at row 0
        // closes at row 1440 and counts; with n = 1440 it does not. Later days start no earlier,
        // so the loop can end.
        if (row + kDaySteps >= n) break;
        const auto found = tool_days.find(label);
        // A day absent from the tool's table is left out of both the P and the ET statistics and
        // only counted for the note.
        if (found == tool_days.end()) {
            ++missing;
            continue;
        }
        check_label(tool_wb, truth_wb, row);
        check_label(tool_wb, truth_wb, row + kDaySteps);
        ++days;
        for (int r = 0; r < nlys; ++r) {
            const auto column = static_cast<std::size_t>(r);
            // Daily P comes straight from the daily tables, whereas the period P below comes from
            // the balance table, so the two parts of the report test different output files.
            const double p_error = tool_day.at(found->second, column) - truth_day.at(d, column);
            // Differencing the running totals cancels any constant offset between the tables. If
            // the truth goes from 12.0 to 15.0 and the tool from 11.5 to 14.8, the error is 3.3 -
            // 3.0 = +0.3 mm.
            const double et_error = (et(tool_wb, row + kDaySteps, r) - et(tool_wb, row, r)) -
                                    (et(truth_wb, row + kDaySteps, r) - et(truth_wb, row, r));
            // Each error goes to its lysimeter and to the total, so the total's mean is per
            // lysimeter and day: 2 lysimeters over 10 days are divided by 20.
            for (DailyStats* s : {&daily[column], &daily.back()}) {
                s->p_abs_sum += std::fabs(p_error);
                s->et_abs_sum += std::fabs(et_error);
                ++s->days;
                s->p.offer(p_error, label, r + 1);
                s->et.offer(et_error, label, r + 1);
            }
        }
    }
    if (missing > 0)
        notes.push_back(std::to_string(missing) + " day(s) of the truth are missing in " +
                        tool_day.path);

    std::printf("score of %s\n", dir.c_str());
    // The first row is the starting state, so n rows span n - 1 minutes.
    std::printf("  %d lysimeters, %s to %s (%zu minutes), %zu whole days\n\n", nlys,
                truth_wb.labels[0].c_str(), truth_wb.labels[n - 1].c_str(), n - 1, days);

    std::printf("Over the period (mm; error = tool - truth)\n");
    std::printf("%-10s %10s %10s %10s %9s %10s %10s %10s %9s\n", "lysimeter", "P truth", "P tool",
                "P error", "P error%", "ET truth", "ET tool", "ET error", "ET error%");
    // Order: P truth, P tool, ET truth, ET tool, matching period_row's parameters.
    double sums[4] = {0.0, 0.0, 0.0, 0.0};
    auto period_row = [](const std::string& name, double pt, double po, double et_t, double et_o) {
        std::printf("%-10s %10.3f %10.3f %+10.3f %9s %10.3f %10.3f %+10.3f %9s\n", name.c_str(), pt,
                    po, po - pt, percent(po - pt, pt).c_str(), et_t, et_o, et_o - et_t,
                    percent(et_o - et_t, et_t).c_str());
    };
    for (int r = 0; r < nlys; ++r) {
        // Subtracting row 0 makes this the amount within the period even if the running total does
        // not start at zero.
        const double pt = p(truth_wb, n - 1, r) - p(truth_wb, 0, r);
        const double po = p(tool_wb, n - 1, r) - p(tool_wb, 0, r);
        const double et_t = et(truth_wb, n - 1, r) - et(truth_wb, 0, r);
        const double et_o = et(tool_wb, n - 1, r) - et(tool_wb, 0, r);
        period_row("L" + std::to_string(r + 1), pt, po, et_t, et_o);
        sums[0] += pt;
        sums[1] += po;
        sums[2] += et_t;
        sums[3] += et_o;
    }
    // The total's percentage comes from the summed amounts, so opposite errors cancel: +1 mm on
    // 100 and -1 mm on 50 give +0.00%.
    period_row("total", sums[0], sums[1], sums[2], sums[3]);

    std::printf("\nPer day (mm; %zu days; MAE = mean absolute error, worst = largest error)\n",
                days);
    // Without this branch the means below would divide zero by zero.
    if (days == 0) {
        std::printf("  no whole day to compare\n");
    } else {
        std::printf("%-10s %10s %-16s %10s %10s %-16s %10s\n", "lysimeter", "P MAE", "P worst day",
                    "P worst", "ET MAE", "ET worst day", "ET worst");
        for (std::size_t r = 0; r < daily.size(); ++r) {
            const DailyStats& s = daily[r];
            const bool total = r + 1 == daily.size();
            auto day_of = [total](const Worst& w) {
                std::string d = date_part(w.day);
                // Only the total row mixes lysimeters, so only there is the source added to the
                // day, as in ":L2".
                if (total) d += ":L" + std::to_string(w.lysimeter);
                return d;
            };
            const auto count = static_cast<double>(s.days);
            std::printf("%-10s %10.3f %-16s %+10.3f %10.3f %-16s %+10.3f\n",
                        total ? "total" : ("L" + std::to_string(r + 1)).c_str(),
                        s.p_abs_sum / count, day_of(s.p).c_str(), s.p.error, s.et_abs_sum / count,
                        day_of(s.et).c_str(), s.et.error);
        }
    }
    for (const std::string& note : notes) std::printf("\nnote: %s\n", note.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
        return 0;
    }
    // An empty argument is refused, since score would otherwise resolve its paths against the
    // current directory.
    if (argc != 2 || argv[1][0] == '\0') {
        // The usage text is a string_view, so its length is passed explicitly instead of relying
        // on a terminating zero.
        std::fprintf(stderr, "score: expected one working directory\n%.*s",
                     static_cast<int>(kUsage.size()), kUsage.data());
        return 2;
    }
    try {
        return score(argv[1]);
    } catch (const InputError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "score: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "score: %s\n", e.what());
        return 1;
    }
}
