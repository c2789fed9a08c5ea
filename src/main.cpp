// lysiproc: processes the weighing record of a lysimeter station in the current directory.
#include <iostream>
#include <new>

#include "lysi/error.hpp"
#include "lysi/run/driver.hpp"

int main(int argc, char** /*argv*/) {
    std::ios::sync_with_stdio(false);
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
    return status;
}
