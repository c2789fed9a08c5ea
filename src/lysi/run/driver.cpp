#include "lysi/run/driver.hpp"

#include <cstdarg>
#include <cstdio>
#include <ostream>
#include <string>

#include "lysi/data/massdata.hpp"
#include "lysi/data/output.hpp"
#include "lysi/data/tables.hpp"
#include "lysi/data/textlines.hpp"
#include "lysi/error.hpp"
#include "lysi/filters/adaptive.hpp"
#include "lysi/filters/manual.hpp"
#include "lysi/filters/noise.hpp"
#include "lysi/filters/rate.hpp"
#include "lysi/filters/smoothing.hpp"
#include "lysi/parallel.hpp"
#include "lysi/run/params.hpp"
#include "lysi/run/resample.hpp"
#include "lysi/run/waterbalance.hpp"

namespace lysi {

namespace {

constexpr double kStepMinutes = 1.0;

__attribute__((format(printf, 1, 2))) std::string cformat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int len = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string s(static_cast<std::size_t>(len > 0 ? len : 0), '\0');
    std::vsnprintf(s.data(), s.size() + 1, format, args);
    va_end(args);
    return s;
}

// Paths are opened below the working directory and shown as they stand in the table.
class WorkDir {
  public:
    explicit WorkDir(std::string dir) : dir_(std::move(dir)) {}
    std::string path(const std::string& relative) const {
        return dir_.empty() || dir_ == "." ? relative : dir_ + "/" + relative;
    }

  private:
    std::string dir_;
};

template <class Writer>
void write_file(const WorkDir& wd, const std::string& name, Writer writer) {
    OutputFile file(wd.path(name), name);
    writer(file);
    file.close();
}

void write_series(const WorkDir& wd, const std::string& name, std::span<const std::int32_t> times,
                  const SeriesMatrix& m, int threads) {
    write_file(wd, name,
               [&](OutputFile& f) { printdatatofile(f, times, m, m.rows(), m.cols(), threads); });
}

// The top and bottom flux tables of the current sum and Sw series.
void write_fluxes(const WorkDir& wd, const std::string& top_name, const std::string& bottom_name,
                  std::span<const std::int32_t> times, const SeriesMatrix& sum,
                  const SeriesMatrix& sw, int threads) {
    write_file(wd, top_name, [&](OutputFile& f) {
        printfluxtofile(f, times, sum, sum.rows(), sum.cols(), kStepMinutes, threads);
    });
    write_file(wd, bottom_name, [&](OutputFile& f) {
        printfluxtofile(f, times, sw, sw.rows(), sw.cols(), kStepMinutes, threads);
    });
}

// The tables of an intermediate stage: output/<stem>_Sw.dat, _sum.dat, _topflux.dat and
// _bottomflux.dat.
void write_stage(const WorkDir& wd, const std::string& stem, std::span<const std::int32_t> times,
                 const SeriesMatrix& sum, const SeriesMatrix& sw, int threads) {
    const std::string base = "output/" + stem;
    write_series(wd, base + "_Sw.dat", times, sw, threads);
    write_series(wd, base + "_sum.dat", times, sum, threads);
    write_fluxes(wd, base + "_topflux.dat", base + "_bottomflux.dat", times, sum, sw, threads);
}

void set_sum(SeriesMatrix& sum, const SeriesMatrix& sw, const SeriesMatrix& lys, int threads) {
    parallel_for(threads, sum.rows(), [&](std::int64_t row) {
        const int i = static_cast<int>(row);
        auto s = sum.row(i);
        auto a = sw.row(i);
        auto b = lys.row(i);
        for (std::size_t r = 0; r < s.size(); ++r) s[r] = a[r] + b[r];
    });
}

// Applies a filter of one row to the Sw and the sum row of every lysimeter; the rows are
// independent.
template <class Filter>
void filter_rows(SeriesMatrix& sw, SeriesMatrix& sum, int threads, Filter filter) {
    parallel_for(threads, 2 * static_cast<std::int64_t>(sw.rows()), [&](std::int64_t k) {
        const int i = static_cast<int>(k / 2);
        filter(k % 2 == 0 ? sw.row(i) : sum.row(i));
    });
}

void print_summary(const RunParams& p, std::ostream& out) {
    out << cformat("Read parameters:\nntimecols=%d\tnlys=%d\nAutomatic Threshold\n", p.ntimecols,
                   p.nlys);
    out << cformat("maxSPF=%lf\tminSPF=%lf\nmaxLF=%lf\tminLF=%lf\n", p.maxSPF, p.minSPF, p.maxLF,
                   p.minLF);
    out << cformat("Median and moving mean:\nmedian_n=%d\nrunmean_n=%d\n", p.median_n, p.runmean_n);
    if (p.synchro == 0) out << cformat("Oscillation threshold:\nnoisethresh=%lf\n", p.noisethresh);
    if (p.synchro > 0)
        out << cformat("ATTENTION: Synchro-Filter is activated with synchro=%d\n", p.synchro);
}

[[noreturn]] void invalid_parameter(const char* key, int value) {
    throw RunError(
        cformat("\n\nPARAMETER %s=%d IS NOT VALID\n FILTERING ABORTED!!!\n\n", key, value));
}

}  // namespace

int run_pipeline(const std::string& dir, int argc, std::ostream& out, std::ostream& err,
                 int threads) {
    const WorkDir wd(dir);

    // Start-up.
    RunParams p;
    {
        std::string text;
        if (!read_whole_file(wd.path("param.dat"), text))
            throw RunError(open_failure_message("param.dat"));
        TextCursor file{text, 0};
        p = read_params(file);
    }
    print_summary(p, out);
    if (argc != 1) {
        out << "\nUSAGE ERROR\n"
            << "\nUSAGE: ./_lysiproc\n";
        return 0;
    }
    if (p.ntimecols != 1 && p.ntimecols != 2) invalid_parameter("ntimecols", p.ntimecols);
    if (p.nlys < 1) invalid_parameter("nlys", p.nlys);
    const int nlys = p.nlys;

    // Reading.
    TimeVector times;
    SeriesMatrix sw, lys;
    std::int32_t N = 0;
    {
        // The mass file is read in blocks, twice: once to count its lines, once to read them.
        MassFileReader file(wd.path("input/mass.dat"), threads);
        if (!file.count_data_lines(N)) throw RunError(open_failure_message("input/mass.dat"));
        if (p.verbose != 0) out << "\nnumber of datalines=" << N << "\n";
        if (N == 0) throw RunError("\n\nNO DATA LINES IN input/mass.dat\n\nABORT PROCESS\n\n");
        times.resize(static_cast<std::size_t>(N));
        sw = SeriesMatrix(nlys, N);
        lys = SeriesMatrix(nlys, N);
        if (!file.read(N, nlys, p.ntimecols, times, lys, sw))
            throw RunError(open_failure_message("input/mass.dat"));
    }
    SeriesMatrix sum(nlys, N);
    set_sum(sum, sw, lys, threads);

    for (std::int32_t i = 0; i + 1 < N; ++i) {
        const std::int32_t a = times[static_cast<std::size_t>(i)];
        const std::int32_t b = times[static_cast<std::size_t>(i + 1)];
        if (b < a)
            throw RunError(
                cformat("\n\nTIMES ARE NOT IN RIGHT ORDER (line %ld and %ld)\n\nABORT PROCESS\n\n",
                        static_cast<long>(i) + 2, static_cast<long>(i) + 3));
        if (b == a)
            out << cformat(
                "\n\nEQUAL TIMESTEPS IN DIFFERENT LINES: (line %ld and %ld)\n\nSTAY ALERT\n\n",
                static_cast<long>(i) + 2, static_cast<long>(i) + 3);
    }

    // Raw signal.
    write_series(wd, "output/00_signal_Sw.dat", times, sw, threads);
    write_series(wd, "output/00_signal_Lys.dat", times, lys, threads);
    write_series(wd, "output/00_signal_sum.dat", times, sum, threads);
    write_fluxes(wd, "output/00_signal_topflux.dat", "output/00_signal_bottomflux.dat", times, sum,
                 sw, threads);

    // Manual filter.
    out << "Manual filtering...\n";
    {
        std::string text;
        if (read_whole_file(wd.path("input/filterfile_mass.dat"), text)) {
            TextCursor file{text, 0};
            removebadmass(times, lys, sw, nlys, N, file, out, threads);
        } else {
            out << "\n\nDatei input/filterfile_mass.dat kann nicht ge\xc3\xb6"
                   "ffnet werden!\nSkip manual filtering...\n\n";
        }
    }
    set_sum(sum, sw, lys, threads);
    if (p.printinter != 0) {
        for (auto [name, m] : {std::pair{"output/01_manual_Sw.dat", &sw},
                               std::pair{"output/01_manual_Lys.dat", &lys},
                               std::pair{"output/01_manual_sum.dat", &sum}}) {
            // A named reference: structured bindings cannot be captured by every compiler.
            const SeriesMatrix& series = *m;
            write_file(wd, name,
                       [&](OutputFile& f) { printdataNN(f, times, series, nlys, N, threads); });
        }
        write_fluxes(wd, "output/01_manual_topflux.dat", "output/01_manual_bottomflux.dat", times,
                     sum, sw, threads);
    }

    // Rate filters.
    out << "Thresholdfilter...\n";
    for (int i = 0; i < nlys; ++i) {
        fill_unreadable_start(sw.row(i));
        fill_unreadable_start(lys.row(i));
    }
    // The rejection log is only kept for the files that show it.
    SeriesMatrix log =
        p.printinter != 0 || p.printlog != 0 ? SeriesMatrix(nlys, N) : SeriesMatrix();
    thresholdfilter_vartime(sw, times, log, nlys, N, p.minSPF / 1000, p.maxSPF / 1000, threads);
    if (p.printinter != 0) {
        write_series(wd, "output/02_logfile_thresh_Sw_all.log", times, log, threads);
        write_file(wd, "output/02_logfile_thresh_Sw_points.log",
                   [&](OutputFile& f) { printnonzerotofile(f, times, log, nlys, N, threads); });
    }
    set_sum(sum, sw, lys, threads);
    lys.release();
    thresholdfilter2_vartime(sum, times, log, nlys, N, p.minLF / 1000, p.maxLF / 1000, threads);
    if (p.printlog != 0) {
        write_series(wd, "output/02_logfile_thresh_Lys_all.log", times, log, threads);
        write_file(wd, "output/02_logfile_thresh_Lys_points.log",
                   [&](OutputFile& f) { printnonzerotofile(f, times, log, nlys, N, threads); });
    }
    log.release();
    if (p.printinter != 0) {
        write_stage(wd, "02_threshold", times, sum, sw, threads);
    }

    // Resampling; the raw arrays are not used again.
    Grid grid = equaltimestep(times, N, sum, sw, nlys, p.verbose, out);
    TimeVector().swap(times);
    sum.release();
    sw.release();
    const std::int32_t G = grid.G;

    out << "Medianfilter...\n";
    filter_rows(grid.sw, grid.sum, threads,
                [&](std::span<double> row) { runmedian(row, p.median_n); });
    if (p.printinter != 0) {
        write_stage(wd, "03a_median", grid.times, grid.sum, grid.sw, threads);
    }

    out << "Runmean...\n";
    filter_rows(grid.sw, grid.sum, threads,
                [&](std::span<double> row) { runmean(row, p.runmean_n); });
    if (p.printinter != 0) {
        write_stage(wd, "03b_runmean", grid.times, grid.sum, grid.sw, threads);
    }

    if (p.synchro == 0) {
        out << "Noisethreshold with fixed value (standard method)...\n";
        parallel_for(threads, nlys, [&](std::int64_t i) {
            noisethreshold(grid.sum.row(static_cast<int>(i)), p.noisethresh);
        });
    } else if (p.synchro == 1 || p.synchro == 2) {
        std::vector<double> thresholds(static_cast<std::size_t>(G), 0.0);
        if (p.synchro == 1) {
            out << "Adaptive noisethreshold, using parallel lysimeters...\n";
            synchrothreshold(grid.sum, thresholds, err, threads);
        } else {
            out << "Adaptive noisethreshold, using parallel lysimeters with a reduced "
                   "parallelity of only 5 lysimeters...\n";
            synchrothreshold_fiveLysimeters(grid.sum, thresholds, err, threads);
        }
    }

    write_series(wd, "output/Filtered_01_Sw_mass.dat", grid.times, grid.sw, threads);
    write_series(wd, "output/Filtered_02_masssum.dat", grid.times, grid.sum, threads);
    write_fluxes(wd, "output/Filtered_03_topflux.dat", "output/Filtered_04_bottomflux.dat",
                 grid.times, grid.sum, grid.sw, threads);

    out << "Calculate cumulative waterbalance...\n";
    // The four balance matrices are never held: the files are written from a summary.
    const BalanceSummary balance = summarize_balance(grid.sum, grid.sw, grid.labels);
    write_file(wd, "output/waterbalance.dat", [&](OutputFile& f) {
        write_waterbalance(f, balance, grid.sum, grid.sw, grid.labels, threads);
    });
    write_file(wd, "output/waterbalance_end_values.dat",
               [&](OutputFile& f) { write_endvalues(f, balance, grid.labels); });

    out << "Calculate daily precipitation...\n";
    write_file(wd, "output/dailyprecipitation.dat",
               [&](OutputFile& f) { write_dailyprecip(f, balance, grid.labels, out); });
    return 0;
}

}  // namespace lysi
