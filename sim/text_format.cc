/*
 * Turns numbers into text on small stack buffers and reads them back in two ways: the strict
 * parsers refuse a text with anything left over, the lenient readers take what they can and fall
 * back to 0. Position texts build on the padded writer, and their sequence is read from the ninth
 * byte on.
 */
#include "sim/text_format.h"

#include <charconv>
#include <system_error>

namespace velmora::sim {

std::string IntText(int64_t value) {
  char buffer[24];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, r.ptr);
}

std::string PaddedText(uint64_t value, int digits) {
  char buffer[24];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, r.ptr);
  if (static_cast<int>(text.size()) < digits) {
    text.insert(0, static_cast<size_t>(digits) - text.size(), '0');
  }
  return text;
}

// A value whose digits do not fit the 64 bytes, such as 1e70, comes back as "0".
std::string FixedText(double value, int decimals) {
  char buffer[64];
  const auto r =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return "0";
  return std::string(buffer, r.ptr);
}

// from_chars takes a leading minus but no plus and no white space, so "-5" parses while "+5" and "
// 5" give nullopt.
std::optional<int64_t> ParseInt(std::string_view text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, value);
  if (r.ec != std::errc() || r.ptr != end || text.empty()) return std::nullopt;
  return value;
}

std::optional<double> ParseDouble(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, value);
  if (r.ec != std::errc() || r.ptr != end || text.empty()) return std::nullopt;
  return value;
}

namespace {

std::string_view SkipSpace(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  return text.substr(i);
}

}  // namespace

int32_t LenientInt(std::string_view text) {
  text = SkipSpace(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    // Saturates on each digit so a long text cannot overflow int64_t. The cap is one above the
    // int32_t maximum so that "-9999999999" gives -2147483648; line by line, the positive case is
    // then cut to 2147483647.
    if (value > 2147483648LL) value = 2147483648LL;
  }
  if (negative) value = -value;
  if (value > 2147483647LL) value = 2147483647LL;
  return static_cast<int32_t>(value);
}

double LenientDouble(std::string_view text) {
  text = SkipSpace(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // from_chars would accept a minus of its own, so without this test "+-5" would read as -5
  // instead of 0.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) return 0;
  double value = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  // Out of range passes here, but from_chars leaves value untouched then, so the result is still
  // zero.
  if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) return 0;
  return negative ? -value : value;
}

std::string PositionText(const std::string& date, uint32_t sequence) {
  return date + PaddedText(sequence, 10);
}

uint32_t PositionSequence(std::string_view position) {
  if (position.size() < 12) return 0;
  uint32_t value = 0;
  const std::string_view digits = position.substr(8);
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

// Empty fields between separators are kept: "a", 0x01, 0x01, "b", 0x01 gives "a", "" and "b".
std::vector<std::string> SplitFields(std::string_view text) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\x01', start);
    if (end == std::string_view::npos) {
      fields.emplace_back(text.substr(start));
      break;
    }
    fields.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

}  // namespace velmora::sim
