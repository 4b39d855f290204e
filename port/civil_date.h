// Days and dates of the Gregorian calendar, without the C library (whose
// time_t is 32 bits in the Windows build) and without the locale.
#ifndef VELMORA_PORT_CIVIL_DATE_H_
#define VELMORA_PORT_CIVIL_DATE_H_

#include <cstdint>

namespace velmora {

// a / b rounded down, for a negative a too.
inline int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days since 1970-01-01 of year * 10000 + month * 100 + day; the date must
// be a real one.
int64_t DaysFromCivil(int date);

// Year * 10000 + month * 100 + day of a count of days since 1970-01-01.
int CivilFromDays(int64_t days);

}  // namespace velmora

#endif  // VELMORA_PORT_CIVIL_DATE_H_
