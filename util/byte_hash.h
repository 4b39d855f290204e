// A hash of a byte string for the plug-in's own tables: eight bytes at a
// time, so that a short account costs a few multiplications, and the length
// mixed in, so that texts that differ only by trailing zero bytes differ.
// Not for anything an outsider could exploit by choosing colliding texts
// beyond a slower lookup: no seed, the same in every process. Thread-safe.
#ifndef VELMORA_UTIL_BYTE_HASH_H_
#define VELMORA_UTIL_BYTE_HASH_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace velmora {

inline uint64_t HashBytes(std::string_view bytes) {
  const char* p = bytes.data();
  size_t n = bytes.size();
  uint64_t h = 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(n);
  while (n >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
    p += 8;
    n -= 8;
  }
  uint64_t tail = 0;
  if (n > 0) std::memcpy(&tail, p, n);
  h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
  // Both halves shaped by every byte: a 32-bit size_t keeps only the low one.
  h ^= h >> 29;
  h *= 0x94D049BB133111EBull;
  return h ^ (h >> 32);
}

// For std::unordered_map keyed by std::string_view.
struct ByteHash {
  size_t operator()(std::string_view bytes) const noexcept {
    return static_cast<size_t>(HashBytes(bytes));
  }
};

}  // namespace velmora

#endif  // VELMORA_UTIL_BYTE_HASH_H_
