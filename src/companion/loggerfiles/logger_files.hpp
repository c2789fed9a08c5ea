// Logger files from a station's mass file: what a station's logger would have written for the
// same readings, as TOA5 files or as a CSV export, one file or one file per day, with the faults
// such files have (overlapping files, NAN and error codes for failed readings, files saved again
// by a spreadsheet). Used to make test input for lysi import and by lysi station.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lysi::companion::loggerfiles {

enum class LoggerFormat { toa5, csv };

struct LoggerFileOptions {
    LoggerFormat format = LoggerFormat::toa5;
    bool daily = false;            // one file per day (else one file)
    std::filesystem::path dir;     // where the files go (created when missing)
    std::string base = "station";  // names: base.dat, base_YYYY_MM_DD.dat (.csv for CSV)
    std::string station_name = "lysimeter_station";
    int ntimecols = 1;  // layout of the mass file read
    // Daily files: each one also holds this many first rows of the next day (a logger that
    // closed its file late).
    int overlap_rows = 0;
    // Written in place of a failed reading (an empty field or NAN in the mass file), in turn;
    // empty: "NAN" for TOA5, an empty field for CSV. A code NAN is quoted where a logger
    // quotes text.
    std::vector<std::string> error_codes;
    // Every k-th file (1-based, k > 0) as a spreadsheet saves a TOA5 file again: no quotes,
    // short header lines padded with empty fields.
    int resaved_every = 0;
    std::int64_t first_record = 0;  // TOA5 record number of the first row
};

struct LoggerFileResult {
    std::vector<std::filesystem::path> files;
    std::int64_t rows = 0;  // rows of the mass file
    std::int64_t failed_readings = 0;
    std::int64_t repeated_rows = 0;  // rows written into two files (the overlaps)
};

// Field names written: TOA5 "TIMESTAMP", "RECORD", "Sw_n", "Lys_n"; CSV "Date/Time" (as
// dd.mm.yyyy hh:mm:ss), "Tank n (kg)", "Lysimeter n (kg)", separated by semicolons.
// Reads mass_file (a header line, then "YYYY/MM/DD_hh:mm:ss" and Sw, Lys per lysimeter
// separated by TAB, comma or semicolon) through the library's mass file scanner, as lysiproc
// reads it (as many lysimeters as the first data line holds), and writes the files through
// temporary names; a value is copied with its digits, one the reader takes as missing is a failed
// reading. Throws std::runtime_error naming the file and line of a line the reader refuses, or a
// file it cannot write.
LoggerFileResult write_logger_files(const std::filesystem::path& mass_file,
                                    const LoggerFileOptions& options);

}  // namespace lysi::companion::loggerfiles
