// Fuzz target: a whole run on a working directory made of the input. The input is param.dat,
// then, behind a line "--8<--", input/mass.dat and, behind a second such line,
// input/filterfile_mass.dat; a part that is missing is a file that does not exist. RunError with
// status 1 is an expected outcome. Findings: anything else that escapes, a sanitizer report, a
// complete run without one of the files it always writes, and a run whose bytes (console,
// message, files) depend on the number of threads, which every fourth input is checked for.
//
// Each run must stay cheap, so inputs that the tool would rightly spend long on are rejected:
// more than 64 KiB, more than eight lysimeters, or a record spanning more than three days.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "lysi/data/massdata.hpp"
#include "lysi/data/textlines.hpp"
#include "lysi/error.hpp"
#include "lysi/run/driver.hpp"
#include "lysi/run/params.hpp"
#include "lysi/series.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMarker = "\n--8<--\n";
constexpr std::size_t kMaxInput = 64 << 10;
constexpr int kMaxLysimeters = 8;
constexpr std::int64_t kMaxSpan = 3 * 86400;

// The working directory of this process, removed when it ends.
fs::path g_dir;

void remove_dir() {
    std::error_code ec;
    fs::remove_all(g_dir, ec);
}

void put_file(const fs::path& p, const std::optional<std::string_view>& content) {
    std::error_code ec;
    fs::remove_all(p, ec);
    if (!content) return;
    std::ofstream f(p, std::ios::binary);
    f.write(content->data(), static_cast<std::streamsize>(content->size()));
}

std::optional<std::string_view> cut(std::string_view& rest) {
    const std::size_t at = rest.find(kMarker);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view part = rest.substr(0, at);
    rest.remove_prefix(at + kMarker.size());
    return part;
}

// False for inputs whose run would be large: too many lysimeters or a long record.
bool cheap_enough(std::string_view param, const std::optional<std::string_view>& mass) {
    lysi::RunParams p;
    try {
        lysi::TextCursor file{param, 0};
        p = lysi::read_params(file);
    } catch (const lysi::RunError&) {
        return true;
    }
    if (p.nlys > kMaxLysimeters) return false;
    if (!mass || p.nlys < 1 || (p.ntimecols != 1 && p.ntimecols != 2)) return true;
    lysi::TextCursor file{*mass, 0};
    lysi::nextline(file);
    const std::int32_t n = lysi::datalines(file);
    if (n == 0) return true;
    lysi::TimeVector times(static_cast<std::size_t>(n));
    lysi::SeriesMatrix sw(p.nlys, n), lys(p.nlys, n);
    try {
        lysi::readmassdata(file, n, p.nlys, p.ntimecols, times, lys, sw);
    } catch (const lysi::RunError&) {
        return true;
    }
    return std::int64_t{times.back()} - times.front() <= kMaxSpan;
}

constexpr const char* kAlwaysWritten[] = {
    "00_signal_Sw.dat",        "00_signal_Lys.dat",           "00_signal_sum.dat",
    "00_signal_topflux.dat",   "00_signal_bottomflux.dat",    "Filtered_01_Sw_mass.dat",
    "Filtered_02_masssum.dat", "Filtered_03_topflux.dat",     "Filtered_04_bottomflux.dat",
    "waterbalance.dat",        "waterbalance_end_values.dat", "dailyprecipitation.dat"};

struct Outcome {
    bool complete = false;
    std::string message, out, err;
    std::map<std::string, std::string> files;
};

std::string file_bytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// One run in a fresh output/, its raw stages in blocks of block lines (0: the usual blocks);
// keep_files also keeps the bytes of every file it wrote.
Outcome run_once(int threads, bool keep_files, std::int32_t block = 0) {
    std::error_code ec;
    fs::remove_all(g_dir / "output", ec);
    fs::create_directory(g_dir / "output");
    Outcome o;
    std::ostringstream out, err;
    try {
        o.complete = lysi::run_pipeline(g_dir.string(), 1, out, err, threads, block) == 0;
    } catch (const lysi::RunError& e) {
        if (e.status != 1) std::abort();
        o.message = e.what();
    }
    o.out = out.str();
    o.err = err.str();
    if (o.complete)
        for (const char* name : kAlwaysWritten)
            if (!fs::is_regular_file(g_dir / "output" / name)) std::abort();
    if (keep_files)
        for (const auto& e : fs::directory_iterator(g_dir / "output"))
            o.files[e.path().filename().string()] = file_bytes(e.path());
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "CET-1", 1);
    std::string tmpl = (fs::temp_directory_path() / "lysi-fuzz-run-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    g_dir = tmpl;
    fs::create_directories(g_dir / "input");
    std::atexit(remove_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return -1;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::optional<std::string_view> param = cut(rest);
    std::optional<std::string_view> mass, filter;
    if (!param) {
        param = rest;
    } else {
        mass = cut(rest);
        if (!mass)
            mass = rest;
        else
            filter = rest;
    }
    if (!cheap_enough(*param, mass)) return -1;

    put_file(g_dir / "param.dat", param);
    put_file(g_dir / "input" / "mass.dat", mass);
    put_file(g_dir / "input" / "filterfile_mass.dat", filter);

    if (size % 4 != 0) {
        // One to three threads, fixed by the input so that a finding repeats.
        run_once(1 + static_cast<int>(size % 3), false);
        return 0;
    }
    // On four threads with blocks of three lines, every block boundary falls somewhere new.
    const Outcome one = run_once(1, true);
    const Outcome many = run_once(4, true, 3);
    if (one.complete != many.complete || one.message != many.message || one.out != many.out ||
        one.err != many.err || one.files != many.files)
        std::abort();
    return 0;
}
