#include "util/lenient_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace velmora {
namespace {

constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

uint64_t Bits(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The bytes a reading of a field may find after it: a separator, the NUL
// of a text, a digit or a point of the field's next bytes, a sign.
const char kBytesAfter[] = {'\x01', '\0', '7', '.', 'e', '-', ' '};

// Every reading of [text, text + bytes): the one callers use, the one that
// may look at the byte after the bytes (with each byte that may stand
// there), and the general one they must agree with.
int32_t Int(const std::string& text, size_t bytes) {
  const char* end = text.data() + bytes;
  const int32_t general = GeneralLenientInt32(text.data(), end);
  EXPECT_EQ(LenientInt32(text.data(), end), general) << text;
  for (char after : kBytesAfter) {
    std::string field = text.substr(0, bytes) + after;
    EXPECT_EQ(LenientInt32Delimited(field.data(), field.data() + bytes), general)
        << text << " followed by byte " << int{after};
  }
  return LenientInt32(text.data(), end);
}
double Double(const std::string& text, size_t bytes) {
  const char* end = text.data() + bytes;
  const uint64_t general = Bits(GeneralLenientDouble(text.data(), end));
  EXPECT_EQ(Bits(LenientDouble(text.data(), end)), general) << text;
  for (char after : kBytesAfter) {
    std::string field = text.substr(0, bytes) + after;
    EXPECT_EQ(Bits(LenientDoubleDelimited(field.data(), field.data() + bytes)), general)
        << text << " followed by byte " << int{after};
  }
  return LenientDouble(text.data(), end);
}

TEST(LenientNumber, ReadsTheTableOfInputs) {
  static const struct {
    std::string text;
    size_t bytes;  // read from the text; npos: all of it
    int32_t integer;
    double decimal;
  } cases[] = {
      {"", std::string::npos, 0, 0.0},
      {"0", std::string::npos, 0, 0.0},
      {"7", std::string::npos, 7, 7.0},
      {"123456789", std::string::npos, 123456789, 123456789.0},
      {"1234567890", std::string::npos, 1234567890, 1234567890.0},
      {"0000000001", std::string::npos, 1, 1.0},
      {"000000000000123", std::string::npos, 123, 123.0},
      {"2147483647", std::string::npos, kIntMax, 2147483647.0},
      {"2147483648", std::string::npos, kIntMax, 2147483648.0},
      {"-2147483648", std::string::npos, kIntMin, -2147483648.0},
      {"-2147483649", std::string::npos, kIntMin, -2147483649.0},
      {"9223372036854775807", std::string::npos, kIntMax, 9223372036854775807.0},
      {"9223372036854775807", 15, kIntMax, 922337203685477.0},  // a 15-byte cut
      {"1234567890123456789", 15, kIntMax, 123456789012345.0},
      {"-0", std::string::npos, 0, -0.0},
      {"+42", std::string::npos, 42, 42.0},
      {"-42", std::string::npos, -42, -42.0},
      {"  42", std::string::npos, 42, 42.0},
      {"\t-7x", std::string::npos, -7, -7.0},
      {"42 ", std::string::npos, 42, 42.0},
      {"42abc", std::string::npos, 42, 42.0},
      {"abc", std::string::npos, 0, 0.0},
      {"- 1", std::string::npos, 0, 0.0},
      {"3921.400000", std::string::npos, 3921, 3921.4},
      {"0.1", std::string::npos, 0, 0.1},
      {".5", std::string::npos, 0, 0.5},
      {"5.", std::string::npos, 5, 5.0},
      {".", std::string::npos, 0, 0.0},
      {"-.25", std::string::npos, 0, -0.25},
      {"123456789012.345", 15, kIntMax, 123456789012.34},
      {"0.1234567890123456", std::string::npos, 0, 0.1234567890123456},
      {"1e3", std::string::npos, 1, 1000.0},
      {"1.5E-2", std::string::npos, 1, 0.015},
      {"2e", std::string::npos, 2, 2.0},
      {"2e+", std::string::npos, 2, 2.0},
      {"1e999", std::string::npos, 1, std::numeric_limits<double>::infinity()},
      {"1e-999", std::string::npos, 1, 0.0},
      {"inf", std::string::npos, 0, 0.0},
      {"nan", std::string::npos, 0, 0.0},
      {"0x1A", std::string::npos, 0, 0.0},
      {"12", 1, 1, 1.0},
      {"12", 0, 0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const size_t bytes = c.bytes == std::string::npos ? c.text.size() : c.bytes;
    EXPECT_EQ(Int(c.text, bytes), c.integer);
    EXPECT_EQ(Bits(Double(c.text, bytes)), Bits(c.decimal)) << Double(c.text, bytes);
  }
  EXPECT_EQ(LenientInt32(nullptr, nullptr), 0);
  EXPECT_EQ(LenientDouble(nullptr, nullptr), 0.0);
}

// Random texts of the bytes that steer the readings, cut at up to 15 bytes as
// report fields are: the fast paths must give what the general readings give.
TEST(LenientNumber, FastPathsAgreeWithTheGeneralReadings) {
  static const char kBytes[] = "0123456789000999.-+ e\tE5x";
  std::mt19937 random(14);
  std::uniform_int_distribution<size_t> pick(0, sizeof kBytes - 2);
  std::uniform_int_distribution<size_t> length(0, 20);
  std::uniform_int_distribution<int> digits_only(0, 2);
  for (int i = 0; i < 200000; ++i) {
    std::string text(length(random), '0');
    const bool plain = digits_only(random) == 0;
    for (char& c : text)
      c = plain ? static_cast<char>('0' + pick(random) % 10) : kBytes[pick(random)];
    const size_t bytes = text.size() < 15 ? text.size() : 15;
    Int(text, bytes);
    Double(text, bytes);
    if (HasFailure()) return;
  }
}

// Eight digits are read in one step: runs that end at every byte of a step,
// next to the bytes just outside the digits ('/' and ':'), bytes whose low
// half is a digit's, and texts longer than a report field, as positions are.
TEST(LenientNumber, ReadsDigitsEightAtATimeAsOneByOne) {
  static const struct {
    std::string text;
    int32_t integer;
    double decimal;
  } cases[] = {
      {"12345678", 12345678, 12345678.0},
      {"1234567/", 1234567, 1234567.0},
      {"1234567:", 1234567, 1234567.0},
      {"12345678:", 12345678, 12345678.0},
      {"/2345678", 0, 0.0},
      {"1234\xb5"
       "678",
       1234, 1234.0},
      {"1234\x75"
       "678",
       1234, 1234.0},
      {"123\x3f"
       "5678",
       123, 123.0},
      {"0000000123", 123, 123.0},
      {"20261222", 20261222, 20261222.0},
      {"000000000000000007", 7, 7.0},
      {"0000000000000000007", 7, 7.0},
      {"00000000000000000000000000000042", 42, 42.0},
      {"123456781234567890", kIntMax, 123456781234567890.0},
      {"99999999.9999999", 99999999, 99999999.9999999},
      {"12345678.87654321", 12345678, 12345678.87654321},
      {"1234567.12345678x", 1234567, 1234567.12345678},
      {"3921.40000000e1", 3921, 39214.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Int(c.text, c.text.size()), c.integer);
    EXPECT_EQ(Bits(Double(c.text, c.text.size())), Bits(c.decimal))
        << Double(c.text, c.text.size());
  }
}

// Random runs of digits broken by the bytes nearest to them, read whole (to
// 24 bytes) as well as cut, so that steps of eight meet every kind of end.
TEST(LenientNumber, StepsOfEightAgreeWithTheGeneralReadings) {
  static const char kBytes[] = "0123456789/:\x3f\xb5\x70\x80.";
  std::mt19937 random(8);
  std::uniform_int_distribution<size_t> pick(0, sizeof kBytes - 2);
  std::uniform_int_distribution<int> digit(0, 9);
  std::uniform_int_distribution<size_t> length(0, 24);
  std::uniform_int_distribution<int> breaks(0, 7);
  for (int i = 0; i < 200000; ++i) {
    std::string text(length(random), '0');
    for (char& c : text) {
      c = breaks(random) == 0 ? kBytes[pick(random)] : static_cast<char>('0' + digit(random));
    }
    Int(text, text.size());
    Double(text, text.size());
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace velmora
