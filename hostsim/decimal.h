// The simulated host's conversions between numbers and their decimal texts,
// independent of the process locale (std::to_chars / std::from_chars).
// Reading is lenient, like a host reading a text column as a number: leading
// white space is skipped, an optional sign is taken, then the longest number
// that follows is read; text without one gives 0. Thread-safe (no state).
#ifndef VELMORA_HOSTSIM_DECIMAL_H_
#define VELMORA_HOSTSIM_DECIMAL_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::hostsim {

// Digits only; a value beyond the 32-bit range gives the nearest limit.
int32_t ReadDecimalInt32(std::string_view text);
// Digits, a fraction and an exponent; beyond the range of double gives an
// infinity, below it a zero, of the text's sign.
double ReadDecimalDouble(std::string_view text);

std::string DecimalText(int32_t value);
// Fixed notation with `decimals` digits after the point ("%.6f" for 6).
std::string FixedText(double value, int decimals);

}  // namespace velmora::hostsim

#endif  // VELMORA_HOSTSIM_DECIMAL_H_
