// The bytes the C library's heap has handed out and not taken back, all
// threads together: steadier than the resident size for setting what a piece
// of code keeps against what it claims to. Empty where the heap does not say
// (a sanitizer's allocator stands in for it, or the C library lacks the call).
#ifndef VELMORA_TESTS_SUPPORT_HEAP_IN_USE_H_
#define VELMORA_TESTS_SUPPORT_HEAP_IN_USE_H_

#include <cstdint>
#include <optional>

namespace velmora::testing {

std::optional<uint64_t> HeapBytesInUse();

}  // namespace velmora::testing

#endif  // VELMORA_TESTS_SUPPORT_HEAP_IN_USE_H_
