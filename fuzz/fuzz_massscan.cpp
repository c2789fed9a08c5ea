// Fuzz target: the streamed mass file against the reader. Any file, held in memory as a file
// descriptor, is read by both with one or two time columns and one to six lysimeters; the scan
// in pieces of a few bytes on several threads must show exactly the lines, stamps, values (bit
// for bit) and first fault that the reader reads, and the scan for stamps and faults only (the
// Sw and Lys fields stepped over, as the check pass of a run reads them) the same lines, stamps
// and faults without a value. A difference aborts, as a crash does.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// Reads the same bytes twice, once from memory with readmassdata and once from a memory file with
// scan_mass_file, and aborts when the two disagree. The reader runs first, leaving either filled
// arrays or the message of its error. The scan then collects its lines in Lines visitors, which
// the callback checks one after another against those arrays, with counters that run on across
// visitors. This is repeated for four layouts of time columns and lysimeters.
constexpr std::size_t kMaxInput = 16 << 10;

// Comparing bytes tells 0.0 from -0.0, which == would not; two NaNs count as equal whatever their
// bits.
bool same(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// Unlike assert, this also works in builds with NDEBUG.
void require(bool ok) {
    if (!ok) std::abort();
}

struct Lines : lysi::MassLineVisitor {
    std::vector<std::int64_t> numbers;
    std::vector<lysi::MassLineFault> faults;
    std::vector<std::int32_t> times;
    std::vector<double> values;
    void line(const lysi::MassLine& l) override {
        numbers.push_back(l.number);
        faults.push_back(l.fault);
        if (l.fault != lysi::MassLineFault::none) return;
        times.push_back(l.time);
        for (std::size_t i = 0; i < l.sw.size(); ++i) {
            values.push_back(l.sw[i]);
            values.push_back(l.lys[i]);
        }
    }
    // The lines, faults and stamps of another piece after these (not its values).
    void append(const Lines& l) {
        numbers.insert(numbers.end(), l.numbers.begin(), l.numbers.end());
        faults.insert(faults.end(), l.faults.begin(), l.faults.end());
        times.insert(times.end(), l.times.begin(), l.times.end());
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A fixed zone makes the stamps convert alike on every machine.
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
        for (const int nlys : {1, 3, 6}) {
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
            lysi::MassScanOptions options;
            options.threads = 3;
            options.max_lines = n;
            options.piece_bytes = 64;
            std::int64_t shown = 0, next = 2, row = 0;
            std::string first_fault;
            Lines all;  // every line of the scan with values, for the scan without
            const bool ok = lysi::scan_mass_file(
                path, nlys, ntimecols, options, [] { return std::make_unique<Lines>(); },
                [&](std::unique_ptr<lysi::MassLineVisitor> v) {
                    const auto& l = static_cast<const Lines&>(*v);
                    all.append(l);
                    std::size_t t = 0, k = 0;
                    for (std::size_t i = 0; i < l.numbers.size(); ++i) {
                        require(l.numbers[i] == next++);
                        if (l.faults[i] != lysi::MassLineFault::none) {
                            if (first_fault.empty())
                                first_fault =
                                    lysi::mass_line_fault_message(l.faults[i], l.numbers[i]);
                            ++row;
                            continue;
                        }
                        if (failure.empty()) {
                            require(l.times[t] == times[static_cast<std::size_t>(row)]);
                            for (int j = 0; j < nlys; ++j) {
                                require(
                                    same(l.values[k++], sw.at(j, static_cast<std::int32_t>(row))));
                                require(
                                    same(l.values[k++], lys.at(j, static_cast<std::int32_t>(row))));
                            }
                        } else {
                            k += 2 * static_cast<std::size_t>(nlys);
                        }
                        ++t;
                        ++row;
                    }
                },
                shown);
            require(ok);
            require(shown == n);
            // The reader stops at the first faulty line in file order, with its message.
            require(failure == first_fault);

            options.values = false;
            Lines stamps;
            std::int64_t stamps_shown = 0;
            require(lysi::scan_mass_file(
                path, nlys, ntimecols, options, [] { return std::make_unique<Lines>(); },
                [&](std::unique_ptr<lysi::MassLineVisitor> v) {
                    const auto& l = static_cast<const Lines&>(*v);
                    stamps.append(l);
                    require(l.values.empty());
                },
                stamps_shown));
            require(stamps_shown == n);
            require(stamps.numbers == all.numbers);
            require(stamps.faults == all.faults);
            require(stamps.times == all.times);
        }
    }
    close(fd);
    return 0;
}
