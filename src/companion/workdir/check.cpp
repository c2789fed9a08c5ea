/*
 * Builds one Context for a working directory, passes it through the groups of checks in a fixed
 * order and returns the findings they gathered, sorted. The plan comes first, then the parameters;
 * the checks that read the record or depend on its layout run only when params_ok is set, while
 * the output check runs in either case. The mass file goes before the time zone and the filter
 * file, because these read the first and last stamps it leaves in the context.
 */
#include "companion/workdir/check.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <tuple>

#include "companion/workdir/checks.hpp"
#include "lysi/data/civiltime.hpp"
#include "lysi/data/output.hpp"
#include "lysi/data/textlines.hpp"
#include "lysi/run/pipeline.hpp"
#include "lysi/series.hpp"

namespace lysi::companion {

namespace check {

std::string Context::path(const std::string& relative) const {
    return dir.empty() || dir == "." ? relative : dir + "/" + relative;
}

void Context::add(Severity severity, std::string file, std::int64_t line, std::string code,
                  std::string message, std::string fix) {
    findings.push_back(Finding{severity, std::move(file), line, std::move(code), std::move(message),
                               std::move(fix)});
}

std::int64_t Context::param_line(const std::string& key) const {
    // The first entry wins when a key occurs twice.
    for (const ParamEntry& e : plan.param_entries)
        if (e.key == key) return e.line;
    return 0;
}

std::string one_line(const std::string& message) {
    std::string out;
    for_each_line(message, [&out](std::string_view line, std::size_t) {
        const auto b = line.find_first_not_of(" \t\r");
        // Leaves only the lambda, so a blank line adds neither text nor a second space: "A", "", "
        // B " gives "A B".
        if (b == std::string_view::npos) return;
        const auto e = line.find_last_not_of(" \t\r");
        if (!out.empty()) out += ' ';
        out += line.substr(b, e - b + 1);
    });
    return out;
}

// Every return leaves failure set: that of param.dat if it has one, otherwise the mass file's.
RunPlan plan_without_mass(const Context& ctx) {
    RunPlan plan;
    std::string text;
    if (!read_whole_file(ctx.path(kParamFile), text)) {
        plan.failure = RunError(open_failure_message(kParamFile));
        return plan;
    }
    // Located before parsing, so that param_line() can still name a line when read_params throws.
    plan.param_entries = locate_params(text);
    try {
        TextCursor file{text, 0};
        plan.params = read_params(file);
    } catch (const RunError& e) {
        plan.failure = e;
        return plan;
    }
    const RunParams& p = plan.params;
    try {
        lysi::check_params(p);
    } catch (const RunError& e) {
        plan.failure = e;
        return plan;
    }
    // Added in 64 bits and capped: 1 time column and 3 lysimeters need 7 fields, while nlys
    // 1500000000 would overflow an int.
    plan.needed_fields = static_cast<int>(
        std::min<std::int64_t>(std::numeric_limits<int>::max(),
                               plan.params.ntimecols + 2 * std::int64_t{plan.params.nlys}));
    plan.failure = RunError(open_failure_message(kMassFile));
    return plan;
}

}  // namespace check

std::vector<Finding> check_directory(const std::string& dir, const CheckOptions& options) {
    check::Context ctx;
    ctx.dir = dir;
    ctx.options = options;
    // A pipe in place of the mass file can be read once; lysiproc reads it twice and ends with
    // its open failure. It is never opened here: an open would wait for a writer.
    struct stat st {};
    const std::string mass = ctx.path(check::kMassFile);
    if (::stat(mass.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
        ctx.plan = check::plan_without_mass(ctx);
    else
        ctx.plan = make_run_plan(dir, std::max(1, options.threads), PlanDepth::ends);
    check::check_params(ctx);
    if (ctx.params_ok) {
        check::check_mass_file(ctx);
        check::check_time_zone(ctx);
        check::check_filter_file(ctx);
        check::check_windows(ctx);
        check::check_quality(ctx);
    }
    check::check_output(ctx);
    sort_findings(ctx.findings);
    // A member of a local is not moved implicitly; without std::move the vector would be copied.
    return std::move(ctx.findings);
}

}  // namespace lysi::companion
