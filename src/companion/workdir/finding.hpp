// What lysi check finds in a working directory: findings as data, sorted and printed in the form
// that editors and CI systems annotate (as compilers print theirs), or as JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lysi::companion {

// error: the run would certainly fail, or read the input wrongly; warning: probably not what
// the user means; note: a fact worth knowing.
enum class Severity { error, warning, note };

struct Finding {
    Severity severity = Severity::note;
    std::string file;       // relative to the working directory, e.g. "input/mass.dat"
    std::int64_t line = 0;  // 1-based; 0 when the finding is about the whole file
    std::string code;       // stable kebab-case name, e.g. "comma-decimal"
    std::string message;    // one line, English
    std::string fix;        // what to do; may be empty
};

// "error", "warning", "note".
const char* severity_name(Severity s);

// Most severe first, then by file, line, code and message (a stable order for equal findings).
void sort_findings(std::vector<Finding>& findings);

// "FILE:LINE: SEVERITY: message [CODE]" ("FILE: SEVERITY: ..." for line 0), then
// "  fix: ..." when there is a fix; every line ends with '\n'.
std::string format_text(const Finding& f);

// The findings as a JSON array of objects with the keys severity, file, line, code, message and
// fix, in the order given, ending with '\n'.
std::string format_json(const std::vector<Finding>& findings);

// "2 errors, 3 warnings, 1 note", leaving out the kinds that do not occur; "no findings" when
// there are none.
std::string summary_line(const std::vector<Finding>& findings);

// True when a finding of severity error is among them.
bool has_error(const std::vector<Finding>& findings);

}  // namespace lysi::companion
