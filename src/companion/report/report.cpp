#include "companion/report/report.hpp"

#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "companion/common/files.hpp"
#include "companion/common/progress.hpp"
#include "companion/workdir/check.hpp"
#include "lysi/data/massdata.hpp"
#include "lysi/data/output.hpp"
#include "lysi/data/textlines.hpp"
#include "lysi/error.hpp"
#include "lysi/run/driver.hpp"
#include "lysi/run/pipeline.hpp"
#include "lysi/run/plan.hpp"

namespace lysi::companion::report {

namespace fs = std::filesystem;

namespace {

// The names write_report creates. ours() accepts these alone, so a file written but not listed
// here would make the next run refuse its own folder.
constexpr const char* kFiles[] = {"report.html", "report.json", "daily.csv"};

// For "." or an empty directory the result is the bare relative path: "param.dat", not
// "./param.dat".
std::string join(const fs::path& dir, const char* relative) {
    return dir.empty() || dir == "." ? std::string(relative) : (dir / relative).string();
}

// The run's input read as lysiproc reads it: parameters, their checks, the mass file.
struct Input {
    RunParams params;
    std::vector<ParamEntry> entries;
    std::unique_ptr<RawSource> record;  // read in blocks by the chain
};

Input read_input(const fs::path& dir, int threads) {
    Input in;
    const std::string d = dir.string();
    in.params = load_params(d);
    std::string text;
    if (read_whole_file(join(dir, "param.dat"), text)) in.entries = locate_params(text);
    check_params(in.params);
    std::ostream discard(nullptr);
    in.record = mass_file_source(d, in.params, discard, threads);
    return in;
}

// The run's warnings as lysiproc prints them, line by line: those the chain hands to its sinks
// (equal stamps, no filter file), then the daily step's (no midnight) from its console lines;
// the first kMaxWarnings of them and a line that counts the rest.
class WarningSink : public StageSink {
  public:
    RawView raw_view() const override { return RawView::none; }
    void warning(const RunWarning& w) override {
        std::istringstream in(warning_text(w));
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line != "STAY ALERT") add(line);
    }
    std::vector<std::string> lines(const std::string& console) {
        std::istringstream in(console);
        for (std::string line; std::getline(in, line);)
            if (line.find("DAILYPRECIP") != std::string::npos) add(line);
        if (more_ > 0) out_.push_back("... and " + std::to_string(more_) + " more");
        return std::move(out_);
    }

  private:
    void add(const std::string& line) {
        constexpr std::size_t kMaxWarnings = 200;
        if (out_.size() < kMaxWarnings)
            out_.push_back(line);
        else
            ++more_;
    }
    std::vector<std::string> out_;
    std::size_t more_ = 0;
};

// Counts the stages of the run for the progress line.
class ProgressSink : public StageSink {
  public:
    explicit ProgressSink(Progress& p) : p_(p) {}
    // The raw stages (raw, manual, rate) count when the record has gone through them.
    RawView raw_view() const override { return RawView::blocks; }
    void raw_end() override {
        for (int k = 0; k < 3; ++k) p_.step();
    }
    void grid(const Grid&) override { p_.step(); }
    void median(const Grid&) override { p_.step(); }
    void mean(const Grid&) override { p_.step(); }
    void final(const Grid&) override { p_.step(); }
    void daily(const BalanceSummary&, const Grid&) override { p_.step(); }

  private:
    Progress& p_;
};

bool ours(const fs::path& name) {
    for (const char* f : kFiles)
        if (name == f) return true;
    return false;
}

}  // namespace

Collected collect_run(const ReportOptions& o) {
    const int threads = o.threads > 0 ? o.threads : default_threads();
    Progress progress("report", 10, o.quiet);
    Input in = read_input(o.dir, threads);
    progress.step();
    // lysi check reads the directory again on its own while the chain runs.
    std::future<std::vector<Finding>> findings;
    if (o.check) {
        CheckOptions check;
        check.threads = threads;
        check.quiet = true;
        findings = std::async(std::launch::async, [dir = o.dir.string(), check] {
            return check_directory(dir, check);
        });
    }
    Collected c;
    {
        // The folder's own name ("." says nothing on the page).
        std::error_code name_ec;
        const fs::path full = fs::weakly_canonical(fs::absolute(o.dir), name_ec);
        c.facts.directory =
            !name_ec && !full.filename().empty() ? full.filename().string() : o.dir.string();
    }
    c.facts.version = o.version;
    c.facts.params = in.params;
    c.facts.param_entries = in.entries;
    c.facts.tune = read_tune_interval(o.dir, in.params);
    std::error_code ec;
    const auto bytes = fs::file_size(join(o.dir, "input/mass.dat"), ec);
    c.facts.mass_file_bytes = ec ? -1 : static_cast<std::int64_t>(bytes);

    // The chain's console lines, for the run's warnings.
    std::ostringstream console;
    ReportSink sink(in.params.nlys, threads, o.resolution, &console);
    ProgressSink counter(progress);
    WarningSink warnings;
    std::vector<StageSink*> sinks = {&sink, &counter, &warnings};
    // lysiproc's own tables from the same run, when asked for.
    std::unique_ptr<StageSink> tables;
    if (o.tables) {
        tables = make_table_sink(o.dir.string(), in.params, console, threads);
        sinks.push_back(tables.get());
    }
    const std::string filter_path = join(o.dir, "input/filterfile_mass.dat");
    const FilterSource filter = [&]() {
        std::optional<std::string> text = read_filter_file(filter_path);
        if (text) {
            // The same reading as the manual filter's; it ends the run on the same line.
            TextCursor lines{*text, 0};
            nextline(lines);
            TextCursor count = lines;
            c.facts.filter_file_lines = datalines(count);
            sink.data().filter_lines = readfilterlines(lines, in.params.nlys);
            sink.data().has_filter_file = true;
        }
        return text;
    };
    // The adaptive threshold's lines (standard error of lysiproc) are not shown.
    std::ostream discard(nullptr);
    run_stages(in.params, *in.record, filter, sinks, console, discard, threads);
    c.facts.warnings = warnings.lines(console.str());
    c.data = std::move(sink.data());
    if (findings.valid()) {
        for (const Finding& f : findings.get())
            c.facts.findings.push_back(
                {severity_name(f.severity), f.file, f.line, f.code, f.message, f.fix});
        c.facts.check_available = true;
    }
    progress.step();
    return c;
}

Written write_report(const ReportOptions& o) {
    const fs::path target = o.out.empty() ? o.dir / "report" : o.out;
    // Refused before the run: a folder that holds what the report would not replace.
    if (fs::exists(target)) {
        if (!fs::is_directory(target))
            throw std::runtime_error(target.string() +
                                     " exists and is not a folder; remove it "
                                     "or name another folder with --out");
        for (const fs::directory_entry& e : fs::directory_iterator(target))
            if (!ours(e.path().filename()))
                throw std::runtime_error(target.string() + " holds " +
                                         e.path().filename().string() +
                                         ", which lysi report did not write; move it away or "
                                         "name another folder with --out");
    }
    Collected c = collect_run(o);
    const std::string json = report_json(c.facts, c.data);
    const std::string html = report_html(c.facts, c.data, json, o.resolution.max_markers);
    // All three texts exist before the disk is touched, so a failure up to here leaves an earlier
    // report as it was.
    const std::string csv = daily_csv(c.data);

    const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string stem = "." + target.filename().string();
    const std::string pid = std::to_string(::getpid());
    // Sits beside the target, so that the renames stay within one parent folder. For target "out"
    // and process 4711 this is "./.out.tmp4711".
    const fs::path temp = parent / (stem + ".tmp" + pid);
    const fs::path old = parent / (stem + ".old" + pid);
    std::error_code ec;
    // An error here is not examined; it shows up when create_directory fails below.
    fs::create_directories(parent, ec);
    fs::remove_all(temp, ec);
    if (!fs::create_directory(temp, ec) || ec)
        throw std::runtime_error("cannot create " + temp.string() + ": " + ec.message());
    try {
        write_file_atomically(temp / "report.html", html);
        write_file_atomically(temp / "report.json", json);
        write_file_atomically(temp / "daily.csv", csv);
        if (fs::exists(target)) {
            // A folder cannot be renamed onto one that has files in it, so the earlier report is
            // moved aside first.
            fs::rename(target, old);
            fs::rename(temp, target);
            // The new report is already in place, so failing to delete the old one is ignored.
            fs::remove_all(old, ec);
        } else {
            fs::rename(temp, target);
        }
    } catch (const std::exception& e) {
        fs::remove_all(temp, ec);
        // Applies when the old folder was moved aside but the new one did not take its place: the
        // earlier report gets its name back.
        if (!fs::exists(target) && fs::exists(old)) fs::rename(old, target, ec);
        throw std::runtime_error("cannot write " + target.string() + ": " + e.what());
    }
    return {target, html.size()};
}

}  // namespace lysi::companion::report
