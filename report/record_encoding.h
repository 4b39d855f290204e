// Stores values into report record slots: int32 and double little-endian,
// byte by byte, whatever the host's byte order; texts NUL-terminated.
#ifndef VELMORA_REPORT_RECORD_ENCODING_H_
#define VELMORA_REPORT_RECORD_ENCODING_H_

#include <cstdint>
#include <cstring>

namespace velmora {

// True on a little-endian host, which the compiler folds to a constant: the
// value's bytes are then stored as they lie, in one move.
inline bool StoresLittleEndian() {
  const uint16_t one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

inline void EncodeInt32(uint8_t* slot, int32_t value) {
  const uint32_t bits = static_cast<uint32_t>(value);
  if (StoresLittleEndian()) {
    std::memcpy(slot, &bits, sizeof bits);
    return;
  }
  for (int i = 0; i < 4; ++i) slot[i] = static_cast<uint8_t>(bits >> (8 * i));
}

inline void EncodeDouble(uint8_t* slot, double value) {
  static_assert(sizeof(double) == sizeof(uint64_t), "records hold IEEE binary64 doubles");
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  if (StoresLittleEndian()) {
    std::memcpy(slot, &bits, sizeof bits);
    return;
  }
  for (int i = 0; i < 8; ++i) slot[i] = static_cast<uint8_t>(bits >> (8 * i));
}

// Copies at most `limit` bytes of `text` and zeroes the rest of the `width`
// bytes of the slot; requires limit < width. A null text leaves the slot alone.
inline void EncodeText(uint8_t* slot, int width, int limit, const char* text) {
  if (text == nullptr) return;
  int n = 0;
  while (n < limit && text[n] != '\0') ++n;
  std::memcpy(slot, text, static_cast<size_t>(n));
  std::memset(slot + n, 0, static_cast<size_t>(width - n));
}

}  // namespace velmora

#endif  // VELMORA_REPORT_RECORD_ENCODING_H_
