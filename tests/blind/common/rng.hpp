// Random numbers of the blind station generators: xoshiro256** seeded through splitmix64, and
// every distribution built from its uniform draws, so that the same seed gives the same bytes
// with every compiler and standard library.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

namespace lysi::blind {

inline std::uint64_t splitmix64(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

class Rng {
  public:
    // What normal() does with the second value of each pair the polar method makes.
    enum class Pairs { kDropSecond, kKeepSecond };

    // The four words of the state from splitmix64 started at `state`.
    Rng(std::uint64_t state, Pairs pairs) : keep_second_(pairs == Pairs::kKeepSecond) {
        for (auto& w : s_) w = splitmix64(state);
    }
    // A stream of its own for each (seed, purpose, index), so that one part of a station does
    // not shift the draws of another; normal() drops the second value of each pair.
    Rng(std::uint64_t seed, std::uint64_t purpose, std::uint64_t index)
        : Rng(seed * 0x100000001B3ULL ^ (purpose << 40) ^ (index << 8) ^ 0x5EEDULL,
              Pairs::kDropSecond) {}

    std::uint64_t next() {
        const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return result;
    }
    // Uniform in [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // Uniform in [a, b).
    double uniform(double a, double b) { return a + (b - a) * uniform(); }
    // Log-uniform in [a, b].
    double log_uniform(double a, double b) { return a * std::exp(std::log(b / a) * uniform()); }
    bool chance(double p) { return uniform() < p; }
    // A whole number in [0, n).
    int below(int n) { return static_cast<int>(uniform() * n); }
    // A whole number in [lo, hi], both inclusive.
    long integer(long lo, long hi) {
        return lo + static_cast<long>(uniform() * static_cast<double>(hi - lo + 1));
    }
    // Triangular on [lo, hi] with its mode at mode.
    double triangular(double lo, double mode, double hi) {
        const double u = uniform();
        const double c = (mode - lo) / (hi - lo);
        if (u < c) return lo + std::sqrt(u * (hi - lo) * (mode - lo));
        return hi - std::sqrt((1.0 - u) * (hi - lo) * (hi - mode));
    }
    // Standard normal (Marsaglia's polar method).
    double normal() {
        if (has_spare_) {
            has_spare_ = false;
            return spare_;
        }
        for (;;) {
            const double u = 2.0 * uniform() - 1.0;
            const double v = 2.0 * uniform() - 1.0;
            const double s = u * u + v * v;
            if (s > 0.0 && s < 1.0) {
                const double f = std::sqrt(-2.0 * std::log(s) / s);
                if (keep_second_) {
                    spare_ = v * f;
                    has_spare_ = true;
                }
                return u * f;
            }
        }
    }

  private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::array<std::uint64_t, 4> s_{};
    bool keep_second_ = false;
    bool has_spare_ = false;
    double spare_ = 0.0;
};

}  // namespace lysi::blind
