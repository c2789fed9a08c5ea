// lysiproc: processes the weighing record of a lysimeter station in the current directory.
#include <csignal>
#include <iostream>
#include <new>

#include "lysi/error.hpp"
#include "lysi/memory.hpp"
#include "lysi/run/driver.hpp"

int main(int argc, char** /*argv*/) {
    std::ios::sync_with_stdio(false);
    lysi::return_large_buffers();
    // A closed pipe on a console stream is a failed write, reported below, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    int status = 0;
    try {
        status = lysi::run_pipeline(".", argc, std::cout, std::cerr);
    } catch (const lysi::RunError& e) {
        std::cout << e.what();
        status = e.status;
    } catch (const std::bad_alloc&) {
        std::cout << "\n\nNOT ENOUGH MEMORY\n\nABORT PROCESS\n\n";
        status = 1;
    } catch (const std::length_error&) {
        std::cout << "\n\nNOT ENOUGH MEMORY\n\nABORT PROCESS\n\n";
        status = 1;
    }
    std::cout.flush();
    std::cerr.flush();
    // Console text that did not reach its stream is never a success.
    if (!std::cout) {
        std::cerr << "\n\nSTANDARD OUTPUT CANNOT BE WRITTEN\n\nABORT PROCESS\n\n";
        std::cerr.flush();
        return 1;
    }
    if (!std::cerr) {
        std::cout << "\n\nSTANDARD ERROR CANNOT BE WRITTEN\n\nABORT PROCESS\n\n";
        std::cout.flush();
        return 1;
    }
    return status;
}
