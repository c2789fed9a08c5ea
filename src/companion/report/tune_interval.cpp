/*
 * Finds the expected error of total P and ET that fits a run by searching tune.json as plain text.
 * read_tune_interval loads the file and has read_entry try the chosen entry and then, if its
 * parameters differ, the current one. read_entry compares the filter parameters before it takes
 * the percentages. true_range stands apart: it turns a measured total and such an interval into
 * bounds for the true total.
 */
#include "companion/report/tune_interval.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace lysi::companion::report {

namespace {

// The number after "key": at or after from in text; false when there is none.
bool number_after(const std::string& text, std::size_t from, const char* key, double& value) {
    // The match is textual: key in quotes, colon and one space must stand exactly so. strtod
    // leaves end at its start when no number follows, and the function then returns false.
    const std::string k = std::string("\"") + key + "\": ";
    const std::size_t at = text.find(k, from);
    if (at == std::string::npos) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str() + at + k.size(), &end);
    return end != text.c_str() + at + k.size();
}

// The tolerance scales with b but is never below 1e-6: for b = 500 the values may differ by 5e-4,
// for b = 0.02 by 1e-6.
bool same(double a, double b) {
    return std::fabs(a - b) <= 1e-6 * std::max(1.0, std::fabs(b));
}

// Reads the entry that starts at "name": and compares its parameters with p.
bool read_entry(const std::string& text, const char* name, const RunParams& p, TuneInterval& out,
                bool& malformed) {
    const std::size_t at = text.find(std::string("\"") + name + "\": {\"params\": {");
    if (at == std::string::npos) {
        malformed = true;
        return false;
    }
    struct Key {
        const char* key;
        double want;
    };
    const Key keys[] = {{"maxSPF", p.maxSPF},
                        {"minSPF", p.minSPF},
                        {"maxLF", p.maxLF},
                        {"minLF", p.minLF},
                        {"median_n", static_cast<double>(p.median_n)},
                        {"runmean_n", static_cast<double>(p.runmean_n)},
                        {"noisethresh", p.noisethresh},
                        {"synchro", static_cast<double>(p.synchro)}};
    bool match = true;
    for (const Key& k : keys) {
        double v = 0;
        if (!number_after(text, at, k.key, v)) {
            malformed = true;
            return false;
        }
        // synchro 1 and 2 do not use the band
        if (k.key == std::string("noisethresh") && p.synchro != 0) continue;
        // There is no early exit on a mismatch, so a key missing further on is still reported as
        // malformed rather than as other parameters.
        match = match && same(v, k.want);
    }
    if (!match) return false;
    // P and ET use the same key names, so each search starts at its own section.
    const std::size_t pp = text.find("\"p_percent\": {", at);
    const std::size_t ep = text.find("\"et_percent\": {", at);
    if (pp == std::string::npos || ep == std::string::npos ||
        !number_after(text, pp, "mean", out.p_mean) || !number_after(text, pp, "low", out.p_low) ||
        !number_after(text, pp, "high", out.p_high) ||
        !number_after(text, ep, "mean", out.et_mean) ||
        !number_after(text, ep, "low", out.et_low) ||
        !number_after(text, ep, "high", out.et_high)) {
        malformed = true;
        return false;
    }
    out.entry = name;
    return true;
}

}  // namespace

TuneInterval read_tune_interval(const std::filesystem::path& dir, const RunParams& p) {
    TuneInterval r;
    std::ifstream in(dir / "tune.json", std::ios::binary);
    if (!in) return r;
    r.found = true;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    bool malformed = false;
    r.applies = read_entry(text, "chosen", p, r, malformed) ||
                (!malformed && read_entry(text, "current", p, r, malformed));
    if (malformed)
        r.note = "tune.json is not a result of lysi tune; no interval is shown";
    else if (!r.applies)
        r.note =
            "tune.json holds the expected error of other parameters than those of this run "
            "(tune again after changing param.dat)";
    if (malformed) r.applies = false;
    return r;
}

// With measured 110, low -5 and high 10 the range is 110 / 1.1 = 100 to 110 / 0.95, about 115.8. A
// negative total reverses the order of the two quotients, hence the swap.
bool true_range(double measured, double low, double high, double& from, double& to) {
    if (low <= -100.0 || high <= -100.0) return false;
    from = measured / (1.0 + high / 100.0);
    to = measured / (1.0 + low / 100.0);
    if (from > to) std::swap(from, to);
    return std::isfinite(from) && std::isfinite(to);
}

}  // namespace lysi::companion::report
