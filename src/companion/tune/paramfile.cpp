/*
 * Changes only the values that differ from the wanted ones and proves the result by reading it
 * again. The text is parsed for its current values and scanned for the place of each key;
 * differing keys become edits, which are applied from the last to the first. The edited text is
 * returned only if the parameter reader gives exactly the wanted set for it, otherwise an
 * exception leaves the caller with no text at all.
 */
#include "companion/tune/paramfile.hpp"

#include <charconv>
#include <cmath>

#include "lysi/data/textlines.hpp"
#include "lysi/error.hpp"

namespace lysi::companion::tune {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool same(const RunParams& a, const RunParams& b) {
    return a.ntimecols == b.ntimecols && a.nlys == b.nlys && a.maxSPF == b.maxSPF &&
           a.minSPF == b.minSPF && a.maxLF == b.maxLF && a.minLF == b.minLF &&
           a.median_n == b.median_n && a.runmean_n == b.runmean_n &&
           a.noisethresh == b.noisethresh && a.synchro == b.synchro && a.verbose == b.verbose &&
           a.printinter == b.printinter && a.printlog == b.printlog;
}

// Also used for the current values. A key that matches no test reads as printlog, so a new key
// needs its own line here as well as in same().
double wanted_value(const RunParams& p, const std::string& key) {
    if (key == "ntimecols") return p.ntimecols;
    if (key == "nlys") return p.nlys;
    if (key == "maxSPF") return p.maxSPF;
    if (key == "minSPF") return p.minSPF;
    if (key == "maxLF") return p.maxLF;
    if (key == "minLF") return p.minLF;
    if (key == "median_n") return p.median_n;
    if (key == "runmean_n") return p.runmean_n;
    if (key == "noisethresh") return p.noisethresh;
    if (key == "synchro") return p.synchro;
    if (key == "verbose") return p.verbose;
    if (key == "printinter") return p.printinter;
    return p.printlog;
}

}  // namespace

std::string value_text(double v) {
    // Below 1e15 a whole value fits a long long, so 3.0 becomes "3"; 0.25, infinities and NaN go
    // through to_chars.
    if (v == std::nearbyint(v) && std::fabs(v) < 1e15)
        return std::to_string(static_cast<long long>(v));
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

RewrittenParams rewrite_params(std::string_view text, const RunParams& wanted) {
    RewrittenParams out;
    std::string result(text);
    TextCursor cursor{text, 0};
    // An error of this first read leaves as it is; only the read-back below turns a RunError into
    // a ParamFileError.
    const RunParams current = read_params(cursor);
    const std::vector<ParamEntry> entries = locate_params(text);
    if (entries.size() != 13) throw ParamFileError("param.dat does not hold all thirteen keys");

    struct Edit {
        std::size_t at, length;
        std::string value;
        std::string comment;  // inserted behind the line of the value
    };
    std::vector<Edit> edits;
    for (const ParamEntry& e : entries) {
        const double now = wanted_value(current, e.key);
        const double want = wanted_value(wanted, e.key);
        if (now == want) continue;
        // The key token opens line e.line; the value is the next word behind it.
        std::size_t pos = 0;
        for (std::int32_t l = 1; l < e.line && pos != std::string_view::npos; ++l) {
            pos = text.find('\n', pos);
            if (pos != std::string_view::npos) ++pos;
        }
        if (pos == std::string_view::npos)
            throw ParamFileError("param.dat line " + std::to_string(e.line) + " not found");
        while (pos < text.size() && is_space(text[pos])) ++pos;
        while (pos < text.size() && !is_space(text[pos])) ++pos;
        while (pos < text.size() && is_space(text[pos])) ++pos;
        // The position was found by whitespace alone, so it must agree with the word the parser
        // saw before any byte is overwritten.
        if (text.substr(pos, e.value_word.size()) != e.value_word)
            throw ParamFileError("param.dat line " + std::to_string(e.line) + ": the value of " +
                                 e.key + " is not where it was read");
        ParamChange change{e.key, e.value_word, value_text(want)};
        edits.push_back({pos, e.value_word.size(), change.after,
                         "# lysi tune: " + e.key + " was " + e.value_word});
        out.changes.push_back(std::move(change));
    }
    // Apply from the end, so that the earlier positions stay valid.
    for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
        // The comment goes in before the value is replaced. It lies behind the value, so it->at
        // and it->length still hold for the replacement, whatever the length of the new word.
        const std::size_t end_of_value = it->at + it->length;
        std::size_t eol = result.find('\n', end_of_value);
        const bool crlf = eol != std::string::npos && eol > 0 && result[eol - 1] == '\r';
        const std::string nl = crlf ? "\r\n" : "\n";
        // A last line without a newline gets one first; the comment then ends the text.
        if (eol == std::string::npos) {
            result += nl + it->comment;
        } else {
            result.insert(eol + 1, it->comment + nl);
        }
        result.replace(it->at, it->length, it->value);
    }
    TextCursor check{result, 0};
    RunParams back;
    try {
        back = read_params(check);
    } catch (const RunError& e) {
        throw ParamFileError("the rewritten param.dat does not read back: " +
                             std::string(e.what()));
    }
    if (!same(back, wanted))
        throw ParamFileError("the rewritten param.dat does not read back as the tuned values");
    out.text = std::move(result);
    return out;
}

}  // namespace lysi::companion::tune
