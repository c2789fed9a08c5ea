// Micro benchmarks of the parts that dominate a run: reading the mass file (fields and time
// stamps), formatting table rows, the moving median and mean, and the adaptive threshold.
// The inputs are made here from a fixed seed, so every run measures the same work.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <span>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "lysi/data/civiltime.hpp"
#include "lysi/data/fieldpaths.hpp"
#include "lysi/data/massdata.hpp"
#include "lysi/data/output.hpp"
#include "lysi/data/tables.hpp"
#include "lysi/data/textlines.hpp"
#include "lysi/filters/adaptive.hpp"
#include "lysi/filters/smoothing.hpp"
#include "lysi/parallel.hpp"
#include "lysi/run/driver.hpp"
#include "lysi/run/pipeline.hpp"
#include "lysi/run/plan.hpp"
#include "lysi/series.hpp"

namespace {

// Builds its inputs from seeded generators or a copied station directory, then hands them to the
// lysi library inside Google Benchmark's timing loops. The small benchmarks each make their own
// input before the loop and time one library call on it. The whole-run benchmarks share one
// temporary working directory, made on first use, whose param.dat and in-memory record must agree
// between them. Input that a call changes or consumes is restored with the timer paused, and
// results go through DoNotOptimize so that the compiler cannot drop the work.
constexpr int kLysimeters = 6;
constexpr std::int32_t kMassLines = 100000;
constexpr std::int32_t kTableRows = 100000;
// 365 days of 24 * 60 minutes; leap days are left out.
constexpr std::size_t kYearOfMinutes = 525600;
constexpr std::int32_t kSynchroSteps = 50000;
constexpr std::int32_t kLoggerStepSeconds = 10;
// 2012-06-01 00:00:00 UTC.
constexpr std::int64_t kStartSeconds = 1338508800;
// Other generators add small offsets to this seed, so their series differ from each other but
// repeat from run to run.
constexpr std::uint64_t kSeed = 20120601;

// A total-mass series on the one-minute grid: a slow drift (evapotranspiration), rain steps
// now and then, and wind noise of a few 10 g.
std::vector<double> make_grid_series(std::size_t n, std::uint64_t seed) {
    // The generator is local, so a series depends on n and seed alone and not on which benchmarks
    // ran before.
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> noise(0.0, 0.03);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    std::vector<double> v(n);
    double level = 3000.0;
    for (std::size_t r = 0; r < n; ++r) {
        level -= 0.0003;
        // A rain step comes about once in 500 rows and adds 0.05 to 1.05, on average 0.55. That is
        // about 0.0011 per row against a loss of 0.0003, so the level climbs over a long series.
        if (chance(gen) < 0.002) level += 0.05 + chance(gen);
        // Noise goes into the stored value only; added to level it would pile up into a random
        // walk.
        v[r] = level + noise(gen);
    }
    return v;
}

// Time stamp text "YYYY/MM/DD_hh:mm:ss" of t seconds (UTC breakdown).
std::string stamp_text(std::int64_t t) {
    // The stamp has 19 characters, so 32 leave room to spare; the returned length sets the size of
    // the string.
    char buf[32];
    const int len = lysi::format_date(buf, lysi::utc_breakdown(t));
    return std::string(buf, static_cast<std::size_t>(len));
}

// A mass file as the loggers write it: header, then time stamp and Sw, Lys per lysimeter,
// tab-separated, CR LF; Lys with 3 decimals for odd and 2 for even lysimeter numbers.
std::string make_mass_text(std::int32_t lines, int nlys) {
    // Line r is stamped r * 10 s after the start, so 100000 lines span about 11.6 days. The masses
    // stay level apart from noise, as only the reading is of interest.
    std::mt19937_64 gen(kSeed);
    std::normal_distribution<double> noise(0.0, 0.02);
    std::string text = "Date_Time";
    for (int i = 1; i <= nlys; ++i)
        text += "\tSw_" + std::to_string(i) + " (kg)\tLys_" + std::to_string(i) + " (kg)";
    text += "\r\n";
    char field[64];
    for (std::int32_t r = 0; r < lines; ++r) {
        text += stamp_text(kStartSeconds + static_cast<std::int64_t>(r) * kLoggerStepSeconds);
        for (int i = 0; i < nlys; ++i) {
            // The two draws stand in separate statements, which fixes which of them goes to the
            // tank and which to the lysimeter.
            const double sw = 10.0 + 3.0 * i + noise(gen);
            const double lys = 2600.0 + 150.0 * i + noise(gen);
            // i counts from 0 while the column names count from 1, so the even i = 0 is Lys_1 with
            // 3 decimals and i = 1 is Lys_2 with 2.
            std::snprintf(field, sizeof field, "\t%.3f\t%.*f", sw, i % 2 == 0 ? 3 : 2, lys);
            text += field;
        }
        text += "\r\n";
    }
    return text;
}

// Takes every character and keeps none: the adaptive threshold's "thresh=" lines go here.
class NullBuffer : public std::streambuf {
  protected:
    // No put area is ever set, so single characters arrive here. not_eof keeps the result from
    // equaling eof, which the stream would take as a failed write and answer by setting badbit.
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    // Claims all n characters at once; the inherited version would pass them on one by one, and a
    // smaller result would mark the stream as failed.
    std::streamsize xsputn(const char* /*s*/, std::streamsize n) override { return n; }
};

// Text and target matrices are made once, so the time covers parsing and storing but neither
// making the input nor allocating the targets.
void BM_readmassdata(benchmark::State& state) {
    const std::string text = make_mass_text(kMassLines, kLysimeters);
    lysi::TimeVector times(static_cast<std::size_t>(kMassLines));
    lysi::SeriesMatrix lys(kLysimeters, kMassLines);
    lysi::SeriesMatrix sw(kLysimeters, kMassLines);
    for (auto _ : state) {
        // A new cursor at position 0 lets every iteration read the same text from its start.
        lysi::TextCursor file{text, 0};
        lysi::readmassdata(file, kMassLines, kLysimeters, 1, times, lys, sw);
        // Reading back one late value and clobbering memory makes the stores into the matrices
        // count as used.
        benchmark::DoNotOptimize(sw.at(0, kMassLines - 1));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kMassLines);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    // Two values, Sw and Lys, per lysimeter and line: 100000 * 6 * 2 = 1.2 million per iteration.
    // The product is formed in double, and kIsRate divides it by the elapsed time.
    state.counters["values"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kMassLines * kLysimeters * 2,
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_readmassdata)->Unit(benchmark::kMillisecond);

// Measures single fields without the line handling around them. The 4096 texts mix 2 and 3
// decimals and one to four digits before the point, so the parser does not see one fixed length.
void BM_read_mass_field(benchmark::State& state) {
    std::mt19937_64 gen(kSeed);
    std::uniform_real_distribution<double> mass(0.0, 3500.0);
    std::vector<std::string> fields;
    char buf[32];
    for (int k = 0; k < 4096; ++k) {
        std::snprintf(buf, sizeof buf, "%.*f", k % 2 == 0 ? 3 : 2, mass(gen));
        fields.emplace_back(buf);
    }
    // One empty field and one NAN take the place of numbers, so the loop also meets fields that
    // hold no plain number. The sum serves only to keep the calls alive, so its value does not
    // matter.
    fields[17] = "";
    fields[1001] = "NAN";
    for (auto _ : state) {
        double total = 0;
        for (const std::string& f : fields) total += lysi::read_mass_field(f);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(fields.size()));
}
BENCHMARK(BM_read_mass_field);

void BM_readtime(benchmark::State& state) {
    std::vector<std::string> stamps;
    for (std::int32_t r = 0; r < kMassLines; ++r)
        stamps.push_back(
            stamp_text(kStartSeconds + static_cast<std::int64_t>(r) * kLoggerStepSeconds));
    // One clock serves all iterations, so making it is not timed and whatever it keeps between
    // calls carries over.
    lysi::LocalStandardClock clock;
    for (auto _ : state) {
        std::int64_t total = 0;
        // A stamp that yields no value would add 0 instead of ending the loop.
        for (const std::string& s : stamps) total += lysi::readtime(s, clock).value_or(0);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kMassLines);
}
BENCHMARK(BM_readtime)->Unit(benchmark::kMillisecond);

// Uses the same moments as BM_readtime but already split into fields, so the conversion to seconds
// is measured without any text parsing.
void BM_to_seconds(benchmark::State& state) {
    std::vector<lysi::CivilFields> fields;
    for (std::int32_t r = 0; r < kMassLines; ++r) {
        const lysi::UtcTime u =
            lysi::utc_breakdown(kStartSeconds + static_cast<std::int64_t>(r) * kLoggerStepSeconds);
        fields.push_back({u.year, u.month, u.day, u.hour, u.minute, u.second});
    }
    lysi::LocalStandardClock clock;
    for (auto _ : state) {
        std::int64_t total = 0;
        for (const lysi::CivilFields& f : fields) total += clock.to_seconds(f);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kMassLines);
}
BENCHMARK(BM_to_seconds)->Unit(benchmark::kMillisecond);

// Row times carry kTimeShift, added in 64 bits before the narrowing to 32; the rows then go on in
// steps of 10 s.
void BM_printdatatofile(benchmark::State& state) {
    lysi::TimeVector times(static_cast<std::size_t>(kTableRows));
    for (std::int32_t r = 0; r < kTableRows; ++r)
        times[static_cast<std::size_t>(r)] =
            static_cast<std::int32_t>(kStartSeconds + lysi::kTimeShift) + r * kLoggerStepSeconds;
    lysi::SeriesMatrix series(kLysimeters, kTableRows);
    for (int i = 0; i < kLysimeters; ++i) {
        const std::vector<double> v = make_grid_series(static_cast<std::size_t>(kTableRows),
                                                       kSeed + static_cast<unsigned>(i));
        for (std::int32_t r = 0; r < kTableRows; ++r)
            series.at(i, r) = v[static_cast<std::size_t>(r)];
    }
    // The table is printed once into memory to learn its size for the byte rate. The inner block
    // frees that buffer before timing starts.
    std::size_t bytes = 0;
    {
        lysi::TextBuffer text;
        lysi::printdatatofile(text, times, series, kLysimeters, kTableRows);
        bytes = text.view().size();
    }
    for (auto _ : state) {
        // Opening and closing belong to the measured time, while /dev/null keeps the speed of a
        // disk out of it.
        lysi::OutputFile file("/dev/null");
        lysi::printdatatofile(file, times, series, kLysimeters, kTableRows);
        file.close();
    }
    state.SetItemsProcessed(state.iterations() * kTableRows);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_printdatatofile)->Unit(benchmark::kMillisecond);

// A flux table of a 10 s record, 100 000 rows x 6 lysimeters into /dev/null: masses read to
// 1 g, so the rates are small signed multiples of 0.36 mm/h, many of them 0.
void BM_printfluxtofile(benchmark::State& state) {
    lysi::TimeVector times(static_cast<std::size_t>(kTableRows));
    for (std::int32_t r = 0; r < kTableRows; ++r)
        times[static_cast<std::size_t>(r)] =
            static_cast<std::int32_t>(kStartSeconds + lysi::kTimeShift) + r * kLoggerStepSeconds;
    lysi::SeriesMatrix series(kLysimeters, kTableRows);
    std::mt19937_64 gen(kSeed);
    std::normal_distribution<double> noise(0.0, 0.0015);
    for (int i = 0; i < kLysimeters; ++i)
        for (std::int32_t r = 0; r < kTableRows; ++r)
            series.at(i, r) = std::round((2600.0 + 150.0 * i + noise(gen)) * 1000) / 1000;
    const double step = kLoggerStepSeconds / 60.0;
    for (auto _ : state) {
        lysi::OutputFile file("/dev/null");
        lysi::printfluxtofile(file, times, series, kLysimeters, kTableRows, step);
        file.close();
    }
    state.SetItemsProcessed(state.iterations() * kTableRows);
}
BENCHMARK(BM_printfluxtofile)->Unit(benchmark::kMillisecond);

// A table benchmark with its fields formatted on one path (0 scalar, 1 SSE2, 2 AVX2), so that
// the paths compare on one machine; a path the processor lacks is skipped.
template <void (*Table)(benchmark::State&)>
void BM_on_path(benchmark::State& state) {
    const auto path = static_cast<lysi::FieldsPath>(state.range(0));
    if (path > lysi::widest_fields_path()) {
        state.SkipWithError("the processor lacks this path");
        return;
    }
    const lysi::FieldsPath before = lysi::use_fields_path(path);
    Table(state);
    lysi::use_fields_path(before);
}
BENCHMARK_TEMPLATE(BM_on_path, BM_printdatatofile)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_on_path, BM_printfluxtofile)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond);

// Rows of 6 values through TextBuffer::put_fixed_fields into a buffer emptied every 1000 rows:
// masses (whole parts of 2 to 4 digits) at precision 5, rates at precision 5 (signs at random,
// a third of them 0) and balance terms at precision 6.
void BM_put_fixed_fields(benchmark::State& state) {
    const auto kind = state.range(0);
    constexpr std::size_t kRows = 1000;
    std::mt19937_64 gen(kSeed);
    std::normal_distribution<double> noise(0.0, 0.03);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    std::vector<double> values(kRows * kLysimeters);
    for (std::size_t k = 0; k < values.size(); ++k) {
        const auto i = static_cast<double>(k % kLysimeters);
        if (kind == 0) {
            values[k] = (k % 2 == 0 ? 2600.0 + 150.0 * i : 20.0 + 10.0 * i) + noise(gen);
        } else if (kind == 1) {
            const double step = std::round(noise(gen) * 100) * 0.006;
            values[k] = chance(gen) < 0.33 ? 0.0 : step / (10.0 / 60.0);
        } else {
            values[k] = (chance(gen) - 0.3) * 40.0;
        }
    }
    const int precision = kind == 2 ? 6 : 5;
    lysi::TextBuffer text(std::size_t{1} << 20);
    for (auto _ : state) {
        text.clear();
        for (std::size_t r = 0; r < kRows; ++r)
            text.put_fixed_fields(
                std::span<const double>(values).subspan(r * kLysimeters, kLysimeters), precision);
        benchmark::DoNotOptimize(text.view().data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kRows));
    state.SetLabel(kind == 0 ? "masses" : kind == 1 ? "rates" : "balance");
}
BENCHMARK(BM_put_fixed_fields)->Arg(0)->Arg(1)->Arg(2);

// One year of one-minute grid values, smoothed in place; the input is restored untimed.
template <int (*Smooth)(std::span<double>, int)>
void BM_smoothing(benchmark::State& state) {
    const std::vector<double> input = make_grid_series(kYearOfMinutes, kSeed);
    std::vector<double> work = input;
    // The benchmark argument is handed on unchanged as the smoother's second parameter.
    const int m = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // Smooth overwrites work, so without this copy later iterations would smooth data that is
        // already smooth. Assigning to a vector of equal size reuses its memory, so the smoother
        // keeps working on the same buffer.
        state.PauseTiming();
        work = input;
        state.ResumeTiming();
        Smooth(work, m);
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kYearOfMinutes));
}
// Sizes from 15 to 1001 show how the cost grows with the argument for the same number of values.
BENCHMARK(BM_smoothing<lysi::runmedian>)
    ->Name("BM_runmedian")
    ->Arg(15)
    ->Arg(101)
    ->Arg(1001)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_smoothing<lysi::runmean>)
    ->Name("BM_runmean")
    ->Arg(15)
    ->Arg(101)
    ->Arg(1001)
    ->Unit(benchmark::kMillisecond);

void BM_synchrothreshold(benchmark::State& state) {
    lysi::SeriesMatrix input(kLysimeters, kSynchroSteps);
    for (int i = 0; i < kLysimeters; ++i) {
        // The offset of 100 keeps these seeds apart from those of BM_printdatatofile, which end at
        // kSeed + 5.
        const std::vector<double> v = make_grid_series(static_cast<std::size_t>(kSynchroSteps),
                                                       kSeed + 100 + static_cast<unsigned>(i));
        for (std::int32_t r = 0; r < kSynchroSteps; ++r)
            input.at(i, r) = v[static_cast<std::size_t>(r)];
    }
    NullBuffer sink;
    // Formatting the messages stays part of the measured time, but nothing is stored or printed.
    std::ostream err(&sink);
    lysi::SeriesMatrix rows;
    std::vector<double> thresholds(static_cast<std::size_t>(kSynchroSteps));
    for (auto _ : state) {
        state.PauseTiming();
        // Both arguments can be changed by the call, so each iteration gets a new copy of the rows
        // and thresholds set back to 0, outside the timed part.
        rows = input.clone();
        thresholds.assign(thresholds.size(), 0.0);
        state.ResumeTiming();
        lysi::synchrothreshold(rows, thresholds, err);
        benchmark::DoNotOptimize(rows.at(0, kSynchroSteps - 1));
        benchmark::ClobberMemory();
    }
    // Counts values and not time steps: 50000 * 6 = 300000 per iteration.
    state.SetItemsProcessed(state.iterations() * kSynchroSteps * kLysimeters);
}
BENCHMARK(BM_synchrothreshold)->Unit(benchmark::kMillisecond);

// Whole runs on 30 days at 10 s of 6 lysimeters: the chain in memory keeping only the balance
// (what the tuner runs per candidate) against lysiproc's run from the files of a working
// directory, with every table (printinter 1, printlog 1) and with the print switches off. The
// record is the station in the directory named by LYSI_BENCH_STATION (e.g. one made by
// "lysi station --days 30 --out DIR"), or else a generated one. The argument "threads" 0 means
// every core the process may use.

constexpr int kRunDays = 30;

// The parameters of the example station, with the two print switches given.
std::string whole_run_params(int tables) {
    // The one number given goes to both printinter and printlog. The fixed "nlys 6" has to match
    // kLysimeters, which sets the number of columns in the generated record.
    const std::string t = std::to_string(tables);
    return "parameters of the benchmark station\r\n"
           "ntimecols 1\r\nnlys 6\r\nmaxSPF 800\r\nminSPF -800\r\nmaxLF 3200\r\nminLF -3200\r\n"
           "median_n 5\r\nrunmean_n 15\r\nnoisethresh 0.08\r\nsynchro 0\r\nverbose 0\r\n"
           "printinter " +
           t + "\r\nprintlog " + t + "\r\n";
}

// Evaporation by day, showers, drainage into the tanks, wind noise: kRunDays at 10 s.
std::string make_station_text() {
    // 30 * 86400 / 10 = 259200 lines.
    const std::int32_t lines = kRunDays * 86400 / kLoggerStepSeconds;
    std::mt19937_64 gen(kSeed + 7);
    std::normal_distribution<double> wind(0.0, 0.03);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    std::string text = "Date_Time";
    for (int i = 1; i <= kLysimeters; ++i)
        text += "\tSw_" + std::to_string(i) + " (kg)\tLys_" + std::to_string(i) + " (kg)";
    text += "\r\n";
    double sw[kLysimeters], lys[kLysimeters];
    for (int i = 0; i < kLysimeters; ++i) {
        sw[i] = 5.0 + 3.0 * i;
        lys[i] = 2600.0 + 150.0 * i;
    }
    double rain = 0;
    char field[64];
    for (std::int32_t r = 0; r < lines; ++r) {
        const std::int64_t t = kStartSeconds + static_cast<std::int64_t>(r) * kLoggerStepSeconds;
        // The start is a UTC midnight, so the remainder is the second of the day: 30600 s gives
        // hour 8.5.
        const double hour = static_cast<double>(t % 86400) / 3600.0;
        // A dry step starts a shower with chance 1 in 5000, at 0.002 to 0.012 per step. The next
        // line ends it with chance 1 in 200, so showers last about 200 steps or 33 minutes on
        // average.
        if (rain <= 0 && chance(gen) < 2e-4) rain = 0.002 + 0.01 * chance(gen);
        if (chance(gen) < 5e-3) rain = 0;
        text += stamp_text(t);
        for (int i = 0; i < kLysimeters; ++i) {
            // Roughly 4680 steps fall between 6 and 19 h, which takes about 0.94 kg per day from
            // each lysimeter.
            if (hour > 6 && hour < 19) lys[i] -= 2e-4;
            lys[i] += rain;
            // Whatever drains from the lysimeter enters its tank, so their sum changes only by
            // rain, evaporation and the emptying of the tank. The rates are 1, 2 or 3 times 1e-4
            // per step; at the highest, 2.6 kg per day, the last tank climbs from 20 to 40 in
            // about 8 days.
            const double drain = 1e-4 * (1 + i % 3);
            lys[i] -= drain;
            sw[i] += drain;
            if (sw[i] > 40) sw[i] = 5.0;  // the pump empties the tank
            // Noise is added only to the printed values, so sw and lys keep their exact balance.
            // The tank's noise is 20 times smaller than the lysimeter's.
            std::snprintf(field, sizeof field, "\t%.3f\t%.*f", sw[i] + wind(gen) * 0.05,
                          i % 2 == 0 ? 3 : 2, lys[i] + wind(gen));
            text += field;
        }
        text += "\r\n";
    }
    return text;
}

namespace fs = std::filesystem;

// Makes missing parent directories, so callers can write into input/ straight away. Binary mode
// keeps CR LF as given, and an existing file is replaced.
void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A working directory of the benchmark record, removed at exit.
class WholeRunDir {
  public:
    // The order matters: the input files and station_params_ come first, then set_tables writes
    // param.dat, then load_params reads it, and read_record needs those parameters.
    WholeRunDir() {
        // mkdtemp writes the final name over the X characters, so it needs a string it can change,
        // and dir_ is set only afterwards.
        std::string tmpl = (fs::temp_directory_path() / "lysi-bench-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = tmpl;
        if (const char* station = std::getenv("LYSI_BENCH_STATION")) {
            const fs::path from(station);
            // The station's files are copied, so that runs and rewritten switches leave the given
            // directory as it was.
            write_text(dir_ / "input" / "mass.dat", read_text(from / "input" / "mass.dat"));
            if (fs::exists(from / "input" / "filterfile_mass.dat"))
                write_text(dir_ / "input" / "filterfile_mass.dat",
                           read_text(from / "input" / "filterfile_mass.dat"));
            station_params_ = read_text(from / "param.dat");
        } else {
            write_text(dir_ / "input" / "mass.dat", make_station_text());
        }
        fs::create_directories(dir_ / "output");
        // The parameters are loaded with the print switches off, which is also the state
        // BM_whole_run_lysiproc puts back.
        set_tables(0);
        params_ = lysi::load_params(dir_.string());
        NullBuffer sink;
        std::ostream discard(&sink);
        record_ = lysi::read_record(dir_.string(), params_, discard);
        filter_ = lysi::read_filter_file((dir_ / "input" / "filterfile_mass.dat").string());
    }
    ~WholeRunDir() {
        // With an error code remove_all reports failure without throwing, which a destructor must
        // not do.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    WholeRunDir(const WholeRunDir&) = delete;
    WholeRunDir& operator=(const WholeRunDir&) = delete;

    // Rewrites param.dat with both print switches set to tables; a station's own param.dat
    // keeps every other line.
    void set_tables(int tables) {
        // Empty station text stands for the generated record, which gets the built-in parameters.
        if (station_params_.empty()) {
            write_text(dir_ / "param.dat", whole_run_params(tables));
            return;
        }
        std::string text;
        std::size_t at = 0;
        while (at < station_params_.size()) {
            std::size_t end = station_params_.find('\n', at);
            // end lies one past the line feed, or at the end of the text, so a last line without a
            // line feed is handled too.
            end = end == std::string::npos ? station_params_.size() : end + 1;
            const std::string line = station_params_.substr(at, end - at);
            // rfind with position 0 can match only at the start of the line, so the names are not
            // found further inside it.
            const bool print = line.rfind("printinter", 0) == 0 || line.rfind("printlog", 0) == 0;
            // With tables 0, "printinter 5" becomes "printinter 0": the key up to the first blank
            // or tab is kept and the rest of the line replaced.
            text += print ? line.substr(0, line.find_first_of(" \t")) + " " +
                                std::to_string(tables) + "\r\n"
                          : line;
            at = end;
        }
        write_text(dir_ / "param.dat", text);
    }

    std::string path() const { return dir_.string(); }
    const lysi::RunParams& params() const { return params_; }
    // A copy of the record as read, for one run that consumes it.
    lysi::RawRecord record() const {
        return {record_.times, record_.sw.clone(), record_.lys.clone()};
    }
    // The filter file's text as read once.
    lysi::FilterSource filter() const {
        // The function holds a pointer to this object and must not outlive it; each call returns a
        // copy of the stored text.
        return [this] { return filter_; };
    }
    std::int64_t lines() const { return static_cast<std::int64_t>(record_.times.size()); }

  private:
    fs::path dir_;
    std::string station_params_;
    lysi::RunParams params_;
    lysi::RawRecord record_;
    std::optional<std::string> filter_;
};

// Made on the first call and kept until exit, so the costly record is built once, although the
// library may call a benchmark function several times to settle its iteration count. A run that
// selects none of the whole-run benchmarks never makes it.
WholeRunDir& whole_run_dir() {
    static WholeRunDir dir;
    return dir;
}

// arg is the position of the thread count among the benchmark's arguments: 0 where it stands
// alone, 1 behind "tables".
int run_threads(const benchmark::State& state, std::size_t arg) {
    const auto n = static_cast<int>(state.range(static_cast<int>(arg)));
    return n > 0 ? n : lysi::default_threads();
}

void BM_whole_run_balance_only(benchmark::State& state) {
    WholeRunDir& wd = whole_run_dir();
    const int threads = run_threads(state, 0);
    for (auto _ : state) {
        state.PauseTiming();
        // The run takes the record by move, so each iteration needs its own copy, made while the
        // timer is paused.
        lysi::RawRecord record = wd.record();
        state.ResumeTiming();
        const lysi::BalanceResult b =
            lysi::run_balance_only(wd.params(), std::move(record), wd.filter(), threads);
        benchmark::DoNotOptimize(b.summary.at_end.data());
    }
    // Shows the number actually used, where the argument in the name may be 0.
    state.counters["threads"] = threads;
    state.SetItemsProcessed(state.iterations() * wd.lines());
}
// Wall time is used because the CPU time of the calling thread would miss the work done on other
// threads.
BENCHMARK(BM_whole_run_balance_only)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The part of a lysiproc run that the in-memory run does not repeat: reading input/mass.dat.
void BM_whole_run_read_record(benchmark::State& state) {
    WholeRunDir& wd = whole_run_dir();
    const int threads = run_threads(state, 0);
    NullBuffer sink;
    std::ostream out(&sink);
    for (auto _ : state) {
        // The record lives for one iteration, so allocating and freeing it are part of the time.
        const lysi::RawRecord record = lysi::read_record(wd.path(), wd.params(), out, threads);
        benchmark::DoNotOptimize(record.sw.at(0, 0));
    }
    state.counters["threads"] = threads;
    state.SetItemsProcessed(state.iterations() * wd.lines());
}
BENCHMARK(BM_whole_run_read_record)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_whole_run_lysiproc(benchmark::State& state) {
    WholeRunDir& wd = whole_run_dir();
    const int tables = static_cast<int>(state.range(0));
    const int threads = run_threads(state, 1);
    // The run is given only the directory, so the switches must be in param.dat before the loop
    // starts.
    wd.set_tables(tables);
    NullBuffer sink;
    std::ostream out(&sink);
    for (auto _ : state) {
        const int status = lysi::run_pipeline(wd.path(), 1, out, out, threads);
        benchmark::DoNotOptimize(status);
    }
    // Puts the file back in line with the parameters held in memory, which the other whole-run
    // benchmarks use on the same directory.
    wd.set_tables(0);
    state.counters["threads"] = threads;
    state.SetItemsProcessed(state.iterations() * wd.lines());
}
// The pairs are tables, then threads: tables on and off, each with one thread and with every core.
BENCHMARK(BM_whole_run_lysiproc)
    ->ArgNames({"tables", "threads"})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

// Expands to main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
