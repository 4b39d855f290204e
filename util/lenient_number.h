// The lenient decimal readings shared by the configuration, the position text
// and the report texts: leading white space is skipped, an optional sign is
// taken, then digits (and, for decimals, a fraction and an exponent) up to the
// first other byte; no digits give 0. Independent of the process locale.
// Plain functions, callable from any thread; the fast paths for plain digits
// are inline, as the report path reads many short numbers.
#ifndef VELMORA_UTIL_LENIENT_NUMBER_H_
#define VELMORA_UTIL_LENIENT_NUMBER_H_

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <limits>

namespace velmora {

// The same readings without the fast paths for plain digits, which must give
// exactly what these give; kept apart so that checks can compare the two.
int32_t GeneralLenientInt32(const char* begin, const char* end);
double GeneralLenientDouble(const char* begin, const char* end);

namespace lenient_detail {

inline bool IsDigit(char c) { return static_cast<unsigned char>(c) - unsigned{'0'} <= 9u; }

// Eight bytes as loaded from the text, the first in the lowest byte; true
// on a little-endian host, which the compiler folds to a constant.
inline bool LittleEndian() {
  const uint16_t one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

// Whether the eight bytes of `word` are all ASCII digits: the high half of
// each byte is 3 and the low half below 10, tested without carries.
inline bool EightDigits(uint64_t word) {
  constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0u;
  constexpr uint64_t kLow = 0x0F0F0F0F0F0F0F0Fu;
  return (((word & kHigh) ^ 0x3030303030303030u) |
          (((word & kLow) + 0x0606060606060606u) & kHigh)) == 0;
}

// The value of eight digits, the first (lowest byte) the most significant.
inline uint64_t EightDigitsValue(uint64_t word) {
  word -= 0x3030303030303030u;
  word = word * 10 + (word >> 8);  // pairs of digits in every other byte
  constexpr uint64_t kMask = 0x000000FF000000FFu;
  constexpr uint64_t kMul1 = 100 + (uint64_t{1000000} << 32);
  constexpr uint64_t kMul2 = 1 + (uint64_t{10000} << 32);
  return (((word & kMask) * kMul1) + (((word >> 16) & kMask) * kMul2)) >> 32;
}

// Reads the digits from `p` to the first other byte or `stop` into *value,
// eight at a time where they are; returns where it stopped. At most 18
// digits may lie before `stop`, so that *value cannot overflow.
inline const char* ReadDigits(const char* p, const char* stop, uint64_t* value) {
  uint64_t v = *value;
  if (LittleEndian()) {
    while (stop - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if (!EightDigits(word)) break;
      v = v * 100000000u + EightDigitsValue(word);
      p += 8;
    }
  }
  for (; p < stop; ++p) {
    const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (digit > 9) break;
    v = v * 10 + digit;
  }
  *value = v;
  return p;
}

}  // namespace lenient_detail

// Reads from [begin, end). A value beyond the 32-bit range gives the nearest limit.
// Plain digits (at most 18, ended by the end or another byte) read as the
// general path reads them; anything else goes that way.
inline int32_t LenientInt32(const char* begin, const char* end) {
  if (begin == nullptr) return 0;
  const char* const stop = end - begin > 18 ? begin + 18 : end;
  uint64_t value = 0;
  const char* const p = lenient_detail::ReadDigits(begin, stop, &value);
  if (p == begin || (p != end && lenient_detail::IsDigit(*p))) {
    return GeneralLenientInt32(begin, end);
  }
  constexpr uint64_t kMax = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value < kMax ? value : kMax);
}

// Reads a NUL-terminated text; null gives 0.
int32_t LenientInt32(const char* text);

// Plain digits with an optional fraction, at most 15 of them and no
// exponent: the mantissa is an exact integer below 2^53 and the power of ten
// an exact double, so one correctly rounded division gives what from_chars
// gives for the same text. Only where a double division is rounded once, to
// double: x87 arithmetic (a 32-bit build without SSE2) may round it twice.
inline double LenientDouble(const char* begin, const char* end) {
  if (begin == nullptr) return 0.0;
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
  return GeneralLenientDouble(begin, end);
#else
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* p = begin;
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  // Sixteen digits at most are read, before and after the point together:
  // that many are no longer plain, and they fit the 64 bits of the mantissa.
  const char* const digits_start = p;
  uint64_t mantissa = 0;
  p = lenient_detail::ReadDigits(p, end - p > 16 ? p + 16 : end, &mantissa);
  int digits = static_cast<int>(p - digits_start);
  int fraction = 0;
  if (digits <= 15 && p < end && *p == '.') {
    ++p;
    const char* const fraction_start = p;
    const int room = 16 - digits;
    p = lenient_detail::ReadDigits(p, end - p > room ? p + room : end, &mantissa);
    fraction = static_cast<int>(p - fraction_start);
    digits += fraction;
  }
  const bool plain = digits > 0 && digits <= 15 && (p == end || (*p != 'e' && *p != 'E'));
  if (!plain) return GeneralLenientDouble(begin, end);
  const double value = static_cast<double>(mantissa) / kPowers[fraction];
  return negative ? -value : value;
#endif
}

double LenientDouble(const char* text);

// The same readings of [begin, end) where the byte at `end` may be read too,
// as the byte after a field of a text is: when it is no digit, the digits
// need no test of the end, as the first byte that is none ends them there at
// the latest. At most 15 bytes (as a report field's number is read), or the
// general reading is taken.
inline int32_t LenientInt32Delimited(const char* begin, const char* end) {
  if (end - begin > 15 || lenient_detail::IsDigit(*end)) return LenientInt32(begin, end);
  uint64_t value = 0;
  const char* p = begin;
  for (unsigned digit; (digit = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p) {
    value = value * 10 + digit;
  }
  if (p == begin) return GeneralLenientInt32(begin, end);
  constexpr uint64_t kMax = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value < kMax ? value : kMax);
}

inline double LenientDoubleDelimited(const char* begin, const char* end) {
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
  return GeneralLenientDouble(begin, end);
#else
  if (end - begin > 15 || lenient_detail::IsDigit(*end)) return LenientDouble(begin, end);
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* p = begin;
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  // At most 15 bytes: the digits before and after the point are at most 15,
  // and `end`'s byte, no digit, ends the last run.
  uint64_t mantissa = 0;
  const char* const digits_start = p;
  for (unsigned digit; (digit = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p) {
    mantissa = mantissa * 10 + digit;
  }
  int digits = static_cast<int>(p - digits_start);
  int fraction = 0;
  if (p < end && *p == '.') {
    const char* const fraction_start = ++p;
    for (unsigned digit; (digit = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p) {
      mantissa = mantissa * 10 + digit;
    }
    fraction = static_cast<int>(p - fraction_start);
    digits += fraction;
  }
  // A point at `end` is past the number's bytes: read as the general way reads it.
  const bool plain = digits > 0 && p <= end && (p == end || (*p != 'e' && *p != 'E'));
  if (!plain) return GeneralLenientDouble(begin, end);
  const double value = static_cast<double>(mantissa) / kPowers[fraction];
  return negative ? -value : value;
#endif
}

}  // namespace velmora

#endif  // VELMORA_UTIL_LENIENT_NUMBER_H_
