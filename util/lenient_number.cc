/*
 * Reads numbers by the general route: white space, one sign, then the longest run that forms a
 * number. The overloads for NUL-terminated text measure it and call the header's inline range
 * versions, which come back to the general functions for text their fast paths do not take.
 */
#include "util/lenient_number.h"

#include <charconv>
#include <cstring>
#include <limits>

namespace velmora {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

const char* SkipSpace(const char* p, const char* end) {
  while (p < end && IsSpace(*p)) ++p;
  return p;
}

}  // namespace

int32_t GeneralLenientInt32(const char* begin, const char* end) {
  if (begin == nullptr) return 0;
  const char* p = SkipSpace(begin, end);
  bool negative = false;
  // Either sign is stepped over, but only one, and no space may follow: "- 1" finds no digit and
  // gives 0.
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  int64_t value = 0;
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; p < end && IsDigit(*p); ++p) {
    // Once past the limit the value stops growing while the digits are still consumed, so it stays
    // at or below 21474836489 and cannot overflow 64 bits.
    if (value <= kLimit) value = value * 10 + (*p - '0');
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

int32_t LenientInt32(const char* text) {
  return text == nullptr ? 0 : LenientInt32(text, text + std::strlen(text));
}

double GeneralLenientDouble(const char* begin, const char* end) {
  if (begin == nullptr) return 0.0;
  const char* p = SkipSpace(begin, end);
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  // Find the extent of digits[.digits][(e|E)[sign]digits] ourselves, so that
  // from_chars never sees "inf", "nan" or hex forms.
  const char* start = p;
  bool digits = false;
  while (p < end && IsDigit(*p)) ++p, digits = true;
  // Digits on either side of the point are enough, so ".5" and "5." both count.
  if (p < end && *p == '.') {
    ++p;
    while (p < end && IsDigit(*p)) ++p, digits = true;
  }
  if (!digits) return 0.0;
  const char* mantissa_end = p;
  if (p < end && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    if (q < end && (*q == '+' || *q == '-')) ++q;
    // An exponent joins the number only if it has a digit; "2e+" therefore reads as 2.
    if (q < end && IsDigit(*q)) {
      while (q < end && IsDigit(*q)) ++q;
      mantissa_end = q;
    }
  }
  double value = 0.0;
  const auto result = std::from_chars(start, mantissa_end, value, std::chars_format::general);
  // from_chars leaves `value` untouched here, so the result is chosen by the exponent's sign.
  if (result.ec == std::errc::result_out_of_range) {
    // Only the exponent can push a 15-byte field out of range: a negative one
    // underflows to 0, a positive one overflows to infinity, as strtod gives.
    const char* e = start;
    while (e < mantissa_end && *e != 'e' && *e != 'E') ++e;
    const bool tiny = e + 1 < mantissa_end && e[1] == '-';
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (result.ec != std::errc()) {
    return 0.0;
  }
  // The sign goes on last, so "-0" keeps its negative zero and "-1e999" gives minus infinity.
  return negative ? -value : value;
}

double LenientDouble(const char* text) {
  return text == nullptr ? 0.0 : LenientDouble(text, text + std::strlen(text));
}

}  // namespace velmora
