/*
 * Reads a station's TAB files back into memory, runs the command line tools and checks the results
 * against the station's own truth. Text goes through the line helpers and split into Tables, and
 * the expect functions then address those by fixed column: four per lysimeter in the water
 * balance, two in the mass record. Labels have a fixed width, so comparing them as strings follows
 * time. ASSERT is used only in the void functions and leaves just that function, so a caller must
 * check for fatal failures itself.
 */
#include "common/blind_test.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace lysi::blind::test {

using lysi::test::read_file;
using lysi::test::run_tool;

// The last field is pushed after the loop, so the result has at least one element: "a<TAB><TAB>b"
// gives "a", "" and "b", and an empty line gives one empty field. read_table relies on this when
// it takes f[0] unchecked.
std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> f;
    std::string cur;
    for (char c : line) {
        if (c == sep) {
            f.push_back(cur);
            cur.clear();
        } else if (c != '\r') {
            cur.push_back(c);
        }
    }
    f.push_back(cur);
    return f;
}

// Empty lines in the middle are kept, but a final newline adds none: "a\n\nb\n" gives "a", "" and
// "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> filled_lines_of(const std::string& text) {
    std::vector<std::string> v;
    // The loop keeps the temporary vector alive until it ends, so its strings can be moved out
    // instead of copied.
    for (std::string& line : lines_of(text))
        if (!line.empty()) v.push_back(std::move(line));
    return v;
}

// Rows may differ in length, because nothing here compares them with the header; callers check the
// width before they index. The early return is needed because EXPECT_FALSE records the failure and
// carries on.
Table read_table(const fs::path& p) {
    Table t;
    const auto lines = filled_lines_of(read_file(p));
    EXPECT_FALSE(lines.empty()) << p;
    if (lines.empty()) return t;
    t.header = split(lines[0], '\t');
    for (std::size_t k = 1; k < lines.size(); ++k) {
        const auto f = split(lines[k], '\t');
        t.labels.push_back(f[0]);
        std::vector<double> v;
        std::vector<std::string> r;
        // raw and rows stay parallel, both starting after the label, so index j - 1 is the same
        // field in each. Text that is no number, such as a time stamp, becomes whatever strtod
        // makes of it, and has to be read from raw.
        for (std::size_t j = 1; j < f.size(); ++j) {
            r.push_back(f[j]);
            v.push_back(f[j].empty() || f[j] == "NAN" ? std::nan("")
                                                      : std::strtod(f[j].c_str(), nullptr));
        }
        t.rows.push_back(v);
        t.raw.push_back(r);
    }
    return t;
}

long seconds_of(const std::string& label) {
    long y = std::stol(label.substr(0, 4));
    const long m = std::stol(label.substr(5, 2)), d = std::stol(label.substr(8, 2));
    // The year is counted from 1 March, which puts the leap day at its end; January and February
    // therefore belong to the year before.
    y -= m <= 2;
    const long era = y / 400, yoe = y - era * 400;
    // Days since 1 March: 1 March gives 0 and 1 January gives (153 * 10 + 2) / 5 = 306.
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    // For 1970/01/01 the shifted year is 1969, so era is 4 and yoe 369: 584388 + 134685 + 92 - 3 +
    // 306 - 719468 = 0.
    const long days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    return ((days * 24 + std::stol(label.substr(11, 2))) * 60 + std::stol(label.substr(14, 2))) *
               60 +
           std::stol(label.substr(17, 2));
}

std::vector<Event> read_events(const fs::path& p) {
    std::vector<Event> v;
    const auto lines = filled_lines_of(read_file(p));
    for (std::size_t k = 1; k < lines.size(); ++k) {
        const auto f = split(lines[k], '\t');
        // Lines with fewer than six fields are dropped without a failure, whereas a lysimeter
        // field that is no number makes stoi throw.
        if (f.size() < 6) continue;
        v.push_back({f[0], std::stoi(f[1]), f[2], f[3], std::strtod(f[4].c_str(), nullptr), f[5]});
    }
    return v;
}

int generate(const std::string& exe, const fs::path& dir, const std::vector<std::string>& args) {
    std::vector<std::string> a = {"--out", dir.string()};
    a.insert(a.end(), args.begin(), args.end());
    // The exit status is checked with EXPECT, since ASSERT cannot be used in a function that
    // returns a value; a caller that needs the files should look at the result.
    const auto r = run_tool(fs::current_path(), "UTC0", a, exe);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status;
}

// The kind of event is the row label, so raw holds lysimeter, start and end at 0, 1 and 2, and
// rows holds the mass at 3. A pumping counts in full from its end stamp on. When the result is
// false, kg holds only the sum so far and should not be used.
bool pumped_until(const Table& events, int lys, const std::string& stamp, double& kg) {
    kg = 0.0;
    for (std::size_t r = 0; r < events.labels.size(); ++r) {
        if (events.labels[r] != "pump" || events.raw[r][0] != std::to_string(lys)) continue;
        if (stamp >= events.raw[r][2])
            kg += events.rows[r][3];
        else if (stamp >= events.raw[r][1])
            return false;
    }
    return true;
}

void expect_truth_closes(const Table& wb, std::size_t nlys, std::size_t minutes) {
    ASSERT_EQ(wb.rows.size(), minutes + 1);
    ASSERT_EQ(wb.header.size(), 1 + 4 * nlys);
    for (std::size_t r = 0; r < wb.rows.size(); ++r) {
        const auto& row = wb.rows[r];
        ASSERT_EQ(row.size(), 4 * nlys) << wb.labels[r];
        // Row r must lie r * 60 s after the first, so row 90 is at 5400 s; a gap or a repeated
        // minute fails here.
        ASSERT_EQ(seconds_of(wb.labels[r]) - seconds_of(wb.labels[0]), static_cast<long>(r) * 60);
        for (std::size_t i = 0; i < nlys; ++i) {
            const double et = row[4 * i], p = row[4 * i + 1];
            const double storage = row[4 * i + 2], seepage = row[4 * i + 3];
            ASSERT_NEAR(p - et, storage + seepage, 2e-6) << wb.labels[r] << " L" << i + 1;
            // The first row has no row before it, so it is tested for exact zeros and skips the
            // comparisons below.
            if (r == 0) {
                EXPECT_EQ(et, 0.0);
                EXPECT_EQ(p, 0.0);
                EXPECT_EQ(storage, 0.0);
                EXPECT_EQ(seepage, 0.0);
                continue;
            }
            const auto& before = wb.rows[r - 1];
            // Cumulative P, ET and seepage never fall; one minute holds P or ET, never both.
            ASSERT_GE(p, before[4 * i + 1]) << "P falls at " << wb.labels[r] << " L" << i + 1;
            ASSERT_GE(et, before[4 * i]) << "ET falls at " << wb.labels[r] << " L" << i + 1;
            ASSERT_GE(seepage, before[4 * i + 3])
                << "seepage falls at " << wb.labels[r] << " L" << i + 1;
            ASSERT_FALSE(p > before[4 * i + 1] && et > before[4 * i])
                << "P and ET at " << wb.labels[r] << " L" << i + 1;
        }
    }
}

void expect_daily_precipitation(const Table& day, const Table& wb, std::size_t nlys,
                                std::size_t days, double tol) {
    ASSERT_EQ(day.rows.size(), days);
    // Day d runs from row d * 1440 to row (d + 1) * 1440, so the last day needs one closing
    // midnight: two days take 2881 rows.
    ASSERT_GE(wb.rows.size(), days * 1440 + 1);
    for (std::size_t d = 0; d < days; ++d) {
        SCOPED_TRACE(day.labels[d]);
        EXPECT_EQ(day.labels[d], wb.labels[d * 1440]);
        ASSERT_EQ(day.rows[d].size(), nlys);
        for (std::size_t i = 0; i < nlys; ++i)
            EXPECT_NEAR(day.rows[d][i],
                        wb.rows[(d + 1) * 1440][4 * i + 1] - wb.rows[d * 1440][4 * i + 1], tol);
    }
}

void expect_clean_record_is_the_truth(const fs::path& clean, const fs::path& noisy,
                                      std::size_t nlys, std::size_t days, double lys_tol_kg) {
    EXPECT_EQ(read_file(clean / "truth" / "waterbalance.dat"),
              read_file(noisy / "truth" / "waterbalance.dat"));
    const Table wb = read_table(clean / "truth" / "waterbalance.dat");
    const Table mass = read_table(clean / "input" / "mass.dat");
    const Table events = read_table(clean / "truth" / "events.dat");
    ASSERT_EQ(mass.rows.size(), days * 8640 + 1);
    // Six steps of 10 s make a minute, so only every sixth reading has a truth row: reading 8640
    // belongs to minute 1440.
    for (std::size_t r = 0; r < mass.rows.size(); r += 6) {
        const std::size_t minute = r / 6;
        ASSERT_EQ(mass.labels[r], wb.labels[minute]);
        for (std::size_t i = 0; i < nlys; ++i) {
            SCOPED_TRACE("lysimeter " + std::to_string(i + 1) + " at " + mass.labels[r]);
            // c is the tank's column and c + 1 the lysimeter's; k is the first of the four truth
            // columns.
            const std::size_t c = 2 * i, k = 4 * i;
            const double storage = (mass.rows[r][c + 1] - mass.rows[0][c + 1]) / kKgPerMm;
            ASSERT_NEAR(storage, wb.rows[minute][k + 2], lys_tol_kg / kKgPerMm);
            double pumped = 0.0;
            // Part-way through a pumping the mass already removed is unknown, so the tank checks
            // are skipped, while the storage check above still ran.
            if (!pumped_until(events, static_cast<int>(i) + 1, mass.labels[r], pumped)) continue;
            // A tank that starts at 10 kg, has 8 kg pumped out and now holds 4 kg has gained 2 kg,
            // about 2.0036 mm of seepage.
            const double seepage = (mass.rows[r][c] + pumped - mass.rows[0][c]) / kKgPerMm;
            ASSERT_NEAR(seepage, wb.rows[minute][k + 3], 0.0011 / kKgPerMm + 1e-6);
            ASSERT_LE(mass.rows[r][c], 50.0);
            ASSERT_GT(mass.rows[r][c], 0.0);
        }
    }
}

void expect_disturbances_marked(const fs::path& noisy_dir, const fs::path& clean_dir,
                                std::size_t nlys) {
    const Table noisy = read_table(noisy_dir / "input" / "mass.dat");
    const Table clean = read_table(clean_dir / "input" / "mass.dat");
    ASSERT_EQ(noisy.rows.size(), clean.rows.size());
    // lines_of keeps empty lines, so a blank line among the marks fails the field count below
    // instead of being passed over.
    const auto marks = lines_of(read_file(noisy_dir / "input" / "filterfile_mass.dat"));
    ASSERT_GE(marks.size(), 2u) << "a maintenance visit is marked";
    struct Mark {
        int lys;
        std::string from, to;
    };
    std::vector<Mark> m;
    for (std::size_t i = 1; i < marks.size(); ++i) {
        const auto f = split(marks[i], '\t');
        ASSERT_GE(f.size(), 4u) << marks[i];
        ASSERT_EQ(f[1], "2") << "visits are marked for Sw and Lys";
        // The seconds stretch the end over its whole minute: an end at 10:05 still covers the
        // reading at 10:05:50.
        m.push_back({std::atoi(f[0].c_str()), f[2], f[3] + ":59"});
    }
    int visited = 0, missing = 0;
    double largest_sway = 0.0;
    for (std::size_t r = 0; r < noisy.rows.size(); ++r) {
        for (std::size_t i = 0; i < nlys; ++i) {
            const std::size_t c = 2 * i + 1;
            const double d = noisy.rows[r][c] - clean.rows[r][c];
            // A reading missing in either record makes the difference NaN; it is counted and left
            // out, as it would fail the comparison with 3 kg.
            if (std::isnan(d)) {
                ++missing;
                continue;
            }
            const int lys = static_cast<int>(i) + 1;
            bool marked = false;
            for (const Mark& k : m)
                marked = marked || ((k.lys == 7 || k.lys == lys) && noisy.labels[r] >= k.from &&
                                    noisy.labels[r] <= k.to);
            // Marked readings at or below 55 kg are neither counted nor failed, so a mark may be
            // wider than the visit itself. The count is per reading and lysimeter.
            if (marked && d > 55.0) ++visited;
            if (!marked) {
                ASSERT_LT(std::fabs(d), 3.0)
                    << "unmarked disturbance at " << noisy.labels[r] << " on lysimeter " << lys;
                largest_sway = std::max(largest_sway, std::fabs(d));
            }
        }
    }
    EXPECT_GT(visited, 6) << "someone stood on the lysimeters inside the marked intervals";
    EXPECT_GT(missing, 0) << "the logger lost a few readings";
    EXPECT_GT(largest_sway, 0.02) << "the wind shakes the lysimeters";
}

// The options must be those of the reference and carry no seed, because the seed is appended here.
void expect_same_seed_same_bytes(const std::string& exe, const fs::path& reference,
                                 const std::vector<std::string>& options) {
    lysi::test::TempDir again, other;
    auto a = options;
    a.insert(a.end(), {"--seed", "11"});
    auto b = options;
    b.insert(b.end(), {"--seed", "12"});
    generate(exe, again.path(), a);
    generate(exe, other.path(), b);
    // The whole trees are compared, so an extra or absent file should show too; EXPECT_TRUE keeps
    // a failure from printing their contents.
    EXPECT_TRUE(lysi::test::read_tree(again.path()) == lysi::test::read_tree(reference));
    for (const char* f : {"input/mass.dat", "truth/waterbalance.dat"}) {
        SCOPED_TRACE(f);
        EXPECT_NE(read_file(other.path() / f), read_file(reference / f));
    }
}

ProcessedAndScored expect_processed_and_scored(const fs::path& dir, const std::string& whole_days) {
    ProcessedAndScored r;
    r.run = run_tool(dir, "CET-1");
    EXPECT_EQ(r.run.status, 0) << r.run.out << r.run.err;
    // Without a successful run there is nothing to score, so the score stays as
    // default-constructed, and callers should check run.status before they use it.
    if (r.run.status != 0) return r;
    r.score = run_tool(fs::current_path(), "UTC0", {"score", dir.string()}, LYSI_EXE);
    EXPECT_EQ(r.score.status, 0) << r.score.out << r.score.err;
    EXPECT_NE(r.score.out.find(whole_days), std::string::npos) << r.score.out;
    return r;
}

}  // namespace lysi::blind::test
