/*
 * Looks up thirteen named values in a text of key and value words and fills RunParams from them.
 * Each lookup starts again at the top of the text, so the lines may stand in any order, while the
 * order of the calls decides which missing key is reported. locate_params repeats the same search
 * to tell where the words stand, without judging the values.
 */
#include "lysi/run/params.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>

#include "lysi/error.hpp"

namespace lysi {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

void skip_space(TextCursor& file) {
    while (file.pos < file.text.size() && is_space(file.text[file.pos])) ++file.pos;
}

// The next run of characters other than white space; empty at the end of the text.
std::string_view read_token(TextCursor& file) {
    // Line ends count as white space, so the token may come from a later line.
    skip_space(file);
    const std::size_t start = file.pos;
    while (file.pos < file.text.size() && !is_space(file.text[file.pos])) ++file.pos;
    return file.text.substr(start, file.pos - start);
}

[[noreturn]] void no_value(std::string_view key) {
    throw RunError("\n\nKEYWORD " + std::string(key) +
                   " has no numeric value.\n FILTERING ABORTED!!!\n\n");
}

// Positions file behind the matching key token; ends the run when there is none.
void find_key_token(TextCursor& file, std::int32_t nlines, std::string_view key) {
    file.pos = 0;
    for (std::int32_t i = 0; i < nlines; ++i) {
        std::string_view token = read_token(file);
        if (token.empty()) break;
        // A part match is enough: a word such as maxSPF_1 is taken for maxSPF, and the first such
        // line wins.
        if (token.find(key) != std::string_view::npos) return;
        nextline(file);
    }
    throw RunError("\n\nKEYWORD " + std::string(key) + " not found.\n FILTERING ABORTED!!!\n\n");
}

}  // namespace

double findkey(TextCursor& file, std::int32_t nlines, std::string_view key) {
    find_key_token(file, nlines, key);
    // The number cannot reach past its token: white space ends it.
    const std::string value(read_token(file));
    char* end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    // Parsing stops at the first character that does not fit, so "0,08" gives 0; only a word that
    // starts with no number at all fails.
    if (end == value.c_str()) no_value(key);
    return v;
}

int findkey_int(TextCursor& file, std::int32_t nlines, std::string_view key) {
    find_key_token(file, nlines, key);
    const std::string value(read_token(file));
    // strtol returns 0 for a word without digits, so the start is checked by hand: "2.7" gives 2,
    // while "+x" ends the run.
    std::size_t i = 0;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) ++i;
    if (i >= value.size() || value[i] < '0' || value[i] > '9') no_value(key);
    const long v = std::strtol(value.c_str(), nullptr, 10);
    // Clamps, as the narrowing cast could change the value: 3000000000 becomes INT_MAX where long
    // has 64 bits.
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

std::vector<ParamEntry> locate_params(std::string_view param_text) {
    static constexpr std::string_view kKeys[] = {
        "ntimecols", "nlys",        "maxSPF",  "minSPF",  "maxLF",      "minLF",   "median_n",
        "runmean_n", "noisethresh", "synchro", "verbose", "printinter", "printlog"};
    TextCursor file{param_text, 0};
    const std::int32_t n = datalines(file);
    std::vector<ParamEntry> entries;
    for (const std::string_view key : kKeys) {
        try {
            find_key_token(file, n, key);
        } catch (const RunError&) {
            break;
        }
        const std::size_t key_end = file.pos;
        ParamEntry e;
        e.key = key;
        // Counted up to the key word and before the value is read, since the value may stand on a
        // later line.
        e.line = 1 + static_cast<std::int32_t>(std::count(
                         param_text.begin(),
                         param_text.begin() + static_cast<std::ptrdiff_t>(key_end), '\n'));
        e.value_word = read_token(file);
        entries.push_back(std::move(e));
    }
    return entries;
}

RunParams read_params(TextCursor& file) {
    // Where datalines leaves the cursor does not matter, since find_key_token goes back to the
    // start.
    const std::int32_t n = datalines(file);
    RunParams p;
    p.ntimecols = findkey_int(file, n, "ntimecols");
    p.nlys = findkey_int(file, n, "nlys");
    p.maxSPF = findkey(file, n, "maxSPF");
    p.minSPF = findkey(file, n, "minSPF");
    p.maxLF = findkey(file, n, "maxLF");
    p.minLF = findkey(file, n, "minLF");
    p.median_n = findkey_int(file, n, "median_n");
    p.runmean_n = findkey_int(file, n, "runmean_n");
    p.noisethresh = findkey(file, n, "noisethresh");
    p.synchro = findkey_int(file, n, "synchro");
    p.verbose = findkey_int(file, n, "verbose");
    p.printinter = findkey_int(file, n, "printinter");
    p.printlog = findkey_int(file, n, "printlog");
    return p;
}

}  // namespace lysi
