// The files of a station's working directory: param.dat, input/mass.dat, the filter file, the
// truth tables, and the directories themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/command_line.hpp"

namespace lysi::blind {

namespace fs = std::filesystem;

constexpr double kKgPerMm = 0.9982;  // 1 mm of water on 1 m^2

// Refuses a DIR that holds a station (param.dat or input/mass.dat) unless force, creates
// input/, output/ and truth/, and empties output/; a failure ends the program (status 1).
void prepare_guarded_dir(const Program& p, const fs::path& dir, bool force);
// Creates input/, output/ and truth/ below dir and empties output/; throws
// std::filesystem::filesystem_error.
void prepare_dir(const fs::path& dir);

// A file written through a buffer that the caller fills; throws std::runtime_error
// "cannot write PATH".
class FileOut {
  public:
    explicit FileOut(const fs::path& p);
    std::string& buffer() { return buf_; }
    void maybe_flush() {
        if (buf_.size() > (1u << 20)) flush();
    }
    void close();

  private:
    void flush();
    fs::path path_;
    std::ofstream f_;
    std::string buf_;
};

// The whole file at once; throws as FileOut does.
void write_text(const fs::path& p, const std::string& text);

// param.dat with the usual starting values; tune_note adds the line that says lysi tune chooses
// the smoothing for a station.
std::string param_text(const std::string& station, std::uint64_t seed, int nlys, long step,
                       bool tune_note);

// The header lines of input/mass.dat (CR LF), truth/waterbalance.dat and
// truth/dailyprecipitation.dat (eol as given).
std::string mass_header(std::size_t nlys);
std::string balance_header(std::size_t nlys, const char* eol);
std::string daily_header(std::size_t nlys, const char* eol);

// units / 10^decimals with exactly `decimals` decimals.
void append_units(std::string& s, long long units, int decimals);
// A mass rounded to 2 or 3 decimals.
void append_rounded(std::string& s, double v, int decimals);
// One field of a reading after its TAB: empty, NAN, or the mass rounded to `decimals`.
void append_reading(std::string& s, bool empty, bool nan, double kg, int decimals);
// Micro-millimetres as millimetres with 6 decimals.
void append_micro(std::string& s, long long u);

// A line of the filter file: lysimeter (7 = all), code (0 Sw, 1 Lys, 2 both), the minutes
// from and to (seconds since 1970), a remark; CR LF.
std::string filter_line(int lys, int code, std::int64_t from, std::int64_t to,
                        const std::string& remark);

// v with `decimals` decimals as printf writes it; with_sign: a sign also when positive.
std::string fixed(double v, int decimals, bool with_sign = false);
// A line of truth/events.dat: kind, lysimeter(s), start and end (seconds since 1970), amount
// and note, TAB-separated, ended by eol.
std::string event_line(const std::string& kind, const std::string& lys, std::int64_t start,
                       std::int64_t end, const std::string& amount, const std::string& note,
                       const char* eol);

// Cumulative P, ET and seepage (mm) of one lysimeter at each minute boundary 0..minutes.
struct CumulativeMm {
    const std::vector<double>* p;
    const std::vector<double>* et;
    const std::vector<double>* seep;
};

// truth/waterbalance.dat (a row per minute boundary: ET, P, Storage = P - ET - seepage and
// seepage, each rounded to 1e-6 mm first) and truth/dailyprecipitation.dat (P between
// midnights), CR LF, of a record that starts at t0 (seconds since 1970).
void write_minute_truth(const fs::path& truth_dir, std::int64_t t0, int minutes,
                        const std::vector<CumulativeMm>& lys);

// The truth of a station simulated second by second (LF line ends, 6 decimals): each minute's
// net change is P where the total mass rises and ET where it falls.
class SecondTruth {
  public:
    SecondTruth(const fs::path& truth_dir, std::size_t nlys, long days);
    // At minute boundary m: books minute m - 1 (p and et per lysimeter and minute, mm) and
    // writes the row of m, with the lysimeter's water change and what drained (kg) as mm.
    void minute(long m, std::int64_t stamp_s, const std::vector<std::vector<double>>& p,
                const std::vector<std::vector<double>>& et, const std::vector<double>& water_kg,
                const std::vector<double>& drained_kg);
    // Closes waterbalance.dat.
    void close() { balance_.close(); }
    // dailyprecipitation.dat: P of each whole day, labelled with the midnight that starts it.
    void write_daily(std::int64_t t0) const;

  private:
    fs::path dir_;
    std::size_t n_;
    long days_;
    FileOut balance_;
    std::vector<double> cum_p_, cum_et_;
    std::vector<std::vector<double>> daily_;
};

// One weather event or disturbance for truth/events.dat.
struct Event {
    std::string kind;
    int lys;  // 0 = all
    long start, end;
    double value;
    std::string note;
};

// truth/events.dat, ordered by start (stable), times from t0; LF line ends.
void write_events(const fs::path& p, std::int64_t t0, std::vector<Event>& events);

}  // namespace lysi::blind
