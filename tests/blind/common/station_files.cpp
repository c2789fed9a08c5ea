/*
 * Lays out a station directory and writes its text files: parameters, table headers, filter and
 * event lines, and the true water balance. The directory is prepared first, since FileOut creates
 * files but no directories. Text gathers in FileOut's buffer and reaches the disk on a flush or on
 * close, where errors turn into exceptions. The truth comes by one of two ways: write_minute_truth
 * takes finished cumulative series, while SecondTruth is fed minute by minute and then asked for
 * its daily table. Both use the same headers, so their columns must keep the same order.
 */
#include "common/station_files.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "common/civil.hpp"

namespace lysi::blind {

namespace {

constexpr int kDayMinutes = 1440;

// Removes regular files directly in output/ and leaves subdirectories alone. If the directory
// cannot be opened, the iterator equals the end and the loop does nothing.
void empty_output(const fs::path& dir, std::error_code& ec) {
    for (const auto& e : fs::directory_iterator(dir / "output", ec))
        if (e.is_regular_file()) fs::remove(e.path(), ec);
}

}  // namespace

void prepare_guarded_dir(const Program& p, const fs::path& dir, bool force) {
    std::error_code ec;
    // Either file marks a station. The test comes before anything is created or removed, so a
    // refusal leaves the directory as it was.
    if (!force && (fs::exists(dir / "param.dat", ec) || fs::exists(dir / "input" / "mass.dat", ec)))
        fail(p, dir.string() + " already holds a station (use --force to overwrite it)");
    for (const char* sub : {"input", "output", "truth"}) {
        // Creates dir itself as well when needed; a directory that exists already is no error.
        fs::create_directories(dir / sub, ec);
        if (ec) fail(p, "cannot create " + (dir / sub).string() + " (" + ec.message() + ")");
    }
    empty_output(dir, ec);
}

// Asks no question about an existing station. Errors leave as filesystem exceptions, in contrast
// to the guarded version, which reports a failed creation through fail.
void prepare_dir(const fs::path& dir) {
    fs::create_directories(dir / "input");
    fs::create_directories(dir / "output");
    fs::create_directories(dir / "truth");
    for (const auto& entry : fs::directory_iterator(dir / "output"))
        if (entry.is_regular_file()) fs::remove(entry.path());
}

// Binary mode keeps the line ends as given, so "\r\n" and "\n" come out the same on every
// platform. An existing file is emptied at once.
FileOut::FileOut(const fs::path& p) : path_(p), f_(p, std::ios::binary | std::ios::trunc) {
    if (!f_) throw std::runtime_error("cannot write " + p.string());
}

// Call it when the text is complete: the stream may hold bytes back, and a full disk can show only
// when they are written out here.
void FileOut::close() {
    flush();
    f_.close();
    if (!f_) throw std::runtime_error("cannot write " + path_.string());
}

// The buffer is cleared in place, so a reference taken from buffer() stays usable for the next
// rows.
void FileOut::flush() {
    f_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    if (!f_) throw std::runtime_error("cannot write " + path_.string());
    buf_.clear();
}

void write_text(const fs::path& p, const std::string& text) {
    FileOut f(p);
    f.buffer() = text;
    f.close();
}

std::string param_text(const std::string& station, std::uint64_t seed, int nlys, long step,
                       bool tune_note) {
    // Six to eight lysimeters get mode 2, any other number the fixed band.
    const std::string synchro = nlys >= 6 && nlys <= 8 ? "2" : "0";
    std::string t;
    auto line = [&t](const std::string& s) { t += s + "\r\n"; };
    line("Parameters of the " + station + " (seed " + std::to_string(seed) + ", " +
         std::to_string(nlys) + " lysimeters, logger step " + std::to_string(step) + " s)");
    line("#");
    line("# Each parameter stands on its own line: its name first, then the value, then a note.");
    line("# Lines that begin with another word, like these, are comments.");
    line("# Rate bounds are in kg per minute times 1000 (they are divided by 1000 before use);");
    line("# on 1 m^2 one kg is 1/0.9982 mm of water, so rain of 40 mm/h rises by 670 here.");
    line("#");
    line("# --- layout of input/mass.dat");
    line("ntimecols     1         time columns: 1 = time stamp, 2 = record number and time stamp");
    std::string nl = std::to_string(nlys);
    // Pads to ten characters, so the note starts in the same column as on the other lines, for 6
    // as for 12.
    nl.resize(10, ' ');
    line("nlys          " + nl + "lysimeters, one Sw and one Lys column each");
    line("#");
    line("# --- rate filters (seepage tank, then total mass)");
    line("maxSPF        800       steepest rise of the tank mass; drainage stays far below");
    line("minSPF        -800      steepest fall of the tank mass; the pump empties it faster");
    line(
        "maxLF         3200      steepest rise of the total mass; heavy rain passes, a visitor "
        "does not");
    line("minLF         -3200     steepest fall of the total mass; wind sway passes");
    line("#");
    line("# --- smoothing on the one-minute grid");
    if (tune_note)
        line("# (starting values that suit the usual wind; lysi tune chooses them for a station)");
    line("median_n      15        window of the moving median (minutes)");
    line("runmean_n     31        window of the moving mean (minutes)");
    line("noisethresh   0.08      band of the fixed noise threshold (kg)");
    line("synchro       " + synchro +
         "         0 = fixed band, 1 = adaptive, 2 = adaptive over five lysimeters");
    line("#");
    line("# --- console and intermediate files");
    line("verbose       0         1 = report data lines and grid points");
    line("printinter    0         1 = write the tables of every filter stage");
    line("printlog      0         1 = write the log of the total-mass filter");
    return t;
}

std::string mass_header(std::size_t nlys) {
    std::string h = "Date_Time";
    for (std::size_t i = 1; i <= nlys; ++i)
        h += "\tSw_" + std::to_string(i) + " (kg)\tLys_" + std::to_string(i) + " (kg)";
    return h + "\r\n";
}

// The order ET, P, storage, seepage is repeated by hand in write_minute_truth and
// SecondTruth::minute; a change here must be made there too.
std::string balance_header(std::size_t nlys, const char* eol) {
    std::string t = "date";
    for (std::size_t i = 1; i <= nlys; ++i) {
        const std::string s = std::to_string(i);
        t +=
            "\tET_L" + s + "(mm)\tP_L" + s + "(mm)\tStorage_L" + s + "(mm)\tseepage_L" + s + "(mm)";
    }
    return t + eol;
}

std::string daily_header(std::size_t nlys, const char* eol) {
    std::string d = "date";
    for (std::size_t i = 1; i <= nlys; ++i) d += "\tPrecip_L" + std::to_string(i);
    return d + eol;
}

// Prints a whole number of the smallest decimal place without going through floating point: 5 with
// two decimals gives 0.05, and -1234567 with six gives -1.234567. decimals must be at least 1.
void append_units(std::string& s, long long units, int decimals) {
    // The sign goes first, because -5 / 100 is 0 and would lose it.
    if (units < 0) {
        s.push_back('-');
        units = -units;
    }
    long long scale = 1;
    for (int k = 0; k < decimals; ++k) scale *= 10;
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, units / scale);
    s.append(buf, r.ptr);
    s.push_back('.');
    const std::string frac = std::to_string(units % scale);
    // Restores the leading zeros of the fraction: 5 of 100 needs one.
    s.append(static_cast<std::size_t>(decimals) - frac.size(), '0');
    s.append(frac);
}

void append_rounded(std::string& s, double v, int decimals) {
    append_units(s, std::llround(v * (decimals == 3 ? 1000.0 : 100.0)), decimals);
}

// The tab is written even for an empty field, so later columns keep their place. empty wins over
// nan.
void append_reading(std::string& s, bool empty, bool nan, double kg, int decimals) {
    s += '\t';
    if (empty) return;
    if (nan)
        s += "NAN";
    else
        append_rounded(s, kg, decimals);
}

void append_micro(std::string& s, long long u) {
    append_units(s, u, 6);
}

// The times are cut to the minute, not rounded, so seconds in from and to are lost.
std::string filter_line(int lys, int code, std::int64_t from, std::int64_t to,
                        const std::string& remark) {
    return std::to_string(lys) + "\t" + std::to_string(code) + "\t" + minute_stamp(from) + "\t" +
           minute_stamp(to) + "\t" + remark + "\r\n";
}

// Rounds through printf, so unlike append_rounded it can print a negative zero: -0.0004 with three
// decimals gives -0.000.
std::string fixed(double v, int decimals, bool with_sign) {
    char num[64];
    if (with_sign)
        std::snprintf(num, sizeof num, "%+.*f", decimals, v);
    else
        std::snprintf(num, sizeof num, "%.*f", decimals, v);
    return num;
}

std::string event_line(const std::string& kind, const std::string& lys, std::int64_t start,
                       std::int64_t end, const std::string& amount, const std::string& note,
                       const char* eol) {
    return kind + "\t" + lys + "\t" + stamp(start) + "\t" + stamp(end) + "\t" + amount + "\t" +
           note + eol;
}

// Writes minutes + 1 rows, both ends included, so each series needs at least that many values. The
// daily table is gathered alongside and written last; a day that does not reach its closing
// midnight gets no line.
void write_minute_truth(const fs::path& truth_dir, std::int64_t t0, int minutes,
                        const std::vector<CumulativeMm>& lys) {
    const std::size_t n = lys.size();
    FileOut f(truth_dir / "waterbalance.dat");
    std::string& s = f.buffer();
    s = balance_header(n, "\r\n");
    std::string d = daily_header(n, "\r\n");
    std::vector<long long> p_midnight(n, 0);
    for (int m = 0; m <= minutes; ++m) {
        const auto ms = static_cast<std::size_t>(m);
        s += stamp(t0 + static_cast<std::int64_t>(m) * 60);
        const bool midnight = m % kDayMinutes == 0;
        // The line is written when the day ends but carries its start: minute 1440 is stamped t0.
        if (midnight && m > 0) d += stamp(t0 + static_cast<std::int64_t>(m - kDayMinutes) * 60);
        for (std::size_t i = 0; i < n; ++i) {
            // Rounding to millionths comes before the subtraction, so the printed columns add up
            // exactly. With P 1.4 and ET 0.7 millionths and no seepage, the row shows 1, 1 and
            // storage 0, where rounding the raw difference would show 1.
            const long long p = std::llround((*lys[i].p)[ms] * 1e6);
            const long long et = std::llround((*lys[i].et)[ms] * 1e6);
            const long long sp = std::llround((*lys[i].seep)[ms] * 1e6);
            s += '\t';
            append_micro(s, et);
            s += '\t';
            append_micro(s, p);
            s += '\t';
            append_micro(s, p - et - sp);
            s += '\t';
            append_micro(s, sp);
            if (midnight) {
                if (m > 0) {
                    d += '\t';
                    append_micro(d, p - p_midnight[i]);
                }
                // Set at minute 0 too, so the first day starts from its own reading.
                p_midnight[i] = p;
            }
        }
        s += "\r\n";
        if (midnight && m > 0) d += "\r\n";
        f.maybe_flush();
    }
    f.close();
    write_text(truth_dir / "dailyprecipitation.dat", d);
}

// Starts all sums and daily amounts at zero, which minute() relies on as it only adds and
// subtracts. The header waits in the buffer.
SecondTruth::SecondTruth(const fs::path& truth_dir, std::size_t nlys, long days)
    : dir_(truth_dir),
      n_(nlys),
      days_(days),
      balance_(truth_dir / "waterbalance.dat"),
      cum_p_(nlys, 0.0),
      cum_et_(nlys, 0.0),
      daily_(static_cast<std::size_t>(days), std::vector<double>(nlys)) {
    balance_.buffer() = balance_header(nlys, "\n");
}

// Must be called for every minute from 0 upwards, since the sums carry over. Row m shows the state
// after the fluxes of minute m - 1, so row 0 adds none. Storage and drainage are taken as given
// and only converted from kg to mm.
void SecondTruth::minute(long m, std::int64_t stamp_s, const std::vector<std::vector<double>>& p,
                         const std::vector<std::vector<double>>& et,
                         const std::vector<double>& water_kg,
                         const std::vector<double>& drained_kg) {
    if (m > 0)
        for (std::size_t i = 0; i < n_; ++i) {
            const double net =
                p[i][static_cast<std::size_t>(m - 1)] - et[i][static_cast<std::size_t>(m - 1)];
            // Only the net flux counts, so a minute adds to P or to ET but not to both: rain 0.5
            // with evaporation 0.2 adds 0.3 to P and leaves ET alone.
            if (net > 0.0)
                cum_p_[i] += net;
            else
                cum_et_[i] -= net;
        }
    // A midnight closes one day and opens the next. The sum is subtracted at the opening and added
    // at the close: 3.0 and then 5.5 leave 2.5 for the day between. The first midnight has no day
    // to close, the last none to open.
    if (m % kDayMinutes == 0) {
        const long d = m / kDayMinutes;
        for (std::size_t i = 0; i < n_; ++i) {
            if (d < days_) daily_[static_cast<std::size_t>(d)][i] -= cum_p_[i];
            if (d > 0) daily_[static_cast<std::size_t>(d - 1)][i] += cum_p_[i];
        }
    }
    std::string& tb = balance_.buffer();
    tb += stamp(stamp_s);
    char num[160];  // four values of any size that a balance reaches
    for (std::size_t i = 0; i < n_; ++i) {
        std::snprintf(num, sizeof num, "\t%.6f\t%.6f\t%.6f\t%.6f", cum_et_[i], cum_p_[i],
                      water_kg[i] / kKgPerMm, drained_kg[i] / kKgPerMm);
        tb += num;
    }
    tb += "\n";
    balance_.maybe_flush();
}

// Call it after the midnight that closes the last day; until then an open day holds only its
// negated starting sum.
void SecondTruth::write_daily(std::int64_t t0) const {
    std::string d = daily_header(n_, "\n");
    char num[48];
    for (long k = 0; k < days_; ++k) {
        d += stamp(t0 + k * kDaySeconds);
        for (std::size_t i = 0; i < n_; ++i) {
            std::snprintf(num, sizeof num, "\t%.6f", daily_[static_cast<std::size_t>(k)][i]);
            d += num;
        }
        d += "\n";
    }
    write_text(dir_ / "dailyprecipitation.dat", d);
}

// Sorts the caller's vector in place. Events with the same start keep the order in which they were
// added, so the file is the same on every run. start and end count seconds from t0.
void write_events(const fs::path& p, std::int64_t t0, std::vector<Event>& events) {
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.start < b.start; });
    std::string e = "kind\tlys\tstart\tend\tvalue\tnote\n";
    for (const Event& ev : events)
        e += event_line(ev.kind, std::to_string(ev.lys), t0 + ev.start, t0 + ev.end,
                        fixed(ev.value, 3), ev.note, "\n");
    write_text(p, e);
}

}  // namespace lysi::blind
