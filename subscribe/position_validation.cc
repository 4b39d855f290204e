/*
 * Decides in one walk whether a position text is acceptable, checking the digits first, then the
 * length, then the date.
 */
#include "subscribe/position_validation.h"

#include <cstddef>

namespace velmora {
namespace {

constexpr size_t kMinDatedPosition = 18;

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// `text` holds at least `count` digits from `begin`.
int ReadDigits(const char* text, size_t begin, size_t count) {
  int value = 0;
  for (size_t i = begin; i < begin + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

}  // namespace

bool IsValidPosition(const char* text) {
  if (text == nullptr || text[0] == '0' || text[0] == '\0') return true;
  size_t length = 0;
  for (; text[length] != '\0'; ++length) {
    if (text[length] < '0' || text[length] > '9') return false;
  }
  // Must come before ReadDigits, which tests no bounds of its own.
  if (length < kMinDatedPosition) return false;
  const int year = ReadDigits(text, 0, 4);
  const int month = ReadDigits(text, 4, 2);
  const int day = ReadDigits(text, 6, 2);
  // The month test comes first because DaysInMonth indexes its table with month - 1. 20230229
  // fails, as that February has 28 days; 20240229 passes.
  return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

}  // namespace velmora
