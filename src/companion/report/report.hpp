// lysi report: runs the filter chain of a working directory through the report's sink and
// writes DIR/report/ (report.html, report.json, daily.csv) in one piece.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "companion/report/collect.hpp"
#include "companion/report/page.hpp"

namespace lysi::companion::report {

struct ReportOptions {
    std::filesystem::path dir = ".";
    std::filesystem::path out;  // default: dir/report
    bool quiet = false;
    int threads = 0;      // 0: every core the process may use
    bool check = true;    // the findings of lysi check on the page
    bool tables = false;  // also lysiproc's tables in DIR/output/, from the same run
    Resolution resolution;
    std::string version = "";
};

struct Collected {
    RunFacts facts;
    ReportData data;
};

// Reads and runs the working directory as lysiproc does (the same checks in the same order) and
// keeps what the report shows; nothing is written. Throws lysiproc's RunError where lysiproc
// would end the run, with its message.
Collected collect_run(const ReportOptions& options);

struct Written {
    std::filesystem::path folder;
    std::uintmax_t html_bytes = 0;
};

// collect_run, then the three files into a temporary folder beside the report folder (its
// parent folders are made when missing), renamed into place when complete. A report folder of an
// earlier report is replaced; one that holds other files is refused (std::runtime_error), as is any
// failure to write.
Written write_report(const ReportOptions& options);

}  // namespace lysi::companion::report
