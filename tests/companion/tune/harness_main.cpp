// The subcommands station, score and tune alone, and the simple generator of the tests, for
// measuring the tuning by hand while the rest of lysi is built elsewhere: `lysi_tune_harness tune
// DIR` is `lysi tune DIR`.
#include <CLI/CLI.hpp>
#include <iostream>

#include "companion/commands.hpp"
#include "companion/synthetic/simple.hpp"

int main(int argc, char** argv) {
    CLI::App app{"station, score and tune of lysi"};
    app.require_subcommand(1);
    int status = 0;
    lysi::companion::add_station_command(app, status);
    lysi::companion::add_score_command(app, status);
    lysi::companion::add_tune_command(app, status);
    // The second generator of the tests.
    auto* simple = app.add_subcommand("simple-station", "a station of the simple generator");
    lysi::companion::synthetic::SimpleStation st;
    std::string out;
    simple->add_option("--out", out)->required();
    simple->add_option("--nlys", st.nlys);
    simple->add_option("--step-seconds", st.step);
    simple->add_option("--days", st.days);
    simple->add_option("--seed", st.seed);
    simple->add_option("--wind", st.wind);
    simple->add_option("--summer", st.summer);
    simple->add_option("--start", st.start, "zone-free seconds");
    simple->callback([&] { lysi::companion::synthetic::write_simple_station(st, out); });
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    std::cout.flush();
    return status;
}
