// The groups of checks of lysi check and what they share. Each group adds its findings to the
// context; later groups use what earlier ones learnt (the parameters, the record's extent).
#pragma once

#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "companion/common/files.hpp"
#include "companion/common/text.hpp"
#include "companion/workdir/check.hpp"
#include "companion/workdir/finding.hpp"
#include "lysi/run/plan.hpp"

namespace lysi::companion::check {

inline constexpr const char* kParamFile = "param.dat";
inline constexpr const char* kMassFile = "input/mass.dat";
inline constexpr const char* kFilterFile = "input/filterfile_mass.dat";
inline constexpr const char* kOutputDir = "output/";

// The sample of check_quality: the first two days of the record, but at most this many values
// per series matrix (a few MB), so that memory does not grow with nlys.
inline constexpr std::int64_t kSampleSeconds = 2 * 86400;
inline constexpr std::int64_t kSampleValues = 500000;

// Rates of a total mass change by 40 mm/h of rain, in kg per minute on 1 m^2: the heaviest rain
// the rate filters must let pass.
inline constexpr double kRain40PerMinute = 40.0 * 0.9982 / 60.0;

struct Context {
    std::string dir;
    CheckOptions options;
    RunPlan plan;
    // The parameters were read and are valid: the mass file can be read with them.
    bool params_ok = false;
    // The record as scanned: every data line reads without a fault and the stamps ascend.
    bool record_ok = false;
    std::int64_t data_lines = 0;
    std::optional<std::int32_t> first_time, last_time;
    std::int64_t grid_steps = 0;   // minutes of the grid; 0 when not known
    std::int64_t median_step = 0;  // seconds; 0 when not known
    // The record's first lines, as the scan read them, for the sample run of check_quality: the
    // stamps and, line by line, the nlys values of Sw and of Lys.
    std::vector<std::int32_t> sample_times;
    std::vector<double> sample_sw, sample_lys;
    // The sample's run through the stage sequence: each lysimeter's total mass after the moving
    // mean (empty when the run failed). Started as soon as the scan has passed the sample, so
    // that it runs beside the rest of the scan.
    std::future<std::vector<std::vector<double>>> sample_run;
    std::vector<Finding> findings;

    std::string path(const std::string& relative) const;
    void add(Severity severity, std::string file, std::int64_t line, std::string code,
             std::string message, std::string fix);
    // The 1-based line of a key of param.dat (0 when it was not found).
    std::int64_t param_line(const std::string& key) const;
};

// lysiproc's message of a failure, on one line: its lines trimmed, blank ones left out.
std::string one_line(const std::string& message);

// The plan of a directory whose mass file is a pipe: the parameters, and the mass file's open
// failure (the pipe itself is never opened).
RunPlan plan_without_mass(const Context& ctx);

void check_params(Context& ctx);       // param.dat: its failures and its values
void check_mass_file(Context& ctx);    // input/mass.dat streamed: layout, values, time line, rates
void check_time_zone(Context& ctx);    // the host's standard offset
void check_filter_file(Context& ctx);  // input/filterfile_mass.dat
void check_windows(Context& ctx);      // median and mean windows against the grid
void check_quality(Context& ctx);      // parameters judged on a sample run of the record
void check_output(Context& ctx);       // output/

// Whether check_quality judges any of these parameters on a sample run of the record.
bool judges_parameters(const RunParams& p);
// Starts the sample run of check_quality on the sample kept so far, on up to threads threads;
// nothing when check_quality judges none of the parameters.
void start_sample_run(Context& ctx, int threads);

}  // namespace lysi::companion::check
