/*
 * Carries one run from the parameter table to the output tables. run_pipeline loads the
 * parameters, echoes them, checks them, reads the mass record and hands it to run_stages together
 * with a FileSink. The sink answers each stage by writing tables, and the print switches in its
 * own copy of the parameters decide which intermediate ones appear. Paths go through WorkDir, so
 * the process never changes its directory. Failed reads and checks leave as RunError for the
 * caller to catch.
 */
#include "lysi/run/driver.hpp"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

#include "lysi/data/massdata.hpp"
#include "lysi/data/output.hpp"
#include "lysi/data/tables.hpp"
#include "lysi/data/textlines.hpp"
#include "lysi/error.hpp"
#include "lysi/parallel.hpp"
#include "lysi/run/params.hpp"
#include "lysi/run/pipeline.hpp"
#include "lysi/run/plan.hpp"
#include "lysi/run/resample.hpp"
#include "lysi/run/waterbalance.hpp"

namespace lysi {

namespace {

constexpr double kStepMinutes = 1.0;

// Formats in two passes: the first only measures, the second writes into a string of that length.
// The measuring pass works on a copy because vsnprintf uses up its va_list, and reading the same
// one again would be undefined. A formatting error gives a negative length and so an empty string.
__attribute__((format(printf, 1, 2))) std::string cformat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int len = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string s(static_cast<std::size_t>(len > 0 ? len : 0), '\0');
    // The extra byte is the string's own terminator, which is overwritten with the same zero:
    // "n=5" has size 3 and is given room for 4.
    std::vsnprintf(s.data(), s.size() + 1, format, args);
    va_end(args);
    return s;
}

// Paths are opened below the working directory and shown as they stand in the table.
class WorkDir {
  public:
    explicit WorkDir(std::string dir) : dir_(std::move(dir)) {}
    // With dir "run1", "param.dat" becomes "run1/param.dat"; an empty dir or "." leaves the name
    // unchanged.
    std::string path(const std::string& relative) const {
        return dir_.empty() || dir_ == "." ? relative : dir_ + "/" + relative;
    }

  private:
    std::string dir_;
};

// The writer gets the open file, and close follows only when it returns; when it throws, the
// exception passes on and close is not called here.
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
    // The top table is fed from sum, the bottom one from sw; swapping the matrices would still
    // compile and silently exchange the tables.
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

// Shows the values as read, before check_params has judged them. The oscillation threshold appears
// for synchro 0 and the notice for a positive synchro, so a negative value prints neither.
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

// lysiproc's sink: the tables of every stage under the print switches, the water balance files
// and the daily precipitation, exactly as the tool has always written them.
class FileSink : public StageSink {
  public:
    // The parameters are copied but the stream is held by reference, so out has to outlive the
    // sink.
    FileSink(WorkDir wd, const RunParams& p, std::ostream& out, int threads)
        : wd_(std::move(wd)), p_(p), out_(out), threads_(threads) {}

    // Either switch is enough, since seepage_log writes its tables under printinter and rate
    // writes its log under printlog.
    bool wants_rejection_log() const override { return p_.printinter != 0 || p_.printlog != 0; }

    // Written whatever the print switches say, unlike the intermediate stages.
    void raw(const RawStage& s) override {
        write_series(wd_, "output/00_signal_Sw.dat", s.times, s.sw, threads_);
        write_series(wd_, "output/00_signal_Lys.dat", s.times, *s.lys, threads_);
        write_series(wd_, "output/00_signal_sum.dat", s.times, s.sum, threads_);
        write_fluxes(wd_, "output/00_signal_topflux.dat", "output/00_signal_bottomflux.dat",
                     s.times, s.sum, s.sw, threads_);
    }

    void manual(const RawStage& s) override {
        if (p_.printinter == 0) return;
        // The row and column counts of sw serve for all three matrices, so lys and sum need at
        // least that size.
        const int nlys = s.sw.rows();
        const std::int32_t N = s.sw.cols();
        for (auto [name, m] : {std::pair{"output/01_manual_Sw.dat", &s.sw},
                               std::pair{"output/01_manual_Lys.dat", s.lys},
                               std::pair{"output/01_manual_sum.dat", &s.sum}}) {
            // A named reference: structured bindings cannot be captured by every compiler.
            const SeriesMatrix& series = *m;
            write_file(wd_, name,
                       [&](OutputFile& f) { printdataNN(f, s.times, series, nlys, N, threads_); });
        }
        write_fluxes(wd_, "output/01_manual_topflux.dat", "output/01_manual_bottomflux.dat",
                     s.times, s.sum, s.sw, threads_);
    }

    void seepage_log(const RawStage& s, const SeriesMatrix& log) override {
        if (p_.printinter == 0) return;
        write_log(s, log, "output/02_logfile_thresh_Sw_all.log",
                  "output/02_logfile_thresh_Sw_points.log");
    }

    // The log is dereferenced without a test once printlog is set, so the caller must pass one
    // then; with printlog 0 a null pointer is fine. The threshold tables depend on printinter
    // alone.
    void rate(const RawStage& s, const SeriesMatrix* log) override {
        if (p_.printlog != 0)
            write_log(s, *log, "output/02_logfile_thresh_Lys_all.log",
                      "output/02_logfile_thresh_Lys_points.log");
        if (p_.printinter != 0) write_stage(wd_, "02_threshold", s.times, s.sum, s.sw, threads_);
    }

    void median(const Grid& g) override { grid_stage("03a_median", g); }
    void mean(const Grid& g) override { grid_stage("03b_runmean", g); }

    void final(const Grid& g) override {
        write_series(wd_, "output/Filtered_01_Sw_mass.dat", g.times, g.sw, threads_);
        write_series(wd_, "output/Filtered_02_masssum.dat", g.times, g.sum, threads_);
        write_fluxes(wd_, "output/Filtered_03_topflux.dat", "output/Filtered_04_bottomflux.dat",
                     g.times, g.sum, g.sw, threads_);
    }

    void balance(const BalanceSummary& b, const Grid& g) override {
        write_file(wd_, "output/waterbalance.dat", [&](OutputFile& f) {
            write_waterbalance(f, b, g.sum, g.sw, g.labels, threads_);
        });
        write_file(wd_, "output/waterbalance_end_values.dat",
                   [&](OutputFile& f) { write_endvalues(f, b, g.labels); });
    }

    void daily(const BalanceSummary& b, const Grid& g) override {
        write_file(wd_, "output/dailyprecipitation.dat",
                   [&](OutputFile& f) { write_dailyprecip(f, b, g.labels, out_); });
    }

  private:
    void write_log(const RawStage& s, const SeriesMatrix& log, const std::string& all,
                   const std::string& points) {
        write_series(wd_, all, s.times, log, threads_);
        write_file(wd_, points, [&](OutputFile& f) {
            printnonzerotofile(f, s.times, log, log.rows(), log.cols(), threads_);
        });
    }
    void grid_stage(const char* stem, const Grid& g) {
        if (p_.printinter != 0) write_stage(wd_, stem, g.times, g.sum, g.sw, threads_);
    }

    const WorkDir wd_;
    const RunParams p_;
    std::ostream& out_;
    int threads_;
};

}  // namespace

RunParams load_params(const std::string& dir) {
    std::string text;
    if (!read_whole_file(WorkDir(dir).path("param.dat"), text))
        throw RunError(open_failure_message("param.dat"));
    TextCursor file{text, 0};
    return read_params(file);
}

// Has to run before read_record, which sizes its matrices by nlys and hands both values to the
// layout check. For example, ntimecols=3 or nlys=0 ends the run here.
void check_params(const RunParams& p) {
    if (p.ntimecols != 1 && p.ntimecols != 2) invalid_parameter("ntimecols", p.ntimecols);
    if (p.nlys < 1) invalid_parameter("nlys", p.nlys);
}

RawRecord read_record(const std::string& dir, const RunParams& p, std::ostream& out, int threads) {
    // The mass file is read in blocks, twice: once to count its lines, once to read them.
    MassFileReader file(WorkDir(dir).path("input/mass.dat"), threads);
    std::int32_t N = 0;
    // Counting comes first because N fixes the size of the time vector and of both matrices that
    // the second reading fills.
    if (!file.count_data_lines(N)) throw RunError(open_failure_message("input/mass.dat"));
    if (p.verbose != 0) out << "\nnumber of datalines=" << N << "\n";
    if (N == 0) throw RunError("\n\nNO DATA LINES IN input/mass.dat\n\nABORT PROCESS\n\n");
    // The layout is checked on the first data line before the series are allocated, so that an
    // absurd nlys ends with that line's fault rather than with a lack of memory.
    check_first_data_line(file.first_data_line(), p.nlys, p.ntimecols);
    RawRecord record;
    record.times.resize(static_cast<std::size_t>(N));
    record.sw = SeriesMatrix(p.nlys, N);
    record.lys = SeriesMatrix(p.nlys, N);
    if (!file.read(N, p.nlys, p.ntimecols, record.times, record.lys, record.sw))
        throw RunError(open_failure_message("input/mass.dat"));
    return record;
}

// Nothing is read here: the file is read when the returned function is called, and again on each
// further call. The path is captured by value, so the function stays valid after dir is gone.
FilterSource filter_file_source(const std::string& dir) {
    return [path = WorkDir(dir).path("input/filterfile_mass.dat")]() {
        return read_filter_file(path);
    };
}

std::unique_ptr<StageSink> make_table_sink(const std::string& dir, const RunParams& p,
                                           std::ostream& out, int threads) {
    return std::make_unique<FileSink>(WorkDir(dir), p, out, threads);
}

// The usage check comes after loading and echoing, so a wrong argument count still needs a
// readable param.dat, and it returns 0 like a full run. Failures do not come back as a return
// value: they leave as exceptions.
int run_pipeline(const std::string& dir, int argc, std::ostream& out, std::ostream& err,
                 int threads) {
    const RunParams p = load_params(dir);
    print_summary(p, out);
    if (argc != 1) {
        out << "\nUSAGE ERROR\n"
            << "\nUSAGE: ./_lysiproc\n";
        return 0;
    }
    check_params(p);
    RawRecord record = read_record(dir, p, out, threads);
    FileSink files(WorkDir(dir), p, out, threads);
    // The array holds a plain pointer, so files must outlive the call to run_stages; the record is
    // moved into that call and must not be read afterwards.
    StageSink* sinks[] = {&files};
    run_stages(p, std::move(record), filter_file_source(dir), sinks, out, err, threads);
    return 0;
}

}  // namespace lysi
