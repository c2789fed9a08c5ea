/*
 * Turns logger lines into the text of the mass file: the header on construction, then one text
 * line per call. Each line is composed through a raw pointer obtained from the file, and advance
 * then books the characters really used. With mixed separators a random stream picks one for the
 * line and now and then another for a single gap.
 */
#include "companion/synthetic/logger.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <system_error>

namespace lysi::companion::synthetic {

namespace {

constexpr std::array<char, 3> kAllSeparators = {'\t', ';', ','};

char* write_mass(char* p, double v, int decimals, Reading reading) {
    // Nothing is written for an empty reading, so its field shows as two separators in a row or
    // one at the line's end.
    if (reading == Reading::kEmpty) return p;
    if (reading == Reading::kNan) {
        std::memcpy(p, "NAN", 3);
        return p + 3;
    }
    return std::to_chars(p, p + 32, v, std::chars_format::fixed, decimals).ptr;
}

}  // namespace

// Uses the same fixed format as write_mass instead of rounding by arithmetic, so both agree on the
// digits: 12.3456 at 3 decimals gives 12.346.
double logger_reading(double kg, int decimals) {
    char buf[48];
    const auto w = std::to_chars(buf, buf + sizeof buf, kg, std::chars_format::fixed, decimals);
    double v = 0.0;
    std::from_chars(buf, w.ptr, v);
    return v;
}

MassFileWriter::MassFileWriter(const Config& o, const std::filesystem::path& path)
    : o_(o), eol_(o.lf ? "\n" : "\r\n"), mass_(path), format_rng_(o.seed, kFormatStream) {
    write_header();
}

char MassFileWriter::separator() {
    switch (o_.separator) {
        case Separator::kTab:
            return '\t';
        case Separator::kSemicolon:
            return ';';
        case Separator::kComma:
            return ',';
        case Separator::kMixed:
            break;
    }
    // One gap in five draws afresh from the three; the draw can hit the line's own separator, so
    // about 13 in 100 differ.
    if (format_rng_.uniform() < 0.2)
        return kAllSeparators[static_cast<std::size_t>(format_rng_.integer(0, 2))];
    return line_separator_;
}

void MassFileWriter::write_header() {
    // The header takes no random draw: mixed files get a semicolon here.
    const char sep = o_.separator == Separator::kTab     ? '\t'
                     : o_.separator == Separator::kComma ? ','
                                                         : ';';
    std::string h;
    if (o_.ntimecols == 2) h += std::string("RecNo") + sep;
    h += "Date_Time";
    for (int i = 1; i <= o_.nlys; ++i) {
        const std::string n = std::to_string(i);
        h += sep;
        h.append("Sw_").append(n).append(" (kg)");
        h += sep;
        h.append("Lys_").append(n).append(" (kg)");
    }
    mass_.put(h);
    mass_.put(eol_);
}

void MassFileWriter::line(const LoggerLine& line) {
    if (o_.separator == Separator::kMixed)
        line_separator_ = kAllSeparators[static_cast<std::size_t>(format_rng_.integer(0, 2))];
    const std::size_t fields = 2 * line.sw.size();
    // An upper bound: write_mass may use 32 characters per field, plus a separator. Six lysimeters
    // ask for 64 + 12 * 40 = 544.
    char* p = mass_.cursor(64 + fields * 40);
    char* const begin = p;
    if (o_.ntimecols == 2) {
        p = std::to_chars(p, p + 24, line.record).ptr;
        *p++ = separator();
    }
    p += stamps_.format(o_.start + line.t, p);
    for (std::size_t i = 0; i < line.sw.size(); ++i) {
        *p++ = separator();
        p = write_mass(p, line.sw[i], kSwDecimals, line.sw_read[i]);
        *p++ = separator();
        p = write_mass(p, line.lys[i], lys_decimals_of(i), line.lys_read[i]);
    }
    std::memcpy(p, eol_.data(), eol_.size());
    p += eol_.size();
    mass_.advance(static_cast<std::size_t>(p - begin));
}

}  // namespace lysi::companion::synthetic
