/*
 * Rewrites a mass file as logger export files, in TOA5 or CSV form, as one file or one per day. A
 * single pass splits each line, checks its layout and hands it to Writer, which puts a header into
 * each new file and then the rows. When the day changes, the former file can stay open and take
 * the first rows of the new day too. Record numbers and the count of failed readings run on across
 * the files, and a file is committed after its last row.
 */
#include "companion/synthetic/logger_files.hpp"

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "companion/common/atomic_file.hpp"

namespace lysi::companion::synthetic {

namespace fs = std::filesystem;

namespace {

struct Reading {
    std::string stamp;                // as in the mass file
    std::string day;                  // YYYY_MM_DD
    std::vector<std::string> values;  // Sw 1, Lys 1, Sw 2, ...; empty: a failed reading
};

// All three separators count everywhere, because a mixed file changes them within a line. The loop
// goes one step past the end to push the last field, so "a;;b" gives "a", "" and "b". The views
// point into the caller's line and are valid only as long as it is unchanged.
std::vector<std::string_view> split(std::string_view line) {
    std::vector<std::string_view> f;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == '\t' || line[i] == ',' || line[i] == ';') {
            f.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    return f;
}

// Keeps a reference to the options, which must outlive it. resaved_ grows by one entry per open
// call, so resaved() must be asked with the file's zero-based place in the order of opening.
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
        // With resaved_every 3, files 3, 6, 9 and so on are marked; 0 turns this off. In TOA5 form
        // a marked file has no quotation marks and a padded first line; the CSV form is the same
        // either way.
        const bool resaved = o_.resaved_every > 0 && index % o_.resaved_every == 0;
        resaved_.push_back(resaved);
        std::ostream& s = file->stream();
        const int fields = 2 + 2 * nlys_;
        if (o_.format == LoggerFormat::csv) {
            s << "Date/Time";
            for (int k = 1; k <= nlys_; ++k)
                s << ";Tank " << k << " (kg);Lysimeter " << k << " (kg)";
            s << "\r\n";
            return file;
        }
        const auto q = [resaved](std::string_view t) {
            return resaved ? std::string(t) : "\"" + std::string(t) + "\"";
        };
        const std::vector<std::string> info = {"TOA5", o_.station_name,  "CR1000", "12345",
                                               "OS.1", "lysimeter.prog", "4711",   "Mass"};
        for (std::size_t i = 0; i < info.size(); ++i) s << (i ? "," : "") << q(info[i]);
        // Pads the first line to the width of the table: six lysimeters make 14 fields, so six
        // commas follow the 8 entries. With three or fewer nothing is added.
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
        return file;
    }

    // failed is both the running count of failed readings and the position in the list of error
    // codes, so the codes take turns across fields, rows and files. With two codes, the third
    // failure gets the first code again.
    void row(AtomicFile& file, bool resaved, const Reading& r, std::int64_t record,
             std::int64_t& failed) {
        std::ostream& s = file.stream();
        // YYYY/MM/DD_hh:mm:ss
        const std::string_view t = r.stamp;
        // The cuts rely on the 19-character stamp whose length the caller has checked.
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
            // Without a list of codes, TOA5 gets NAN and CSV an empty field. The text NAN is
            // quoted in TOA5 files that are not resaved, while other codes stay bare like numbers.
            if (!o_.error_codes.empty()) {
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
    }

    bool resaved(std::size_t file_index) const { return resaved_[file_index]; }

  private:
    const LoggerFileOptions& o_;
    int nlys_;
    std::vector<bool> resaved_;
};

}  // namespace

LoggerFileResult write_logger_files(const fs::path& mass_file, const LoggerFileOptions& o) {
    std::ifstream in(mass_file, std::ios::binary);
    if (!in) throw std::runtime_error(mass_file.string() + ": cannot be read");
    return write_logger_files(in, mass_file.string(), o);
}

LoggerFileResult write_logger_files(std::istream& in, const std::string& name,
                                    const LoggerFileOptions& o) {
    std::string line;
    std::getline(in, line);  // the header
    fs::create_directories(o.dir);
    LoggerFileResult result;
    std::unique_ptr<Writer> writer;
    // An output file still taking rows. index is its place in Writer's resaved_ list; overlap_left
    // counts the rows of the next day it may still receive.
    struct Open {
        std::unique_ptr<AtomicFile> file;
        std::size_t index;
        std::string day;
        int overlap_left = 0;
    };
    std::unique_ptr<Open> current, closing;  // closing: the day before, taking overlap rows
    std::int64_t line_no = 1, record = o.first_record;
    int nlys = -1, files = 0;
    while (std::getline(in, line)) {
        ++line_no;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const auto f = split(line);
        const std::size_t skip = o.ntimecols == 2 ? 1 : 0;
        // A line needs a stamp and at least one pair of values, and the values must come in pairs.
        // With a record number and one lysimeter that is 4 fields: 4 - 1 - 1 = 2.
        if (f.size() < skip + 3 || (f.size() - skip - 1) % 2 != 0 || f[skip].size() < 19)
            throw std::runtime_error(name + ":" + std::to_string(line_no) +
                                     ": not a line of a mass file of this layout");
        Reading r;
        r.stamp = std::string(f[skip].substr(0, 19));
        r.day = r.stamp.substr(0, 4) + "_" + r.stamp.substr(5, 2) + "_" + r.stamp.substr(8, 2);
        for (std::size_t i = skip + 1; i < f.size(); ++i) {
            const std::string_view v = f[i];
            r.values.emplace_back(v == "NAN" || v == "nan" ? std::string_view{} : v);
        }
        // The first data line fixes the number of lysimeters, which the headers need, so Writer
        // cannot be made earlier. Input without data lines produces no file.
        if (nlys < 0) {
            nlys = static_cast<int>(r.values.size() / 2);
            writer = std::make_unique<Writer>(o, nlys);
        } else if (r.values.size() != static_cast<std::size_t>(2 * nlys)) {
            throw std::runtime_error(name + ":" + std::to_string(line_no) +
                                     ": another number of fields than on line 2");
        }
        // At most two files are open. If a day ends before the file of the day before has had all
        // its overlap rows, that file is committed here with fewer.
        if (!current || (o.daily && r.day != current->day)) {
            if (closing) closing->file->commit();
            closing = std::move(current);
            if (closing) closing->overlap_left = o.overlap_rows;
            current = std::make_unique<Open>();
            current->day = r.day;
            current->index = static_cast<std::size_t>(files);
            current->file = writer->open(r.day, ++files, result.files);
        }
        std::int64_t again = result.failed_readings;  // the overlap copy gets the same codes
        writer->row(*current->file, writer->resaved(current->index), r, record,
                    result.failed_readings);
        if (closing && closing->overlap_left > 0) {
            // The copy keeps the record number of the original row, and its failures go into
            // again, so failed_readings counts them once.
            writer->row(*closing->file, writer->resaved(closing->index), r, record, again);
            ++result.repeated_rows;
            if (--closing->overlap_left == 0) {
                closing->file->commit();
                closing.reset();
            }
        }
        ++record;
        ++result.rows;
    }
    // The loop also stops on a read error, so this is told apart from the end of the input before
    // the last files are committed.
    if (in.bad()) throw std::runtime_error(name + ": cannot be read");
    if (closing) closing->file->commit();
    if (current) current->file->commit();
    return result;
}

}  // namespace lysi::companion::synthetic
