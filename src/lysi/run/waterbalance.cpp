#include "lysi/run/waterbalance.hpp"

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

namespace lysi {

namespace {

std::string_view label_text(const Label& label) {
    return std::string_view(label.data(), std::strlen(label.data()));
}

void put_one_decimal(OutputFile& file, const char* name, double v) {
    file.put(name);
    file.put_fixed(v, 1);
    file.line_end();
}

}  // namespace

void getETPSS(std::int32_t G, int nlys, const SeriesMatrix& sum, const SeriesMatrix& sw,
              SeriesMatrix& ET, SeriesMatrix& P, SeriesMatrix& Storage, SeriesMatrix& seepage) {
    for (int i = 0; i < nlys; ++i) {
        if (G < 1) continue;
        ET.at(i, 0) = 0;
        P.at(i, 0) = 0;
        Storage.at(i, 0) = 0;
        seepage.at(i, 0) = 0;
        for (std::int32_t j = 1; j < G; ++j) {
            const double dW = sum.at(i, j) - sum.at(i, j - 1);
            const double dS = sw.at(i, j) - sw.at(i, j - 1);
            Storage.at(i, j) = Storage.at(i, j - 1) + (dW - dS) / kWaterDensityDivisor;
            seepage.at(i, j) = seepage.at(i, j - 1) + dS / kWaterDensityDivisor;
            const double w = dW / kWaterDensityDivisor;
            if (w >= 0) {  // a NaN w counts as a loss
                P.at(i, j) = P.at(i, j - 1) + w;
                ET.at(i, j) = ET.at(i, j - 1);
            } else {
                ET.at(i, j) = ET.at(i, j - 1) - w;
                P.at(i, j) = P.at(i, j - 1);
            }
        }
    }
}

void printwaterbalance(OutputFile& file, const Labels& labels, const SeriesMatrix& ET,
                       const SeriesMatrix& P, const SeriesMatrix& Storage,
                       const SeriesMatrix& seepage, int nlys, std::int32_t G) {
    file.put("date");
    for (int r = 1; r <= nlys; ++r) {
        const std::string n = std::to_string(r);
        file.put("\tET_L" + n + "(mm)\tP_L" + n + "(mm)\tStorage_L" + n + "(mm)\tseepage_L" + n +
                 "(mm)");
    }
    file.line_end();
    for (std::int32_t j = 0; j < G; ++j) {
        file.put(label_text(labels[static_cast<std::size_t>(j)]));
        for (int i = 0; i < nlys; ++i) {
            for (const SeriesMatrix* m : {&ET, &P, &Storage, &seepage}) {
                file.put('\t');
                file.put_fixed(m->at(i, j), 6);
            }
        }
        file.line_end();
    }
}

void printendvalues(OutputFile& file, const Labels& labels, const SeriesMatrix& ET,
                    const SeriesMatrix& P, const SeriesMatrix& Storage,
                    const SeriesMatrix& seepage, int nlys, std::int32_t G) {
    const std::int32_t last = G - 1;
    file.put("waterbalance for time period from ");
    file.put(label_text(labels[0]));
    file.put(" to ");
    file.put(label_text(labels[static_cast<std::size_t>(last)]));
    file.line_end();
    file.line_end();
    for (int i = 0; i < nlys; ++i) {
        file.put("Lysimeter_" + std::to_string(i + 1) + ":");
        file.line_end();
        put_one_decimal(file, "Precipitation  (P): ", P.at(i, last));
        put_one_decimal(file, "Evapotranspir.(ET): ", ET.at(i, last));
        put_one_decimal(file, "Storage       (St): ", Storage.at(i, last));
        put_one_decimal(file, "Seepagewater  (Sw): ", seepage.at(i, last));
        file.line_end();
    }
}

void getdailyprecip(std::int32_t G, int nlys, const Labels& labels, const SeriesMatrix& P,
                    OutputFile& file, std::ostream& out) {
    file.put("date");
    for (int r = 1; r <= nlys; ++r) file.put("\tPrecip_L" + std::to_string(r));
    file.line_end();

    std::int32_t l = 0;
    while (l < G && label_text(labels[static_cast<std::size_t>(l)]).find("_00:00") ==
                        std::string_view::npos)
        ++l;
    if (l == G) {
        out << "\n\nDAILYPRECIP: KEINE TAGESANFANGSZEIT gefunden! ABBRUCH!\n\n";
        return;
    }
    out << "    ... starting new day in line l=" << l << '\t'
        << label_text(labels[static_cast<std::size_t>(l)]) << '\n';
    while (static_cast<std::int64_t>(l) + kDaySteps < G) {
        file.put(label_text(labels[static_cast<std::size_t>(l)]));
        for (int i = 0; i < nlys; ++i) {
            file.put('\t');
            file.put_fixed(P.at(i, l + kDaySteps) - P.at(i, l), 6);
        }
        file.line_end();
        l += kDaySteps;
    }
}

}  // namespace lysi
