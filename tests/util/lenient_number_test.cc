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

// Both readings of [text, text + bytes): the one callers use and the general
// one it must agree with.
int32_t Int(const std::string& text, size_t bytes) {
  const char* end = text.data() + bytes;
  EXPECT_EQ(LenientInt32(text.data(), end), GeneralLenientInt32(text.data(), end)) << text;
  return LenientInt32(text.data(), end);
}
double Double(const std::string& text, size_t bytes) {
  const char* end = text.data() + bytes;
  EXPECT_EQ(Bits(LenientDouble(text.data(), end)), Bits(GeneralLenientDouble(text.data(), end)))
      << text;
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

}  // namespace
}  // namespace velmora
