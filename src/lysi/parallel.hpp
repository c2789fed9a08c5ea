// Work on several threads that leaves every result as one thread would produce it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace lysi {

// The number of threads the machine offers, at least 1: on Linux the processors this process
// may run on (taskset, a cluster's CPU set), elsewhere all of the machine's.
inline int default_threads() {
#if defined(__linux__)
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return std::min(count, 256);
    }
#endif
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(std::min(n, 256u));
}

// Calls f(i) for every i in [0, count) on up to threads threads; each i runs exactly once.
// When calls throw, the exception of the lowest i is rethrown after all threads have finished,
// so that a failure reads as it would on one thread.
template <class F>
void parallel_for(int threads, std::int64_t count, F&& f) {
    if (count <= 0) return;
    const std::int64_t workers = std::min<std::int64_t>(threads, count);
    if (workers <= 1) {
        for (std::int64_t i = 0; i < count; ++i) f(i);
        return;
    }
    std::atomic<std::int64_t> next{0};
    std::atomic<std::int64_t> failed_at{count};
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(count));
    auto work = [&] {
        for (;;) {
            const std::int64_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count || i > failed_at.load(std::memory_order_relaxed)) return;
            try {
                f(i);
            } catch (...) {
                errors[static_cast<std::size_t>(i)] = std::current_exception();
                std::int64_t seen = failed_at.load();
                while (i < seen && !failed_at.compare_exchange_weak(seen, i)) {
                }
            }
        }
    };
    {
        std::vector<std::jthread> pool;
        pool.reserve(static_cast<std::size_t>(workers - 1));
        for (std::int64_t t = 1; t < workers; ++t) {
            try {
                pool.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // no more threads to be had: the ones there (and this one) do the work
            }
        }
        work();
    }
    const std::int64_t first = failed_at.load();
    if (first < count) std::rethrow_exception(errors[static_cast<std::size_t>(first)]);
}

}  // namespace lysi
