// input/filterfile_mass.dat read by the manual filter's own line reader: what stops the run,
// and lines that blank nothing or something else than they seem to.
#include <algorithm>

#include "companion/workdir/checks.hpp"
#include "lysi/data/textlines.hpp"
#include "lysi/filters/manual.hpp"

namespace lysi::companion::check {

namespace {

constexpr int kAllLysimeters = 7;

// The code is compared with the series number itself, so 0 and 1 each blank their own series, 2
// blanks both, and a code such as 5 matches neither.
bool blanks(int code, int series) {  // series 0 Sw, 1 Lys
    return code == 2 || code == series;
}

// Whether two filter lines blank a common stretch of a common series. Lysimeter 7 pairs with any
// number, so 3 and 7 match but 3 and 4 do not; codes 2 and 1 share Lys, codes 0 and 1 share
// nothing. The intervals are closed: 10:00 to 11:00 and 11:00 to 12:00 overlap in one stamp. The
// last two conditions drop reversed lines, since 10 to 5 would otherwise pass as overlapping 0 to
// 20.
bool same_rows(const FilterLine& a, const FilterLine& b) {
    const bool lysimeters = a.lysimeter == b.lysimeter || a.lysimeter == kAllLysimeters ||
                            b.lysimeter == kAllLysimeters;
    const bool series =
        (blanks(a.code, 0) && blanks(b.code, 0)) || (blanks(a.code, 1) && blanks(b.code, 1));
    return lysimeters && series && a.start <= b.end && b.start <= a.end && a.start <= a.end &&
           b.start <= b.end;
}

}  // namespace

// A file that cannot be read or parsed gives a single finding and ends the check; otherwise each
// line is judged by itself and against the lines before it. Runs after check_mass_file, whose
// first and last stamps the outside-record test needs.
void check_filter_file(Context& ctx) {
    const int nlys = ctx.plan.params.nlys;
    std::vector<FilterLine> lines;
    try {
        const std::optional<std::string> text = read_filter_file(ctx.path(kFilterFile));
        if (!text) return;  // no filter file: lysiproc skips the manual filter
        TextCursor file{*text, 0};
        lines = readfilterlines(file, nlys);
    } catch (const RunError& e) {
        const std::string message = e.what();
        std::int64_t line = 0;
        const auto at = message.find("INVALID FILTER LINE ");
        // The searched text is 20 characters long, so atoll starts at the number after it. Without
        // that text line stays 0, which makes the finding one about the whole file and selects the
        // second fix.
        if (at != std::string::npos) line = std::atoll(message.c_str() + at + 20);
        ctx.add(Severity::error, kFilterFile, line, "run-fails",
                "lysiproc stops: " + one_line(message),
                line > 0 ? "write the line as: lysimeter (1.." + std::to_string(nlys) +
                               " or 7 for all), code (0 Sw, 1 Lys, 2 both), start and end as "
                               "year/month/day_hour:minute, e.g. 3 2 2012/06/01_10:30 "
                               "2012/06/01_11:00"
                         : "make input/filterfile_mass.dat a readable file, or remove it to "
                           "skip the manual filter");
        return;
    }
    std::vector<std::int64_t> all_lines;  // lines of lysimeter 7 on a station of 7 or more
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const FilterLine& f = lines[i];
        const auto line = static_cast<std::int64_t>(i) + 2;
        if (f.end < f.start) {
            ctx.add(Severity::error, kFilterFile, line, "filter-end-before-start",
                    "the end " + stamp_text(f.end) + " lies before the start " +
                        stamp_text(f.start) + ": the line blanks nothing",
                    "swap the two stamps");
            // A reversed interval has no meaningful position, so the remaining tests are skipped
            // for it.
            continue;
        }
        if (f.code != 0 && f.code != 1 && f.code != 2)
            ctx.add(Severity::warning, kFilterFile, line, "filter-bad-code",
                    "series code " + std::to_string(f.code) +
                        " blanks nothing: only 0 (Sw), 1 (Lys) and 2 (both) do",
                    "write 0, 1 or 2 as the second field");
        // With fewer than seven lysimeters the number 7 can only mean all of them, so there is
        // nothing to warn about.
        if (f.lysimeter == kAllLysimeters && nlys >= kAllLysimeters) all_lines.push_back(line);
        // Skipped unless both ends of the record are known. An interval that only touches the
        // first or last stamp still counts as inside.
        if (ctx.first_time && ctx.last_time &&
            (f.end < *ctx.first_time || f.start > *ctx.last_time))
            ctx.add(Severity::warning, kFilterFile, line, "filter-outside-record",
                    "the interval " + stamp_text(f.start) + " .. " + stamp_text(f.end) + " lies " +
                        (f.end < *ctx.first_time ? "before" : "after") + " the record (" +
                        stamp_text(*ctx.first_time) + " .. " + stamp_text(*ctx.last_time) +
                        "): it blanks nothing",
                    "check the date of the line (year, month and day first)");
        for (std::size_t j = 0; j < i; ++j) {
            if (!same_rows(lines[j], f)) continue;
            ctx.add(Severity::note, kFilterFile, line, "filter-overlap",
                    "the interval overlaps that of line " + std::to_string(j + 2) +
                        " on the same series; both blank it once, as one gap",
                    "merge the two lines if one stretch is meant");
            break;
        }
    }
    if (!all_lines.empty()) {
        std::string which;
        for (std::size_t k = 0; k < all_lines.size() && k < 5; ++k)
            which += (k == 0 ? "" : ", ") + std::to_string(all_lines[k]);
        if (all_lines.size() > 5) which += ", ...";
        ctx.add(
            Severity::warning, kFilterFile, all_lines.front(), "filter-lys7-all",
            count_text(static_cast<std::int64_t>(all_lines.size()), "line names", "lines name") +
                " lysimeter 7 (line " + which +
                "): 7 means every lysimeter, also on this station of " + std::to_string(nlys) +
                " lysimeters, so these lines blank all of them and lysimeter 7 cannot be "
                "marked alone",
            "keep 7 only for stretches that concern every lysimeter");
    }
}

}  // namespace lysi::companion::check
