#include "lysi/run/plan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <limits>

#include "lysi/data/massdata.hpp"
#include "lysi/data/output.hpp"
#include "lysi/data/textlines.hpp"
#include "lysi/filters/manual.hpp"
#include "lysi/run/pipeline.hpp"

namespace lysi {

namespace {

std::string join(const std::string& dir, const std::string& relative) {
    return dir.empty() || dir == "." ? relative : dir + "/" + relative;
}

bool is_separator(char c) {
    return c == '\t' || c == ',' || c == ';';
}

// The last line of the file with more than its line end, with its line end, and where it
// starts and ends in the file; read from the last MiB of the file.
struct LastLine {
    std::string text;
    std::int64_t start = 0, end = 0;
};
std::optional<LastLine> read_last_line(const std::string& path) {
    constexpr std::streamoff kTail = 1 << 20;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size <= 0) return std::nullopt;
    const std::streamoff from = std::max<std::streamoff>(0, size - kTail);
    in.seekg(from);
    std::string tail(static_cast<std::size_t>(size - from), '\0');
    if (!in.read(tail.data(), static_cast<std::streamsize>(tail.size()))) return std::nullopt;
    // Lines of nothing but their line end (LF, CR LF) at the end are passed over.
    std::size_t end = tail.size();  // end of the candidate line, its line end included
    for (;;) {
        const bool has_lf = end > 0 && tail[end - 1] == '\n';
        const std::size_t body_end = has_lf ? end - 1 : end;
        const std::size_t lf = body_end == 0 ? std::string::npos : tail.rfind('\n', body_end - 1);
        if (lf == std::string::npos && from > 0) return std::nullopt;  // longer than the tail
        const std::size_t start = lf == std::string::npos ? 0 : lf + 1;
        const std::string_view body = std::string_view(tail).substr(start, body_end - start);
        const bool content = has_lf ? !(body.empty() || body == "\r") : !body.empty();
        if (content)
            return LastLine{tail.substr(start, end - start),
                            from + static_cast<std::int64_t>(start),
                            from + static_cast<std::int64_t>(end)};
        if (start == 0) return std::nullopt;
        end = start;
    }
}

// Line 2 of the file with its line end (empty when the file has no second line); false when
// the file cannot be read.
bool read_second_line(const std::string& path, std::string& line) {
    std::ifstream in(path, std::ios::binary);
    std::string header;
    if (!in || !std::getline(in, header)) return !in.bad() && in.is_open();
    line.clear();
    if (std::getline(in, line) && !in.eof()) line += '\n';
    return !in.bad();
}

}  // namespace

std::optional<std::string> read_filter_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return std::nullopt;
    std::string text;
    if (!read_whole_file(path, text))
        throw RunError(open_failure_message("input/filterfile_mass.dat"));
    return text;
}

RunPlan make_run_plan(const std::string& dir, int threads, PlanDepth depth) {
    RunPlan plan;
    try {
        std::string text;
        if (!read_whole_file(join(dir, "param.dat"), text))
            throw RunError(open_failure_message("param.dat"));
        plan.param_entries = locate_params(text);
        TextCursor file{text, 0};
        plan.params = read_params(file);
        const RunParams& p = plan.params;
        check_params(p);
        plan.needed_fields = static_cast<int>(std::min<std::int64_t>(
            std::numeric_limits<int>::max(), p.ntimecols + 2 * std::int64_t{p.nlys}));

        const std::string mass_path = join(dir, "input/mass.dat");
        // The last line is read from the end of the file; a pipe or a device has no end to
        // seek to and is not opened again.
        struct stat st {};
        const bool regular = ::stat(mass_path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        const std::optional<LastLine> last = regular ? read_last_line(mass_path) : std::nullopt;
        if (depth == PlanDepth::ends && last) {
            // Line 1 is the header: when it is the last line with content, no data line is.
            if (!read_second_line(mass_path, plan.first_data_line))
                throw RunError(open_failure_message("input/mass.dat"));
            plan.data_lines = last->start > 0 ? -1 : 0;
            plan.data_end = last->end;
        } else {
            MassFileReader reader(mass_path, threads);
            if (!reader.count_data_lines(plan.data_lines))
                throw RunError(open_failure_message("input/mass.dat"));
            plan.first_data_line = reader.first_data_line();
            if (last) plan.data_end = last->end;
        }
        if (plan.data_lines == 0)
            throw RunError("\n\nNO DATA LINES IN input/mass.dat\n\nABORT PROCESS\n\n");
        const std::string& first = plan.first_data_line;
        plan.first_line_fields =
            1 + static_cast<int>(std::count_if(first.begin(), first.end(), is_separator));
        plan.first_time = check_first_data_line(first, p.nlys, p.ntimecols);
        if (plan.data_lines == 1) {
            plan.last_time = plan.first_time;
        } else if (last && last->start > 0) {
            // Read by the reader's own line parser; a faulty last line ends the full read
            // later, and its stamp stays unknown here.
            try {
                plan.last_time = check_first_data_line(last->text, p.nlys, p.ntimecols);
            } catch (const RunError&) {
            }
        }
        if (plan.first_time && plan.last_time && *plan.last_time >= *plan.first_time) {
            const std::int64_t span = std::int64_t{*plan.last_time} - *plan.first_time;
            plan.grid_steps = static_cast<std::int64_t>(static_cast<double>(span) / 60.0) + 1;
        }

        if (const auto filter = read_filter_file(join(dir, "input/filterfile_mass.dat"))) {
            TextCursor lines{*filter, 0};
            nextline(lines);
            plan.filter_lines = datalines(lines);
            readfilterlines(lines, p.nlys);
        }
    } catch (const RunError& e) {
        plan.failure = e;
    }
    return plan;
}

}  // namespace lysi
