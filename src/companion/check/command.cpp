#include <CLI/CLI.hpp>
#include <iostream>

#include "companion/commands.hpp"

namespace lysi::companion {

void add_check_command(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand("check", "(not built yet)");
    cmd->callback([&status] {
        std::cerr << "lysi check: not built yet\n";
        status = 1;
    });
}

}  // namespace lysi::companion
