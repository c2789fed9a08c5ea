#include "lysi/filters/adaptive.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <ostream>
#include <utility>
#include <vector>

#include "lysi/filters/manual.hpp"
#include "lysi/parallel.hpp"

namespace lysi {

namespace {

constexpr double kInitialThreshold = 0.01;
constexpr double kThresholdStep = 0.01;
// synchrothreshold stops after the iteration in which the trial threshold is >= this.
constexpr double kSynchroCeiling = 0.2;
// synchrothreshold_fiveLysimeters stops after the iteration in which the trial threshold is > this.
constexpr double kFiveLysimetersCeiling = 0.099;
// synchrothreshold_fiveLysimeters: a step agrees when one of its two counts is greater than this.
constexpr int kFiveLysimetersQuorum = 4;
// The steps taken at a time by a thread when the agreement of the steps is judged.
constexpr std::int64_t kColumnsPerPiece = 16384;

void print_thresh(std::ostream& err, double t) {
    char line[64];
    std::snprintf(line, sizeof line, "thresh=%lf\n", t);
    err << line;
}

// The steps judged at a time, row by row (the rows of the differences lie apart in memory, a
// step's values across them would be read one by one).
constexpr std::size_t kJudgeBlock = 256;

// synchrothreshold: no lysimeter's change is negative while another's is positive. Judges the
// steps j0 .. j1-1 (at most kJudgeBlock) into agree.
void changes_agree(const SeriesMatrix& differences, std::int32_t j0, std::int32_t j1, char* agree) {
    const auto w = static_cast<std::size_t>(j1 - j0);
    double lowest[kJudgeBlock], highest[kJudgeBlock];
    const double* first = differences.row(0).data() + j0;
    for (std::size_t k = 0; k < w; ++k) lowest[k] = highest[k] = first[k];
    for (int l = 1; l < differences.rows(); ++l) {
        const double* d = differences.row(l).data() + j0;
        for (std::size_t k = 0; k < w; ++k) {
            if (d[k] < lowest[k]) lowest[k] = d[k];  // a NaN never replaces either bound
            if (d[k] > highest[k]) highest[k] = d[k];
        }
    }
    // A NaN ratio agrees.
    for (std::size_t k = 0; k < w; ++k)
        agree[k] = highest[k] <= 0.0 || !(lowest[k] / highest[k] < 0.0) ? 1 : 0;
}

// synchrothreshold_fiveLysimeters: more than four of the lysimeters 2 ... nlys change >= 0,
// or more than four change <= 0. Judges as changes_agree does.
void five_lysimeters_agree(const SeriesMatrix& differences, std::int32_t j0, std::int32_t j1,
                           char* agree) {
    const auto w = static_cast<std::size_t>(j1 - j0);
    int rising[kJudgeBlock] = {}, falling[kJudgeBlock] = {};
    for (int l = 1; l < differences.rows(); ++l) {
        const double* d = differences.row(l).data() + j0;
        for (std::size_t k = 0; k < w; ++k) {
            // A zero counts in both, a NaN in neither.
            rising[k] += d[k] >= 0.0 ? 1 : 0;
            falling[k] += d[k] <= 0.0 ? 1 : 0;
        }
    }
    for (std::size_t k = 0; k < w; ++k)
        agree[k] = rising[k] > kFiveLysimetersQuorum || falling[k] > kFiveLysimetersQuorum ? 1 : 0;
}

constexpr std::size_t kNoRun = std::numeric_limits<std::size_t>::max();

// noisethreshold_variabel on a copy of source into series (source may be series itself): the
// copy made in the same pass.
void hold_and_bridge(std::span<const double> source, std::span<double> series,
                     std::span<const double> thresholds, std::span<double> differences) {
    const std::size_t n = series.size();
    if (n == 0) return;
    series[0] = source[0];
    // One pass holds and marks: a held step takes the carried value (its left neighbour as
    // already updated); held steps before the last become gaps, bridged as clearnovalues
    // bridges the row (the runs of NaN, NaN of the row included, found on the way: a run is
    // closed once the pass is behind it, and the pass reads no position before the current).
    const double nan = std::numeric_limits<double>::quiet_NaN();
    double carried = series[0];
    // The open run of NaN, and the last number before it.
    std::size_t run = std::isnan(series[0]) ? 0 : kNoRun;
    bool has_left = run == kNoRun;
    double left = series[0];
    {
        GapFiller gaps(series);
        for (std::size_t i = 1; i < n; ++i) {
            const double x = source[i];
            // A change equal to the threshold or a NaN change does not hold.
            if (thresholds[i] > std::fabs(x - carried)) {
                if (i + 1 < n) {
                    series[i] = nan;
                    if (run == kNoRun) run = i;
                    continue;
                }
                series[i] = carried;
            } else {
                carried = x;
                series[i] = x;
                if (std::isnan(x)) {
                    if (run == kNoRun) run = i;
                    continue;
                }
            }
            // A number at i: it closes the open run.
            if (run != kNoRun) {
                if (has_left)
                    gaps.add(run, i, left);
                else
                    std::fill(series.begin() + static_cast<std::ptrdiff_t>(run),
                              series.begin() + static_cast<std::ptrdiff_t>(i), series[i]);
                run = kNoRun;
            }
            left = series[i];
            has_left = true;
        }
    }
    // A run at the end keeps the last number before it.
    if (run != kNoRun && has_left)
        std::fill(series.begin() + static_cast<std::ptrdiff_t>(run), series.end(), left);
    for (std::size_t i = 1; i < n; ++i) differences[i] = series[i] - series[i - 1];
}

template <class Agrees, class Done>
void adapt_thresholds(SeriesMatrix& rows, std::span<double> thresholds, std::ostream& err,
                      int threads, Agrees agrees, Done done) {
    const int nlys = rows.rows();
    const std::int32_t n = rows.cols();
    const auto un = static_cast<std::size_t>(n);
    std::fill_n(thresholds.begin(), un, kInitialThreshold);
    SeriesMatrix work(nlys, n);
    SeriesMatrix differences(nlys, n);

    double trial = 0.0;
    for (;;) {
        trial += kThresholdStep;
        print_thresh(err, trial);
        parallel_for(threads, nlys, [&](std::int64_t i) {
            const int l = static_cast<int>(i);
            hold_and_bridge(std::as_const(rows).row(l), work.row(l), thresholds,
                            differences.row(l));
        });
        // A step that disagrees takes the trial threshold (alone: the raised window has no
        // width); the steps are judged in pieces of columns on the threads.
        bool disagreed = false;
        if (nlys > 0) {
            const std::int64_t pieces = (std::int64_t{n} + kColumnsPerPiece - 1) / kColumnsPerPiece;
            std::vector<char> piece_disagrees(static_cast<std::size_t>(pieces), 0);
            parallel_for(threads, pieces, [&](std::int64_t k) {
                const std::int64_t j1 = std::min<std::int64_t>(n, (k + 1) * kColumnsPerPiece);
                bool any = false;
                char agree[kJudgeBlock];
                for (std::int64_t b = std::max<std::int64_t>(1, k * kColumnsPerPiece); b < j1;
                     b += static_cast<std::int64_t>(kJudgeBlock)) {
                    const std::int64_t e = std::min(j1, b + static_cast<std::int64_t>(kJudgeBlock));
                    agrees(differences, static_cast<std::int32_t>(b), static_cast<std::int32_t>(e),
                           agree);
                    for (std::int64_t j = b; j < e; ++j) {
                        if (agree[j - b] != 0) continue;
                        thresholds[static_cast<std::size_t>(j)] = trial;
                        any = true;
                    }
                }
                piece_disagrees[static_cast<std::size_t>(k)] = any ? 1 : 0;
            });
            disagreed = std::find(piece_disagrees.begin(), piece_disagrees.end(), 1) !=
                        piece_disagrees.end();
        }
        if (!disagreed || done(trial)) break;
    }
    parallel_for(threads, nlys, [&](std::int64_t i) {
        const int l = static_cast<int>(i);
        noisethreshold_variabel(rows.row(l), thresholds, differences.row(l));
    });
}

}  // namespace

void noisethreshold_variabel(std::span<double> series, std::span<const double> thresholds,
                             std::span<double> differences) {
    hold_and_bridge(series, series, thresholds, differences);
}

void synchrothreshold(SeriesMatrix& rows, std::span<double> thresholds, std::ostream& err,
                      int threads) {
    adapt_thresholds(rows, thresholds, err, threads, changes_agree,
                     [](double trial) { return trial >= kSynchroCeiling; });
}

void synchrothreshold_fiveLysimeters(SeriesMatrix& rows, std::span<double> thresholds,
                                     std::ostream& err, int threads) {
    // Raises a disagreeing step alone.
    adapt_thresholds(rows, thresholds, err, threads, five_lysimeters_agree,
                     [](double trial) { return trial > kFiveLysimetersCeiling; });
}

}  // namespace lysi
