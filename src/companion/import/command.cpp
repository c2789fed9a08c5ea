#include <CLI/CLI.hpp>
#include <iostream>

#include "companion/commands.hpp"

namespace lysi::companion {

void add_import_command(CLI::App& app, int& status) {
    auto* cmd = app.add_subcommand("import", "(not built yet)");
    cmd->callback([&status] {
        std::cerr << "lysi import: not built yet\n";
        status = 1;
    });
}

}  // namespace lysi::companion
