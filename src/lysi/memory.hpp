// How the process's allocator gets large buffers and gives them back.
#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace lysi {

// Buffers of 2 MiB and more come straight from the system and go back to it when freed. Left to
// itself the allocator raises that bound to the largest buffer freed so far, and then keeps the
// raw stages' buffers in its heaps while the grid stages allocate theirs: 60 MiB more at the peak
// of a year at 60 s. For a process that makes one run; many runs side by side (lysi tune) are
// slower with it, as each run's buffers are then got from the system afresh.
inline void return_large_buffers() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 2 << 20);
#endif
}

// Runs side by side on many threads share at most heaps heaps. Left to itself the allocator
// gives each thread a heap of its own, and each keeps what its runs freed: on 15 cores the tune
// of a year at 10 s peaked at 964-1016 MiB, with three heaps at 886-897 MiB in the same 23-24 s;
// that of 30 days at 10 s at 994-1028 MiB in 21-22 s, with three heaps at 897-918 MiB in 23-24 s.
inline void share_heaps(int heaps) {
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, heaps);
#else
    (void)heaps;
#endif
}

}  // namespace lysi
