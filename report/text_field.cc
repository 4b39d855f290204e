#include "report/text_field.h"

#include <cstdint>
#include <cstring>

#include "port/byte_mask.h"

namespace velmora {

void TextField(const char* text, int n, char* destination, int limit) {
  if (destination == nullptr) return;
  int copied = 0;
  if (text != nullptr && n >= 0 && limit > 0) {
    int field = 0;
    for (const char* p = text; *p != '\0'; ++p) {
      if (*p == kFieldSeparator) {
        if (field == n) break;
        ++field;
      } else if (field == n) {
        destination[copied++] = *p;
        if (copied == limit) break;
      }
    }
  }
  destination[copied] = '\0';
}

namespace {

constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kHighs = 0x8080808080808080u;

bool LittleEndian() {
  const uint16_t one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

// The high bit of each byte of `word` that is a separator, and no other bit.
// The short test marks a byte wrongly only when it is 0x00 and a separator
// lies below it; the fields end before the text's NUL, so none is 0x00.
uint64_t SeparatorBits(uint64_t word) {
  const uint64_t x = word ^ (kOnes * static_cast<unsigned char>(kFieldSeparator));
  return (x - kOnes) & ~x & kHighs;
}

int LowestBit(unsigned bits) {
#if defined(__GNUC__)
  return __builtin_ctz(bits);
#else
  int n = 0;
  while ((bits & 1u) == 0) bits >>= 1, ++n;
  return n;
#endif
}

int LowestByte(uint64_t bits) {
#if defined(__GNUC__)
  return __builtin_ctzll(bits) >> 3;
#else
  int n = 0;
  while ((bits & 0x80u) == 0) bits >>= 8, ++n;
  return n;
#endif
}

}  // namespace

// The separators of [text, text + length), the first `count` of them, which
// end the first `count` fields; eight bytes are looked at in one step where
// the byte order lets the lowest found bit name the first separator.
// Every bound is set below on every path (the walk, then the empty fields
// after the last one found); zeroing them first would cost each report more.
// NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init)
TextFields::TextFields(const char* text, size_t length, int count) : text_(text), length_(length) {
  const size_t wanted = count < 0 ? 0 : count > kMax ? size_t{kMax} : static_cast<size_t>(count);
  size_t found = 0;
  start_[0] = 0;
  // Separator `found` ends field `found`; the next field starts after it.
  auto note = [this, &found](size_t at) {
    end_[found++] = at;
    start_[found] = at + 1;  // start_ holds one more for this
  };
  size_t at = 0;
  if (kHaveByteMask16) {
    // Sixteen bytes in one step where the processor compares them at once.
    for (; at + 16 <= length_ && found < wanted; at += 16) {
      for (unsigned bits = ByteMask16(text_ + at, kFieldSeparator); bits != 0; bits &= bits - 1) {
        note(at + static_cast<size_t>(LowestBit(bits)));
      }
    }
  }
  if (LittleEndian()) {
    for (; at + 8 <= length_ && found < wanted; at += 8) {
      uint64_t word;
      std::memcpy(&word, text_ + at, sizeof word);
      // Those of one word are all noted (kSlack makes room), then counted.
      for (uint64_t bits = SeparatorBits(word); bits != 0; bits &= bits - 1) {
        note(at + static_cast<size_t>(LowestByte(bits)));
      }
    }
  }
  for (; at < length_ && found < wanted; ++at) {
    if (text_[at] == kFieldSeparator) note(at);
  }
  if (found >= wanted) {
    // Those past the wanted ones read as empty, as if the text ended there.
    for (size_t n = wanted; n < kMax; ++n) start_[n] = end_[n] = length_;
    return;
  }
  // The last field found runs to the end; those after it are empty there.
  end_[found] = length_;
  for (size_t n = found + 1; n < kMax; ++n) start_[n] = end_[n] = length_;
}

TextFields TextFields::Of(const char* text) {
  if (text == nullptr) return TextFields("", 0, kMax);
  return TextFields(text, std::strlen(text), kMax);
}

TextFields TextFields::OfWorkText(const char* qh, int count) {
  if (qh == nullptr) return TextFields("", 0, count);
  // Up to the NUL, at most one byte past the work text: memchr stops at the
  // first NUL, so a shorter text is never read past its end.
  const void* nul = std::memchr(qh, '\0', kWorkTextBytes + 1);
  const size_t bytes =
      nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - qh) : kWorkTextBytes + 1;
  // Without its last byte, which also cuts a longer text to the work text.
  return TextFields(qh, bytes == 0 ? 0 : bytes - 1, count);
}

size_t TextFields::Copy(int n, char* destination, size_t limit) const {
  size_t bytes = size(n);
  if (bytes > limit) bytes = limit;
  std::memcpy(destination, begin(n), bytes);
  destination[bytes] = '\0';
  return bytes;
}

}  // namespace velmora
