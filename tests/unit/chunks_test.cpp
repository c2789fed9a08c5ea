/*
 * Runs write_in_chunks with different row and thread counts and checks what reaches the buffer or
 * the file. format_rows marks each row with the start of its range and expected_rows builds the
 * same text without threads, so a lost, repeated or misplaced chunk shows in the comparison. Two
 * further tests make the formatting callback or the output fail, and check which error arrives and
 * how much work was done by then.
 */
#include "lysi/data/chunks.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "lysi/error.hpp"
#include "support/run_helper.hpp"

namespace lysi {
namespace {

// One line per row: its number and the range it was formatted in.
void format_rows(TextBuffer& out, std::int32_t r0, std::int32_t r1) {
    for (std::int32_t r = r0; r < r1; ++r) {
        out.put_int(r);
        out.put(' ');
        out.put_int(r0);
        out.line_end();
    }
}

std::string expected_rows(std::int32_t n) {
    std::string text = "head\r\n";
    // Integer division rounds r down to the first row of its chunk: the last row of the second
    // chunk, 2 * kRowsPerChunk - 1, gives kRowsPerChunk.
    for (std::int32_t r = 0; r < n; ++r)
        text +=
            std::to_string(r) + " " + std::to_string(r / kRowsPerChunk * kRowsPerChunk) + "\r\n";
    return text;
}

TEST(WriteInChunks, RowsInOrderOnAnyNumberOfThreads) {
    // No rows, one row, one full chunk, a remainder after five chunks, and many chunks. With no
    // rows the head line must still stand alone.
    for (const std::int32_t n : {0, 1, kRowsPerChunk, 5 * kRowsPerChunk + 7, 61 * kRowsPerChunk}) {
        for (const int threads : {2, 3, 8, 40}) {
            SCOPED_TRACE("n=" + std::to_string(n) + " threads=" + std::to_string(threads));
            TextBuffer out;
            out.put("head\r\n");
            write_in_chunks(out, n, threads, format_rows);
            EXPECT_TRUE(std::string(out.view()) == expected_rows(n)) << "rows out of order";
        }
    }
}

TEST(WriteInChunks, FailureOfTheEarliestChunkIsRethrown) {
    const std::int32_t n = 50 * kRowsPerChunk;
    for (const int threads : {2, 7}) {
        SCOPED_TRACE(threads);
        TextBuffer out;
        try {
            write_in_chunks(out, n, threads, [](TextBuffer& b, std::int32_t r0, std::int32_t r1) {
                const std::int32_t chunk = r0 / kRowsPerChunk;
                // Three chunks fail; whichever thread gets to its chunk first, the error of the
                // lowest one must come out.
                if (chunk == 29 || chunk == 33 || chunk == 41)
                    throw std::runtime_error("chunk " + std::to_string(chunk));
                format_rows(b, r0, r1);
            });
            FAIL() << "no failure reported";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "chunk 29");
        }
        // Nothing after the batch of the failure was written.
        EXPECT_LT(out.view().size(), expected_rows(40 * kRowsPerChunk).size());
    }
}

TEST(WriteInChunks, WriteFailureEndsTheTable) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    // Atomic because the callback counts from several threads at once.
    std::atomic<int> formatted{0};
    try {
        OutputFile f("/dev/full", "output/full.dat");
        write_in_chunks(f, 400 * kRowsPerChunk, 4,
                        [&](TextBuffer& b, std::int32_t r0, std::int32_t r1) {
                            format_rows(b, r0, r1);
                            ++formatted;
                        });
        f.close();
        FAIL() << "no failure reported";
    } catch (const RunError& e) {
        EXPECT_STREQ(e.what(), "\n\nDatei output/full.dat kann nicht geschrieben werden!\n\n");
    }
    // The first full buffer (about 40 chunks) fails; the threads stop after that batch.
    EXPECT_LT(formatted.load(), 100);
}

}  // namespace
}  // namespace lysi
