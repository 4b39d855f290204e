// Copies into fixed text fields: at most the field's width less one byte is
// taken, the rest of the field is zero, and the last byte is always zero, so a
// reader of the field never sees stale bytes of an older, longer text. Also
// the wipe of a secret, with a seam for tests. Thread-safe.
#ifndef VELMORA_UTIL_BOUNDED_COPY_H_
#define VELMORA_UTIL_BOUNDED_COPY_H_

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace velmora {

// `src` may be null (gives the empty text).
inline void CopyBounded(char* dst, size_t width, const char* src) {
  if (width == 0) return;
  size_t n = 0;
  if (src != nullptr) {
    // memchr reads no byte past the first NUL, so a shorter text is safe.
    const void* nul = std::memchr(src, '\0', width - 1);
    n = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - src) : width - 1;
    std::memcpy(dst, src, n);
  }
  std::memset(dst + n, 0, width - n);
}

template <size_t N>
void CopyBounded(char (&dst)[N], const char* src) {
  CopyBounded(dst, N, src);
}

// The same for a text whose length, the bytes before its NUL, is known:
// no search for the NUL. `dst` must hold what these copies (or zeros) left
// there, all zero after its text: when its byte at the new text's end is
// zero, the old text was no longer and nothing of it lies beyond, so the
// rest is not written again (a position in turn is as long as the last).
template <size_t N>
void CopyBoundedText(char (&dst)[N], std::string_view src) {
  static_assert(N > 0, "room for the NUL");
  const size_t n = src.size() < N - 1 ? src.size() : N - 1;
  std::memcpy(dst, src.data(), n);
  if (dst[n] != '\0') std::memset(dst + n, 0, N - n);
}

// Sees every WipeSecret, for tests that check a secret is gone: the bytes as
// they were, then the same bytes once overwritten. Called on the wiping
// thread; it must not keep the pointer.
class WipeObserver {
 public:
  virtual void BeforeWipe(const char* p, size_t n) = 0;
  virtual void AfterWipe(const char* p, size_t n) = 0;

 protected:
  ~WipeObserver() = default;
};

inline std::atomic<WipeObserver*> g_wipe_observer{nullptr};

// Installs `observer` (not owned; nullptr removes it). The caller keeps it
// alive until it is removed and no wipe is under way.
inline void SetWipeObserverForTesting(WipeObserver* observer) {
  g_wipe_observer.store(observer, std::memory_order_release);
}

// Overwrites a secret so it does not linger in freed or reused memory.
inline void WipeSecret(char* p, size_t n) {
  WipeObserver* observer = g_wipe_observer.load(std::memory_order_acquire);
  if (observer != nullptr) observer->BeforeWipe(p, n);
  volatile char* v = p;
  for (size_t i = 0; i < n; ++i) v[i] = 0;
  if (observer != nullptr) observer->AfterWipe(p, n);
}

}  // namespace velmora

#endif  // VELMORA_UTIL_BOUNDED_COPY_H_
