// The position text: 8 bytes of date (YYYYMMDD) followed by the decimal
// sequence number, as in "201509230000000001". Only the sequence number orders
// positions. Pure functions of their arguments; safe on any thread.
#ifndef VELMORA_DISPATCH_POSITION_H_
#define VELMORA_DISPATCH_POSITION_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "util/lenient_number.h"

namespace velmora {

// The date part's bytes, before the sequence number.
constexpr size_t kPositionDateBytes = 8;
// A text shorter than this carries no sequence number.
constexpr size_t kMinSequencedPosition = 12;
// Size of the buffer NextPositionText writes into; also the length from which
// it refuses a text.
constexpr size_t kNextPositionBuffer = 128;

// The number read leniently from byte 8 on, as unsigned 32-bit (a negative
// reading wraps). 0 for null or a text shorter than kMinSequencedPosition.
// The first form is for a text of `length` bytes known to hold no NUL.
// Inline: every push reads two, its own and its subscription's.
inline uint32_t PositionSequence(const char* text, size_t length) {
  if (length < kMinSequencedPosition) return 0;
  return static_cast<uint32_t>(LenientInt32(text + kPositionDateBytes, text + length));
}
inline uint32_t PositionSequence(const char* text) {
  if (text == nullptr) return 0;
  // One measure serves both the test of the length and the number's end.
  return PositionSequence(text, std::strlen(text));
}

// Writes into `out` (kNextPositionBuffer bytes) the text's date part followed
// by its sequence number plus one, zero-padded to as many characters as the
// text has after its date part; a longer number is written in full. The sum is
// taken in 64 bits, so the largest reading, 2147483647, is followed by
// 2147483648 rather than by a wrapped negative number. Fails, leaving `out`
// untouched, for null, for a text shorter than its date part and for one of
// kNextPositionBuffer bytes or more.
bool NextPositionText(const char* text, char* out);

}  // namespace velmora

#endif  // VELMORA_DISPATCH_POSITION_H_
