// A synthetic lysimeter station with a known true water balance, in memory (lysi station
// writes it as a working directory).
// The same Config always gives the same station; the truth depends only on seed, days, nlys
// and start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "companion/synthetic/config.hpp"
#include "companion/synthetic/model.hpp"

namespace lysi::companion::synthetic {

// The logger's record as lysiproc reads it from input/mass.dat.
struct LoggerRecord {
    // Zone-free seconds since 1970 of each line's time stamp, in file order (jittered, with
    // duplicate stamps and missing minutes unless the config is clean).
    std::vector<std::int64_t> stamps;
    // [lysimeter][line] in kg at the logger's resolution (Sw 3 decimals, Lys 3 or 2): exactly the
    // value of the written text. A dropout written as NAN is a quiet NaN; an empty field is
    // lysi::missingvalue, as the reader of the tool stores it.
    std::vector<std::vector<double>> sw, lys;

    std::size_t lines() const { return stamps.size(); }
};

// The true balance on the one-minute grid from the first stamp to the end of the record.
struct TrueBalance {
    int nlys = 0;
    std::int64_t first = 0;   // zone-free seconds of minute 0
    std::vector<Truth> rows;  // cumulative, minute-major: rows[minute * nlys + lysimeter]

    std::size_t minutes() const {
        return nlys == 0 ? 0 : rows.size() / static_cast<std::size_t>(nlys);
    }
    const Truth& at(std::size_t minute, int lysimeter) const {
        return rows[minute * static_cast<std::size_t>(nlys) + static_cast<std::size_t>(lysimeter)];
    }
    // Millionths of a mm as mm.
    static double mm(std::int64_t micros) { return static_cast<double>(micros) / 1e6; }
};

struct Station {
    Config config;
    LoggerRecord record;
    TrueBalance truth;
    Maintenance maintenance;        // the visits and their filter file lines
    std::vector<PumpRecord> pumps;  // the pump emptying of the seepage tanks
};

// A station with no line and no truth row yet, for another generator to fill: its config says
// what it is, its record and truth have room for nlys lysimeters.
Station empty_station(int nlys, std::int64_t step, std::int64_t start, std::int64_t days,
                      std::uint64_t seed);

// Simulates the station in memory and writes nothing. Throws ConfigError for a config out of
// its ranges.
Station make_station(const Config& config);

}  // namespace lysi::companion::synthetic
