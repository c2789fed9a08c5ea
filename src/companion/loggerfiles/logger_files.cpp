/*
 * Turns the lines of a mass file into rows of TOA5 or CSV logger files. write_logger_files counts
 * the lysimeters, then lets the library scan the file; Readings collects the rows of a piece as
 * text, DailyFiles chooses the file or files a row belongs to, and Writer formats headers and
 * rows. Pieces must arrive in file order, because the change of day, the record numbers and the
 * turn of the error codes all follow from the rows before. Daily files are committed as the rows
 * move past them, the last ones after a scan without a fault.
 */
#include "companion/loggerfiles/logger_files.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "companion/common/files.hpp"
#include "lysi/data/massscan.hpp"
#include "lysi/series.hpp"

namespace lysi::companion::loggerfiles {

namespace fs = std::filesystem;

namespace {

// Values stay text so that their digits go out unchanged. day both decides when a new daily file
// starts and becomes part of its name.
struct Reading {
    std::string stamp;                // as in the mass file
    std::string day;                  // YYYY_MM_DD
    std::vector<std::string> values;  // Sw 1, Lys 1, Sw 2, ...; empty: a failed reading
};

// The fields of a line of the mass file, cut where the reader cuts them (TAB, comma, semicolon).
std::vector<std::string_view> fields_of(std::string_view line) {
    // The views point into line, which must outlive them. Empty fields are kept, as their position
    // tells the column: "a,,b" gives three. The loop runs one past the end to push the last field.
    std::vector<std::string_view> f;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= line.size(); ++i)
        if (i == line.size() || line[i] == '\t' || line[i] == ',' || line[i] == ';') {
            f.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    return f;
}

// The lysimeters of the mass file: the fields of its first data line (after the time columns),
// two per lysimeter. 0 when there is no data line.
int lysimeters_of(const fs::path& mass_file, int ntimecols) {
    std::ifstream in(mass_file, std::ios::binary);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        // With one time column, 5 fields give 4 / 2 = 2 lysimeters; an odd field left over is
        // ignored. The minimum of 1 keeps 0 for a file without data lines.
        const auto n = static_cast<int>(fields_of(line).size()) - ntimecols;
        return std::max(1, n / 2);
    }
    return 0;
}

// The readings of one piece of the mass file, as the library's reader sees its lines: a line
// with a fault ends the writing; a value the reader takes as missing (an empty field, NAN) is a
// failed reading, any other is copied with its digits.
class Readings : public lysi::MassLineVisitor {
  public:
    Readings(int nlys, int ntimecols) : nlys_(nlys), ntimecols_(ntimecols) {}
    std::vector<Reading> readings;
    // Number of the first refused line, 0 while there is none. Rows collected before it are kept.
    std::int64_t fault_line = 0;

    void line(const lysi::MassLine& l) override {
        if (fault_line != 0) return;
        if (l.fault != lysi::MassLineFault::none) {
            fault_line = l.number;
            return;
        }
        // The text is cut again because the reader's numbers no longer have the original digits;
        // they serve below to tell which readings are missing.
        const auto f = fields_of(l.text.substr(0, l.used));
        // The stamp is in the last time column: f[0] with one such column, f[1] with two. The
        // values start right behind it.
        const auto skip = static_cast<std::size_t>(ntimecols_ - 1);
        Reading r;
        // 19 characters are "YYYY/MM/DD_hh:mm:ss"; anything behind the seconds is dropped.
        r.stamp = std::string(f[skip].substr(0, 19));
        r.day = r.stamp.substr(0, 4) + "_" + r.stamp.substr(5, 2) + "_" + r.stamp.substr(8, 2);
        for (int k = 0; k < nlys_; ++k)
            for (const double v :
                 {l.sw[static_cast<std::size_t>(k)], l.lys[static_cast<std::size_t>(k)]}) {
                // r.values.size() is the number of values taken so far and so the index of the
                // next field: Sw 1, Lys 1, Sw 2 and so on. This relies on a line without a fault
                // having two fields per lysimeter.
                const std::string_view text = f[skip + 1 + r.values.size()];
                r.values.emplace_back(std::isnan(v) || v == lysi::missingvalue ? std::string_view{}
                                                                               : text);
            }
        readings.push_back(std::move(r));
    }

  private:
    int nlys_, ntimecols_;
};

// Holds the options by reference, so they must outlive it. resaved_ gains one entry per opened
// file, which lets row() treat a file as its header was treated.
class Writer {
  public:
    Writer(const LoggerFileOptions& o, int nlys) : o_(o), nlys_(nlys) {}

    // A new file; index counts from 1.
    std::unique_ptr<AtomicFile> open(const std::string& day, int index,
                                     std::vector<fs::path>& files) {
        const std::string ext = o_.format == LoggerFormat::toa5 ? ".dat" : ".csv";
        const fs::path path = o_.dir / (o_.daily ? o_.base + "_" + day + ext : o_.base + ext);
        files.push_back(path);
        auto file = std::make_unique<AtomicFile>(path);
        // With resaved_every = 3, files 3 and 6 are written the spreadsheet's way. The mark is
        // stored for CSV too, but changes nothing there.
        const bool resaved = o_.resaved_every > 0 && index % o_.resaved_every == 0;
        resaved_.push_back(resaved);
        std::ostringstream s;
        const int fields = 2 + 2 * nlys_;
        if (o_.format == LoggerFormat::csv) {
            s << "Date/Time";
            for (int k = 1; k <= nlys_; ++k)
                s << ";Tank " << k << " (kg);Lysimeter " << k << " (kg)";
            s << "\r\n";
            file->put(s.str());
            return file;
        }
        const auto q = [resaved](std::string_view t) {
            return resaved ? std::string(t) : "\"" + std::string(t) + "\"";
        };
        const std::vector<std::string> info = {"TOA5", o_.station_name,  "CR1000", "12345",
                                               "OS.1", "lysimeter.prog", "4711",   "Mass"};
        for (std::size_t i = 0; i < info.size(); ++i) s << (i ? "," : "") << q(info[i]);
        // Pads the first header line to the width of the rows: 4 lysimeters make 2 + 8 = 10 fields
        // against 8 in info, so two commas follow.
        if (resaved)
            for (int i = static_cast<int>(info.size()); i < fields; ++i) s << ",";
        s << "\r\n" << q("TIMESTAMP") << "," << q("RECORD");
        for (int k = 1; k <= nlys_; ++k)
            s << "," << q("Sw_" + std::to_string(k)) << "," << q("Lys_" + std::to_string(k));
        s << "\r\n" << q("TS") << "," << q("RN");
        for (int k = 0; k < 2 * nlys_; ++k) s << "," << q("kg");
        s << "\r\n" << q("") << "," << q("");
        for (int k = 0; k < 2 * nlys_; ++k) s << "," << q("Smp");
        s << "\r\n";
        file->put(s.str());
        return file;
    }

    // failed is the count of failed readings before this row; it picks the next error code and is
    // advanced for each one written.
    void row(AtomicFile& file, bool resaved, const Reading& r, std::int64_t record,
             std::int64_t& failed) {
        std::ostringstream s;
        // YYYY/MM/DD_hh:mm:ss
        const std::string_view t = r.stamp;
        // Cut by position: "2024/03/05_06:07:08" becomes "05.03.2024 06:07:08" in CSV and
        // "2024-03-05 06:07:08" in TOA5.
        const std::string y(t.substr(0, 4)), mo(t.substr(5, 2)), d(t.substr(8, 2)),
            time(t.substr(11, 8));
        if (o_.format == LoggerFormat::csv) {
            s << d << "." << mo << "." << y << " " << time;
        } else {
            const std::string iso = y + "-" + mo + "-" + d + " " + time;
            s << (resaved ? iso : "\"" + iso + "\"") << "," << record;
        }
        const char sep = o_.format == LoggerFormat::csv ? ';' : ',';
        for (const std::string& v : r.values) {
            s << sep;
            if (!v.empty()) {
                s << v;
                continue;
            }
            if (!o_.error_codes.empty()) {
                // The codes take turns across rows and files: with two codes, the third failure
                // (failed = 2) gets the first code again.
                const std::string& code =
                    o_.error_codes[static_cast<std::size_t>(failed) % o_.error_codes.size()];
                s << (code == "NAN" && o_.format == LoggerFormat::toa5 && !resaved ? "\"NAN\""
                                                                                   : code);
            } else if (o_.format == LoggerFormat::toa5) {
                s << (resaved ? "NAN" : "\"NAN\"");
            }
            ++failed;
        }
        s << "\r\n";
        file.put(s.str());
    }

    bool resaved(std::size_t file_index) const { return resaved_[file_index]; }

  private:
    const LoggerFileOptions& o_;
    int nlys_;
    std::vector<bool> resaved_;
};

// The files being written: the current day's, and the day before while it takes the rows it
// overlaps into the next day.
class DailyFiles {
  public:
    DailyFiles(const LoggerFileOptions& o, int nlys, LoggerFileResult& result)
        : o_(o), writer_(o, nlys), result_(result), record_(o.first_record) {}

    // Writes the row to the current file and, while the overlap lasts, to the previous day's file
    // as well, under the same record number.
    void add(const Reading& r) {
        if (!current_ || (o_.daily && r.day != current_->day)) {
            // Still open here when the day just ended had fewer rows than the overlap, or when no
            // overlap is set. Committing it first keeps at most two files open.
            if (closing_) closing_->file->commit();
            closing_ = std::move(current_);
            if (closing_) closing_->overlap_left = o_.overlap_rows;
            current_ = std::make_unique<Open>();
            current_->day = r.day;
            // Counts from 0 to look up the resaved mark, while open() gets the number counted from
            // 1.
            current_->index = static_cast<std::size_t>(files_);
            current_->file = writer_.open(r.day, ++files_, result_.files);
        }
        // Taken before the first row() call advances the count. With 5 failures so far and two
        // codes, both copies start at code 5 % 2 = 1, and the repeated failures are not counted
        // twice.
        std::int64_t again = result_.failed_readings;  // the overlap copy gets the same codes
        writer_.row(*current_->file, writer_.resaved(current_->index), r, record_,
                    result_.failed_readings);
        if (closing_ && closing_->overlap_left > 0) {
            writer_.row(*closing_->file, writer_.resaved(closing_->index), r, record_, again);
            ++result_.repeated_rows;
            if (--closing_->overlap_left == 0) {
                // Commits as soon as the last overlap row is in, and the reset keeps commit() from
                // doing it a second time.
                closing_->file->commit();
                closing_.reset();
            }
        }
        ++record_;
        ++result_.rows;
    }
    void commit() {
        if (closing_) closing_->file->commit();
        if (current_) current_->file->commit();
    }

  private:
    struct Open {
        std::unique_ptr<AtomicFile> file;
        std::size_t index = 0;
        std::string day;
        int overlap_left = 0;
    };
    const LoggerFileOptions& o_;
    Writer writer_;
    LoggerFileResult& result_;
    std::unique_ptr<Open> current_, closing_;
    std::int64_t record_;
    int files_ = 0;
};

}  // namespace

// The output directory is created even when there is no data line; the result is then empty and no
// file is written.
LoggerFileResult write_logger_files(const fs::path& mass_file, const LoggerFileOptions& o) {
    const std::string name = mass_file.string();
    const int nlys = lysimeters_of(mass_file, o.ntimecols);
    fs::create_directories(o.dir);
    LoggerFileResult result;
    if (nlys == 0) return result;
    DailyFiles files(o, nlys, result);
    std::int64_t fault = 0, lines = 0;
    lysi::MassScanOptions scan;  // one thread: the pieces come in file order
    const bool read = lysi::scan_mass_file(
        name, nlys, o.ntimecols, scan,
        [&] { return std::make_unique<Readings>(nlys, o.ntimecols); },
        [&](std::unique_ptr<lysi::MassLineVisitor> v) {
            // The cast holds because the factory above makes nothing but Readings.
            auto& piece = static_cast<Readings&>(*v);
            // Pieces behind the fault are dropped, while the rows ahead of it in its own piece are
            // still passed on.
            if (fault != 0) return;
            for (const Reading& r : piece.readings) files.add(r);
            fault = piece.fault_line;
        },
        lines);
    if (!read) throw std::runtime_error(name + ": cannot be read");
    if (fault != 0)
        throw std::runtime_error(name + ":" + std::to_string(fault) +
                                 ": not a line of a mass file of this layout");
    // Comes after both checks, so the files still open are not committed when the scan failed or
    // met a fault.
    files.commit();
    return result;
}

}  // namespace lysi::companion::loggerfiles
