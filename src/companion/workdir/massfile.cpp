// input/mass.dat streamed once with the reader's own line parser: the faults that stop a run,
// the layout (comma decimals, extra fields, a header that holds data), the values of each
// lysimeter (unreadable fields, logger codes), the time line (order, equal stamps, gaps, step)
// and the steps the rate filters would reject.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <utility>

#include "companion/common/progress.hpp"
#include "companion/common/timeline.hpp"
#include "companion/workdir/checks.hpp"
#include "lysi/data/civiltime.hpp"
#include "lysi/data/massscan.hpp"
#include "lysi/data/output.hpp"
#include "lysi/series.hpp"

namespace lysi::companion::check {

namespace {

// No real change of a lysimeter or its tank within one logger step comes near 500 kg; a value
// this far from the series' level is an outlier.
constexpr double kCodeJumpKg = 500.0;
// An exact outlier value seen this often is a logger's error code, not a spike.
constexpr std::int64_t kCodeRepeats = 3;
// After this many outliers in a row their level is taken as the series' level (it moved, or
// the piece started on a code).
constexpr int kRelevelAfter = 10;
// Distinct outlier values remembered per series.
constexpr std::size_t kMaxCodeCandidates = 16;
// Threads of the sample run beside the scan.
constexpr int kSampleRunThreads = 2;
// More than 1 % of a series unreadable: its straight-line bridges hide real changes.
constexpr double kMissingWarnShare = 0.01;
// A rate filter that rejects more than 5 % of the steps of a lysimeter removes more than the rare
// spikes, visits, jumps and pump emptyings it is meant for (the example station: below 0.5 %).
constexpr double kRejectWarnShare = 0.05;

struct SeriesStats {
    std::int64_t nan = 0, unreadable = 0;
    std::int64_t first_missing_line = 0;
    double level = 0;
    bool has_level = false;
    int outliers_in_row = 0;
    // Outlier values, their counts and the first line of each.
    std::vector<std::tuple<double, std::int64_t, std::int64_t>> codes;

    // The usual value, near the series' level, on the fast path; a NaN fails its test.
    void value(double v, std::int64_t line) {
        if (has_level && std::fabs(v - level) <= kCodeJumpKg) {
            level = v;
            outliers_in_row = 0;
            return;
        }
        other_value(v, line);
    }

    [[gnu::noinline]] void other_value(double v, std::int64_t line) {
        if (std::isnan(v) || v == missingvalue) {
            (std::isnan(v) ? nan : unreadable) += 1;
            if (first_missing_line == 0) first_missing_line = line;
            return;
        }
        if (!has_level || !(std::fabs(v - level) > kCodeJumpKg)) {
            level = v;
            has_level = true;
            outliers_in_row = 0;
            return;
        }
        if (++outliers_in_row >= kRelevelAfter) {
            level = v;
            outliers_in_row = 0;
        }
        for (auto& [value, count, first] : codes)
            if (value == v) {
                ++count;
                return;
            }
        if (codes.size() < kMaxCodeCandidates) codes.emplace_back(v, 1, line);
    }
    void merge(const SeriesStats& o) {
        nan += o.nan;
        unreadable += o.unreadable;
        if (first_missing_line == 0) first_missing_line = o.first_missing_line;
        for (const auto& [v, count, first] : o.codes) {
            const auto value = v;  // a structured binding cannot be captured by every compiler
            auto it = std::find_if(codes.begin(), codes.end(),
                                   [&](const auto& c) { return std::get<0>(c) == value; });
            if (it != codes.end())
                std::get<1>(*it) += count;
            else if (codes.size() < kMaxCodeCandidates)
                codes.emplace_back(v, count, first);
        }
    }
};

struct RateCounts {
    std::int64_t judged = 0, seepage = 0, total = 0;
};

// A data line that read without a fault.
struct Point {
    std::int64_t line = 0;
    std::int32_t time = 0;
    std::vector<double> sw, lys;
    bool values_ok = true;  // false on a line whose values are shifted by decimal commas
};

struct Settings {
    int nlys = 0, ntimecols = 0;
    std::int64_t needed = 0;
    double min_spf = 0, max_spf = 0, min_lf = 0, max_lf = 0;  // per minute, as the filters use them
    // The sample kept for check_quality: the lines up to sample_lines from line 2 on whose stamps
    // lie within kSampleSeconds of sample_from, line 2's stamp.
    std::int64_t sample_lines = 0;
    std::int64_t sample_from = 0;
};

bool readable(double v) {
    return !std::isnan(v) && v != missingvalue;
}

// readable() of all four; where their magnitudes add up to less than the missing value's, none
// of them is NaN or the missing value, and one comparison tells.
bool all_readable(double a, double b, double c, double d) {
    static_assert(-missingvalue > 1e14);
    if (std::fabs(a) + std::fabs(b) + std::fabs(c) + std::fabs(d) < 1e14) return true;
    return readable(a) && readable(b) && readable(c) && readable(d);
}

// The first number of text written with a decimal comma, e.g. "4,995".
std::string decimal_comma_at(std::string_view t) {
    const auto digit = [&](std::size_t i) { return i < t.size() && t[i] >= '0' && t[i] <= '9'; };
    for (std::size_t i = 1; i + 1 < t.size(); ++i) {
        if (t[i] != ',' || !digit(i - 1) || !digit(i + 1)) continue;
        std::size_t from = i, to = i + 1;
        while (from > 0 && (digit(from - 1) || t[from - 1] == '-')) --from;
        while (digit(to)) ++to;
        return std::string(t.substr(from, to - from));
    }
    return {};
}

// What one piece of the file holds; pieces are merged in file order.
class ScanStats : public MassLineVisitor {
  public:
    explicit ScanStats(const Settings& s) : s_(s) {}

    std::int64_t lines = 0;
    // The first faulty line and the number of faulty lines.
    std::int64_t fault_line = 0, faults = 0;
    MassLineFault fault = MassLineFault::none;
    std::string fault_text;
    // Layout.
    std::int64_t comma_lines = 0, comma_first = 0;
    std::string comma_text;
    std::int64_t extra_lines = 0, extra_first = 0, extra_max = 0, extra_min = 0;
    // Time line: the stamps of the lines without a fault, by their line numbers.
    Timeline timeline;
    // Lines whose values were judged (not shifted by decimal commas).
    std::int64_t values_judged = 0;
    // Values and rates.
    std::vector<SeriesStats> sw, lys;
    std::vector<RateCounts> rates;
    // The first and the last line without a fault.
    Point first, last;
    bool any = false;
    // The sample's lines in this piece; past_sample once a line lies beyond it.
    std::vector<std::int32_t> sample_times;
    std::vector<double> sample_sw, sample_lys;
    bool past_sample = false;

    void line(const MassLine& l) override {
        ++lines;
        if (l.fault != MassLineFault::none) {
            if (faults++ == 0) {
                fault_line = l.number;
                fault = l.fault;
                fault_text = std::string(l.text);
            }
            return;
        }
        const bool values_ok = layout(l);
        timeline.add(std::int64_t{l.time} * 1000, l.number);
        values_judged += values_ok ? 1 : 0;
        if (l.number - 2 < s_.sample_lines && l.time - s_.sample_from <= kSampleSeconds) {
            sample_times.push_back(l.time);
            sample_sw.insert(sample_sw.end(), l.sw.begin(), l.sw.end());
            sample_lys.insert(sample_lys.end(), l.lys.begin(), l.lys.end());
        } else {
            past_sample = true;
        }
        if (sw.empty()) {
            const auto n = static_cast<std::size_t>(s_.nlys);
            sw.resize(n);
            lys.resize(n);
            rates.resize(n);
        }
        if (values_ok)
            for (int i = 0; i < s_.nlys; ++i) {
                const auto k = static_cast<std::size_t>(i);
                sw[k].value(l.sw[k], l.number);
                lys[k].value(l.lys[k], l.number);
            }
        if (!any) {
            first = to_point(l);
            first.values_ok = values_ok;
            last = first;
            any = true;
            return;
        }
        rates_of_step(last, l.time, l.sw, l.lys, values_ok);
        last.line = l.number;
        last.time = l.time;
        last.values_ok = values_ok;
        std::copy(l.sw.begin(), l.sw.end(), last.sw.begin());
        std::copy(l.lys.begin(), l.lys.end(), last.lys.begin());
    }

    // Adds the piece that follows this one in the file.
    void merge(ScanStats& o) {
        merge_counts(o);
        sample_times.insert(sample_times.end(), o.sample_times.begin(), o.sample_times.end());
        sample_sw.insert(sample_sw.end(), o.sample_sw.begin(), o.sample_sw.end());
        sample_lys.insert(sample_lys.end(), o.sample_lys.begin(), o.sample_lys.end());
        past_sample = past_sample || o.past_sample;
        if (!o.any) return;
        if (!any) {
            adopt(o);
            return;
        }
        rates_of_step(last, o.first.time, o.first.sw, o.first.lys, o.first.values_ok);
        timeline.append(o.timeline);
        values_judged += o.values_judged;
        for (std::size_t k = 0; k < sw.size(); ++k) {
            sw[k].merge(o.sw[k]);
            lys[k].merge(o.lys[k]);
            rates[k].judged += o.rates[k].judged;
            rates[k].seepage += o.rates[k].seepage;
            rates[k].total += o.rates[k].total;
        }
        last = std::move(o.last);
    }

  private:
    static Point to_point(const MassLine& l) {
        return Point{l.number, l.time, std::vector<double>(l.sw.begin(), l.sw.end()),
                     std::vector<double>(l.lys.begin(), l.lys.end())};
    }

    // The counts of the lines of o, which follows this piece: the first of each kind here wins.
    void merge_counts(ScanStats& o) {
        lines += o.lines;
        if (o.faults > 0 && faults == 0) {
            fault_line = o.fault_line;
            fault = o.fault;
            fault_text = std::move(o.fault_text);
        }
        faults += o.faults;
        if (o.comma_lines > 0 && comma_lines == 0) {
            comma_first = o.comma_first;
            comma_text = std::move(o.comma_text);
        }
        comma_lines += o.comma_lines;
        if (o.extra_lines > 0) {
            if (extra_lines == 0) {
                extra_first = o.extra_first;
                extra_min = o.extra_min;
            }
            extra_max = std::max(extra_max, o.extra_max);
            extra_min = std::min(extra_min, o.extra_min);
            extra_lines += o.extra_lines;
        }
    }

    // The time line and the values of o, when this piece had no line without a fault.
    void adopt(ScanStats& o) {
        timeline = std::move(o.timeline);
        values_judged = o.values_judged;
        sw = std::move(o.sw);
        lys = std::move(o.lys);
        rates = std::move(o.rates);
        first = std::move(o.first);
        last = std::move(o.last);
        any = true;
    }

    // The comma decimal and extra field tests of one line. A comma between two digits is a
    // decimal comma only where the line has more fields than its layout needs: with commas as
    // separators (alone or mixed with TAB and semicolon) a correct line has exactly as many.
    // False for a line whose values are shifted by decimal commas.
    bool layout(const MassLine& l) {
        const std::string_view t = l.text;
        // A line that ends with the last field its layout needs has one separator between each
        // two of its fields and none besides: neither extra fields nor split decimals.
        if (l.used >= t.size()) return true;
        std::int64_t extra = 0;
        if (std::memchr(t.data(), ',', t.size()) == nullptr) {
            for (std::size_t i = l.used; i < t.size(); ++i)
                extra += t[i] == '\t' || t[i] == ';' ? 1 : 0;
        } else {
            std::int64_t other = 0, commas = 0;
            bool digit_comma_digit = false;
            for (std::size_t i = 0; i < t.size(); ++i) {
                const char c = t[i];
                if (c == '\t' || c == ';') {
                    ++other;
                } else if (c == ',') {
                    ++commas;
                    digit_comma_digit =
                        digit_comma_digit || (i > 0 && i + 1 < t.size() &&
                                              std::isdigit(static_cast<unsigned char>(t[i - 1])) &&
                                              std::isdigit(static_cast<unsigned char>(t[i + 1])));
                }
            }
            extra = 1 + other + commas - s_.needed;
            const bool split_decimals = (other > 0 && digit_comma_digit && extra >= 1) ||
                                        (extra >= std::max(2, s_.nlys) && digit_comma_digit);
            if (split_decimals) {
                if (comma_lines++ == 0) {
                    comma_first = l.number;
                    comma_text = decimal_comma_at(t);
                }
                return false;
            }
        }
        if (extra <= 0) return true;
        if (extra_lines++ == 0) {
            extra_first = l.number;
            extra_min = extra;
        }
        extra_max = std::max(extra_max, extra);
        extra_min = std::min(extra_min, extra);
        return true;
    }

    void rates_of_step(const Point& a, std::int32_t time, std::span<const double> bsw,
                       std::span<const double> blys, bool values_ok) {
        const std::int32_t dt = time - a.time;
        // The rates as the two filters judge the step: the seepage filter Sw's step, the
        // total-mass filter the sum rebuilt from the filtered Sw (its step left out when
        // rejected). Only steps between readable values are judged.
        if (!a.values_ok || !values_ok) return;
        const double seconds = static_cast<double>(dt);
        const double per = 60 / seconds;
        for (std::size_t k = 0; k < bsw.size(); ++k) {
            if (!all_readable(a.sw[k], a.lys[k], bsw[k], blys[k])) continue;
            RateCounts& r = rates[k];
            ++r.judged;
            const double dsw = bsw[k] - a.sw[k];
            const bool sw_rejected = dt == 0 ? s_.min_spf > 0.0 || 0.0 > s_.max_spf
                                             : outside(dsw, seconds, per, s_.min_spf, s_.max_spf);
            if (sw_rejected) ++r.seepage;
            const double dsum = (sw_rejected ? 0.0 : dsw) + (blys[k] - a.lys[k]);
            if (outside(dsum, seconds, per, s_.min_lf, s_.max_lf)) ++r.total;
        }
    }

    // Whether the rate d / seconds * 60, as the filters compute it, lies outside [lo, hi]. The
    // product with per = 60 / seconds differs from it by a few units in the last place, so the
    // division is made only where the product comes that near a bound.
    static bool outside(double d, double seconds, double per, double lo, double hi) {
        const double approx = d * per;
        const double tol = 1e-12 * std::fabs(approx);
        if (approx - tol > lo && approx + tol < hi) return false;
        if (approx + tol < lo || approx - tol > hi) return true;
        const double rate = d / seconds * 60;
        return lo > rate || rate > hi;
    }

    const Settings& s_;
};

std::int64_t fields_of(std::string_view text) {
    std::int64_t n = 1;
    for (const char c : text) n += c == '\t' || c == ',' || c == ';' ? 1 : 0;
    return n;
}

void report_fault(Context& ctx, const ScanStats& st, const Settings& s) {
    std::string message =
        "lysiproc stops: " + one_line(mass_line_fault_message(st.fault, st.fault_line));
    if (st.faults > 1)
        message += " (" + count_text(st.faults - 1, "more line has", "more lines have") +
                   " a fault of this kind or another)";
    std::string fix;
    switch (st.fault) {
        case MassLineFault::too_few_fields:
            fix = "the line has " + std::to_string(fields_of(st.fault_text)) +
                  " fields where ntimecols + 2 x nlys = " + std::to_string(s.needed) +
                  " are needed (cut at TAB, comma or semicolon): complete or remove it, or "
                  "correct nlys and ntimecols";
            break;
        case MassLineFault::no_leading_number:
            fix =
                "with ntimecols 2 every data line starts with a number (a record number) "
                "followed by its separator; set ntimecols 1 if the stamp comes first";
            break;
        case MassLineFault::invalid_stamp:
            fix =
                "write the stamp as year/month/day_hour:minute:second (e.g. "
                "2012/06/01_12:00:00), before 2038-01-19";
            break;
        case MassLineFault::none:
            break;
    }
    ctx.add(Severity::error, kMassFile, st.fault_line, "run-fails", message, fix);
}

// Stamps of the tool's time scale from the timeline's milliseconds.
std::int32_t time_of(std::int64_t ms) {
    return static_cast<std::int32_t>(ms / 1000);
}

void report_order(Context& ctx, const Timeline& t) {
    if (t.backward_steps() == 0) return;
    const TimelineStep& back = t.first_backward();
    const std::int64_t b = back.position;
    ctx.add(
        Severity::error, kMassFile, b, "time-order",
        "the stamp of line " + std::to_string(b) + " (" + stamp_text(time_of(back.to_ms)) +
            ") is earlier than that of line " + std::to_string(b - 1) + " (" +
            stamp_text(time_of(back.from_ms)) + ")" +
            (t.backward_steps() > 1
                 ? "; " + count_text(t.backward_steps(), "step goes", "steps go") + " back in time"
                 : ""),
        "sort the data lines by their stamps, keeping the header line first");
    ctx.add(Severity::error, kMassFile, b, "run-fails",
            "lysiproc stops: TIMES ARE NOT IN RIGHT ORDER (line " + std::to_string(b - 1) +
                " and " + std::to_string(b) + ") ABORT PROCESS",
            "sort the data lines by their stamps, keeping the header line first");
}

void report_equal(Context& ctx, const Timeline& t) {
    if (t.equal_stamps() == 0) return;
    const auto& at = t.equal_positions();
    std::string lines;
    for (const std::int64_t e : at)
        lines += (lines.empty() ? "" : ", ") + std::to_string(e - 1) + " and " + std::to_string(e);
    if (t.equal_stamps() > static_cast<std::int64_t>(at.size())) lines += ", ...";
    ctx.add(Severity::note, kMassFile, at.front(), "equal-stamps",
            count_text(t.equal_stamps(), "pair", "pairs") + " of consecutive lines " +
                (t.equal_stamps() == 1 ? "carries" : "carry") + " the same stamp (lines " + lines +
                "); lysiproc prints a warning of four lines for each and goes on",
            "remove repeated readings if the logger wrote a line twice");
    if (t.shape() != TimelineShape::collapsed) return;
    // Most lines repeat the stamp before them: not a logger's record as it was read.
    const std::int64_t usual = t.usual_step_ms();
    const std::string share = count_text(t.equal_stamps(), "line", "lines") + " of " +
                              std::to_string(t.rows()) + " repeat the stamp before them";
    if (usual <= 1000)
        ctx.add(Severity::error, kMassFile, at.front(), "sub-second-steps",
                share +
                    ", and the stamps step by one second: the logger wrote several readings "
                    "a second, and lysiproc, which reads whole seconds, warns at each one and "
                    "takes the readings of a second as one instant",
                "write the mean of each second or more instead (lysi import --average SECONDS)");
    else
        ctx.add(Severity::error, kMassFile, at.front(), "collapsed-stamps",
                share + ", and the other steps are " +
                    duration_text(static_cast<double>(usual) / 1000) +
                    " long: the stamps lost their time of day, or many readings share one stamp",
                "write each reading's own stamp (lysi import --time DATE,TIME joins a date field "
                "and a time field)");
}

void report_step_and_gaps(Context& ctx, const Timeline& t) {
    if (t.positive_steps() > 0) {
        const std::int64_t median = t.usual_step_ms(), lo = t.step_quantile_ms(0.05),
                           hi = t.step_quantile_ms(0.95);
        ctx.median_step = median / 1000;
        std::string message = "the median step between stamps is " +
                              duration_text(static_cast<double>(median) / 1000);
        if (lo == hi)
            message += "; at least 90 % of the steps are exactly that long";
        else
            message += "; 90 % of the steps lie between " +
                       duration_text(static_cast<double>(lo) / 1000) + " and " +
                       duration_text(static_cast<double>(hi) / 1000);
        ctx.add(Severity::note, kMassFile, 0, "step", message, "");
    }
    const std::vector<TimelineStep> longest = t.longest_gaps(1);
    if (longest.empty()) return;
    const TimelineStep& g = longest.front();
    ctx.add(Severity::note, kMassFile, g.position, "gaps",
            count_text(t.gap_count(), "step is", "steps are") + " longer than " +
                duration_text(static_cast<double>(t.gap_threshold_ms()) / 1000) +
                " (1.5 median steps: a reading or more missing); the longest, " +
                duration_text(static_cast<double>(g.ms()) / 1000) + " between lines " +
                std::to_string(g.position - 1) + " and " + std::to_string(g.position) + " (from " +
                stamp_text(time_of(g.from_ms)) + "), is bridged by a straight line on the grid",
            "");
}

void report_timeline(Context& ctx, const ScanStats& st) {
    report_order(ctx, st.timeline);
    report_equal(ctx, st.timeline);
    report_step_and_gaps(ctx, st.timeline);
    if (ctx.first_time && *ctx.first_time % 60 != 0) {
        const int off = ((*ctx.first_time % 60) + 60) % 60;
        ctx.add(Severity::warning, kMassFile, 2, "first-stamp-off-minute",
                "the first stamp " + stamp_text(*ctx.first_time) +
                    " is not on a whole minute: the grid starts there, so every grid time and "
                    "daily label is " +
                    std::to_string(off) +
                    " s past the minute, the days no longer start at midnight and the last "
                    "day is dropped",
                "let the record start on a whole minute (remove the lines before it)");
    }
}

// A series without one reading: a broken sensor, or a field that holds no mass.
void report_all_missing(Context& ctx, const ScanStats& st) {
    if (st.values_judged == 0) return;
    for (std::size_t k = 0; k < st.sw.size(); ++k)
        for (const auto& [name, s] : {std::pair{"Sw", &st.sw[k]}, std::pair{"Lys", &st.lys[k]}}) {
            if (s->nan + s->unreadable < st.values_judged) continue;
            ctx.add(Severity::warning, kMassFile, s->first_missing_line, "series-all-missing",
                    "lysimeter " + std::to_string(k + 1) + ": " + name +
                        " holds no reading in any of the " +
                        count_text(st.values_judged, "line", "lines") +
                        ", so lysiproc's fluxes and water balance of this lysimeter are NAN",
                    "check the sensor, or whether the field holds the " + std::string(name) +
                        " mass at all (lysi import --sw and --lys choose the fields)");
        }
}

void report_values(Context& ctx, const ScanStats& st) {
    report_all_missing(ctx, st);
    for (std::size_t k = 0; k < st.sw.size(); ++k) {
        const std::int64_t judged = std::max<std::int64_t>(st.lines, 1);
        std::string parts;
        std::int64_t line = 0;
        bool warn = false;
        for (const auto& [name, s] : {std::pair{"Sw", &st.sw[k]}, std::pair{"Lys", &st.lys[k]}}) {
            std::string part;
            if (s->unreadable > 0)
                part += count_text(s->unreadable, "field", "fields") +
                        " without a number (empty, text, or the marker -9.999e14)";
            if (s->nan > 0)
                part += (part.empty() ? "" : " and ") + count_text(s->nan, "NAN", "NANs");
            if (s->nan + s->unreadable > 0) {
                if (line == 0 || s->first_missing_line < line) line = s->first_missing_line;
                warn = warn || static_cast<double>(s->nan + s->unreadable) >
                                   kMissingWarnShare * static_cast<double>(judged);
            }
            for (const auto& [v, count, first] : s->codes) {
                if (count < kCodeRepeats) continue;
                part += (part.empty() ? "" : "; ") + number_text(v) + " in " +
                        count_text(count, "line", "lines") +
                        ", far from its other values: a logger's error code";
                if (line == 0 || first < line) line = first;
                warn = true;
            }
            if (!part.empty())
                parts += (parts.empty() ? "" : "; ") + std::string(name) + ": " + part;
        }
        if (parts.empty()) continue;
        ctx.add(warn ? Severity::warning : Severity::note, kMassFile, line, "missing-values",
                "lysimeter " + std::to_string(k + 1) + ": " + parts +
                    "; the rate filters reject the steps into and out of them and the gaps are "
                    "bridged by straight lines",
                warn ? "mark the stretches with the filter file, or repair the logger's export "
                       "(a code should be written as an empty field)"
                     : "");
    }
}

void report_rates(Context& ctx, const ScanStats& st, const Settings& s) {
    const RunParams& p = ctx.plan.params;
    for (const bool seepage : {true, false}) {
        std::int64_t rejected = 0, judged = 0, worst = -1;
        double worst_share = 0;
        for (std::size_t k = 0; k < st.rates.size(); ++k) {
            const RateCounts& r = st.rates[k];
            const std::int64_t n = seepage ? r.seepage : r.total;
            rejected += n;
            judged += r.judged;
            const double share =
                r.judged > 0 ? static_cast<double>(n) / static_cast<double>(r.judged) : 0;
            if (worst < 0 || share > worst_share) {
                worst = static_cast<std::int64_t>(k);
                worst_share = share;
            }
        }
        const bool rejects_rain = !seepage && !(s.max_lf >= kRain40PerMinute);
        const bool too_many = worst_share > kRejectWarnShare;
        if (!rejects_rain && !too_many) continue;
        const char* name = seepage ? "seepage filter" : "total-mass filter";
        std::string message =
            std::string("the ") + name + " (" +
            (seepage ? "minSPF " + number_text(p.minSPF) + ", maxSPF " + number_text(p.maxSPF)
                     : "minLF " + number_text(p.minLF) + ", maxLF " + number_text(p.maxLF)) +
            ") would reject " + std::to_string(rejected) + " of the " + std::to_string(judged) +
            " steps between readable values";
        if (too_many) {
            char share[32];
            std::snprintf(share, sizeof share, "%.1f", 100 * worst_share);
            message += ", up to " + std::string(share) + " % of the steps of lysimeter " +
                       std::to_string(worst + 1);
        }
        std::string fix = seepage ? "widen minSPF and maxSPF to let drainage and the noise pass"
                                  : "widen minLF and maxLF to let the noise pass";
        if (rejects_rain) {
            message += "; its band rejects rain of 40 mm/h (a rise of " +
                       number_text(kRain40PerMinute * 1000) + " in the unit of maxLF)";
            fix = "raise maxLF above " + number_text(std::ceil(kRain40PerMinute * 1000)) +
                  " so that heavy rain passes";
        }
        ctx.add(Severity::warning, kParamFile, ctx.param_line(seepage ? "maxSPF" : "maxLF"),
                "rate-bounds", message, fix);
    }
}

// Line 1 as a data line: the reader always skips it.
void check_header(Context& ctx, const Settings& s) {
    std::ifstream in(ctx.path(kMassFile), std::ios::binary);
    std::string header;
    if (!in || !std::getline(in, header)) return;
    if (!header.empty() && header.back() == '\r') header.pop_back();
    std::int32_t time = 0;
    std::vector<double> sw, lys;
    if (parse_mass_line(header, s.nlys, s.ntimecols, time, sw, lys) != MassLineFault::none) return;
    ctx.add(Severity::warning, kMassFile, 1, "header-holds-data",
            "line 1 reads as a data line (" + stamp_text(time) +
                "), but lysiproc always skips line 1 as the header: this reading is lost",
            "put a header line (e.g. the column names) before the first reading");
}

// The parameters as the scan uses them.
Settings settings_of(const RunParams& p) {
    Settings s;
    s.nlys = p.nlys;
    s.ntimecols = p.ntimecols;
    s.needed = p.ntimecols + 2 * std::int64_t{p.nlys};
    s.min_spf = p.minSPF / 1000;
    s.max_spf = p.maxSPF / 1000;
    s.min_lf = p.minLF / 1000;
    s.max_lf = p.maxLF / 1000;
    return s;
}

// Decimal commas and extra fields.
void report_layout(Context& ctx, const ScanStats& total, const Settings& s) {
    const RunParams& p = ctx.plan.params;
    if (total.comma_lines > 0)
        ctx.add(Severity::error, kMassFile, total.comma_first, "comma-decimal",
                count_text(total.comma_lines, "line holds", "lines hold") +
                    " decimal numbers written with a comma (line " +
                    std::to_string(total.comma_first) + ": '" + total.comma_text +
                    "'): the comma separates fields, so '" + total.comma_text + "' is read as " +
                    total.comma_text.substr(0, total.comma_text.find(',')) + " and the " +
                    total.comma_text.substr(total.comma_text.find(',') + 1) +
                    " as the next field, and every value after it is shifted",
                "write the decimals with a point (with TAB or ';' between the fields, "
                "sed 's/,/./g' does it)");
    if (total.extra_lines > 0) {
        std::string what =
            total.extra_min == total.extra_max
                ? std::to_string(total.extra_max)
                : std::to_string(total.extra_min) + " to " + std::to_string(total.extra_max);
        std::string fix;
        if (total.extra_min == total.extra_max && total.extra_max % 2 == 0)
            fix = "if they hold the Sw and Lys of more lysimeters, set nlys " +
                  std::to_string(p.nlys + total.extra_max / 2);
        ctx.add(Severity::warning, kMassFile, total.extra_first, "extra-fields",
                count_text(total.extra_lines, "line has", "lines have") + " " + what +
                    " more fields than ntimecols + 2 x nlys = " + std::to_string(s.needed) +
                    " use; lysiproc ignores field " + std::to_string(s.needed + 1) +
                    " and those after it",
                fix);
    }
}

// The record's first and last stamps, whether it reads whole, and its grid.
void note_extent(Context& ctx, const ScanStats& total, std::int64_t lines) {
    const RunPlan& plan = ctx.plan;
    if (total.any && total.first.line == 2) ctx.first_time = total.first.time;
    if (total.any && total.last.line == (plan.data_lines >= 0 ? plan.data_lines : lines) + 1)
        ctx.last_time = total.last.time;
    ctx.record_ok = total.faults == 0 && total.timeline.backward_steps() == 0;
    if (ctx.first_time && ctx.last_time && *ctx.last_time >= *ctx.first_time)
        ctx.grid_steps = (std::int64_t{*ctx.last_time} - *ctx.first_time) / 60 + 1;
}

}  // namespace

void check_mass_file(Context& ctx) {
    const RunPlan& plan = ctx.plan;
    const RunParams& p = plan.params;
    if (plan.failure && plan.data_lines == 0) {
        // The mass file cannot be opened, or holds no data line.
        const std::string message = plan.failure->what();
        const bool empty = message.find("NO DATA LINES") != std::string::npos;
        ctx.add(Severity::error, kMassFile, 0, "run-fails", "lysiproc stops: " + one_line(message),
                empty ? "put the readings behind the header line (line 1 is always skipped)"
                      : "put the record into input/mass.dat (a regular, readable file)");
        return;
    }
    Settings s = settings_of(p);
    check_header(ctx, s);
    if (plan.first_time && judges_parameters(p)) {
        s.sample_lines = kSampleValues / std::max(1, s.nlys);
        s.sample_from = *plan.first_time;
    }

    // The file is read once: the plan found where its lines with content end (or counted them),
    // and the lines are counted here.
    MassScanOptions scan;
    scan.threads = std::max(1, ctx.options.threads);
    if (plan.data_lines >= 0) scan.max_lines = plan.data_lines;
    scan.end = plan.data_end;
    const std::int64_t expected =
        plan.data_lines >= 0 ? plan.data_lines
        : plan.data_end > 0
            ? plan.data_end /
                  std::max<std::int64_t>(1, static_cast<std::int64_t>(plan.first_data_line.size()))
            : 0;
    ScanStats total(s);
    // The sample kept so far goes to the context, for its run.
    const auto hand_over_sample = [&] {
        ctx.sample_times = std::move(total.sample_times);
        ctx.sample_sw = std::move(total.sample_sw);
        ctx.sample_lys = std::move(total.sample_lys);
    };
    Progress progress("checking input/mass.dat", expected, ctx.options.quiet);
    std::int64_t lines = 0;
    const bool ok = scan_mass_file(
        ctx.path(kMassFile), s.nlys, s.ntimecols, scan,
        [&] { return std::make_unique<ScanStats>(s); },
        [&](std::unique_ptr<MassLineVisitor> v) {
            auto& piece = static_cast<ScanStats&>(*v);
            progress.step(piece.lines);
            total.merge(piece);
            if (total.past_sample && !ctx.sample_run.valid()) {
                // The sample is complete: its run takes a small share of the threads while
                // the scan goes on.
                hand_over_sample();
                start_sample_run(ctx, std::min(kSampleRunThreads, scan.threads));
            }
        },
        lines);
    progress.finish();
    if (!ok) {
        ctx.add(Severity::error, kMassFile, 0, "run-fails",
                "lysiproc stops: " + one_line(open_failure_message(kMassFile)),
                "put the record into input/mass.dat (a regular, readable file)");
        return;
    }
    ctx.data_lines = lines;
    if (!ctx.sample_run.valid()) hand_over_sample();
    if (lines < plan.data_lines && total.faults == 0) {
        // The file shrank since it was counted: the reader reports the first missing line.
        total.faults = 1;
        total.fault_line = lines + 2;
        total.fault =
            s.ntimecols == 2 ? MassLineFault::no_leading_number : MassLineFault::too_few_fields;
    }
    if (total.faults > 0) report_fault(ctx, total, s);
    note_extent(ctx, total, lines);
    report_layout(ctx, total, s);
    report_timeline(ctx, total);
    report_values(ctx, total);
    report_rates(ctx, total, s);
}

void check_time_zone(Context& ctx) {
    // The stored value of a stamp is the zone-free count of seconds only on a host of UTC+1.
    const std::int32_t t = ctx.first_time.value_or(1293840000);
    const UtcTime u = utc_breakdown(t);
    LocalStandardClock clock;
    const CivilFields f{u.year, u.month, u.day, u.hour, u.minute, u.second};
    const std::int64_t shift = clock.to_seconds(f) + kTimeShift - naive_seconds(f);
    if (shift == 0) return;
    const double hours = static_cast<double>(shift) / 3600;
    const char* tz = std::getenv("TZ");
    // A written midnight stands for this time of day of the input's clock.
    const std::int64_t day_start = ((86400 - shift % 86400) % 86400 + 86400) % 86400;
    char start[16];
    std::snprintf(start, sizeof start, "%02d:%02d", static_cast<int>(day_start / 3600),
                  static_cast<int>(day_start / 60 % 60));
    ctx.add(Severity::warning, kMassFile, 0, "time-zone-shift",
            "the host's standard time is UTC" + std::string(hours <= 1 ? "+" : "") +
                number_text(1 - hours) + " (TZ=" + (tz != nullptr ? tz : "unset") +
                "), not UTC+1: lysiproc writes every date and time " +
                number_text(std::fabs(hours)) + (std::fabs(hours) == 1 ? " hour " : " hours ") +
                (hours > 0 ? "later" : "earlier") +
                " than input/mass.dat holds it, and its days run from " + start + " to " + start +
                " of the input's clock",
            "run lysiproc as TZ=CET-1 lysiproc to keep the dates and days of the input");
}

}  // namespace lysi::companion::check
