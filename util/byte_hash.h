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

// The n bytes at p, 0 <= n <= 8, as one word that differs for texts of one
// length that differ anywhere: two overlapping halves from 4 bytes on, else
// the first, middle and last bytes. Reads only those n bytes, with no loop.
inline uint64_t ShortBytesWord(const char* p, size_t n) {
  if (n >= 4) {
    uint32_t first, last;
    std::memcpy(&first, p, 4);
    std::memcpy(&last, p + n - 4, 4);
    return first | static_cast<uint64_t>(last) << 32;
  }
  if (n == 0) return 0;
  const auto byte = [p](size_t i) {
    return static_cast<uint64_t>(static_cast<unsigned char>(p[i]));
  };
  return byte(0) | byte(n >> 1) << 8 | byte(n - 1) << 16;
}

inline uint64_t HashBytes(std::string_view bytes) {
  const char* p = bytes.data();
  const size_t size = bytes.size();
  size_t n = size;
  uint64_t h = 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(n);
  while (n >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
    p += 8;
    n -= 8;
  }
  // A tail after whole words is read as the text's last 8 bytes.
  uint64_t tail = 0;
  if (n > 0 && size >= 8) {
    std::memcpy(&tail, p + n - 8, 8);
  } else {
    tail = ShortBytesWord(p, n);
  }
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
