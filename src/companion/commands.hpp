// The subcommands of lysi. Each one adds itself to the application; when it runs, its callback
// stores the exit status (0 done, 1 failure or error findings, 2 usage) in status.
#pragma once

namespace CLI {
class App;
}

namespace lysi::companion {

void add_station_command(CLI::App& app, int& status);
void add_score_command(CLI::App& app, int& status);
void add_check_command(CLI::App& app, int& status);
void add_tune_command(CLI::App& app, int& status);
void add_report_command(CLI::App& app, int& status);
void add_import_command(CLI::App& app, int& status);

}  // namespace lysi::companion
