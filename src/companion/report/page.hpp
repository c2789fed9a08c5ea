// The files of a report: report.html (one self-contained page: tables, the plotted series as
// base64 float arrays, uPlot and the page's script inlined), report.json (the page's numbers
// for scripts: the tables and the daily values) and daily.csv.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "companion/report/collect.hpp"
#include "companion/report/tune_interval.hpp"
#include "lysi/run/params.hpp"

namespace lysi::companion::report {

// A finding of lysi check, as the page shows it.
struct PageFinding {
    std::string severity;  // "error", "warning", "note"
    std::string file;
    std::int64_t line = 0;  // 0: the file as a whole
    std::string code;
    std::string message;
    std::string fix;
};

// What the page says about the run besides the series.
struct RunFacts {
    std::string directory;  // as the user named it
    std::string version;    // of lysi
    RunParams params;
    std::vector<ParamEntry> param_entries;
    std::int64_t mass_file_bytes = 0;
    std::int32_t filter_file_lines = -1;  // -1: no filter file
    std::vector<std::string> warnings;    // the run's console warnings, as printed
    bool check_available = false;         // false: the check was not run (--no-check)
    std::vector<PageFinding> findings;
    TuneInterval tune;  // from DIR/tune.json
};

// The numbers of the page (no plotted series) as JSON.
std::string report_json(const RunFacts& facts, const ReportData& data);

// One row per whole day: the date, then P, ET, seepage and storage change of every lysimeter
// in mm with three decimals.
std::string daily_csv(const ReportData& data);

// The page. json is report_json's text, which the page holds too; max_markers is the sink's
// bound of markers per lysimeter and kind (Resolution::max_markers).
std::string report_html(const RunFacts& facts, const ReportData& data, const std::string& json,
                        std::size_t max_markers);

}  // namespace lysi::companion::report
