/*
 * Turns the mass series on the minute grid into cumulative ET, P, storage and seepage and formats
 * them as three text tables. summarize_balance has to run first: it walks each lysimeter once and
 * keeps the balance at chunk starts, P at midnights and the end values. write_waterbalance
 * restarts from those chunk balances and steps on through balance_step, so a chunk needs nothing
 * from the one before it. The end values and the daily table come from the stored summary and the
 * labels alone, without going back to the masses.
 */
#include "lysi/run/waterbalance.hpp"

#include <cstring>
#include <ostream>
#include <string>

#include "lysi/data/chunks.hpp"

namespace lysi {

namespace {

// The length runs to the terminating NUL, which each label must therefore hold. The view borrows
// the label's own storage and must not outlive it.
std::string_view label_text(const Label& label) {
    return std::string_view(label.data(), std::strlen(label.data()));
}

// Carries the balance of one lysimeter from step j-1 to step j.
void balance_step(BalanceTerms& b, double sum_prev, double sum_cur, double sw_prev, double sw_cur) {
    // Example: sum rises by 0.9982 kg and sw by 0.4991 kg. P grows by 1 mm, seepage by 0.5 mm and
    // storage by the remaining 0.5 mm. Up to rounding, P - ET = Storage + seepage holds after each
    // step.
    const double dW = sum_cur - sum_prev;
    const double dS = sw_cur - sw_prev;
    b.Storage = b.Storage + (dW - dS) / kWaterDensityDivisor;
    b.seepage = b.seepage + dS / kWaterDensityDivisor;
    const double w = dW / kWaterDensityDivisor;
    if (w >= 0) {  // a NaN w counts as a loss
        b.P = b.P + w;
    } else {
        // w is negative here, so subtracting it raises ET: a loss of 0.2 mm adds 0.2. A NaN stays
        // in ET for all later steps, while P keeps its sum.
        b.ET = b.ET - w;
    }
}

void put_balance_header(TextBuffer& file, int nlys) {
    file.put("date");
    for (int r = 1; r <= nlys; ++r) {
        const std::string n = std::to_string(r);
        file.put("\tET_L" + n + "(mm)\tP_L" + n + "(mm)\tStorage_L" + n + "(mm)\tseepage_L" + n +
                 "(mm)");
    }
    file.line_end();
}

void put_balance_row(TextBuffer& file, const Label& label, const BalanceTerms* terms, int nlys) {
    file.put(label_text(label));
    for (int i = 0; i < nlys; ++i) {
        // The order must match the four column names per lysimeter in put_balance_header.
        const double v[] = {terms[i].ET, terms[i].P, terms[i].Storage, terms[i].seepage};
        file.put_fixed_fields(v, 6);
    }
    file.line_end();
}

void put_one_decimal(TextBuffer& file, const char* name, double v) {
    file.put(name);
    file.put_fixed(v, 1);
    file.line_end();
}

void put_end_values(TextBuffer& file, const Label& first, const Label& last,
                    const BalanceTerms* terms, int nlys) {
    file.put("waterbalance for time period from ");
    file.put(label_text(first));
    file.put(" to ");
    file.put(label_text(last));
    file.line_end();
    file.line_end();
    for (int i = 0; i < nlys; ++i) {
        file.put("Lysimeter_" + std::to_string(i + 1) + ":");
        file.line_end();
        put_one_decimal(file, "Precipitation  (P): ", terms[i].P);
        put_one_decimal(file, "Evapotranspir.(ET): ", terms[i].ET);
        put_one_decimal(file, "Storage       (St): ", terms[i].Storage);
        put_one_decimal(file, "Seepagewater  (Sw): ", terms[i].seepage);
        file.line_end();
    }
}

// The underscore ties the match to the hour: "_00:00" is found in "2022/01/20_00:00:00" but not in
// "2022/01/20_01:00:00". Seconds are ignored, so a grid that starts off the full minute still
// finds its midnight.
std::int32_t find_day_start(const Labels& labels, std::int32_t G) {
    std::int32_t l = 0;
    while (l < G &&
           label_text(labels[static_cast<std::size_t>(l)]).find("_00:00") == std::string_view::npos)
        ++l;
    return l;
}

// The daily table; P_at(k, i) is P of lysimeter i at the k-th day start l + 1440k.
template <class PAt>
void put_daily(TextBuffer& file, std::int32_t G, int nlys, const Labels& labels, std::int32_t l,
               PAt P_at, std::ostream& out) {
    file.put("date");
    for (int r = 1; r <= nlys; ++r) file.put("\tPrecip_L" + std::to_string(r));
    file.line_end();
    if (l == G) {
        out << "\n\nDAILYPRECIP: KEINE TAGESANFANGSZEIT gefunden! ABBRUCH!\n\n";
        return;
    }
    out << "    ... starting new day in line l=" << l << '\t'
        << label_text(labels[static_cast<std::size_t>(l)]) << '\n';
    // A day is written only when the midnight that ends it is on the grid too. With l = 0, G =
    // 2881 gives two days, but G = 2880 only one. The sum is taken in 64 bits so that it cannot
    // overflow near the end of a long grid.
    for (std::int64_t k = 0; static_cast<std::int64_t>(l) + (k + 1) * kDaySteps < G; ++k) {
        file.put(label_text(labels[static_cast<std::size_t>(l + k * kDaySteps)]));
        for (int i = 0; i < nlys; ++i) {
            file.put('\t');
            file.put_fixed(P_at(k + 1, i) - P_at(k, i), 6);
        }
        file.line_end();
    }
}

}  // namespace

BalanceSummary summarize_balance(const SeriesMatrix& sum, const SeriesMatrix& sw,
                                 const Labels& labels) {
    BalanceSummary s;
    s.nlys = sum.rows();
    s.G = sum.cols();
    s.day_start = find_day_start(labels, s.G);
    const auto nlys = static_cast<std::size_t>(s.nlys);
    // Rounded up, so a shorter last chunk gets its own starting balance.
    const std::int64_t chunks =
        (static_cast<std::int64_t>(s.G) + kRowsPerChunk - 1) / kRowsPerChunk;
    // Counts midnights, one more than the whole days between them: day_start 0 and G = 2881 give
    // 2880 / 1440 + 1 = 3. Without a midnight the count is 0, and the loop below stores none
    // because j stays below day_start = G.
    const std::int64_t days = s.day_start < s.G ? (s.G - 1 - s.day_start) / kDaySteps + 1 : 0;
    s.at_chunk_start.resize(static_cast<std::size_t>(chunks) * nlys);
    s.P_at_day_start.resize(static_cast<std::size_t>(days) * nlys);
    s.at_end.resize(nlys);
    for (int i = 0; i < s.nlys; ++i) {
        const auto row_sum = sum.row(i);
        const auto row_sw = sw.row(i);
        BalanceTerms b;
        for (std::int32_t j = 0; j < s.G; ++j) {
            // Step 0 has no predecessor, so each cumulative term starts at zero there.
            if (j > 0)
                balance_step(b, row_sum[static_cast<std::size_t>(j - 1)],
                             row_sum[static_cast<std::size_t>(j)],
                             row_sw[static_cast<std::size_t>(j - 1)],
                             row_sw[static_cast<std::size_t>(j)]);
            // Stored after the step, so the balance kept for a chunk already includes the change
            // into its first row.
            if (j % kRowsPerChunk == 0)
                s.at_chunk_start[static_cast<std::size_t>(j / kRowsPerChunk) * nlys +
                                 static_cast<std::size_t>(i)] = b;
            if (j >= s.day_start && (j - s.day_start) % kDaySteps == 0)
                s.P_at_day_start[static_cast<std::size_t>((j - s.day_start) / kDaySteps) * nlys +
                                 static_cast<std::size_t>(i)] = b.P;
        }
        s.at_end[static_cast<std::size_t>(i)] = b;
    }
    return s;
}

void write_waterbalance(TextBuffer& file, const BalanceSummary& b, const SeriesMatrix& sum,
                        const SeriesMatrix& sw, const Labels& labels, int threads) {
    put_balance_header(file, b.nlys);
    const auto nlys = static_cast<std::size_t>(b.nlys);
    // r0 must be a multiple of kRowsPerChunk, because r0 / kRowsPerChunk picks the stored balance.
    // Each call steps its own copy in row and only reads the summary, the masses and the labels,
    // which lets chunks run on different threads.
    write_in_chunks(file, b.G, threads, [&](TextBuffer& out, std::int32_t r0, std::int32_t r1) {
        std::vector<BalanceTerms> row(
            b.at_chunk_start.begin() +
                static_cast<std::ptrdiff_t>(static_cast<std::size_t>(r0 / kRowsPerChunk) * nlys),
            b.at_chunk_start.begin() +
                static_cast<std::ptrdiff_t>(static_cast<std::size_t>(r0 / kRowsPerChunk + 1) *
                                            nlys));
        for (std::int32_t j = r0; j < r1; ++j) {
            // The stored balance already belongs to row r0; stepping into it again would count
            // that change twice.
            if (j > r0) {
                for (int i = 0; i < b.nlys; ++i)
                    balance_step(row[static_cast<std::size_t>(i)], sum.at(i, j - 1), sum.at(i, j),
                                 sw.at(i, j - 1), sw.at(i, j));
            }
            put_balance_row(out, labels[static_cast<std::size_t>(j)], row.data(), b.nlys);
        }
    });
}

void write_endvalues(TextBuffer& file, const BalanceSummary& b, const Labels& labels) {
    // Needs G >= 1, as both the first and the last label are read.
    put_end_values(file, labels[0], labels[static_cast<std::size_t>(b.G - 1)], b.at_end.data(),
                   b.nlys);
}

void write_dailyprecip(TextBuffer& file, const BalanceSummary& b, const Labels& labels,
                       std::ostream& out) {
    const auto nlys = static_cast<std::size_t>(b.nlys);
    put_daily(
        file, b.G, b.nlys, labels, b.day_start,
        [&](std::int64_t k, int i) {
            return b
                .P_at_day_start[static_cast<std::size_t>(k) * nlys + static_cast<std::size_t>(i)];
        },
        out);
}

}  // namespace lysi
