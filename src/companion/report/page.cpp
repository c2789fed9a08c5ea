/*
 * Turns the facts of a run and the collected series into three texts: the HTML page, the JSON of
 * its numbers and the CSV of daily values. The page's tables are written as rounded text, while
 * the plotted series go into the page as base64 of 32-bit values. report_html embeds a finished
 * JSON text beside the plot data, then the plotting library and the page script, so that the page
 * carries its own data and code. The helpers append to a string or JSON writer owned by their
 * caller and leave the facts and data unchanged. They expect data that ReportSink has completed,
 * that is, after its daily step.
 */
#include "companion/report/page.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "companion/common/json.hpp"
#include "companion/common/text.hpp"
#include "companion/report/assets.hpp"
#include "lysi/data/civiltime.hpp"

namespace lysi::companion::report {

namespace {

// --- text helpers

std::string html_escape(std::string_view s) {
    // One pass over the bytes, so an ampersand written as part of an entity is not escaped again:
    // a<b becomes a&lt;b. Bytes of multi-byte UTF-8 characters pass unchanged. The single quote is
    // left as it is, so attributes that take this text have to use double quotes.
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// "2012/06/01_00:00:00" -> "2012-06-01"
std::string iso_date(const std::string& label) {
    // Without an underscore find returns npos, and substr then keeps the whole label.
    std::string d = label.substr(0, label.find('_'));
    for (char& c : d)
        if (c == '/') c = '-';
    return d;
}

// --- base64 of little-endian 32-bit values

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Appends to out and takes three bytes at a time as one 24-bit number, cut into four groups of six
// bits. The four bytes of the float 1.0, 00 00 80 3F, give AACA for the first three and Pw== for
// the last one.
void base64_bytes(std::string& out, const std::vector<unsigned char>& bytes) {
    std::size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap around to a huge number for an empty
    // vector.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v =
            (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += kBase64[v & 63];
    }
    // One or two bytes are left over. The absent ones count as zero bits and their characters
    // become the equals sign, so the length stays a multiple of four.
    if (i < bytes.size()) {
        unsigned v = unsigned{bytes[i]} << 16;
        if (i + 1 < bytes.size()) v |= unsigned{bytes[i + 1]} << 8;
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kBase64[(v >> 6) & 63] : '=';
        out += '=';
    }
}

// Returns the base64 text with its JSON quotes already around it, ready for JsonWriter::raw. An
// empty vector gives an empty JSON string. The callers pass vectors of float and of std::int32_t.
template <class T>
std::string base64_values(const std::vector<T>& values) {
    // The copy below moves exactly four bytes per value, so a vector of double or 64-bit integers
    // must not compile here.
    static_assert(sizeof(T) == 4);
    std::vector<unsigned char> bytes(values.size() * 4);
    for (std::size_t k = 0; k < values.size(); ++k) {
        // memcpy takes the bit pattern of a float without breaking the aliasing rules. The shifts
        // then write the low byte first whatever the byte order of the host is.
        std::uint32_t u;
        std::memcpy(&u, &values[k], 4);
        for (int b = 0; b < 4; ++b)
            bytes[4 * k + static_cast<std::size_t>(b)] = static_cast<unsigned char>(u >> (8 * b));
    }
    // The base64 alphabet has no quote, backslash or control character, so the text needs no JSON
    // escaping.
    std::string out = "\"";
    base64_bytes(out, bytes);
    out += '"';
    return out;
}

// --- the page's numbers

const char* param_meaning(const std::string& key) {
    // Built once, on the first call. The keys have to match those of param_values; a key without
    // an entry here gets an empty meaning in the table.
    static const std::map<std::string, const char*> meanings = {
        {"ntimecols", "time columns of input/mass.dat"},
        {"nlys", "lysimeters"},
        {"maxSPF", "upper rate bound of the seepage filter (kg/min × 1000)"},
        {"minSPF", "lower rate bound of the seepage filter (kg/min × 1000)"},
        {"maxLF", "upper rate bound of the total-mass filter (kg/min × 1000)"},
        {"minLF", "lower rate bound of the total-mass filter (kg/min × 1000)"},
        {"median_n", "window of the moving median (grid steps of 1 min)"},
        {"runmean_n", "window of the moving mean (grid steps of 1 min)"},
        {"noisethresh", "band of the fixed noise threshold (kg)"},
        {"synchro", "noise threshold: 0 fixed band, 1 adaptive, 2 adaptive over 5 lysimeters"},
        {"verbose", "console detail"},
        {"printinter", "tables of every stage"},
        {"printlog", "log of the total-mass filter"},
    };
    const auto it = meanings.find(key);
    // An empty string and not a null pointer, because param_table passes the result to
    // html_escape, whose string_view parameter must not be built from null.
    return it == meanings.end() ? "" : it->second;
}

// Fixes the keys and their order for both the parameter table and the JSON. The values are those
// the run used, so a key that param.dat leaves out still has one. The keys must be spelled as in
// the parameter entries, or entry_of finds no line for them.
std::vector<std::pair<std::string, std::string>> param_values(const RunParams& p) {
    auto real = [](double v) { return fixed_text(v, 6); };
    return {{"ntimecols", std::to_string(p.ntimecols)},
            {"nlys", std::to_string(p.nlys)},
            {"maxSPF", real(p.maxSPF)},
            {"minSPF", real(p.minSPF)},
            {"maxLF", real(p.maxLF)},
            {"minLF", real(p.minLF)},
            {"median_n", std::to_string(p.median_n)},
            {"runmean_n", std::to_string(p.runmean_n)},
            {"noisethresh", real(p.noisethresh)},
            {"synchro", std::to_string(p.synchro)},
            {"verbose", std::to_string(p.verbose)},
            {"printinter", std::to_string(p.printinter)},
            {"printlog", std::to_string(p.printlog)}};
}

// The first entry with the key wins if there are several. The pointer leads into f.param_entries,
// so it is valid as long as that vector is unchanged; null means that there is no such entry.
const ParamEntry* entry_of(const RunFacts& f, const std::string& key) {
    for (const ParamEntry& e : f.param_entries)
        if (e.key == key) return &e;
    return nullptr;
}

// The member w tells a reader which arrays follow. Zero means explicit points, with off in seconds
// from t0 and v their values; a positive width means the arrays min and max with one entry per
// bucket.
void json_level(JsonWriter& json, const Level& l) {
    json.begin_object().member("t0", l.t0).member("w", l.width);
    if (l.width == 0) {
        json.key("off").raw(base64_values(l.offset)).key("v").raw(base64_values(l.min));
    } else {
        // Empty buckets hold NaN. The base64 form carries it as a bit pattern, whereas a plain
        // JSON number cannot express it.
        json.key("min").raw(base64_values(l.min)).key("max").raw(base64_values(l.max));
    }
    json.end_object();
}

// The position carries the meaning: the outer array follows the lysimeters, and each inner pair is
// the overview first and the detail second.
void json_plot_series(JsonWriter& json, const char* name, const std::vector<PlotSeries>& s) {
    json.key(name).begin_array();
    for (const PlotSeries& p : s) {
        json.begin_array();
        json_level(json, p.overview);
        json_level(json, p.detail);
        json.end_array();
    }
    json.end_array();
}

// Splits the markers into two parallel arrays, so that entry k of off and entry k of v belong to
// the same marker. A lysimeter without markers still gets an object, with empty arrays, so that
// the index stays the lysimeter.
void json_markers(JsonWriter& json, const char* name, const std::vector<std::vector<Marker>>& m) {
    json.key(name).begin_array();
    for (const std::vector<Marker>& list : m) {
        std::vector<std::int32_t> t;
        std::vector<float> v;
        for (const Marker& k : list) {
            t.push_back(k.time);
            v.push_back(k.value);
        }
        json.begin_object().key("off").raw(base64_values(t)).key("v").raw(base64_values(v));
        json.end_object();
    }
    json.end_array();
}

// The series stay out of report_json and are joined to it in report_html alone. The member t0 here
// is the record's first stamp, which the marker offsets count from; each level and the cumulative
// block carry their own t0.
std::string plots_json(const ReportData& d) {
    std::string out;
    JsonWriter json(out, true);
    json.begin_object().member("t0", d.input.first_time).member("t1", d.input.last_time);
    json_plot_series(json, "raw_sum", d.raw_sum);
    json_plot_series(json, "final_sum", d.final_sum);
    json_plot_series(json, "raw_sw", d.raw_sw);
    json_plot_series(json, "final_sw", d.final_sw);
    json_markers(json, "rejected", d.rejected);
    json_markers(json, "emptyings", d.emptyings);
    json.key("filter").begin_array();
    for (const FilterLine& f : d.filter_lines) {
        // A bare array of four numbers per filter line, so the order lysimeter, code, start, end
        // is the format and must not be changed on one side alone.
        json.begin_array().integer(f.lysimeter).integer(f.code).integer(f.start).integer(f.end);
        json.end_array();
    }
    json.end_array();
    const CumulativeSeries& c = d.cumulative;
    json.key("cumulative").begin_object().member("t0", c.t0);
    // These are grid step numbers and not seconds. On the one-minute grid step 120 lies 7200
    // seconds after the t0 of this block. The four series below have one value per entry of steps
    // for each lysimeter.
    json.key("steps").raw(base64_values(c.steps));
    for (auto [name, series] :
         {std::pair{"P", &c.P}, {"ET", &c.ET}, {"seepage", &c.seepage}, {"storage", &c.storage}}) {
        json.key(name).begin_array();
        for (const std::vector<float>& v : *series) json.raw(base64_values(v));
        json.end_array();
    }
    json.end_object().end_object();
    return out;
}

// --- HTML pieces

void table_head(std::string& h, std::initializer_list<std::string> cols) {
    // The headings are inserted without escaping; the callers pass literals.
    h += "<thead><tr>";
    for (const std::string& c : cols) h += "<th>" + c + "</th>";
    h += "</tr></thead>";
}

// "405.1 … 419.0": the true value's range for a measured value and an error interval in %.
std::string range_text(double measured, double low, double high) {
    double from = 0, to = 0;
    // The two bounds are read only after true_range has reported success; otherwise the cell shows
    // a dash.
    if (!true_range(measured, low, high, from, to)) return "—";
    return fixed_text(from, 1) + " … " + fixed_text(to, 1);
}

// Has three outcomes for the interval: it applies, and the table gets two more columns and a
// paragraph; a tune file was found but does not fit, and a note says why; or nothing is added.
void end_values_table(std::string& h, const ReportData& d, const TuneInterval& tune) {
    h += "<table class=\"num\" id=\"end-values\">";
    // The rows below test the same condition for their extra cells. Header and rows have to agree,
    // 8 columns with the interval and 6 without, or the cells shift under the wrong heading.
    if (tune.applies)
        table_head(h, {"lysimeter", "P (mm)", "P, 90 % (mm)", "ET (mm)", "ET, 90 % (mm)",
                       "storage change (mm)", "seepage (mm)", "P − ET (mm)"});
    else
        table_head(h, {"lysimeter", "P (mm)", "ET (mm)", "storage change (mm)", "seepage (mm)",
                       "P − ET (mm)"});
    h += "<tbody>";
    double p_sum = 0, et_sum = 0;
    for (std::size_t i = 0; i < d.end.terms.size(); ++i) {
        const BalanceTerms& t = d.end.terms[i];
        p_sum += t.P;
        et_sum += t.ET;
        // Lysimeters are numbered from 1 in the page, both in the label and in data-lys, while the
        // vectors count from 0.
        h += "<tr data-lys=\"" + std::to_string(i + 1) + "\"><th>L" + std::to_string(i + 1) +
             "</th><td class=\"P\">" + fixed_text(t.P, 1) + "</td>";
        if (tune.applies)
            h += "<td class=\"P90\">" + range_text(t.P, tune.p_low, tune.p_high) + "</td>";
        h += "<td class=\"ET\">" + fixed_text(t.ET, 1) + "</td>";
        if (tune.applies)
            h += "<td class=\"ET90\">" + range_text(t.ET, tune.et_low, tune.et_high) + "</td>";
        h += "<td class=\"St\">" + fixed_text(t.Storage, 1) + "</td><td class=\"Sw\">" +
             fixed_text(t.seepage, 1) + "</td><td>" + fixed_text(t.P - t.ET, 1) + "</td></tr>";
    }
    h += "</tbody></table>";
    // The check for an empty list keeps the means below from dividing by zero.
    if (tune.applies && !d.end.terms.empty()) {
        const auto n = static_cast<double>(d.end.terms.size());
        // The range is worked out from the mean itself and is not the mean of the ranges in the
        // rows.
        h += "<p id=\"tune-interval\">Mean of the lysimeters: P = " + fixed_text(p_sum / n, 1) +
             " mm (90 %: " + range_text(p_sum / n, tune.p_low, tune.p_high) +
             "), ET = " + fixed_text(et_sum / n, 1) +
             " mm (90 %: " + range_text(et_sum / n, tune.et_low, tune.et_high) +
             ").</p><p class=\"note\">The 90 % ranges are those that <code>lysi tune</code> "
             "expects for these parameters (tune.json, its " +
             html_escape(tune.entry) + " entry): an error of total P of " +
             signed_text(tune.p_mean, 1) + " % (90 %: " + signed_text(tune.p_low, 1) + " … " +
             signed_text(tune.p_high, 1) + "), of ET " + signed_text(tune.et_mean, 1) +
             " % (90 %: " + signed_text(tune.et_low, 1) + " … " + signed_text(tune.et_high, 1) +
             "), over twins of the station from several weather families under its own noise. "
             "They cannot hold weather or faults unlike every family of the twins.</p>";
    } else if (tune.found) {
        // Carries the same id as the paragraph above. Only one of the two branches runs, so the id
        // stays unique in the page. The note is expected without its full stop, which is added
        // here.
        h += "<p class=\"note\" id=\"tune-interval\">" + html_escape(tune.note) + ".</p>";
    }
}

// The header has two rows: the stage heading spans both, and each lysimeter spans its P and ET
// columns. The stages appear in the order in which the sink stored them, and each change compares
// a stage with its direct predecessor, so that order has to be the order of the run.
void stage_table(std::string& h, const ReportData& d) {
    h += "<table class=\"num\" id=\"stages\"><thead><tr><th rowspan=\"2\">after stage</th>";
    for (int i = 1; i <= d.nlys; ++i) h += "<th colspan=\"2\">L" + std::to_string(i) + "</th>";
    h += "</tr><tr>";
    for (int i = 1; i <= d.nlys; ++i) h += "<th>P (mm)</th><th>ET (mm)</th>";
    h += "</tr></thead><tbody>";
    bool any_skipped = false;
    for (std::size_t s = 0; s < d.stages.size(); ++s) {
        const StageBudget& st = d.stages[s];
        h += "<tr><th>" + html_escape(st.name) + "</th>";
        for (std::size_t i = 0; i < st.P.size(); ++i) {
            // The predecessor is read at the same index i, so all stages must hold equally many
            // lysimeters. The first stage has none; its NAN only fills the pair, since the change
            // is printed for s > 0 alone.
            for (auto [v, prev] : {std::pair{st.P[i], s > 0 ? d.stages[s - 1].P[i] : NAN},
                                   std::pair{st.ET[i], s > 0 ? d.stages[s - 1].ET[i] : NAN}}) {
                h += "<td>" + fixed_text(v, 1);
                // The change is taken from the unrounded values, so it can differ from what the
                // printed ones suggest: 10.04 followed by 10.06 prints as 10.0 and 10.1, yet the
                // change rounds to 0.0.
                if (s > 0) h += "<small>" + signed_text(v - prev, 1) + "</small>";
                // One count covers both balance terms, so P and ET of a lysimeter are starred
                // together. The grid stages store zeros here and get no star. The flag adds the
                // footnote when at least one star was written.
                if (st.skipped[i] > 0) {
                    h += "<sup>*</sup>";
                    any_skipped = true;
                }
                h += "</td>";
            }
        }
        h += "</tr>";
    }
    h += "</tbody></table><p class=\"note\">Each cell: P or ET of the whole record in mm, as the "
         "balance rule gives it on the series after that stage (a rise of the total mass is P, a "
         "fall ET); below it the change against the stage before. Stages up to the rate filters "
         "are on the logger's time base, the others on the one-minute grid; the last row is the "
         "run's result.";
    if (any_skipped)
        h += " <sup>*</sup> Steps with a field without a number at either end are left out on "
             "the logger's time base (they would count the missing value as a mass).";
    h += "</p>";

    h += "<table class=\"num\" id=\"rejections\">";
    table_head(h, {"lysimeter", "steps removed by the seepage filter",
                   "of those, falls between two readings (pump emptyings)",
                   "points replaced by the total-mass filter"});
    h += "<tbody>";
    // The second count is a part of the first, so the columns must not be added up. The counts
    // include the points beyond the marker limit of the plots.
    for (std::size_t i = 0; i < d.rejections.size(); ++i) {
        const LysimeterRejections& r = d.rejections[i];
        h += "<tr><th>L" + std::to_string(i + 1) + "</th><td>" + std::to_string(r.seepage_steps) +
             "</td><td>" + std::to_string(r.pump_emptyings) + "</td><td>" +
             std::to_string(r.mass_points) + "</td></tr>";
    }
    h += "</tbody></table>";
}

// Sets the value the run used beside the word written in param.dat, so that a difference between
// the two shows. A key without an entry keeps its value, with an empty word and a dash for the
// line.
void param_table(std::string& h, const RunFacts& f) {
    h += "<table id=\"params\">";
    table_head(h, {"key", "value as read", "as written", "param.dat line", "meaning"});
    h += "<tbody>";
    for (const auto& [key, value] : param_values(f.params)) {
        const ParamEntry* e = entry_of(f, key);
        // The written word is escaped because it is text from the user's file. The key and the
        // value come from param_values, as literals and formatted numbers.
        h += "<tr><th>" + key + "</th><td class=\"n\">" + value + "</td><td><code>" +
             (e ? html_escape(e->value_word) : std::string()) + "</code></td><td class=\"n\">" +
             (e ? std::to_string(e->line) : std::string("—")) + "</td><td>" +
             html_escape(param_meaning(key)) + "</td></tr>";
    }
    h += "</tbody></table>";
}

void input_table(std::string& h, const RunFacts& f, const ReportData& d) {
    const InputStats& in = d.input;
    // Inserts both texts as markup, since the row of the gaps passes a line break tag. Text taken
    // from a file would have to be escaped by the caller.
    auto row = [&](const std::string& k, const std::string& v) {
        h += "<tr><th>" + k + "</th><td>" + v + "</td></tr>";
    };
    h += "<table id=\"input\"><tbody>";
    row("input/mass.dat", std::to_string(f.mass_file_bytes) + " bytes, " +
                              std::to_string(in.data_lines) + " data lines");
    row("first and last stamp",
        stamp_text(in.first_time) + " to " + stamp_text(in.last_time) + " (" +
            duration_text(static_cast<double>(in.last_time - in.first_time)) + ")");
    row("logger step (median)", duration_text(in.median_step));
    row("equal stamps", std::to_string(in.equal_stamps) + " pairs of consecutive lines");
    row("dropouts", std::to_string(in.dropouts) + " intervals longer than 1.5 logger steps, " +
                        duration_text(static_cast<double>(in.missing_time)) +
                        " missing in all; the longest interval " +
                        duration_text(static_cast<double>(in.longest_interval)));
    std::string sw, lys;
    std::int64_t sw_total = 0, lys_total = 0;
    // Runs over both vectors by the length of sw_gaps; the sink sizes both to the number of
    // lysimeters. Counts of 3 and 0 give the list L1 3, L2 0 beside the total 3.
    for (std::size_t i = 0; i < in.sw_gaps.size(); ++i) {
        sw_total += in.sw_gaps[i];
        lys_total += in.lys_gaps[i];
        sw += (i ? ", L" : "L") + std::to_string(i + 1) + " " + std::to_string(in.sw_gaps[i]);
        lys += (i ? ", L" : "L") + std::to_string(i + 1) + " " + std::to_string(in.lys_gaps[i]);
    }
    row("fields without a number (gaps)", "Sw: " + std::to_string(sw_total) + " (" + sw +
                                              ")<br>Lys: " + std::to_string(lys_total) + " (" +
                                              lys + ")");
    // A negative count stands for no filter file, which is different from a file with 0 filter
    // lines.
    row("input/filterfile_mass.dat", f.filter_file_lines < 0
                                         ? std::string("none (no manual filtering)")
                                         : std::to_string(f.filter_file_lines) + " filter lines");
    row("grid", std::to_string(d.grid_steps) + " steps of one minute");
    h += "</tbody></table>";
    if (!f.warnings.empty()) {
        h += "<details><summary>Warnings of the run (" + std::to_string(f.warnings.size()) +
             ")</summary><pre>";
        // The line breaks are kept as they are because the list stands in a pre element.
        for (const std::string& w : f.warnings) h += html_escape(w) + "\n";
        h += "</pre></details>";
    }
}

// Tells a check that was not run from one that found nothing: the first gives a note, the second a
// plain sentence. Both return early, so each closes the section itself.
void findings_section(std::string& h, const RunFacts& f) {
    h += "<section id=\"findings\"><h2>Findings of lysi check</h2>";
    if (!f.check_available) {
        h += "<p class=\"note\" id=\"findings-missing\">Not checked (lysi report --no-check); "
             "lysi check DIR lists them.</p></section>";
        return;
    }
    if (f.findings.empty()) {
        h += "<p>No findings.</p></section>";
        return;
    }
    h += "<p class=\"note\">What lysi check finds in this directory for a run of lysiproc "
         "(the report itself neither needs nor writes output/).</p><table id=\"findings-table\">";
    table_head(h, {"severity", "where", "code", "message"});
    h += "<tbody>";
    for (const PageFinding& k : f.findings) {
        // The severity serves as the class of the row as well as its text, and is escaped in both.
        // A line number is added as file:line only when it is positive; a finding without one
        // shows the file alone.
        h +=
            "<tr class=\"" + html_escape(k.severity) + "\"><td>" + html_escape(k.severity) +
            "</td><td><code>" + html_escape(k.file) +
            (k.line > 0 ? ":" + std::to_string(k.line) : std::string()) + "</code></td><td><code>" +
            html_escape(k.code) + "</code></td><td>" + html_escape(k.message) +
            (k.fix.empty() ? std::string() : "<br><small>fix: " + html_escape(k.fix) + "</small>") +
            "</td></tr>";
    }
    h += "</tbody></table></section>";
}

void daily_table(std::string& h, const ReportData& d) {
    const DailyBalance& b = d.daily;
    h += "<details id=\"daily\"><summary>Daily values (" + std::to_string(b.dates.size()) +
         " whole days; also in daily.csv)</summary>";
    // With no whole day there is no table; this branch has to close the details element itself.
    if (b.dates.empty()) {
        h += "<p>The grid holds no whole day from midnight to midnight.</p></details>";
        return;
    }
    h += "<table class=\"num\" id=\"daily-table\"><thead><tr><th rowspan=\"2\">day</th>";
    for (int i = 1; i <= d.nlys; ++i) h += "<th colspan=\"4\">L" + std::to_string(i) + "</th>";
    h += "</tr><tr>";
    for (int i = 1; i <= d.nlys; ++i) h += "<th>P</th><th>ET</th><th>seepage</th><th>storage</th>";
    h += "</tr></thead><tbody>";
    // The daily values are indexed by day first and lysimeter second, the other way round from the
    // cumulative series. The four cells per lysimeter follow the order of the header: P, ET,
    // seepage, storage.
    for (std::size_t k = 0; k < b.dates.size(); ++k) {
        h += "<tr><th>" + iso_date(b.dates[k]) + "</th>";
        for (std::size_t i = 0; i < b.P[k].size(); ++i)
            h += "<td class=\"P\">" + fixed_text(b.P[k][i], 3) + "</td><td class=\"ET\">" +
                 fixed_text(b.ET[k][i], 3) + "</td><td class=\"Sw\">" +
                 fixed_text(b.seepage[k][i], 3) + "</td><td class=\"St\">" +
                 fixed_text(b.storage[k][i], 3) + "</td>";
        h += "</tr>";
    }
    h += "</tbody></table><p class=\"note\">mm per day; each day runs from the midnight of its "
         "date to the next midnight on the grid, as in output/dailyprecipitation.dat.</p>"
         "</details>";
}

// The id lands in data-plot and names the plot to be drawn in the inner div, which is left empty
// here. Both arguments are inserted without escaping; the callers pass literals.
std::string figure(const std::string& id, const std::string& caption) {
    return "<figure class=\"plot\" data-plot=\"" + id + "\"><figcaption><span>" + caption +
           "</span><button type=\"button\" class=\"png\">Save PNG</button></figcaption>"
           "<div class=\"u\"></div></figure>";
}

}  // namespace

namespace {

void json_parameters(JsonWriter& json, const RunFacts& f) {
    json.key("parameters").begin_array();
    for (const auto& [key, value] : param_values(f.params)) {
        const ParamEntry* e = entry_of(f, key);
        json.begin_object().member("key", key);
        // Reads the number back from the text that the parameter table shows, so that page and
        // JSON agree. A real value is therefore rounded as in that text and not given at full
        // precision.
        json.member("value", std::strtod(value.c_str(), nullptr));
        json.member("written", e ? e->value_word : std::string());
        json.member("line", e ? e->line : std::int64_t{0}).end_object();
    }
    json.end_array();
}

// Writes the stamps as text and the durations as plain seconds. The value of filter_lines is
// passed on unchanged, so a negative number means that there is no filter file.
void json_input(JsonWriter& json, const RunFacts& f, const InputStats& in) {
    json.key("input").begin_object().member("mass_file_bytes", f.mass_file_bytes);
    json.member("data_lines", in.data_lines);
    json.member("first_stamp", stamp_text(in.first_time));
    json.member("last_stamp", stamp_text(in.last_time));
    json.member("median_step_s", in.median_step).member("equal_stamps", in.equal_stamps);
    json.member("dropouts", in.dropouts).member("dropout_seconds", in.missing_time);
    json.member("longest_interval_s", in.longest_interval);
    json.key("sw_gaps").integers(in.sw_gaps).key("lys_gaps").integers(in.lys_gaps);
    json.member("filter_lines", f.filter_file_lines).end_object();
}

// Writes three arrays as members of an object that the caller has opened and will close. The
// stages hold the balance values alone; the changes between stages are worked out for the HTML
// table and are not stored here.
void json_budgets(JsonWriter& json, const ReportData& d) {
    json.key("end_values").begin_array();
    for (const BalanceTerms& t : d.end.terms) {
        json.begin_object().member("P", t.P).member("ET", t.ET);
        json.member("storage", t.Storage).member("seepage", t.seepage).end_object();
    }
    json.end_array().key("stages").begin_array();
    for (const StageBudget& b : d.stages) {
        json.begin_object().member("stage", b.name).key("P").numbers(b.P);
        json.key("ET").numbers(b.ET).key("skipped_steps").integers(b.skipped).end_object();
    }
    json.end_array().key("rejections").begin_array();
    for (const LysimeterRejections& r : d.rejections) {
        json.begin_object().member("seepage_steps", r.seepage_steps);
        json.member("pump_emptyings", r.pump_emptyings);
        json.member("mass_points", r.mass_points).end_object();
    }
    json.end_array();
}

void json_daily(JsonWriter& json, const DailyBalance& daily) {
    // Each of the four members is an array of days, parallel to dates, and each day an array over
    // the lysimeters, in mm.
    json.key("daily").begin_object().key("dates").begin_array();
    for (const std::string& x : daily.dates) json.string(x);
    json.end_array();
    for (auto [name, m] : {std::pair{"P", &daily.P},
                           {"ET", &daily.ET},
                           {"seepage", &daily.seepage},
                           {"storage", &daily.storage}}) {
        json.key(name).begin_array();
        for (const std::vector<double>& v : *m) json.numbers(v);
        json.end_array();
    }
    json.end_object();
}

// The 90 % interval that lysi tune expects for the run's parameters; null when tune.json holds
// none for them.
void json_tune_interval(JsonWriter& json, const TuneInterval& t) {
    json.key("tune_interval");
    // The same test as in end_values_table, so null also covers a tune file that was found but
    // does not fit the run.
    if (!t.applies) {
        json.null();
        return;
    }
    json.begin_object().member("entry", t.entry);
    json.key("p_percent").begin_object().member("mean", t.p_mean).member("low", t.p_low);
    json.member("high", t.p_high).end_object();
    json.key("et_percent").begin_object().member("mean", t.et_mean).member("low", t.et_low);
    json.member("high", t.et_high).end_object().end_object();
}

void json_findings(JsonWriter& json, const RunFacts& f) {
    json.key("findings");
    // Null means not checked, and an empty array means checked without findings; a script has to
    // tell the two apart.
    if (!f.check_available) {
        json.null();
        return;
    }
    json.begin_array();
    for (const PageFinding& k : f.findings) {
        json.begin_object().member("severity", k.severity).member("file", k.file);
        json.member("line", k.line).member("code", k.code);
        json.member("message", k.message).member("fix", k.fix).end_object();
    }
    json.end_array();
}

}  // namespace

// The sections are members of one object, so the calls below have to stay between its begin and
// its end. The result carries no plotted series, which keeps it small enough to read as tables.
std::string report_json(const RunFacts& f, const ReportData& d) {
    std::string o;
    JsonWriter json(o, true);
    json.begin_object().member("directory", f.directory).member("lysi_version", f.version);
    json.member("lysimeters", d.nlys).key("period").begin_object();
    json.member("from", d.end.first_label).member("to", d.end.last_label);
    json.member("grid_steps", d.grid_steps).end_object();
    json_parameters(json, f);
    json_input(json, f, d.input);
    json.key("warnings").begin_array();
    for (const std::string& w : f.warnings) json.string(w);
    json.end_array();
    json_budgets(json, d);
    json_tune_interval(json, f.tune);
    json_daily(json, d.daily);
    json_findings(json, f);
    json.end_object();
    // The final line break is mere whitespace to a JSON parser, so the text may also be embedded
    // inside a larger object as report_html does.
    return o + "\n";
}

// Each lysimeter adds four columns after the date, so two lysimeters give 9 columns. A record
// without a whole day yields the header line alone.
std::string daily_csv(const ReportData& d) {
    std::string o = "date";
    for (int i = 1; i <= d.nlys; ++i) {
        const std::string n = std::to_string(i);
        o += ",P_L" + n + "(mm),ET_L" + n + "(mm),seepage_L" + n + "(mm),storage_L" + n + "(mm)";
    }
    o += '\n';
    const DailyBalance& b = d.daily;
    for (std::size_t k = 0; k < b.dates.size(); ++k) {
        o += iso_date(b.dates[k]);
        for (std::size_t i = 0; i < b.P[k].size(); ++i) {
            // This order has to match the column names built above: P, ET, seepage, storage.
            for (double v : {b.P[k][i], b.ET[k][i], b.seepage[k][i], b.storage[k][i]}) {
                o += ',';
                o += fixed_text(v, 3);
            }
        }
        o += '\n';
    }
    return o;
}

namespace {

// Opens the html and body elements, which report_html closes at its very end. The directory, the
// labels and the version are escaped; the style sheets go in as they are.
void page_head(std::string& h, const RunFacts& f, const ReportData& d) {
    h += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>lysi report: " +
         html_escape(f.directory) + "</title>\n<style>";
    h += assets::uplot_css();
    h += "</style>\n<style>";
    // The report's own styles follow those of the plotting library, so that they win where two
    // rules are equally specific.
    h += assets::report_css();
    h += "</style></head>\n<body>\n<header><h1>Water balance of <code>" + html_escape(f.directory) +
         "</code></h1><p>" + std::to_string(d.nlys) + " lysimeters, from " +
         html_escape(d.end.first_label) + " to " + html_escape(d.end.last_label) +
         " (UTC labels of the grid, as in the output files) · " + "lysi " + html_escape(f.version) +
         "</p><p class=\"note\">Drag across a plot to zoom in time, use the mouse wheel to zoom "
         "around the cursor, the arrows to pan; double-click shows the whole record again. "
         "Click a legend entry to hide or show a series.</p></header>\n";
}

// The plots: cumulative and daily balance, and what the filters did to one lysimeter.
void plots_section(std::string& h, const ReportData& d, std::size_t max_markers) {
    // The balance plots are paired with checkboxes for several lysimeters, the filter plots with
    // radio buttons for one. Both number the lysimeters from 1, and the first radio button starts
    // out selected.
    h +=
        "<section id=\"plots\"><div class=\"controls\" id=\"lys-toggles\"><span>Lysimeters:</span>";
    for (int i = 1; i <= d.nlys; ++i)
        h += "<label><input type=\"checkbox\" checked data-lys=\"" + std::to_string(i) + "\"> L" +
             std::to_string(i) + "</label>";
    h += "</div><h2>Cumulative balance</h2><div class=\"grid2\">";
    h += figure("cum-P", "Cumulative precipitation P");
    h += figure("cum-ET", "Cumulative evapotranspiration ET");
    h += figure("cum-seepage", "Cumulative seepage");
    h += figure("cum-storage", "Cumulative storage change");
    h += "</div><h2>Daily balance</h2><div class=\"grid2\">";
    h += figure("daily-P", "Daily precipitation P");
    h += figure("daily-ET", "Daily evapotranspiration ET");
    h += figure("daily-seepage", "Daily seepage");
    h += figure("spread", "Spread across the lysimeters: daily P and ET");
    h += "</div><h2>What the filters did</h2><div class=\"controls\" id=\"lys-select\">"
         "<span>Lysimeter:</span>";
    for (int i = 1; i <= d.nlys; ++i)
        h += "<label><input type=\"radio\" name=\"lys\" value=\"" + std::to_string(i) + "\"" +
             (i == 1 ? " checked" : "") + "> L" + std::to_string(i) + "</label>";
    h += "</div>";
    h += figure("mass", "Total mass, raw against final");
    h += "<p class=\"note\">Raw: as read from input/mass.dat; final: after every filter, on the "
         "one-minute grid. Shaded: periods of the filter file for this lysimeter. When the record "
         "is long the plot shows the least and the greatest value of every pixel column, so that "
         "no spike is thinned away; zoom in for finer detail.</p>";
    h += figure("tank", "Seepage tank, raw against filtered");
    std::string capped;
    // Builds a list such as L1, L3 from the flags of the sink. It stays empty when no lysimeter
    // went over the limit, and the note is then left out.
    for (std::size_t i = 0; i < d.markers_capped.size(); ++i)
        if (d.markers_capped[i]) capped += (capped.empty() ? "L" : ", L") + std::to_string(i + 1);
    // The number quoted is the argument of this function, so it has to be the max_markers of the
    // Resolution that the sink worked with. The limit holds per lysimeter and for each kind of
    // marker separately.
    if (!capped.empty())
        h += "<p class=\"note\" id=\"markers-capped\">" + capped +
             ": more rejected points or emptyings than the page marks; the first " +
             std::to_string(max_markers) + " of each kind are marked, the tables count all.</p>";
    h += "</section>\n";
}

}  // namespace

// Puts the page together in reading order. The argument json must be one complete JSON value, as
// report_json returns it, because it is pasted into a larger object without being parsed.
std::string report_html(const RunFacts& f, const ReportData& d, const std::string& json,
                        std::size_t max_markers) {
    std::string h;
    // Room for 1 MiB at the start saves repeated copying while the page grows; it is no limit.
    h.reserve(1 << 20);
    page_head(h, f, d);
    h += "<section id=\"balance\"><h2>Water balance at the end of the record</h2>";
    end_values_table(h, d, f.tune);
    h += "</section>\n";
    plots_section(h, d, max_markers);
    h += "<section id=\"stage-budget\"><h2>What each stage did to the balance</h2>";
    stage_table(h, d);
    h += "</section>\n";
    findings_section(h, f);
    h += "\n<section id=\"run\"><h2>Parameters</h2>";
    param_table(h, f);
    h += "<h2>Input</h2>";
    input_table(h, f, d);
    h += "</section>\n<section id=\"days\"><h2>Days</h2>";
    daily_table(h, d);
    h += "</section>\n";

    // This element has a type that browsers do not execute, so it is inert data with two members,
    // report and plots. HTML entities are not decoded inside a script element, which is why the
    // JSON does not go through html_escape.
    h += "<script type=\"application/json\" id=\"lysi-data\">{\"report\":";
    h += json;
    h += ",\"plots\":";
    h += plots_json(d);
    h += "}</script>\n<script>";
    // Inline scripts run in document order. The sections and the data element therefore come
    // first, then the plotting library, and last the page script, which can then find all of them.
    h += assets::uplot_js();
    h += "</script>\n<script>";
    h += assets::report_js();
    h += "</script>\n</body></html>\n";
    return h;
}

}  // namespace lysi::companion::report
