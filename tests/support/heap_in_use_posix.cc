#include <stdlib.h>  // glibc's version macros

#include "tests/support/heap_in_use.h"

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
#include <malloc.h>
#define VELMORA_HAS_MALLINFO2 1
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELMORA_SANITIZER_HEAP 1
#endif
#endif

namespace velmora::testing {

std::optional<uint64_t> HeapBytesInUse() {
#if defined(VELMORA_HAS_MALLINFO2) && !defined(VELMORA_SANITIZER_HEAP)
  const struct mallinfo2 m = mallinfo2();
  // Small blocks from the arenas and large ones mapped on their own.
  return static_cast<uint64_t>(m.uordblks) + m.hblkhd;
#else
  return std::nullopt;
#endif
}

}  // namespace velmora::testing
