// The layout of lysiproc's balance tables that the companion writes (truth/) and reads (score).
#pragma once

#include <string>

namespace lysi::companion {

// The header line, without its line end, of a water balance table (date, then ET_Ln(mm),
// P_Ln(mm), Storage_Ln(mm), seepage_Ln(mm) per lysimeter) or, with balance false, of a daily
// precipitation table (date, then Precip_Ln).
inline std::string balance_table_header(int nlys, bool balance) {
    std::string h = "date";
    for (int i = 1; i <= nlys; ++i) {
        const std::string n = std::to_string(i);
        if (balance) {
            h.append("\tET_L").append(n).append("(mm)\tP_L").append(n);
            h.append("(mm)\tStorage_L").append(n).append("(mm)\tseepage_L").append(n);
            h.append("(mm)");
        } else {
            h.append("\tPrecip_L").append(n);
        }
    }
    return h;
}

}  // namespace lysi::companion
