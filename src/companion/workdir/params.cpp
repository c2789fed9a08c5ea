// param.dat: what makes the run stop there, and values that are read otherwise than written.
#include <cstdlib>
#include <string>

#include "companion/workdir/checks.hpp"

namespace lysi::companion::check {

namespace {

// The word behind `prefix` in message, up to one of the stop characters.
std::string word_after(const std::string& message, const std::string& prefix, const char* stop) {
    const auto at = message.find(prefix);
    if (at == std::string::npos) return {};
    const auto from = at + prefix.size();
    // When no stop character follows, find_first_of gives npos and the count becomes huge; substr
    // cuts it at the end of the message, so the rest is returned. With stop "=", "PARAMETER
    // nlys=0" gives "nlys".
    return message.substr(from, message.find_first_of(stop, from) - from);
}

// A value word whose leading digits end at a comma that digits follow, such as "0,08": read as
// its leading number only.
bool is_comma_decimal(const std::string& word) {
    std::size_t i = 0;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) ++i;
    const std::size_t digits = i;
    while (i < word.size() && word[i] >= '0' && word[i] <= '9') ++i;
    // At least one digit must stand on each side of the comma: "-0,08" passes with i at 2, while
    // ",5", "3," and "1.5,2" do not, the last because the scan halts at the point.
    return i > digits && i + 1 < word.size() && word[i] == ',' && word[i + 1] >= '0' &&
           word[i + 1] <= '9';
}

// Tells the failures apart by their text alone, so the markers here must keep matching those that
// check_params looks for. line stays 0 where no line of param.dat can be named.
void param_failure(Context& ctx, const std::string& message) {
    std::int64_t line = 0;
    std::string fix;
    if (message.find("KEYWORD ") != std::string::npos) {
        const std::string key = word_after(message, "KEYWORD ", " \n");
        if (message.find("not found") != std::string::npos) {
            fix = "add a line '" + key +
                  " VALUE' to param.dat; the key must be the first word of its line";
        } else {
            line = ctx.param_line(key);
            fix = "write the number as the next word after " + key +
                  ", separated by a blank (not by '=')";
        }
    } else if (message.find("PARAMETER ") != std::string::npos) {
        const std::string key = word_after(message, "PARAMETER ", "=");
        line = ctx.param_line(key);
        fix = key == "ntimecols"
                  ? "set ntimecols to 1 (time stamp only) or 2 (a record number, then the stamp)"
                  : "set nlys to the number of lysimeters (one Sw and one Lys column each)";
    } else {
        fix = "run in the working directory of a station, which holds param.dat";
    }
    ctx.add(Severity::error, kParamFile, line, "run-fails", "lysiproc stops: " + one_line(message),
            fix);
}

}  // namespace

// The order matters: params_ok is settled first, the comma check needs only the words as written
// and so runs even after a failure, and the checks on plan.params come last, only if that stage
// passed.
void check_params(Context& ctx) {
    const RunPlan& plan = ctx.plan;
    // The failures of param.dat, which come before the mass file is looked at.
    const std::string failure = plan.failure ? plan.failure->what() : "";
    // A failure with none of these markers is taken as one of a later stage: it is not reported
    // here and leaves params_ok true.
    const bool param_stage_failed =
        plan.failure && (failure.find("KEYWORD ") != std::string::npos ||
                         failure.find("PARAMETER ") != std::string::npos ||
                         failure.find("Datei param.dat ") != std::string::npos);
    if (param_stage_failed) param_failure(ctx, failure);
    ctx.params_ok = !param_stage_failed;

    for (const ParamEntry& e : plan.param_entries) {
        if (!is_comma_decimal(e.value_word)) continue;
        std::string written = e.value_word;
        std::string meant = written;
        // is_comma_decimal has made sure of a comma, so find cannot give npos. "0,08" becomes
        // "0.08" here, while strtod on the written form, where the locale's decimal sign is the
        // point, stops at the comma and gives 0.
        meant[meant.find(',')] = '.';
        ctx.add(Severity::error, kParamFile, e.line, "param-comma-decimal",
                "'" + e.key + " " + written + "' is read as " +
                    number_text(std::strtod(written.c_str(), nullptr)) +
                    ": the comma ends the number",
                "write the decimal with a point: " + e.key + " " + meant);
    }
    if (!ctx.params_ok) return;

    const RunParams& p = plan.params;
    if (p.synchro != 0 && p.synchro != 1 && p.synchro != 2)
        ctx.add(Severity::warning, kParamFile, ctx.param_line("synchro"), "no-noise-threshold",
                "synchro " + std::to_string(p.synchro) +
                    " applies no noise threshold at all: every wiggle of the total mass left "
                    "after the mean is counted as precipitation or evapotranspiration",
                "set synchro to 0 (fixed band noisethresh), 1 (adaptive over all lysimeters) or "
                "2 (adaptive over five of them)");
    for (const auto& [key, m] : {std::pair{"median_n", p.median_n}, {"runmean_n", p.runmean_n}}) {
        // Zero and negative even values would pass the remainder test too, so m < 2 skips them;
        // check_windows reports those below 1.
        if (m < 2 || m % 2 != 0) continue;
        const std::string what = std::string(key) == "median_n"
                                     ? "the median takes the lower of the two middle values, and "
                                     : "";
        // A window of 4 holds 1 minute before the centre and 2 after it; the 5 suggested instead
        // holds 2 on either side.
        ctx.add(Severity::warning, kParamFile, ctx.param_line(key), "window-even",
                std::string(key) + " " + std::to_string(m) + " is even: " + what +
                    "the window holds " + std::to_string(m / 2 - 1) +
                    " minutes before its centre "
                    "and " +
                    std::to_string(m / 2) +
                    " after it, so the smoothed series leads the record by half a minute",
                "use an odd window, e.g. " + std::string(key) + " " + std::to_string(m + 1));
    }
}

}  // namespace lysi::companion::check
