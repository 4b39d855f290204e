/*
 * Converts between decimal text and int32_t or double through the charconv functions. Both readers
 * first let Unsigned strip white space and sign, then parse the magnitude alone and put the sign
 * back last. For a double out of range, from_chars does not say on which side, so
 * ReadDecimalDouble asks IsTooLarge to tell overflow from underflow.
 */
#include "hostsim/decimal.h"

#include <charconv>
#include <cstddef>
#include <limits>
#include <system_error>

namespace velmora::hostsim {
namespace {

// Spelled out instead of calling std::isspace, whose answer depends on the locale.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The text after white space and sign; `negative` tells the sign.
std::string_view Unsigned(std::string_view text, bool* negative) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  *negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    *negative = text[i] == '-';
    ++i;
  }
  return text.substr(i);
}

// Whether an unsigned decimal number that std::from_chars found out of range
// is too large (rather than too small): the power of ten of its first
// significant digit is positive.
bool IsTooLarge(std::string_view number) {
  size_t i = 0;
  long long power = 0;
  bool significant = false;
  for (; i < number.size() && IsDigit(number[i]); ++i) {
    // Counts digits from the first non-zero one on: 123 reaches 3 here and becomes 2 after the
    // adjustment below.
    if (number[i] != '0') significant = true;
    if (significant) ++power;
  }
  if (i < number.size() && number[i] == '.') {
    for (++i; i < number.size() && IsDigit(number[i]); ++i) {
      if (significant) continue;
      --power;
      if (number[i] != '0') significant = true;
    }
  }
  if (!significant) return false;
  power -= power > 0 ? 1 : 0;  // 1.x has power 0; 0.0x has power -2
  long long exponent = 0;
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    bool negative = false;
    std::string_view digits = Unsigned(number.substr(i + 1), &negative);
    for (size_t k = 0; k < digits.size() && IsDigit(digits[k]); ++k) {
      // Further digits are dropped once the exponent reaches 100000000, so a long run of them
      // cannot overflow it.
      if (exponent < 100000000) exponent = exponent * 10 + (digits[k] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return power + exponent > 0;
}

}  // namespace

int32_t ReadDecimalInt32(std::string_view text) {
  bool negative = false;
  const std::string_view digits = Unsigned(text, &negative);
  if (digits.empty() || !IsDigit(digits[0])) return 0;
  uint32_t magnitude = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  const uint32_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
  // from_chars leaves magnitude at 0 when out of range, so the error code must be tested as well.
  // 3000000000 fits in 32 unsigned bits but passes the limit and gives 2147483647.
  if (r.ec == std::errc::result_out_of_range || magnitude > limit) {
    return negative ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
  }
  // Negated in 64 bits, because the magnitude 2147483648 has no positive int32_t.
  const int64_t value = negative ? -static_cast<int64_t>(magnitude) : magnitude;
  return static_cast<int32_t>(value);
}

double ReadDecimalDouble(std::string_view text) {
  bool negative = false;
  const std::string_view number = Unsigned(text, &negative);
  // Keeps out "inf" and "nan", which from_chars would accept, and a second sign as in "--5".
  if (number.empty() || !(IsDigit(number[0]) || number[0] == '.')) return 0.0;
  double value = 0.0;
  const auto r = std::from_chars(number.data(), number.data() + number.size(), value,
                                 std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    value = IsTooLarge(number) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc()) {
    value = 0.0;
  }
  return negative ? -value : value;
}

std::string DecimalText(int32_t value) {
  char text[16];
  const auto r = std::to_chars(text, text + sizeof text, value);
  return std::string(text, r.ptr);
}

std::string FixedText(double value, int decimals) {
  char text[400];  // the largest double has 309 digits before the point
  const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  // For the largest double, sign, digits and point leave room for 89 decimals; a text that does
  // not fit gives an empty string.
  if (r.ec != std::errc()) return std::string();
  return std::string(text, r.ptr);
}

}  // namespace velmora::hostsim
