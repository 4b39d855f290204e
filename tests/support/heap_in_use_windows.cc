#include <malloc.h>

#include "tests/support/heap_in_use.h"

namespace velmora::testing {

// The C runtime's heap walked block by block: a walk of some hundred
// thousand blocks takes milliseconds, and no other count covers malloc alone.
std::optional<uint64_t> HeapBytesInUse() {
  _HEAPINFO entry = {};
  uint64_t used = 0;
  int status;
  while ((status = _heapwalk(&entry)) == _HEAPOK) {
    if (entry._useflag == _USEDENTRY) used += entry._size;
  }
  if (status != _HEAPEND && status != _HEAPEMPTY) return std::nullopt;
  return used;
}

}  // namespace velmora::testing
