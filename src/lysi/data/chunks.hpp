// Rows of a table formatted on several threads and written in their order.
#pragma once

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdint>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "lysi/data/output.hpp"

namespace lysi {

inline constexpr std::int32_t kRowsPerChunk = 2048;

// One chunk's text, alone on its cache lines: every number a thread formats updates its
// buffer's fill count, and buffers sharing a line would make the threads slow each other down
// (formatting on two threads took twice the processor time of one).
struct alignas(64) ChunkText {
    explicit ChunkText(std::size_t capacity) : text(capacity) {}
    TextBuffer text;
};

// At least count chunk buffers of the calling thread, kept from one table to the next: a table
// of a block of rows is short, and fresh buffers for each would cost a page fault per page
// (more than the formatting of the block).
inline std::vector<ChunkText>& chunk_buffers(std::size_t count) {
    thread_local std::vector<ChunkText> parts;
    if (parts.size() < count) {
        parts.reserve(count);
        while (parts.size() < count) parts.emplace_back(256 * 1024);
    }
    return parts;
}

// Calls format(out, r0, r1) for consecutive row ranges covering [0, n) and writes what each
// range produced into file in row order. With one thread everything goes straight into file.
// With more, the threads are started once per table and work in batches of ranges, each batch
// formatted into one of two sets of buffers: while the others format a batch, this thread (the
// writer) writes the batch before it and then joins the formatting. A failure (of a format call
// or of the writing) ends the work after the batch it occurs in; the one of the earliest range,
// or else the write failure, is rethrown.
template <class Format>
void write_in_chunks(TextBuffer& file, std::int32_t n, int threads, Format&& format) {
    const std::int64_t chunks = (static_cast<std::int64_t>(n) + kRowsPerChunk - 1) / kRowsPerChunk;
    if (threads <= 1 || chunks <= 1) {
        format(file, 0, n);
        return;
    }
    // A batch of chunks at a time keeps the memory bounded.
    const std::int64_t batch = std::min<std::int64_t>(chunks, threads);
    const std::int64_t workers = batch;
    std::vector<ChunkText>& parts = chunk_buffers(static_cast<std::size_t>(2 * batch));
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(2 * batch));
    std::exception_ptr write_error;

    // The batch being formatted (its first chunk, its number of chunks, its set of buffers) and
    // the one being written. Only the barrier's completion step changes them, while every thread
    // waits, so they need no further guard.
    std::int64_t first = 0;
    std::int64_t count = std::min(batch, chunks);
    std::int64_t set = 0;
    std::int64_t written_count = 0;
    std::int64_t written_set = 1;
    std::atomic<std::int64_t> next{0};
    bool stop = false;
    const auto slot = [&](std::int64_t in_set, std::int64_t i) {
        return static_cast<std::size_t>(in_set * batch + i);
    };
    const auto next_batch = [&]() noexcept {
        bool failed = false;
        for (std::int64_t i = 0; i < count; ++i) failed = failed || errors[slot(set, i)] != nullptr;
        written_count = count;
        written_set = set;
        first += count;
        count = std::min(batch, chunks - first);
        set = 1 - set;
        next.store(0, std::memory_order_relaxed);
        stop = failed || write_error != nullptr || written_count <= 0;
    };
    std::barrier sync(static_cast<std::ptrdiff_t>(workers), next_batch);

    const auto work = [&](bool writer) {
        for (;;) {
            if (writer) {
                try {
                    for (std::int64_t i = 0; i < written_count; ++i)
                        file.put(parts[slot(written_set, i)].text.view());
                } catch (...) {
                    write_error = std::current_exception();
                }
            }
            for (std::int64_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
                try {
                    TextBuffer& out = parts[slot(set, i)].text;
                    out.clear();
                    const std::int64_t r0 = (first + i) * kRowsPerChunk;
                    const std::int64_t r1 = std::min<std::int64_t>(r0 + kRowsPerChunk, n);
                    format(out, static_cast<std::int32_t>(r0), static_cast<std::int32_t>(r1));
                } catch (...) {
                    errors[slot(set, i)] = std::current_exception();
                }
            }
            sync.arrive_and_wait();
            if (stop) return;
        }
    };
    {
        std::vector<std::jthread> pool;
        pool.reserve(static_cast<std::size_t>(workers - 1));
        for (std::int64_t t = 1; t < workers; ++t) {
            try {
                pool.emplace_back(work, false);
            } catch (const std::system_error&) {
                // No more threads to be had: the ones there (and this one) do the work.
                for (; t < workers; ++t) sync.arrive_and_drop();
                break;
            }
        }
        work(true);
    }
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
    if (write_error) std::rethrow_exception(write_error);
}

}  // namespace lysi
