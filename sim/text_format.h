// Locale-free number texts for protocol fields, the summary and the JSON
// report (std::to_chars / std::from_chars), and the lenient readers that the
// checker uses to read numbers back from report texts. Thread-safe (no state).
#ifndef VELMORA_SIM_TEXT_FORMAT_H_
#define VELMORA_SIM_TEXT_FORMAT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::sim {

std::string IntText(int64_t value);
// Zero-padded on the left to `digits`; longer numbers are written in full.
std::string PaddedText(uint64_t value, int digits);
// Fixed notation with `decimals` digits after the point, as printf's %.Nf.
std::string FixedText(double value, int decimals);

// Whole text must be a number; nullopt otherwise.
std::optional<int64_t> ParseInt(std::string_view text);
std::optional<double> ParseDouble(std::string_view text);

// Lenient readers, as a host or the plug-in reads a text as a number:
// leading white space, an optional sign, then the longest number; 0 when
// there is none. Integers beyond 32 bits are clamped.
int32_t LenientInt(std::string_view text);
double LenientDouble(std::string_view text);

// A position text: the date part (YYYYMMDD) and a ten-digit sequence.
std::string PositionText(const std::string& date, uint32_t sequence);
// The sequence of a position text: 0 when shorter than 12 bytes or when the
// bytes after the date are no number.
uint32_t PositionSequence(std::string_view position);

// Splits a report text at the 0x01 bytes; the empty field after the last
// separator is not returned.
std::vector<std::string> SplitFields(std::string_view text);

}  // namespace velmora::sim

#endif  // VELMORA_SIM_TEXT_FORMAT_H_
