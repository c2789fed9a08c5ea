// The parameter file: key lookup and the thirteen run parameters.
#pragma once

#include <cstdint>
#include <string_view>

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

// Counts the lines of the parameter text and reads the thirteen keys in their fixed order.
RunParams read_params(TextCursor& file);

}  // namespace lysi
