// The one way a run ends early: the message to print on standard output and the exit status.
#pragma once

#include <stdexcept>
#include <string>

namespace lysi {

struct RunError : std::runtime_error {
    RunError(std::string message, int status_code = 1)
        : std::runtime_error(std::move(message)), status(status_code) {}
    int status;
};

}  // namespace lysi
