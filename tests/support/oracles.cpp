/*
 * Recomputes the water balance, the flux series and the gap bridging from whole matrices and
 * renders the balance as text. balance_files drives the first: getETPSS fills four cumulative
 * matrices, and the printers then read them. Because the values are running totals, an end value
 * is just the last column and a day's precipitation is the difference of two columns. getfluxes
 * and bridged_plainly stand apart from that path.
 */
#include "support/oracles.hpp"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace lysi::test::oracle {

namespace {

// A mass difference in kg on 1 m^2 divided by this is mm of water.
constexpr double kDivisor = 0.9982;
// Counts columns, not clock time, so the daily sums hold only for columns one minute apart.
constexpr std::int32_t kStepsPerDay = 1440;

// Formats twice, first into no buffer to learn the length, then into the string. The first pass
// uses up its va_list, hence the copy. The attribute lets the compiler check the arguments against
// the format.
__attribute__((format(printf, 2, 3))) void append(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int len = std::vsnprintf(nullptr, 0, format, again);
    va_end(again);
    if (len > 0) {
        const std::size_t at = out.size();
        // One byte more than the text, because vsnprintf also writes a terminating NUL; the last
        // resize cuts it off again.
        out.resize(at + static_cast<std::size_t>(len) + 1);
        std::vsnprintf(out.data() + at, static_cast<std::size_t>(len) + 1, format, args);
        out.resize(at + static_cast<std::size_t>(len));
    }
    va_end(args);
}

// The pointer leads into labels and is used as a C string, so the entry must end in NUL and labels
// must outlive the use.
const char* label(const Labels& labels, std::int32_t j) {
    return labels[static_cast<std::size_t>(j)].data();
}

}  // namespace

void getETPSS(std::int32_t G, int nlys, const SeriesMatrix& sum, const SeriesMatrix& sw,
              SeriesMatrix& ET, SeriesMatrix& P, SeriesMatrix& Storage, SeriesMatrix& seepage) {
    for (int i = 0; i < nlys; ++i) {
        for (std::int32_t j = 0; j < G; ++j) {
            ET.at(i, j) = 0;
            P.at(i, j) = 0;
            Storage.at(i, j) = 0;
            seepage.at(i, j) = 0;
        }
    }
    // Each column builds on the one before, so the zeros in column 0 are the start of all four
    // running totals.
    for (int i = 0; i < nlys; ++i) {
        for (std::int32_t j = 1; j < G; ++j) {
            const double dW = sum.at(i, j) - sum.at(i, j - 1);
            const double dS = sw.at(i, j) - sw.at(i, j - 1);
            // The change in total mass splits into storage and seepage. If sum rises by 1.9964 and
            // sw by 0.9982, storage and seepage gain 1 mm each and P gains 2, so P - ET equals
            // Storage + seepage up to rounding.
            Storage.at(i, j) = Storage.at(i, j - 1) + (dW - dS) / kDivisor;
            seepage.at(i, j) = seepage.at(i, j - 1) + dS / kDivisor;
            const double w = dW / kDivisor;
            if (w >= 0) {
                P.at(i, j) = P.at(i, j - 1) + w;
                ET.at(i, j) = ET.at(i, j - 1);
            } else {
                // w is negative here, so -0.5 raises ET by 0.5. A NaN also lands here, as it fails
                // w >= 0, and then stays in ET to the end of the row.
                ET.at(i, j) = ET.at(i, j - 1) - w;
                P.at(i, j) = P.at(i, j - 1);
            }
        }
    }
}

std::string printwaterbalance(const Labels& labels, const SeriesMatrix& ET, const SeriesMatrix& P,
                              const SeriesMatrix& Storage, const SeriesMatrix& seepage, int nlys,
                              std::int32_t G) {
    std::string out;
    append(out, "date");
    // Headings count from 1, matrix rows from 0.
    for (int r = 1; r <= nlys; ++r)
        append(out, "\tET_L%d(mm)\tP_L%d(mm)\tStorage_L%d(mm)\tseepage_L%d(mm)", r, r, r, r);
    append(out, "\r\n");
    for (std::int32_t j = 0; j < G; ++j) {
        append(out, "%s", label(labels, j));
        for (int i = 0; i < nlys; ++i)
            append(out, "\t%lf\t%lf\t%lf\t%lf", ET.at(i, j), P.at(i, j), Storage.at(i, j),
                   seepage.at(i, j));
        append(out, "\r\n");
    }
    return out;
}

// Reads column G - 1 as the total of the period, so G must be at least 1.
std::string printendvalues(const Labels& labels, const SeriesMatrix& ET, const SeriesMatrix& P,
                           const SeriesMatrix& Storage, const SeriesMatrix& seepage, int nlys,
                           std::int32_t G) {
    std::string out;
    append(out, "waterbalance for time period from %s to %s\r\n\r\n", label(labels, 0),
           label(labels, G - 1));
    for (int r = 1; r <= nlys; ++r) {
        const int i = r - 1;
        append(out, "Lysimeter_%d:\r\n", r);
        append(out, "Precipitation  (P): %.1lf\r\n", P.at(i, G - 1));
        append(out, "Evapotranspir.(ET): %.1lf\r\n", ET.at(i, G - 1));
        append(out, "Storage       (St): %.1lf\r\n", Storage.at(i, G - 1));
        append(out, "Seepagewater  (Sw): %.1lf\r\n\r\n", seepage.at(i, G - 1));
    }
    return out;
}

Daily getdailyprecip(std::int32_t G, int nlys, const Labels& labels, const SeriesMatrix& P) {
    Daily d;
    append(d.file, "date");
    for (int r = 1; r <= nlys; ++r) append(d.file, "\tPrecip_L%d", r);
    append(d.file, "\r\n");
    // The first label containing "_00:00" sets the start; later days are found by counting steps,
    // not by their labels.
    std::int32_t l = 0;
    while (l < G && std::strstr(label(labels, l), "_00:00") == nullptr) ++l;
    if (l == G) {
        append(d.console, "\n\nDAILYPRECIP: KEINE TAGESANFANGSZEIT gefunden! ABBRUCH!\n");
        append(d.console, "\n");
        return d;
    }
    append(d.console, "    ... starting new day in line l=%ld\t%s\n", static_cast<long>(l),
           label(labels, l));
    // 64-bit, so that l + 1440 cannot wrap near the end of the 32-bit range.
    for (std::int64_t k = l; k + kStepsPerDay < G; k += kStepsPerDay) {
        const auto a = static_cast<std::int32_t>(k);
        append(d.file, "%s", label(labels, a));
        for (int i = 0; i < nlys; ++i)
            append(d.file, "\t%lf", P.at(i, a + kStepsPerDay) - P.at(i, a));
        append(d.file, "\r\n");
    }
    return d;
}

void getfluxes(std::int32_t n, int nlys, const SeriesMatrix& sum, const SeriesMatrix& sw,
               double step, SeriesMatrix& top, SeriesMatrix& bottom) {
    // Column 0 is written without a further check, so an empty series must leave here.
    if (n < 1) return;
    for (int i = 0; i < nlys; ++i) {
        top.at(i, 0) = 0;
        bottom.at(i, 0) = 0;
        for (std::int32_t r = 1; r < n; ++r) {
            // Mass change to mm, then per minute, then per hour: a rise of 0.9982 over a step of
            // 10 is 1 mm in 10 minutes, or 6 mm per hour.
            bottom.at(i, r) = (sw.at(i, r) - sw.at(i, r - 1)) * 1000 / 998.2 / step * 60;
            top.at(i, r) = (sum.at(i, r) - sum.at(i, r - 1)) * 1000 / 998.2 / step * 60;
        }
    }
}

// The shape comes from sum alone; sw and labels must cover the same rows and columns.
BalanceFiles balance_files(const SeriesMatrix& sum, const SeriesMatrix& sw, const Labels& labels) {
    const int nlys = sum.rows();
    const std::int32_t G = sum.cols();
    SeriesMatrix ET(nlys, G), P(nlys, G), Storage(nlys, G), seepage(nlys, G);
    getETPSS(G, nlys, sum, sw, ET, P, Storage, seepage);
    BalanceFiles f;
    f.waterbalance = printwaterbalance(labels, ET, P, Storage, seepage, nlys, G);
    f.end_values = printendvalues(labels, ET, P, Storage, seepage, nlys, G);
    f.daily = getdailyprecip(G, nlys, labels, P);
    return f;
}

std::vector<double> bridged_plainly(std::vector<double> v) {
    const std::size_t n = v.size();
    std::size_t first = 0;
    while (first < n && std::isnan(v[first])) ++first;
    // Covers an empty vector as well as one of NaN only.
    if (first == n) return v;
    for (std::size_t k = 0; k < first; ++k) v[k] = v[first];
    for (std::size_t i = first + 1; i < n; ++i) {
        if (!std::isnan(v[i])) continue;
        std::size_t j = i;
        while (j < n && std::isnan(v[j])) ++j;
        // v[k - 1] is already filled when v[k] needs it. For 2, NaN, NaN, 8 the first gap is 2 +
        // 6/3 = 4 and the second 4 + 4/2 = 6.
        for (std::size_t k = i; k < j; ++k)
            v[k] = j < n ? v[k - 1] + (v[j] - v[k - 1]) / static_cast<double>(j - k + 1) : v[i - 1];
        // v[j] is a number or lies past the end, so the loop's own increment may step over it.
        i = j;
    }
    return v;
}

}  // namespace lysi::test::oracle
