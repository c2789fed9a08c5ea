// The user's param.dat with new values: every other byte stays, each changed value is replaced
// where it stands, and a comment line below it says what it was.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lysi/run/params.hpp"

namespace lysi::companion::tune {

struct ParamChange {
    std::string key;
    std::string before;  // the value word as it stood
    std::string after;
};

struct RewrittenParams {
    std::string text;
    std::vector<ParamChange> changes;
};

// A parameter file that cannot be rewritten so that it reads back as wanted.
struct ParamFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The text of a value as written into param.dat: integers in decimal, reals in their shortest
// exact form.
std::string value_text(double v);

// Rewrites text so that it reads as wanted; throws ParamFileError when the result does not read
// back as wanted (the check runs the tool's own parameter reader on it).
RewrittenParams rewrite_params(std::string_view text, const RunParams& wanted);

}  // namespace lysi::companion::tune
