// The run plan: a cheap first look at a working directory that decides, before any series is
// allocated or any file written, whether a run can go on, and what it will work on.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lysi/error.hpp"
#include "lysi/parallel.hpp"
#include "lysi/run/params.hpp"

namespace lysi {

struct RunPlan {
    RunParams params;
    std::vector<ParamEntry> param_entries;
    // Data lines behind the header of input/mass.dat, through the last line with content;
    // -1 when the plan did not count them (PlanDepth::ends), which it does only when there is one.
    std::int32_t data_lines = 0;
    // The offset behind the last line with content (its line end included), when it was found
    // from the end of the file; -1 otherwise.
    std::int64_t data_end = -1;
    std::string first_data_line;  // line 2 with its line end
    int first_line_fields = 0;    // fields of line 2 (cut at TAB, comma and semicolon)
    int needed_fields = 0;        // ntimecols + 2 * nlys (at most the largest int)
    // Stamps of the first and last data line in the tool's time scale, when they can be read.
    std::optional<std::int32_t> first_time;
    std::optional<std::int32_t> last_time;
    std::int64_t grid_steps = 0;  // one-minute grid points from first_time to last_time
    // Lines of the filter file behind its header; -1 when there is no filter file.
    std::int32_t filter_lines = -1;
    // The failure that ends a run before its data are read whole (parameters, the layout of
    // the mass file and its first data line, an unreadable filter file), as lysiproc prints it.
    std::optional<RunError> failure;
};

// How much of input/mass.dat the plan reads: all of it, counting its lines as lysiproc does, or
// only its first and last lines, for a caller that reads the file whole itself (and counts the
// lines then). A file whose end cannot be found that way is counted all the same.
enum class PlanDepth { count_lines, ends };

// Looks at the working directory dir: param.dat, input/mass.dat (counted in blocks, its first
// and last data line parsed by the reader's own line parser), input/filterfile_mass.dat.
// Never throws RunError: a failure is returned in the plan; params and the fields behind the
// failure keep their defaults.
RunPlan make_run_plan(const std::string& dir, int threads = default_threads(),
                      PlanDepth depth = PlanDepth::count_lines);

// The filter file's text; nothing when it does not exist. A file that exists but cannot be read
// (a directory in its place, a read error) ends the run with the open failure of
// input/filterfile_mass.dat.
std::optional<std::string> read_filter_file(const std::string& path);

}  // namespace lysi
