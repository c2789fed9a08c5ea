/*
 * Splits a parameter sweep into numbered jobs that can run as separate processes, and puts their
 * results back together. Job k stands for one candidate and one twin, with the twin index running
 * fastest; job_lines, run_job and collect_jobs must all keep to that numbering. run_job returns
 * its result as keyed text lines, and collect_jobs looks for such text under the name from
 * job_file_name. Both sides need the same Prepared sweep, so the collector checks indices and
 * parameters before it accepts a file.
 */
#include "companion/tune/jobs.hpp"

#include "companion/common/files.hpp"

#include <cstdio>
#include <sstream>

namespace lysi::companion::tune {

namespace fs = std::filesystem;

namespace {

// First line of each result file; collect_jobs compares it exactly, so changing it makes result
// files already on disk unreadable.
constexpr const char* kMagic = "lysi-tune-job 1";

// run_job writes this text and collect_jobs compares it as a string, so both must go through here.
// 17 significant digits tell any two different doubles apart, which makes equal text mean equal
// parameters.
std::string params_line(const RunParams& p) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%.17g %.17g %.17g %.17g %d %d %.17g %d", p.maxSPF, p.minSPF,
                  p.maxLF, p.minLF, p.median_n, p.runmean_n, p.noisethresh, p.synchro);
    return buf;
}

}  // namespace

// Nothing is special inside single quotes except the quote itself, so that one closes the word,
// adds an escaped quote and opens it again: it's becomes 'it'\''s'. An empty word becomes '' and
// still counts as an argument.
std::string shell_quote(const std::string& w) {
    std::string out = "'";
    for (const char c : w) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Zero padding keeps names in job order when sorted, up to six digits: job 42 is job-000042.txt.
// Larger numbers just get longer.
std::string job_file_name(std::int64_t k) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "job-%06lld.txt", static_cast<long long>(k));
    return buf;
}

std::string job_lines(const Prepared& pr, const std::string& lysi, const std::string& dir,
                      const TuneOptions& o, const std::string& results) {
    std::string out;
    const auto jobs = static_cast<std::int64_t>(pr.candidates.size() * pr.twins.size());
    // The same for every job and ending in --job, so that only the number is appended. First seed
    // and families are written only when they differ from the defaults.
    const std::string head =
        shell_quote(lysi) + " tune " + shell_quote(dir) + " --days " +
        std::to_string(o.twins.window_days) + " --seeds " + std::to_string(o.twins.count) +
        (o.twins.first_seed == 1 ? std::string()
                                 : " --first-seed " + std::to_string(o.twins.first_seed)) +
        (o.twins.families == kFamilies ? std::string()
                                       : " --families " + std::to_string(o.twins.families)) +
        " --threads 1 --results " + shell_quote(results) + " -q --job ";
    for (std::int64_t k = 0; k < jobs; ++k) out += head + std::to_string(k) + "\n";
    return out;
}

// Needs at least one twin and k from 0 to candidates * twins - 1; neither is checked here. With 4
// twins, job 10 is candidate 2, twin 2.
std::string run_job(const Prepared& pr, std::int64_t k) {
    const auto nt = static_cast<std::int64_t>(pr.twins.size());
    const auto c = static_cast<std::size_t>(k / nt);
    const auto t = static_cast<std::size_t>(k % nt);
    const TwinError e = evaluate(pr.candidates[c], pr.twins[t]);
    char buf[512];
    std::string out = std::string(kMagic) + "\n";
    std::snprintf(buf, sizeof buf, "job %lld\ncandidate %zu\ntwin %zu\n", static_cast<long long>(k),
                  c, t);
    out += buf;
    out += "params " + params_line(pr.candidates[c]) + "\n";
    std::snprintf(buf, sizeof buf,
                  "ok %d\np_percent %.17g\net_percent %.17g\np_mae_mm %.17g\net_mae_mm %.17g\n"
                  "p_true_mm %.17g\net_true_mm %.17g\np_mm %.17g\net_mm %.17g\n",
                  e.ok ? 1 : 0, e.p_percent, e.et_percent, e.p_mae_mm, e.et_mae_mm, e.p_true_mm,
                  e.et_true_mm, e.p_mm, e.et_mm);
    out += buf;
    if (!e.ok) {
        // A line break inside the message would start a new line in the file, which collect_jobs
        // would read as a key of its own.
        std::string f = e.failure;
        for (char& ch : f)
            if (ch == '\n' || ch == '\r') ch = ' ';
        out += "failure " + f + "\n";
    }
    return out;
}

std::vector<std::vector<TwinError>> collect_jobs(const Prepared& pr, const fs::path& results) {
    const std::size_t nt = pr.twins.size();
    const auto jobs = static_cast<std::int64_t>(pr.candidates.size() * nt);
    std::vector<std::vector<TwinError>> errors(pr.candidates.size(), std::vector<TwinError>(nt));
    std::int64_t missing = 0;
    std::string first_missing;
    for (std::int64_t k = 0; k < jobs; ++k) {
        const fs::path path = results / job_file_name(k);
        std::error_code ec;
        // With the error code, a path that cannot be queried does not throw but counts as missing.
        if (!fs::exists(path, ec)) {
            if (missing++ == 0) first_missing = path.string();
            continue;
        }
        std::string text;
        try {
            text = read_text_file(path);
        } catch (const std::runtime_error& error) {
            throw JobError(error.what());
        }
        auto bad = [&](const std::string& why) { return JobError(path.string() + ": " + why); };
        std::vector<std::string> lines;
        for_each_line(text, [&](std::string_view l, std::size_t) { lines.emplace_back(l); });
        if (lines.empty() || lines.front() != kMagic)
            throw bad("not a result file of lysi tune --job");
        std::string key;
        // -1 marks a value not read yet; a file without its job or ok line thus fails the identity
        // check after the loop.
        long long job = -1;
        std::size_t c = 0, t = 0;
        TwinError e;
        std::string params;
        int ok = -1;
        for (std::size_t n = 1; n < lines.size(); ++n) {
            const std::string& line = lines[n];
            std::istringstream words(line);
            words >> key;
            if (key == "job")
                words >> job;
            else if (key == "candidate")
                words >> c;
            else if (key == "twin")
                words >> t;
            else if (key == "params")
                std::getline(words >> std::ws, params);
            else if (key == "ok")
                words >> ok;
            else if (key == "p_percent")
                words >> e.p_percent;
            else if (key == "et_percent")
                words >> e.et_percent;
            else if (key == "p_mae_mm")
                words >> e.p_mae_mm;
            else if (key == "et_mae_mm")
                words >> e.et_mae_mm;
            else if (key == "p_true_mm")
                words >> e.p_true_mm;
            else if (key == "et_true_mm")
                words >> e.et_true_mm;
            else if (key == "p_mm")
                words >> e.p_mm;
            else if (key == "et_mm")
                words >> e.et_mm;
            else if (key == "failure")
                std::getline(words >> std::ws, e.failure);
            else
                throw bad("unknown line '" + line + "'");
            // One check serves all the branches: a key whose value is absent or not a number
            // leaves the stream failed.
            if (words.fail()) throw bad("malformed line '" + line + "'");
        }
        const std::size_t want_c = static_cast<std::size_t>(k) / nt;
        const std::size_t want_t = static_cast<std::size_t>(k) % nt;
        if (job != k || c != want_c || t != want_t || ok < 0)
            throw bad("the file is not job " + std::to_string(k) + " of this sweep");
        // Indices alone can match by chance in a different sweep, so the parameters must agree
        // too.
        if (params != params_line(pr.candidates[c]))
            throw bad("its parameters differ from candidate " + std::to_string(c) +
                      " of this sweep (another station, or other --days/--seeds?)");
        e.ok = ok == 1;
        errors[c][t] = e;
    }
    // Reported only after the loop, so the message can give the full count; a bad file among those
    // present throws before this.
    if (missing > 0)
        throw JobError(std::to_string(missing) + " of " + std::to_string(jobs) +
                       " job results are missing in " + results.string() +
                       " (the first: " + first_missing + "); run the remaining jobs first");
    return errors;
}

}  // namespace lysi::companion::tune
