// The lenient decimal readings shared by the configuration, the position text
// and the report texts: leading white space is skipped, an optional sign is
// taken, then digits (and, for decimals, a fraction and an exponent) up to the
// first other byte; no digits give 0. Independent of the process locale.
#ifndef VELMORA_UTIL_LENIENT_NUMBER_H_
#define VELMORA_UTIL_LENIENT_NUMBER_H_

#include <cstdint>

namespace velmora {

// Reads from [begin, end). A value beyond the 32-bit range gives the nearest limit.
int32_t LenientInt32(const char* begin, const char* end);
// Reads a NUL-terminated text; null gives 0.
int32_t LenientInt32(const char* text);

double LenientDouble(const char* begin, const char* end);
double LenientDouble(const char* text);

// The same readings without the fast paths for plain digits, which must give
// exactly what these give; kept apart so that checks can compare the two.
int32_t GeneralLenientInt32(const char* begin, const char* end);
double GeneralLenientDouble(const char* begin, const char* end);

}  // namespace velmora

#endif  // VELMORA_UTIL_LENIENT_NUMBER_H_
