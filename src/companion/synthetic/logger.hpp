// The logger's record as a file: input/mass.dat with its header, separators, line ends, record
// numbers and the resolution of the readings.
#pragma once

#include <filesystem>
#include <string>

#include "companion/common/files.hpp"
#include "companion/synthetic/calendar.hpp"
#include "companion/synthetic/config.hpp"
#include "companion/synthetic/model.hpp"
#include "companion/synthetic/random.hpp"

namespace lysi::companion::synthetic {

// The value a reading of kg shows at the given decimals: what a reader of the written text gets.
double logger_reading(double kg, int decimals);

// Writes input/mass.dat line by line (stream kFormatStream picks the mixed separators).
class MassFileWriter {
  public:
    MassFileWriter(const Config& config, const std::filesystem::path& path);
    void line(const LoggerLine& line);
    // Throws std::runtime_error naming the file when it could not be written completely.
    void close() { mass_.commit(); }

  private:
    char separator();
    void write_header();

    const Config& o_;
    std::string eol_;
    AtomicFile mass_;
    Rng format_rng_;
    StampFormatter stamps_;
    char line_separator_ = '\t';
};

}  // namespace lysi::companion::synthetic
