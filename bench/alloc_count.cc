/*
 * Replaces the global allocation functions so that each adds to the calling thread's counters
 * before it takes memory from malloc or aligned_alloc. Allocate and AllocateAligned do the
 * counting and return null on failure; the throwing forms turn that null into std::bad_alloc, the
 * nothrow forms hand it on. The deletes leave the counts alone.
 */
#include "bench/alloc_count.h"

#include <cstdlib>
#include <new>

namespace velmora::bench {
namespace {

thread_local AllocCounts t_counts;

void Count(std::size_t size) {
  ++t_counts.allocations;
  t_counts.bytes += size;
  // Adding 15 before the division rounds up: 24 bytes give 47 / 16 * 16 = 32, 25 bytes give 48. A
  // request of 0 gives 16, which the next line raises to 32.
  const std::size_t chunk = (size + 8 + 15) / 16 * 16;
  t_counts.chunk_bytes += chunk < 32 ? 32 : chunk;
}

void* Allocate(std::size_t size) {
  Count(size);
  // malloc(0) may return null, which operator new would take for a failure and throw.
  return std::malloc(size == 0 ? 1 : size);
}

void* AllocateAligned(std::size_t size, std::align_val_t align) {
  Count(size);
  const auto a = static_cast<std::size_t>(align);
  // aligned_alloc wants a multiple of the alignment.
  return std::aligned_alloc(a, (size + a - 1) / a * a);
}

}  // namespace

AllocCounts ThreadAllocCounts() { return t_counts; }

}  // namespace velmora::bench

using velmora::bench::Allocate;
using velmora::bench::AllocateAligned;

void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
// Forwarding to the single-object form counts the array once, there.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t align) {
  if (void* p = AllocateAligned(size, align)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, align);
}

// free takes memory from both malloc and aligned_alloc, so no form needs the size or alignment it
// is given.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
