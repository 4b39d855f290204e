// ByteMask16: which of sixteen bytes equal a given byte, as a bit per byte
// (the first byte in the lowest bit), in one step where the processor has a
// vector compare the compiler offers. Where it has none, kHaveByteMask16 is
// false and callers take their own word-at-a-time path instead.
#ifndef VELMORA_PORT_BYTE_MASK_H_
#define VELMORA_PORT_BYTE_MASK_H_

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora {

#if defined(__SSE2__)
constexpr bool kHaveByteMask16 = true;

// `bytes` may be unaligned; all sixteen must be readable.
inline unsigned ByteMask16(const char* bytes, char wanted) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): an unaligned load
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(wanted))));
}
#else
constexpr bool kHaveByteMask16 = false;

inline unsigned ByteMask16(const char* bytes, char wanted) {
  unsigned bits = 0;
  for (unsigned i = 0; i < 16; ++i) bits |= static_cast<unsigned>(bytes[i] == wanted) << i;
  return bits;
}
#endif

}  // namespace velmora

#endif  // VELMORA_PORT_BYTE_MASK_H_
