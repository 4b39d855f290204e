// Heap allocations counted per thread: the program that links alloc_count.cc
// replaces the global operator new and delete, and every allocation made
// through them on a thread adds to that thread's counts. Each thread reads
// only its own counts, so counting takes no lock and shares no cache line;
// a measurement brackets the code it measures on the thread that runs it.
#ifndef VELMORA_BENCH_ALLOC_COUNT_H_
#define VELMORA_BENCH_ALLOC_COUNT_H_

#include <cstdint>

namespace velmora::bench {

struct AllocCounts {
  uint64_t allocations = 0;
  uint64_t bytes = 0;  // as requested, before the allocator's own rounding
  // As glibc on x86-64 takes them: the request and an 8-byte header rounded up
  // to 16, at least 32.
  uint64_t chunk_bytes = 0;
};

// What this thread has allocated through operator new since it began.
AllocCounts ThreadAllocCounts();

}  // namespace velmora::bench

#endif  // VELMORA_BENCH_ALLOC_COUNT_H_
