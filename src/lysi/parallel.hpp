// Work on several threads that leaves every result as one thread would produce it.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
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

// Threads kept for parallel_for from one call to the next: a run calls it for every block of
// the record, and starting threads afresh each time cost more than the work of a small block.
// One call at a time has them; a call made meanwhile (from another thread, or from inside a
// call) starts threads of its own or runs on its caller. A thread that works beside another
// for a whole run (the table writer of the raw stages) keeps a pool of its own (Use).
class WorkerPool {
  public:
    WorkerPool() = default;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The pool of the calling thread: its own while a Use lives on it, else the process's.
    static WorkerPool& instance() {
        if (own_ != nullptr) return *own_;
        static WorkerPool pool;
        return pool;
    }
    // Makes pool the calling thread's pool while it lives.
    class Use {
      public:
        explicit Use(WorkerPool& pool) : before_(std::exchange(own_, &pool)) {}
        ~Use() { own_ = before_; }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

      private:
        WorkerPool* before_;
    };
    // Runs work() on up to helpers pool threads besides the caller, who runs it too; returns
    // when every call of it has returned. False when the pool is busy (nothing was run).
    template <class Work>
    bool run(int helpers, Work& work) {
        if (on_worker_) return false;
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock() || busy_) return false;
        busy_ = true;
        try {
            while (static_cast<int>(threads_.size()) < helpers)
                threads_.emplace_back([this] { loop(); });
        } catch (const std::system_error&) {
            // no more threads to be had: the ones there (and this one) do the work
        }
        job_ = [&work] { work(); };
        wanted_ = std::min<int>(helpers, static_cast<int>(threads_.size()));
        ++generation_;
        lock.unlock();
        changed_.notify_all();
        work();
        lock.lock();
        wanted_ = 0;  // no one joins any more
        idle_.wait(lock, [&] { return active_ == 0; });
        job_ = nullptr;
        busy_ = false;
        return true;
    }
    ~WorkerPool() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        threads_.clear();
    }

  private:
    void loop() {
        on_worker_ = true;
        std::uint64_t seen = 0;
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stop_ || (generation_ != seen && wanted_ > 0); });
            if (stop_) return;
            seen = generation_;
            --wanted_;
            ++active_;
            const std::function<void()> job = job_;
            lock.unlock();
            job();
            lock.lock();
            if (--active_ == 0) idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_, idle_;
    std::vector<std::jthread> threads_;
    std::function<void()> job_;
    std::uint64_t generation_ = 0;
    int wanted_ = 0, active_ = 0;
    bool busy_ = false, stop_ = false;
    static inline thread_local bool on_worker_ = false;
    static inline thread_local WorkerPool* own_ = nullptr;
};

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
    if (!WorkerPool::instance().run(static_cast<int>(workers - 1), work)) {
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
