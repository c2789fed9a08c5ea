/*
 * Condenses each candidate's errors over the twins into means and spreads, turns these into one
 * cost and sorts by it. rank() drives the rest: spread_of() sums up the four error columns,
 * cost_of() gives the order, and twin_cost() judges single twins for the paired comparison with
 * candidate 0. That comparison comes last, since it needs the sorted list to know the lowest cost.
 */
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

double cost_of(const Ranked& r) {
    const double total = std::max(std::fabs(r.p_percent.mean) + r.p_percent.sd,
                                  std::fabs(r.et_percent.mean) + r.et_percent.sd);
    const double daily = std::max(r.p_mae_mm.mean, r.et_mae_mm.mean);
    return total + 20.0 * daily;
}

double twin_cost(const TwinError& e) {
    return std::max(std::fabs(e.p_percent), std::fabs(e.et_percent)) +
           20.0 * std::max(e.p_mae_mm, e.et_mae_mm);
}

std::vector<Ranked> rank(const std::vector<RunParams>& candidates,
                         const std::vector<std::vector<TwinError>>& errors, double windows) {
    std::vector<Ranked> out;
    out.reserve(candidates.size());
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        Ranked r;
        r.candidate = c;
        r.ok = !errors[c].empty();
        std::vector<double> p, et, pm, em;
        for (const TwinError& e : errors[c]) {
            // One failed twin fails the candidate, but the spreads still cover the twins that
            // finished.
            if (!e.ok) {
                if (r.ok) r.failure = e.failure;
                r.ok = false;
                continue;
            }
            p.push_back(e.p_percent);
            et.push_back(e.et_percent);
            pm.push_back(e.p_mae_mm);
            em.push_back(e.et_mae_mm);
        }
        r.p_percent = spread_of(p);
        r.et_percent = spread_of(et);
        r.p_mae_mm = spread_of(pm);
        r.et_mae_mm = spread_of(em);
        r.cost = cost_of(r);
        out.push_back(r);
    }
    std::stable_sort(out.begin(), out.end(), [&](const Ranked& a, const Ranked& b) {
        if (a.ok != b.ok) return a.ok;
        // Two failed entries compare as equal, so the stable sort leaves them in grid order.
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
    std::vector<double> advantage;
    const auto& mine = errors[0];
    const auto& best = errors[out.front().candidate];
    for (std::size_t t = 0; t < mine.size() && t < best.size(); ++t)
        advantage.push_back(twin_cost(mine[t]) - twin_cost(best[t]));
    const Spread a = spread_of(advantage);
    const double n = static_cast<double>(advantage.size());
    // With three twins and one window the factor is sqrt(1/3 + 1) = 1.15: an sd of 0.9 asks for a
    // mean advantage above 1.04.
    if (n == 0 || a.mean > a.sd * std::sqrt(1.0 / n + 1.0 / std::max(windows, 1.0))) return out;
    // The marks are set before the rotation, after which the iterator points at another entry.
    current->kept = true;
    current->advantage = a;
    std::rotate(out.begin(), current, current + 1);
    return out;
}

}  // namespace lysi::companion::tune
