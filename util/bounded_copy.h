// Copies into fixed text fields: at most the field's width less one byte is
// taken, the rest of the field is zero, and the last byte is always zero, so a
// reader of the field never sees stale bytes of an older, longer text.
#ifndef VELMORA_UTIL_BOUNDED_COPY_H_
#define VELMORA_UTIL_BOUNDED_COPY_H_

#include <cstddef>
#include <cstring>

namespace velmora {

// `src` may be null (gives the empty text).
inline void CopyBounded(char* dst, size_t width, const char* src) {
  if (width == 0) return;
  size_t n = 0;
  if (src != nullptr) {
    while (n + 1 < width && src[n] != '\0') ++n;
    std::memcpy(dst, src, n);
  }
  std::memset(dst + n, 0, width - n);
}

template <size_t N>
void CopyBounded(char (&dst)[N], const char* src) {
  CopyBounded(dst, N, src);
}

// Overwrites a secret so it does not linger in freed or reused memory.
inline void WipeSecret(char* p, size_t n) {
  volatile char* v = p;
  for (size_t i = 0; i < n; ++i) v[i] = 0;
}

}  // namespace velmora

#endif  // VELMORA_UTIL_BOUNDED_COPY_H_
