/*
 * Orders findings, prints them as text or JSON and sums them up by severity. Sorting and counting
 * both rest on the numeric order of Severity (error 0, warning 1, note 2), so reordering the enum
 * changes what comes first and which count gets which word. The JSON keeps the order it is given,
 * so callers sort beforehand.
 */
#include "companion/workdir/finding.hpp"

#include "companion/common/json.hpp"

#include <algorithm>
#include <cstdio>
#include <tuple>

namespace lysi::companion {

namespace {

std::string count_of(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

const char* severity_name(Severity s) {
    switch (s) {
        case Severity::error:
            return "error";
        case Severity::warning:
            return "warning";
        case Severity::note:
            return "note";
    }
    // Reached only by a value outside the enum.
    return "note";
}

void sort_findings(std::vector<Finding>& findings) {
    std::stable_sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
        // Compares field by field, the lowest severity value first. The fix takes no part, so
        // findings that differ only there keep the order in which they were added.
        return std::tie(a.severity, a.file, a.line, a.code, a.message) <
               std::tie(b.severity, b.file, b.line, b.code, b.message);
    });
}

std::string format_text(const Finding& f) {
    std::string s = f.file;
    if (f.line > 0) s += ":" + std::to_string(f.line);
    s += ": ";
    s += severity_name(f.severity);
    s += ": " + f.message + " [" + f.code + "]\n";
    if (!f.fix.empty()) s += "  fix: " + f.fix + "\n";
    return s;
}

std::string format_json(const std::vector<Finding>& findings) {
    std::string s;
    JsonWriter json(s);
    json.begin_array();
    for (const Finding& f : findings) {
        json.next_line("  ").begin_object();
        json.member("severity", severity_name(f.severity)).member("file", f.file);
        json.member("line", static_cast<std::int64_t>(f.line)).member("code", f.code);
        json.member("message", f.message).member("fix", f.fix).end_object();
    }
    // An empty list began no line, so there is none to end.
    if (!findings.empty()) json.end_line("");
    json.end_array();
    return s + "\n";
}

std::string summary_line(const std::vector<Finding>& findings) {
    // Indexed by the severity's value; a fourth severity would need a fourth slot here and its own
    // add() below.
    std::size_t n[3] = {0, 0, 0};
    for (const Finding& f : findings) ++n[static_cast<int>(f.severity)];
    std::string s;
    // Counts of 2, 0 and 1 give "2 errors, 1 note": a zero adds neither words nor a comma.
    const auto add = [&](std::size_t count, const char* one, const char* many) {
        if (count == 0) return;
        if (!s.empty()) s += ", ";
        s += count_of(count, one, many);
    };
    add(n[0], "error", "errors");
    add(n[1], "warning", "warnings");
    add(n[2], "note", "notes");
    return s.empty() ? "no findings" : s;
}

bool has_error(const std::vector<Finding>& findings) {
    return std::any_of(findings.begin(), findings.end(),
                       [](const Finding& f) { return f.severity == Severity::error; });
}

}  // namespace lysi::companion
