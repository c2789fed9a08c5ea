// The mass file streamed line by line: every data line as the reader parses it (the same line
// parser, the same values and the same faults as readmassdata), without holding the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lysi {

// What ends a run on a data line, in the order the reader checks a line: its leading number
// (ntimecols 2), its field count, its time stamp.
enum class MassLineFault { none, no_leading_number, too_few_fields, invalid_stamp };

// The message a run ends with for fault on the 1-based line `line` of input/mass.dat, exactly
// as lysiproc prints it.
std::string mass_line_fault_message(MassLineFault fault, std::int64_t line);

// One line of the mass file as the reader sees it. Without a fault, time holds its stamp in the
// tool's time scale and sw and lys its nlys values each; with one, they are not set.
struct MassLine {
    std::int64_t number = 0;  // 1-based line of the file; data lines start at 2
    std::string_view text;    // the line without its line end (LF, or CR LF)
    MassLineFault fault = MassLineFault::none;
    std::int32_t time = 0;
    std::span<const double> sw;
    std::span<const double> lys;
    // Offset in text behind the last field that the layout needs (without a fault); what
    // follows is ignored by the reader.
    std::size_t used = 0;
};

// Is shown consecutive data lines of one piece of the file, in file order.
class MassLineVisitor {
  public:
    virtual ~MassLineVisitor() = default;
    virtual void line(const MassLine& line) = 0;
};

// How much of the mass file a scan reads, and how.
struct MassScanOptions {
    int threads = 1;
    // The first data lines shown, at most.
    std::int64_t max_lines = std::numeric_limits<std::int64_t>::max();
    // The offset behind the last byte read (e.g. behind the last line with content); -1 for the
    // end of the file.
    std::int64_t end = -1;
    // Bytes read and parsed on one thread at a time.
    std::size_t piece_bytes = std::size_t{1} << 18;
    // false: the Sw and Lys fields are stepped over without being converted, for a pass that
    // needs only the stamps and the faults (the same as with values); sw and lys stay empty and
    // used is not set.
    bool values = true;
};

// Reads the mass file at path once, behind its header, and shows its data lines (up to
// options.max_lines of them, up to options.end) to visitors, parsed for nlys lysimeters and
// ntimecols time columns. The file is cut into pieces of consecutive lines, each read and parsed
// on one of up to options.threads threads by a fresh visitor from make; the visitors are handed
// to done one at a time, in file order (a piece without lines has none). Memory stays bounded
// whatever the file's length. lines receives the number of lines shown. Returns false when the
// file cannot be opened or read, or is not a regular file (a pipe or a device cannot be read at
// offsets).
bool scan_mass_file(const std::string& path, int nlys, int ntimecols,
                    const MassScanOptions& options,
                    const std::function<std::unique_ptr<MassLineVisitor>()>& make,
                    const std::function<void(std::unique_ptr<MassLineVisitor>)>& done,
                    std::int64_t& lines);

// Parses text (one line without its line end) as a data line, as the reader does; sw and lys
// receive the values read (nlys of each without a fault).
MassLineFault parse_mass_line(std::string_view text, int nlys, int ntimecols, std::int32_t& time,
                              std::vector<double>& sw, std::vector<double>& lys);

}  // namespace lysi
