// The parameter file: key lookup and the thirteen run parameters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lysi/data/textlines.hpp"

namespace lysi {

// The value of the real parameter named by key (the first line whose first token contains the
// key; the value is the next token, read like "%lf"). Searches from the start of the text, at
// most nlines lines. Ends the run when the key is missing or no number follows it.
double findkey(TextCursor& file, std::int32_t nlines, std::string_view key);
// The same for an integer parameter, read like "%d".
int findkey_int(TextCursor& file, std::int32_t nlines, std::string_view key);

struct RunParams {
    int ntimecols = 0;
    int nlys = 0;
    double maxSPF = 0;
    double minSPF = 0;
    double maxLF = 0;
    double minLF = 0;
    int median_n = 0;
    int runmean_n = 0;
    double noisethresh = 0;
    int synchro = 0;
    int verbose = 0;
    int printinter = 0;
    int printlog = 0;
};

// Where a parameter of param.dat was read: its key, the 1-based line of its key word, and the
// value word exactly as it stands (e.g. "0,08", which is read as 0; empty at the end of the text).
struct ParamEntry {
    std::string key;
    std::int32_t line = 0;
    std::string value_word;
};

// The keys in the order read_params reads them, found as read_params finds them. Stops at the
// first key that is not found; the entry of a key without a number is kept.
std::vector<ParamEntry> locate_params(std::string_view param_text);

// Counts the lines of the parameter text and reads the thirteen keys in their fixed order.
RunParams read_params(TextCursor& file);

}  // namespace lysi
