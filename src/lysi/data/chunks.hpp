// Rows of a table formatted on several threads and written in their order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "lysi/data/output.hpp"
#include "lysi/parallel.hpp"

namespace lysi {

inline constexpr std::int32_t kRowsPerChunk = 2048;

// One chunk's text, alone on its cache lines: every number a thread formats updates its
// buffer's fill count, and buffers sharing a line would make the threads slow each other down
// (formatting on two threads took twice the processor time of one).
struct alignas(64) ChunkText {
    explicit ChunkText(std::size_t capacity) : text(capacity) {}
    TextBuffer text;
};

// Calls format(out, r0, r1) for consecutive row ranges covering [0, n) and writes what each
// range produced into file in row order. With one thread everything goes straight into file.
template <class Format>
void write_in_chunks(TextBuffer& file, std::int32_t n, int threads, Format&& format) {
    const std::int64_t chunks = (static_cast<std::int64_t>(n) + kRowsPerChunk - 1) / kRowsPerChunk;
    if (threads <= 1 || chunks <= 1) {
        format(file, 0, n);
        return;
    }
    // A batch of chunks at a time keeps the memory bounded.
    const std::int64_t batch =
        std::min<std::int64_t>(chunks, 2 * static_cast<std::int64_t>(threads));
    std::vector<ChunkText> parts;
    parts.reserve(static_cast<std::size_t>(batch));
    for (std::int64_t i = 0; i < batch; ++i) parts.emplace_back(256 * 1024);
    for (std::int64_t first = 0; first < chunks; first += batch) {
        const std::int64_t count = std::min(batch, chunks - first);
        parallel_for(threads, count, [&](std::int64_t i) {
            TextBuffer& out = parts[static_cast<std::size_t>(i)].text;
            out.clear();
            const std::int64_t r0 = (first + i) * kRowsPerChunk;
            const std::int64_t r1 = std::min<std::int64_t>(r0 + kRowsPerChunk, n);
            format(out, static_cast<std::int32_t>(r0), static_cast<std::int32_t>(r1));
        });
        for (std::int64_t i = 0; i < count; ++i)
            file.put(parts[static_cast<std::size_t>(i)].text.view());
    }
}

}  // namespace lysi
