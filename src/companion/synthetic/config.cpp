/*
 * Checks a Config field by field and throws at the first value out of range, so later faults stay
 * unreported until that one is mended. The integer options share a helper that builds the message;
 * the wind factor and the time span have tests of their own.
 */
#include "companion/synthetic/config.hpp"

#include <string>

#include "companion/synthetic/calendar.hpp"

namespace lysi::companion::synthetic {

namespace {

void check_range(const char* option, std::int64_t value, std::int64_t lo, std::int64_t hi) {
    if (value < lo || value > hi)
        throw ConfigError(std::string(option) + " " + std::to_string(value) + " is outside " +
                          std::to_string(lo) + ".." + std::to_string(hi));
}

}  // namespace

void validate(const Config& c) {
    check_range("--days", c.days, 1, 25000);
    check_range("--step-seconds", c.step, 1, 3600);
    check_range("--nlys", c.nlys, 1, 64);
    check_range("--ntimecols", c.ntimecols, 1, 2);
    if (c.synchro) check_range("--synchro", *c.synchro, -1000, 1000);
    check_range("--verbose", c.verbose, -1000000, 1000000);
    check_range("--printinter", c.printinter, -1000000, 1000000);
    check_range("--printlog", c.printlog, -1000000, 1000000);
    // The negated form also rejects NaN, for which both comparisons are false.
    if (!(c.wind >= 0.0 && c.wind <= 20.0))
        throw ConfigError("--wind-factor " + std::to_string(c.wind) + " is outside 0..20");
    const std::int64_t first_allowed = days_from_civil(1970, 1, 2) * kSecondsPerDay;
    const std::int64_t last_allowed = days_from_civil(2038, 1, 1) * kSecondsPerDay;
    // The record's closing line falls exactly at its end, so that instant must itself be before
    // 2038-01-01 00:00.
    if (c.start < first_allowed || c.start + c.days * kSecondsPerDay >= last_allowed)
        throw ConfigError("the record must lie between 1970-01-02 and 2037-12-31");
}

}  // namespace lysi::companion::synthetic
