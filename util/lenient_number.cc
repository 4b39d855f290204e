#include "util/lenient_number.h"

#include <cfloat>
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
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  int64_t value = 0;
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; p < end && IsDigit(*p); ++p) {
    if (value <= kLimit) value = value * 10 + (*p - '0');
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// Most fields are plain digits: leading zeros and at most nine more digits,
// ended by the end or a byte that is no digit, cannot overflow and read as
// the general path reads them; anything else goes that way.
int32_t LenientInt32(const char* begin, const char* end) {
  if (begin == nullptr) return 0;
  const char* p = begin;
  while (p < end && *p == '0') ++p;  // leading zeros, as in a position's number
  const char* const stop = end - p > 9 ? p + 9 : end;
  uint32_t value = 0;
  while (p < stop && IsDigit(*p)) value = value * 10 + static_cast<uint32_t>(*p++ - '0');
  if (p != begin && (p == end || !IsDigit(*p))) return static_cast<int32_t>(value);
  return GeneralLenientInt32(begin, end);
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
  if (p < end && *p == '.') {
    ++p;
    while (p < end && IsDigit(*p)) ++p, digits = true;
  }
  if (!digits) return 0.0;
  const char* mantissa_end = p;
  if (p < end && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    if (q < end && (*q == '+' || *q == '-')) ++q;
    if (q < end && IsDigit(*q)) {
      while (q < end && IsDigit(*q)) ++q;
      mantissa_end = q;
    }
  }
  double value = 0.0;
  const auto result = std::from_chars(start, mantissa_end, value, std::chars_format::general);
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
  return negative ? -value : value;
}

// Plain digits with an optional fraction, at most 15 of them and no
// exponent: the mantissa is an exact integer below 2^53 and the power of ten
// an exact double, so one correctly rounded division gives what from_chars
// gives for the same text. Only where a double division is rounded once, to
// double: x87 arithmetic (a 32-bit build without SSE2) may round it twice.
double LenientDouble(const char* begin, const char* end) {
  if (begin == nullptr) return 0.0;
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
  return GeneralLenientDouble(begin, end);
#else
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* p = begin;
  bool negative = false;
  if (p < end && *p == '-') negative = true, ++p;
  uint64_t mantissa = 0;
  int digits = 0;
  while (p < end && IsDigit(*p))
    mantissa = mantissa * 10 + static_cast<uint64_t>(*p++ - '0'), ++digits;
  int fraction = 0;
  if (p < end && *p == '.') {
    ++p;
    while (p < end && IsDigit(*p)) {
      mantissa = mantissa * 10 + static_cast<uint64_t>(*p++ - '0');
      ++fraction;
    }
  }
  digits += fraction;
  const bool plain = digits > 0 && digits <= 15 && (p == end || (*p != 'e' && *p != 'E'));
  if (!plain) return GeneralLenientDouble(begin, end);
  const double value = static_cast<double>(mantissa) / kPowers[fraction];
  return negative ? -value : value;
#endif
}

double LenientDouble(const char* text) {
  return text == nullptr ? 0.0 : LenientDouble(text, text + std::strlen(text));
}

}  // namespace velmora
