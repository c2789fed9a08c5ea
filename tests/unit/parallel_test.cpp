/*
 * Checks how many threads are chosen by default and how parallel_for hands out indices and reports
 * failures. The loop tests repeat with several thread counts, one of them a single thread, and
 * expect the same outcome each time.
 */
#include "lysi/parallel.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace lysi {
namespace {

// A process bound to one processor (taskset -c 0) works on one thread, not on all the machine has.
TEST(DefaultThreads, FollowsTheProcessorsThisProcessMayUse) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const int bound = default_threads();
    // The old processor set is put back before the result is checked, so that a wrong count does
    // not leave later tests bound to one processor.
    ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_EQ(bound, 1);
}

TEST(ParallelFor, RunsEveryIndexOnce) {
    for (int threads : {1, 2, 7, 64}) {
        SCOPED_TRACE(threads);
        std::vector<std::atomic<int>> seen(1000);
        parallel_for(threads, 1000, [&](std::int64_t i) { ++seen[static_cast<std::size_t>(i)]; });
        for (const auto& s : seen) ASSERT_EQ(s.load(), 1);
    }
}

TEST(ParallelFor, RethrowsTheFailureOfTheLowestIndex) {
    for (int threads : {1, 3, 16}) {
        SCOPED_TRACE(threads);
        try {
            parallel_for(threads, 500, [](std::int64_t i) {
                // Indices 13, 110, 207, 304, 401 and 498 fail, and whichever thread fails first,
                // 13 must be reported.
                if (i % 97 == 13) throw std::runtime_error("failed at " + std::to_string(i));
            });
            FAIL() << "no failure reported";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "failed at 13");
        }
    }
}

}  // namespace
}  // namespace lysi
