#include <malloc.h>
#include <windows.h>

#include "tests/support/heap_in_use.h"

namespace velmora::testing {

// The C runtime's heap walked block by block, each block with the heap's own
// bytes for it: a walk of some hundred thousand blocks takes milliseconds, and
// no other count covers what malloc took alone.
std::optional<uint64_t> HeapBytesInUse() {
  const HANDLE heap = reinterpret_cast<HANDLE>(_get_heap_handle());
  if (heap == nullptr || !HeapLock(heap)) return std::nullopt;
  PROCESS_HEAP_ENTRY entry = {};
  uint64_t used = 0;
  while (HeapWalk(heap, &entry)) {
    if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) used += entry.cbData + entry.cbOverhead;
  }
  const bool walked = GetLastError() == ERROR_NO_MORE_ITEMS;
  HeapUnlock(heap);
  if (!walked) return std::nullopt;
  return used;
}

}  // namespace velmora::testing
