#include "companion/tune/rank.hpp"

#include <algorithm>
#include <cmath>

namespace lysi::companion::tune {

Spread spread_of(const std::vector<double>& v) {
    Spread s;
    if (v.empty()) return s;
    for (const double x : v) s.mean += x;
    s.mean /= static_cast<double>(v.size());
    if (v.size() > 1) {
        double ss = 0;
        for (const double x : v) ss += (x - s.mean) * (x - s.mean);
        s.sd = std::sqrt(ss / static_cast<double>(v.size() - 1));
    }
    return s;
}

Spread spread_of(const std::vector<double>& v, const std::vector<double>& w) {
    Spread s;
    double sw = 0, sw2 = 0;
    for (std::size_t k = 0; k < v.size(); ++k) {
        s.mean += w[k] * v[k];
        sw += w[k];
        sw2 += w[k] * w[k];
    }
    if (sw <= 0) return s;
    s.mean /= sw;
    double ss = 0;
    for (std::size_t k = 0; k < v.size(); ++k) ss += w[k] * (v[k] - s.mean) * (v[k] - s.mean);
    const double denominator = sw - sw2 / sw;
    s.sd = denominator > 1e-12 * sw ? std::sqrt(ss / denominator) : 0.0;
    return s;
}

Interval interval_of(const std::vector<double>& v) {
    return interval_of(v, std::vector<double>(v.size(), 1.0));
}

Interval interval_of(const std::vector<double>& v, const std::vector<double>& w) {
    Interval r;
    if (v.empty()) return r;
    const Spread s = spread_of(v, w);
    double sw = 0, sw2 = 0, top = 0;
    for (const double x : w) {
        sw += x;
        sw2 += x * x;
        top = std::max(top, x);
    }
    const double n_eff = sw2 > 0 ? sw * sw / sw2 : 0;
    r.mean = r.low = r.high = s.mean;
    if (n_eff > 1.0 + 1e-9) {
        // Student's t at 95 % (one-sided), 1 to 30 degrees of freedom, then the normal's.
        static constexpr double kT95[] = {6.314, 2.920, 2.353, 2.132, 2.015, 1.943, 1.895, 1.860,
                                          1.833, 1.812, 1.796, 1.782, 1.771, 1.761, 1.753, 1.746,
                                          1.740, 1.734, 1.729, 1.725, 1.721, 1.717, 1.714, 1.711,
                                          1.708, 1.706, 1.703, 1.701, 1.699, 1.697};
        // degrees of freedom: the effective count less one, between two table rows by line
        const double df = std::min(n_eff - 1.0, 30.0);
        const auto lo = static_cast<std::size_t>(std::max(1.0, std::floor(df)));
        const double t = df >= 30.0 ? 1.645
                         : df <= 1.0
                             ? kT95[0]
                             : kT95[lo - 1] + (kT95[std::min<std::size_t>(lo, 29)] - kT95[lo - 1]) *
                                                  (df - static_cast<double>(lo));
        const double half = t * s.sd * std::sqrt(1.0 + 1.0 / n_eff);
        r.low = s.mean - half;
        r.high = s.mean + half;
    }
    for (std::size_t k = 0; k < v.size(); ++k)
        if (w[k] >= 0.5 * top) {
            r.low = std::min(r.low, v[k]);
            r.high = std::max(r.high, v[k]);
        }
    return r;
}

double cost_of(const Spread& p, const Spread& et, const Spread& p_mae, const Spread& et_mae) {
    const double total = std::max(std::fabs(p.mean) + p.sd, std::fabs(et.mean) + et.sd);
    return total + 20.0 * std::max(p_mae.mean, et_mae.mean);
}

namespace {

// A total error in % as the targets weigh it: 2 % or 0.5 mm per lysimeter, whichever is the
// more lenient; on a twin whose true total is below 25 mm the % are scaled down to match.
double target_percent(double percent, double true_mm) {
    return true_mm > 0 ? percent * std::min(1.0, 0.04 * true_mm) : percent;
}

// For each twin the index of its window of the station (-1: none, or a window itself).
std::vector<std::ptrdiff_t> station_of_twins(const std::vector<int>& family,
                                             const std::vector<int>& window) {
    std::vector<std::ptrdiff_t> of_window, out(family.size(), -1);
    for (std::size_t t = 0; t < family.size() && t < window.size(); ++t) {
        if (family[t] >= 0) continue;
        const auto k = static_cast<std::size_t>(window[t]);
        if (of_window.size() <= k) of_window.resize(k + 1, -1);
        of_window[k] = static_cast<std::ptrdiff_t>(t);
    }
    for (std::size_t t = 0; t < family.size() && t < window.size(); ++t) {
        const auto k = static_cast<std::size_t>(window[t]);
        if (family[t] >= 0 && k < of_window.size()) out[t] = of_window[k];
    }
    return out;
}

// A twin's total error as the station would have it: the twin's loss in mm (found less true)
// in % of what the station's window would hold had it lost as much (that amount is the true
// mm). Without a finished window of the station, or without a true amount: the twin's own %
// and true mm.
struct StationError {
    double percent = 0;
    double true_mm = 0;
};
StationError station_error(double found_mm, double true_mm, double percent,
                           const TwinError* station, bool et) {
    if (station == nullptr || !station->ok || !(true_mm > 0)) return {percent, true_mm};
    const double loss = found_mm - true_mm;
    const double held = std::max((et ? station->et_mm : station->p_mm) - loss, 0.1);
    return {100.0 * loss / held, held};
}

// The summary of candidate c over the twins.
Ranked summarise(std::size_t c, const std::vector<TwinError>& errors,
                 const std::vector<int>& family, const std::vector<double>& weight,
                 const std::vector<std::ptrdiff_t>& station_of) {
    Ranked r;
    r.candidate = c;
    r.ok = !errors.empty();
    int families = 0;
    for (const int f : family) families = std::max(families, f + 1);
    std::vector<double> p, et, pm, em, w;
    std::vector<std::vector<double>> fp(static_cast<std::size_t>(families)), fe(fp), fpm(fp),
        fem(fp), fw(fp);
    for (std::size_t t = 0; t < errors.size(); ++t) {
        const TwinError& e = errors[t];
        if (t < family.size() && family[t] < 0) {
            // a window of the station: it only has to finish
            if (!e.ok && r.ok) r.failure = e.failure;
            r.ok = r.ok && e.ok;
            continue;
        }
        if (!e.ok) {
            if (r.ok) r.failure = e.failure;
            r.ok = false;
            continue;
        }
        const double wt = t < weight.size() ? weight[t] : 1.0;
        const TwinError* station = t < station_of.size() && station_of[t] >= 0
                                       ? &errors[static_cast<std::size_t>(station_of[t])]
                                       : nullptr;
        const StationError sp = station_error(e.p_mm, e.p_true_mm, e.p_percent, station, false);
        const StationError se = station_error(e.et_mm, e.et_true_mm, e.et_percent, station, true);
        p.push_back(sp.percent);
        et.push_back(se.percent);
        pm.push_back(e.p_mae_mm);
        em.push_back(e.et_mae_mm);
        w.push_back(wt);
        const auto f = static_cast<std::size_t>(t < family.size() ? family[t] : 0);
        if (f >= fp.size()) continue;
        fw[f].push_back(wt);
        fp[f].push_back(target_percent(sp.percent, sp.true_mm));
        fe[f].push_back(target_percent(se.percent, se.true_mm));
        fpm[f].push_back(e.p_mae_mm);
        fem[f].push_back(e.et_mae_mm);
    }
    r.p_percent = spread_of(p, w);
    r.et_percent = spread_of(et, w);
    r.p_mae_mm = spread_of(pm, w);
    r.et_mae_mm = spread_of(em, w);
    r.p_interval = interval_of(p, w);
    r.et_interval = interval_of(et, w);
    r.cost = 0;
    for (std::size_t f = 0; f < fp.size(); ++f) {
        if (fp[f].empty()) continue;
        const auto& x = fw[f];
        r.family_cost.push_back(cost_of(spread_of(fp[f], x), spread_of(fe[f], x),
                                        spread_of(fpm[f], x), spread_of(fem[f], x)));
        r.cost = std::max(r.cost, r.family_cost.back());
    }
    if (r.family_cost.empty()) r.cost = cost_of(r.p_percent, r.et_percent, r.p_mae_mm, r.et_mae_mm);
    return r;
}

// Whether a costs less than b on every family.
// (on every family that counts: counts[f] != 0)
bool better_everywhere(const Ranked& a, const Ranked& b, const std::vector<char>& counts) {
    if (a.family_cost.size() != b.family_cost.size() || a.family_cost.empty()) return false;
    for (std::size_t f = 0; f < a.family_cost.size(); ++f)
        if ((f >= counts.size() || counts[f]) && a.family_cost[f] >= b.family_cost[f]) return false;
    return true;
}

}  // namespace

std::vector<double> twin_distances(const std::vector<std::vector<TwinError>>& errors,
                                   const std::vector<int>& family, const std::vector<int>& window) {
    const std::size_t nt = family.size();
    std::vector<double> distance(nt, -1.0);
    const std::vector<std::ptrdiff_t> station_of = station_of_twins(family, window);
    for (std::size_t t = 0; t < nt; ++t) {
        if (station_of[t] < 0) continue;
        const auto s = static_cast<std::size_t>(station_of[t]);
        // What each candidate finds, relative to the median over the candidates: the shape of
        // the answer, not the amount of rain (which the twins draw around the station's).
        std::vector<double> tp, te, sp, se;
        for (const auto& row : errors) {
            if (row.size() <= std::max(t, s) || !row[t].ok || !row[s].ok) continue;
            tp.push_back(row[t].p_mm);
            te.push_back(row[t].et_mm);
            sp.push_back(row[s].p_mm);
            se.push_back(row[s].et_mm);
        }
        const auto median = [](std::vector<double> v) {
            std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2),
                             v.end());
            return std::max(v[v.size() / 2], 0.1);
        };
        double sum = 0;
        const std::size_t n = tp.size();
        if (n > 0) {
            const double mtp = median(tp), mte = median(te), msp = median(sp), mse = median(se);
            for (std::size_t c = 0; c < n; ++c) {
                const double dp = tp[c] / mtp - sp[c] / msp;
                const double de = te[c] / mte - se[c] / mse;
                sum += dp * dp + de * de;
            }
        }
        if (n == 0) continue;
        distance[t] = std::sqrt(sum / static_cast<double>(n));
    }
    return distance;
}

std::vector<double> twin_weights(const std::vector<std::vector<TwinError>>& errors,
                                 const std::vector<int>& family, const std::vector<int>& window) {
    const std::vector<double> distance = twin_distances(errors, family, window);
    std::vector<double> w(family.size(), 1.0), known;
    for (std::size_t t = 0; t < family.size(); ++t) {
        if (family[t] < 0) w[t] = 0;
        if (distance[t] >= 0) known.push_back(distance[t]);
    }
    const std::size_t nt = family.size();
    if (known.empty()) return w;
    std::nth_element(known.begin(), known.begin() + static_cast<std::ptrdiff_t>(known.size() / 2),
                     known.end());
    const double d50 = known[known.size() / 2];
    if (d50 <= 0) return w;
    for (std::size_t t = 0; t < nt; ++t)
        if (distance[t] >= 0) w[t] = std::exp(-0.5 * (distance[t] / d50) * (distance[t] / d50));
    return w;
}

std::vector<char> counting_families(const std::vector<int>& family,
                                    const std::vector<double>& weight) {
    int families = 0;
    for (const int f : family) families = std::max(families, f + 1);
    std::vector<double> sum(static_cast<std::size_t>(families), 0.0);
    std::vector<int> n(sum.size(), 0);
    for (std::size_t t = 0; t < family.size() && t < weight.size(); ++t) {
        if (family[t] < 0) continue;
        sum[static_cast<std::size_t>(family[t])] += weight[t];
        ++n[static_cast<std::size_t>(family[t])];
    }
    std::vector<double> mean;
    for (std::size_t f = 0; f < sum.size(); ++f)
        if (n[f] > 0) mean.push_back(sum[f] / n[f]);
    const double top = mean.empty() ? 0.0 : *std::max_element(mean.begin(), mean.end());
    std::vector<char> counts;
    for (const double m : mean) counts.push_back(m >= 0.25 * top);
    return counts;
}

std::vector<Ranked> rank(const std::vector<RunParams>& candidates,
                         const std::vector<std::vector<TwinError>>& errors,
                         const std::vector<int>& family, const std::vector<int>& window) {
    const std::vector<double> weight = twin_weights(errors, family, window);
    const std::vector<std::ptrdiff_t> station_of = station_of_twins(family, window);
    std::vector<Ranked> out;
    out.reserve(candidates.size());
    for (std::size_t c = 0; c < candidates.size(); ++c)
        out.push_back(summarise(c, errors[c], family, weight, station_of));
    // A candidate's cost is its worst family's regret: how far its cost there lies above the
    // lowest cost of any candidate on that family.
    std::vector<double> lowest;
    for (const Ranked& r : out) {
        if (!r.ok) continue;
        if (lowest.empty()) lowest.assign(r.family_cost.size(), 1e300);
        for (std::size_t f = 0; f < r.family_cost.size() && f < lowest.size(); ++f)
            lowest[f] = std::min(lowest[f], r.family_cost[f]);
    }
    const std::vector<char> counts = counting_families(family, weight);
    for (Ranked& r : out) {
        if (!r.ok || r.family_cost.empty()) continue;
        r.cost = 0;
        for (std::size_t f = 0; f < r.family_cost.size() && f < lowest.size(); ++f)
            if (f >= counts.size() || counts[f])
                r.cost = std::max(r.cost, r.family_cost[f] - lowest[f]);
    }
    std::stable_sort(out.begin(), out.end(), [&](const Ranked& a, const Ranked& b) {
        if (a.ok != b.ok) return a.ok;
        if (!a.ok) return false;
        if (a.cost != b.cost) return a.cost < b.cost;
        const RunParams& x = candidates[a.candidate];
        const RunParams& y = candidates[b.candidate];
        return x.median_n + x.runmean_n < y.median_n + y.runmean_n;
    });
    const auto current =
        std::find_if(out.begin(), out.end(), [](const Ranked& r) { return r.candidate == 0; });
    if (current == out.end() || current == out.begin() || !current->ok || !out.front().ok)
        return out;
    // The choice: the candidate of the lowest cost among those better than the current on every
    // family, put first.
    const auto chosen = std::find_if(out.begin(), current, [&](const Ranked& r) {
        return r.ok && better_everywhere(r, *current, counts);
    });
    if (chosen != current) {
        std::rotate(out.begin(), chosen, chosen + 1);
        return out;
    }
    const Ranked& best = out.front();
    for (std::size_t f = 0; f < best.family_cost.size() && f < current->family_cost.size(); ++f)
        current->advantage.push_back(current->family_cost[f] - best.family_cost[f]);
    current->kept = true;
    std::rotate(out.begin(), current, current + 1);
    return out;
}

}  // namespace lysi::companion::tune
