// Random numbers of the synthetic station: one generator that gives the same sequence on every
// platform (unlike the standard distributions), and one independent stream per concern.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace lysi::companion::synthetic {

inline std::uint64_t splitmix64(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// xoshiro256**, seeded through splitmix64 from the seed and the number of a stream.
class Rng {
  public:
    Rng(std::uint64_t seed, std::uint64_t stream) {
        std::uint64_t x = seed;
        x ^= splitmix64(x) + stream * 0xD1B54A32D192ED03ULL;
        for (auto& word : state_) word = splitmix64(x);
    }

    std::uint64_t next() {
        const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
        const std::uint64_t t = state_[1] << 17;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= t;
        state_[3] = rotl(state_[3], 45);
        return result;
    }

    // Uniform in [0, 1), 53 random bits.
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }

    // An integer in [lo, hi].
    std::int64_t integer(std::int64_t lo, std::int64_t hi) {
        const double span = static_cast<double>(hi - lo + 1);
        const auto k = static_cast<std::int64_t>(uniform() * span);
        return std::min(lo + k, hi);
    }

    // Approximately standard normal, bounded to +-3.46 (sum of four uniforms).
    double normal() {
        const double s = uniform() + uniform() + uniform() + uniform();
        return (s - 2.0) * 1.7320508075688772;
    }

  private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::array<std::uint64_t, 4> state_{};
};

// Independent streams, so that e.g. the logger step changes the noise but not the weather.
// The numbers are part of the station's bytes: never renumber them.
enum Stream : std::uint64_t {
    kWeatherStream = 1,
    kWindStream,
    kLysimeterStream,
    kPumpStream,
    kMaintenanceStream,
    kClockStream,
    kNoiseStream,
    kDropoutStream,
    kFormatStream,
};

}  // namespace lysi::companion::synthetic
