// Fuzz target: the streamed mass file read for its stamps and faults only (the Sw and Lys fields
// stepped over, as the check pass of a run reads it) against the same scan with values and
// against the reader. Any file, held in memory as a file descriptor, with one or two time columns
// and one to six lysimeters, in pieces of a few bytes on several threads: the same lines, the
// same stamps and the same first fault. A difference aborts, as a crash does.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lysi/data/massdata.hpp"
#include "lysi/data/massscan.hpp"
#include "lysi/data/textlines.hpp"
#include "lysi/error.hpp"
#include "lysi/series.hpp"

namespace {

constexpr std::size_t kMaxInput = 16 << 10;

void require(bool ok) {
    if (!ok) std::abort();
}

struct Lines : lysi::MassLineVisitor {
    std::vector<std::int64_t> numbers;
    std::vector<lysi::MassLineFault> faults;
    std::vector<std::int32_t> times;
    std::size_t values = 0;
    void line(const lysi::MassLine& l) override {
        numbers.push_back(l.number);
        faults.push_back(l.fault);
        if (l.fault == lysi::MassLineFault::none) times.push_back(l.time);
        values += l.sw.size() + l.lys.size();
    }
};

struct Scan {
    std::vector<std::int64_t> numbers;
    std::vector<lysi::MassLineFault> faults;
    std::vector<std::int32_t> times;
    std::size_t values = 0;
    std::int64_t shown = 0;
    std::string first_fault;
};

Scan scan(const std::string& path, int nlys, int ntimecols, std::int64_t n, bool values) {
    lysi::MassScanOptions options;
    options.threads = 3;
    options.max_lines = n;
    options.piece_bytes = 64;
    options.values = values;
    Scan s;
    const bool ok = lysi::scan_mass_file(
        path, nlys, ntimecols, options, [] { return std::make_unique<Lines>(); },
        [&](std::unique_ptr<lysi::MassLineVisitor> v) {
            const auto& l = static_cast<const Lines&>(*v);
            for (std::size_t i = 0; i < l.numbers.size(); ++i)
                if (s.first_fault.empty() && l.faults[i] != lysi::MassLineFault::none)
                    s.first_fault = lysi::mass_line_fault_message(l.faults[i], l.numbers[i]);
            s.numbers.insert(s.numbers.end(), l.numbers.begin(), l.numbers.end());
            s.faults.insert(s.faults.end(), l.faults.begin(), l.faults.end());
            s.times.insert(s.times.end(), l.times.begin(), l.times.end());
            s.values += l.values;
        },
        s.shown);
    require(ok);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "CET-1", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return -1;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const int fd = memfd_create("mass.dat", 0);
    if (fd < 0) return 0;
    if (write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    for (const int ntimecols : {1, 2}) {
        for (const int nlys : {1, 2, 6}) {
            lysi::TextCursor file{text, 0};
            lysi::nextline(file);
            const std::int32_t n = lysi::datalines(file);
            lysi::TimeVector times(static_cast<std::size_t>(n));
            lysi::SeriesMatrix sw(nlys, n), lys(nlys, n);
            std::string failure;
            try {
                if (n > 0) lysi::readmassdata(file, n, nlys, ntimecols, times, lys, sw);
            } catch (const lysi::RunError& e) {
                failure = e.what();
            }
            const Scan with = scan(path, nlys, ntimecols, n, true);
            const Scan without = scan(path, nlys, ntimecols, n, false);
            require(without.shown == n && with.shown == n);
            require(without.numbers == with.numbers);
            require(without.faults == with.faults);
            require(without.times == with.times);
            require(without.values == 0);
            // The reader stops at the first faulty line in file order, with its message.
            require(without.first_fault == failure);
            if (failure.empty())
                require(without.times == std::vector<std::int32_t>(times.begin(), times.end()));
        }
    }
    close(fd);
    return 0;
}
