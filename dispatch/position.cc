/*
 * Builds the successor of a position text by copying its date bytes and writing the incremented
 * sequence number back at the old width.
 */
#include "dispatch/position.h"

#include <charconv>
#include <cstring>

#include "util/lenient_number.h"

namespace velmora {
namespace {

constexpr size_t kDateLength = kPositionDateBytes;

}  // namespace

bool NextPositionText(const char* text, char* out) {
  if (text == nullptr) return false;
  const size_t length = std::strlen(text);
  // At most 127 bytes pass, so a padded result and its NUL fit in `out`.
  if (length >= kNextPositionBuffer || length < kDateLength) return false;

  const int64_t next = int64_t{LenientInt32(text + kDateLength, text + length)} + 1;
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof(digits), next < 0 ? -next : next);
  const size_t digit_count = static_cast<size_t>(result.ptr - digits);

  // The width counts a minus sign, as printf's zero padding does.
  const size_t width = length - kDateLength;
  const size_t sign = next < 0 ? 1 : 0;
  // Compared before subtracting because the sizes are unsigned: width 1 with next 10 would wrap.
  // Width 10 with next 10 gives 8 zeros.
  const size_t zeros = width > sign + digit_count ? width - sign - digit_count : 0;

  char* p = out;
  std::memcpy(p, text, kDateLength);
  p += kDateLength;
  if (sign != 0) *p++ = '-';
  std::memset(p, '0', zeros);
  p += zeros;
  std::memcpy(p, digits, digit_count);
  p[digit_count] = '\0';
  return true;
}

}  // namespace velmora
