/*
 * Writes the settings and filter intervals that accompany the mass record, and the true balance
 * against which a run can be compared. Stamps are the start of the record plus an offset, which is
 * in minutes for filter lines and truth rows but in seconds for pumps and spikes. Truth amounts
 * are integers in millionths of a millimetre until they are formatted, so the tables carry no
 * rounding of their own. TruthTableWriter stays open while rows and days arrive, whereas the other
 * writers finish their file in one call. Each AtomicFile is completed by commit(), which has to
 * follow the last put().
 */
#include "companion/station/side_files.hpp"

#include "companion/common/param_template.hpp"
#include "companion/common/tables.hpp"
#include "companion/common/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "companion/synthetic/random.hpp"

namespace lysi::companion::station {

using namespace synthetic;

namespace fs = std::filesystem;

namespace {

// A count of millionths as the number with six decimals ("%f" of the value).
void put_micros(AtomicFile& f, std::int64_t v) {
    // Formats directly into the file's buffer and then advances by the length used. The longest
    // value takes 21 characters (sign, 13 digits, point, 6 decimals), which fits the 32 asked for.
    char* const begin = f.cursor(32);
    char* p = begin;
    // The sign is written on its own because the whole part can be zero: -500000 divided by
    // 1000000 gives 0, and the minus of -0.500000 would be lost.
    if (v < 0) {
        *p++ = '-';
        v = -v;
    }
    p = std::to_chars(p, p + 24, v / 1000000).ptr;
    *p++ = '.';
    std::int64_t frac = v % 1000000;
    // Filled from the right so that leading zeros survive: for 1000042 the remainder 42 becomes
    // 000042 and the text 1.000042.
    for (int i = 5; i >= 0; --i) {
        p[i] = static_cast<char>('0' + frac % 10);
        frac /= 10;
    }
    f.advance(static_cast<std::size_t>(p + 6 - begin));
}

}  // namespace

// A fixed part plus 0.4 kg per logger step, turned into a rate per minute by the 60 / step steps
// in a minute. Step 10 gives 0.8 + 2.4 = 3.2 and step 60 gives 1.2. The fixed part alone lies
// above rain of 40 mm/h, which is 40 / 60 * 0.9982 = 0.67 kg per minute. The step must not be 0.
double total_mass_bound(std::int64_t step) {
    return 0.8 + 0.4 * 60.0 / static_cast<double>(step);
}
// The same form with smaller numbers for the tank: step 10 gives 0.2 + 0.6 = 0.8 kg per minute.
double seepage_bound(std::int64_t step) {
    return 0.2 + 0.1 * 60.0 / static_cast<double>(step);
}

// Existing directories are no error, so a station can be written over an earlier one. Results of
// an earlier run in output/ would not belong to the new masses, so they are removed;
// subdirectories of output/ stay.
void prepare_directories(const fs::path& out) {
    fs::create_directories(out / "input");
    fs::create_directories(out / "truth");
    fs::create_directories(out / "output");
    for (const auto& entry : fs::directory_iterator(out / "output"))
        if (entry.is_regular_file()) fs::remove(entry.path());
}

void write_param(const Config& o, const fs::path& dir) {
    // Rounds to hundredths of a kg per minute and then scales to the thousandths used in
    // param.dat, so the result is a multiple of 10. Step 7 gives 4.2286, which becomes 423 and
    // then 4230.
    const auto bound = [](double kg_per_minute) {
        return std::round(kg_per_minute * 100.0) * 10.0;
    };
    const double lf = bound(total_mass_bound(o.step));
    const double spf = bound(seepage_bound(o.step));
    NewParams p;
    p.about = {
        "Parameters of the synthetic station (seed " + std::to_string(o.seed) + ", " +
            std::to_string(o.nlys) + " lysimeters, logger step " + std::to_string(o.step) + " s)",
        "#",
        "# Each parameter stands on its own line: its name first, then the value, then a note.",
        "# Lines that begin with another word, like these, are comments.",
        "# Rate bounds are in kg per minute times 1000 (they are divided by 1000 before use);",
        "# on 1 m^2 one kg is 1/0.9982 mm of water, so rain of 40 mm/h rises by 670 here."};
    p.ntimecols = o.ntimecols;
    p.nlys = o.nlys;
    // The bounds are symmetric: the lower limit is the upper one with its sign turned.
    p.max_spf = number_text(spf);
    p.min_spf = number_text(-spf);
    p.max_lf = number_text(lf);
    p.min_lf = number_text(-lf);
    // An explicitly given synchro wins, even 0; otherwise the value follows from the number of
    // lysimeters.
    p.synchro = o.synchro.value_or(starting_synchro(o.nlys));
    p.verbose = o.verbose;
    p.printinter = o.printinter;
    p.printlog = o.printlog;
    p.eol = o.lf ? "\n" : "\r\n";
    write_file_atomically(dir / "param.dat", new_param_dat(p));
}

void write_filterfile(const Config& o, const Maintenance& m, const fs::path& dir) {
    AtomicFile f(dir / "input" / "filterfile_mass.dat");
    const std::string eol = o.lf ? "\n" : "\r\n";
    StampFormatter stamps;
    f.put(
        "lys code start            end              remark (7 = all lysimeters; 0 Sw, 1 Lys, 2 "
        "both)");
    f.put(eol);
    // A generator of its own, seeded from the station's seed, picks the gaps. They repeat with the
    // same seed, and drawing them takes no numbers from the generators used elsewhere.
    Rng rng(o.seed, kFormatStream + 100);
    static constexpr std::array<std::string_view, 3> kGaps = {"  ", "\t", "   "};
    for (const FilterLine& line : m.lines) {
        // One draw per gap, so columns are parted by two spaces, a tab or three spaces, and do not
        // line up. Whoever reads this file has to split at runs of blanks and tabs.
        auto gap = [&] { return kGaps[static_cast<std::size_t>(rng.integer(0, 2))]; };
        f.put(std::to_string(line.lysimeter));
        f.put(gap());
        f.put(std::to_string(line.code));
        f.put(gap());
        f.put(stamps.text(o.start + line.start_minute * 60, false));
        f.put(gap());
        f.put(stamps.text(o.start + line.end_minute * 60, false));
        f.put(gap());
        f.put(line.remark);
        f.put(eol);
    }
    f.commit();
}

// Takes the totals from the lysimeters as they are now, so it must be called after the model has
// run to its end.
void write_end_values(const Config& o, std::span<const Lysimeter> lysimeters, const fs::path& dir) {
    AtomicFile f(dir / "truth" / "waterbalance_end_values.dat");
    StampFormatter stamps;
    const std::string first = stamps.text(o.start);
    const std::string last = stamps.text(o.start + o.days * kSecondsPerDay);
    char buf[256];
    std::snprintf(buf, sizeof buf, "waterbalance for time period from %s to %s\r\n\r\n",
                  first.c_str(), last.c_str());
    f.put(buf);
    int r = 0;
    for (const Lysimeter& l : lysimeters) {
        const Truth t = truth_of(l);
        auto mm = [](std::int64_t micros) { return static_cast<double>(micros) / 1e6; };
        // Each total is rounded to one decimal by itself, so the printed balance can be off by a
        // tenth: P 10.08 with storage and seepage of 5.04 each prints as 10.1, 5.0 and 5.0.
        std::snprintf(buf, sizeof buf,
                      "Lysimeter_%d:\r\nPrecipitation  (P): %.1f\r\nEvapotranspir.(ET): %.1f\r\n"
                      "Storage       (St): %.1f\r\nSeepagewater  (Sw): %.1f\r\n\r\n",
                      ++r, mm(t.p), mm(t.et), mm(t.storage), mm(t.seepage));
        f.put(buf);
    }
    f.commit();
}

void write_events(const Config& o, std::span<const PumpRecord> pumps, const Maintenance& m,
                  const fs::path& dir) {
    struct Event {
        // Seconds since the start of the record, kept beside the finished text as the sort key.
        std::int64_t start;
        std::string text;
    };
    std::vector<Event> events;
    StampFormatter stamps;
    char buf[160];
    for (const PumpRecord& p : pumps) {
        // Lysimeters count from 0 in the records and from 1 in the file. The pumped amount is
        // written with its sign turned, so a record of 12.5 kg shows as -12.500, while a visitor's
        // mass below keeps its sign.
        std::snprintf(buf, sizeof buf, "%d\tpump\t%s\t%s\t%.3f", p.lysimeter + 1,
                      stamps.text(o.start + p.start).c_str(), stamps.text(o.start + p.end).c_str(),
                      -p.kg);
        events.push_back({p.start, buf});
    }
    for (const Spike& s : m.spikes) {
        std::snprintf(buf, sizeof buf, "%d\tvisitor\t%s\t%s\t%.3f", s.lysimeter + 1,
                      stamps.text(o.start + s.start).c_str(), stamps.text(o.start + s.end).c_str(),
                      s.mass);
        events.push_back({s.start, buf});
    }
    // Pumps and visitors were collected one after the other and are merged by start time here. The
    // stable sort keeps pumps ahead of visitors that start in the same second, so the order of
    // lines is fixed.
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.start < b.start; });
    AtomicFile f(dir / "truth" / "events.dat");
    f.put("lysimeter\tevent\tstart\tend\tkg\r\n");
    for (const Event& e : events) {
        f.put(e.text);
        f.put("\r\n");
    }
    f.commit();
}

void write_readme(const fs::path& dir) {
    AtomicFile f(dir / "truth" / "README.txt");
    // The column order, the day labels and the events described here are produced by the other
    // writers above and below; a change there needs a change in this text.
    f.put(
        "The true water balance of this synthetic station\n"
        "================================================\n"
        "\n"
        "All values are millimetres of water on 1 m^2 (kg / 0.9982). The tables are shaped like "
        "the\n"
        "tool's own products, so a run's output/ can be compared with them (the score command "
        "does).\n"
        "\n"
        "waterbalance.dat\n"
        "  Like output/waterbalance.dat: one row per minute from the first time stamp of\n"
        "  input/mass.dat to the last one, columns ET, P, Storage, seepage per lysimeter, each\n"
        "  cumulative from the first row (which is all 0). In every row P - ET = Storage + "
        "seepage\n"
        "  exactly in the written decimals (Storage is derived from the other three).\n"
        "    P        rain and dew that reached the lysimeter. The tool counts every rise of the "
        "total\n"
        "             mass as precipitation, so dew is part of P here too. No minute holds both\n"
        "             P and ET, so these are also the sums of the net changes per minute, which is "
        "what\n"
        "             the tool can see on its one-minute grid.\n"
        "    ET       evapotranspiration (diurnal cycle, nothing at night).\n"
        "    Storage  change of the lysimeter mass (Lys) since the first row.\n"
        "    seepage  water that drained from the lysimeter into its seepage tank (Sw). This is "
        "the\n"
        "             tool's seepage once its seepage filter has removed the pump emptying: the "
        "pump\n"
        "             takes water out of the tank, out of the system, and is no part of the "
        "balance.\n"
        "             Without the pumping the tank would read its first mass plus this seepage; "
        "the\n"
        "             pumped amounts are listed in events.dat.\n"
        "  Not in the truth: wind noise, people on the lysimeters, pump emptying, dropouts.\n"
        "\n"
        "dailyprecipitation.dat\n"
        "  Like output/dailyprecipitation.dat: one row per whole day from midnight to midnight,\n"
        "  labelled with the midnight that starts it, holding P of the following 1440 minutes.\n"
        "  A part day before the first midnight and after the last one is not listed.\n"
        "\n"
        "dailywaterbalance.dat\n"
        "  The same days, with ET, P, Storage and seepage of each day (not cumulative).\n"
        "\n"
        "waterbalance_end_values.dat\n"
        "  Like output/waterbalance_end_values.dat: the totals of the whole period.\n"
        "\n"
        "events.dat\n"
        "  What the filters have to remove: each pump emptying (kg taken out of the tank, from "
        "start\n"
        "  to end) and each visitor on a lysimeter (kg added to Lys). The visits are the intervals "
        "of\n"
        "  input/filterfile_mass.dat.\n"
        "\n"
        "The truth depends only on --seed, --days, --nlys and --start: the logger step, the noise\n"
        "(or --clean) and the file layout options do not change it.\n");
    f.commit();
}

// Opens all three tables and writes their headers, so truth/ must exist already. The config is
// kept by reference and has to outlive the writer.
TruthTableWriter::TruthTableWriter(const Config& o, const fs::path& dir)
    : o_(o),
      balance_(dir / "truth" / "waterbalance.dat"),
      daily_p_(dir / "truth" / "dailyprecipitation.dat"),
      daily_all_(dir / "truth" / "dailywaterbalance.dat") {
    const std::string b = balance_table_header(o.nlys, true);
    balance_.put(b);
    balance_.put("\r\n");
    daily_p_.put(balance_table_header(o.nlys, false));
    daily_p_.put("\r\n");
    daily_all_.put(b);
    daily_all_.put("\r\n");
}

void TruthTableWriter::row(std::int64_t minute, std::span<const Truth> now) {
    char* p = balance_.cursor(32);
    balance_.advance(stamps_.format(o_.start + minute * 60, p));
    for (const Truth& v : now) {
        // This order of columns has to match the header from balance_table_header(), and day()
        // uses the same one.
        for (const std::int64_t x : {v.et, v.p, v.storage, v.seepage}) {
            balance_.put('\t');
            put_micros(balance_, x);
        }
    }
    balance_.put("\r\n");
}

// Both spans hold running totals, and the day's amounts are their differences: P of 12.5 mm at the
// start and 14.0 now gives 1.500000. start needs at least as many entries as now, since it is read
// with the same index.
void TruthTableWriter::day(std::int64_t start_minute, std::span<const Truth> start,
                           std::span<const Truth> now) {
    const std::string label = stamps_.text(o_.start + start_minute * 60);
    daily_p_.put(label);
    daily_all_.put(label);
    for (std::size_t i = 0; i < now.size(); ++i) {
        daily_p_.put('\t');
        put_micros(daily_p_, now[i].p - start[i].p);
        for (const std::int64_t x :
             {now[i].et - start[i].et, now[i].p - start[i].p, now[i].storage - start[i].storage,
              now[i].seepage - start[i].seepage}) {
            daily_all_.put('\t');
            put_micros(daily_all_, x);
        }
    }
    daily_p_.put("\r\n");
    daily_all_.put("\r\n");
}

// Call once, after the last row() and day().
void TruthTableWriter::close() {
    balance_.commit();
    daily_p_.commit();
    daily_all_.commit();
}

}  // namespace lysi::companion::station
