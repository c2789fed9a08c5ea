#include <CLI/CLI.hpp>
#include <iostream>

#include "companion/commands.hpp"

namespace lysi::companion {

void add_report_command(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand("report", "(not built yet)");
    cmd->callback([&status] {
        std::cerr << "lysi report: not built yet\n";
        status = 1;
    });
}

}  // namespace lysi::companion
