// The mass data file: one time stamp and a (Sw, Lys) pair per lysimeter on every data line.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lysi/data/civiltime.hpp"
#include "lysi/data/textlines.hpp"
#include "lysi/series.hpp"

namespace lysi {

// Converts a time stamp (year, month, day, hour, minute, second cut at "/.:,_") as local
// standard time, mktime's value without the tool's +3600 s; nothing when it has fewer than six
// numbers.
std::optional<std::int64_t> readtime(std::string_view text, LocalStandardClock& clock);

// readtime with a memory of the last minute read: a stamp of the usual form
// YYYY?MM?DD?hh?mm?ss whose first 17 characters are those of the stamp before it, with seconds
// 00 to 59, is that minute's value plus its seconds (the date and the day's offset are not
// worked out again). The same values as readtime.
class StampClock {
  public:
    std::optional<std::int64_t> read(std::string_view text);

  private:
    LocalStandardClock clock_;
    char minute_[17] = {};
    bool have_minute_ = false;
    std::int64_t minute_value_ = 0;  // the value of second 0 of that minute
};

// A mass field as strtod reads it (leading white space, decimal or hexadecimal number, infinity
// and not-a-number words, trailing text ignored); missingvalue when no number can be read.
double read_mass_field(std::string_view field);

// Reads n data lines behind the header into times, lys and sw (nlys rows, n columns each).
// Ends the run on a line with too few fields, without its leading number (ntimecols 2) or with
// an invalid time stamp: the first faulty line in file order is reported.
// Lines are parsed on up to threads threads; the result and the error reported do not depend on it.
void readmassdata(TextCursor& file, std::int32_t n, int nlys, int ntimecols, TimeVector& times,
                  SeriesMatrix& lys, SeriesMatrix& sw, int threads = 1);

// Checks line 2 of the mass file (its text with its line end) as readmassdata reads it, for
// nlys lysimeters, without allocating series of nlys rows; throws the RunError of its first fault
// (naming line 2). Returns the line's stamp in the tool's time scale.
std::int32_t check_first_data_line(std::string_view line, int nlys, int ntimecols);

class BlockReader;

// Where data lines are parsed to: line r of a batch goes to times[r], and the Sw and Lys values
// of lysimeter i to sw[i * stride + r] and lys[i * stride + r].
struct ColumnTarget {
    std::int32_t* times;
    double* sw;
    double* lys;
    std::size_t stride;
};

// The mass file read in blocks, so that its text is never held whole: the number of data lines
// behind its header, and the data lines themselves as readmassdata reads them (the same values
// and the same faults). Both return false when the file cannot be opened or read (again).
// Blocks are read, and lines parsed, on up to threads threads; one block buffer serves all
// passes over the file.
class MassFileReader {
  public:
    // block_bytes: the size of a block of the file's text.
    MassFileReader(const std::string& path, int threads,
                   std::size_t block_bytes = std::size_t{16} << 20);
    ~MassFileReader();
    MassFileReader(const MassFileReader&) = delete;
    MassFileReader& operator=(const MassFileReader&) = delete;

    bool count_data_lines(std::int32_t& n);
    // After count_data_lines: the first data line (line 2) with its line end, empty when the
    // file has none.
    const std::string& first_data_line() const { return first_line_; }
    bool read(std::int32_t n, int nlys, int ntimecols, TimeVector& times, SeriesMatrix& lys,
              SeriesMatrix& sw);

    // The n counted data lines in batches, as read reads them (the same values and faults),
    // holding one block of the file's text at a time: begin_lines starts at the first data line
    // (false when the file cannot be read again); next_lines parses the next batch of at most
    // max lines into target and returns its size, 0 behind the last data line. A read failure
    // shows as failed().
    bool begin_lines(std::int32_t n);
    std::int32_t next_lines(std::int32_t max, int nlys, int ntimecols, const ColumnTarget& target);
    bool failed() const;

  private:
    std::unique_ptr<BlockReader> reader_;
    int threads_;
    std::string first_line_;
    std::string_view block_;  // the block being parsed in batches, and the position in it
    std::size_t pos_ = 0;
    std::int32_t lines_total_ = 0, lines_done_ = 0;
};

}  // namespace lysi
