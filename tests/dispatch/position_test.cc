#include "dispatch/position.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace velmora {
namespace {

TEST(PositionSequenceTest, ReadsTheNumberAfterTheDatePartLeniently) {
  static const struct {
    const char* text;
    uint32_t sequence;
  } cases[] = {
      {nullptr, 0},
      {"", 0},
      {"0", 0},
      {"20150923123", 0},  // 11 bytes: no sequence number yet
      {"201509231234", 1234},
      {"201509230000000042", 42},
      {"999999990000000042", 42},  // the date part is never read
      {"abcdefgh0000000042", 42},
      {"201509230000000042xyz", 42},  // digits up to the first other byte
      {"20150923   0000042", 42},
      {"20150923+000000042", 42},
      {"20150923-000000001", 4294967295u},  // a negative reading wraps
      {"20150923xy00000042", 0},            // no digits
      {"2015092399999999999", 2147483647},  // clamped to the signed range
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "(null)" : c.text);
    EXPECT_EQ(PositionSequence(c.text), c.sequence);
  }
}

TEST(NextPositionTextTest, KeepsTheDateAndTheDigitCount) {
  static const struct {
    const char* text;
    const char* next;
  } cases[] = {
      {"201509230000000001", "201509230000000002"},
      {"201509230000000099", "201509230000000100"},
      {"201509230041", "201509230042"},
      {"201509239999", "2015092310000"},  // more digits than the width: in full
      {"abcdefgh0007", "abcdefgh0008"},
      {"20150923x", "201509231"},  // no digits read as 0
      {"20150923", "201509231"},
      {"201509232147483647", "201509232147483648"},    // no wrap past INT32_MAX
      {"2015092399999999999", "2015092302147483648"},  // clamped, then + 1
      {"20150923-000000005", "20150923-000000004"},    // the sign counts in the width
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char out[kNextPositionBuffer];
    std::memset(out, 'Z', sizeof(out));
    ASSERT_TRUE(NextPositionText(c.text, out));
    EXPECT_STREQ(out, c.next);
  }
}

TEST(NextPositionTextTest, LongestTextFillsTheBufferAndOneMoreByteFails) {
  const std::string date = "20150923";
  const std::string longest = date + std::string(118, '0') + "1";
  ASSERT_EQ(longest.size(), kNextPositionBuffer - 1);
  char out[kNextPositionBuffer];
  ASSERT_TRUE(NextPositionText(longest.c_str(), out));
  EXPECT_EQ(std::string(out), date + std::string(118, '0') + "2");

  const std::string too_long = longest + "0";
  std::memset(out, 'Z', sizeof(out));
  EXPECT_FALSE(NextPositionText(too_long.c_str(), out));
  EXPECT_EQ(out[0], 'Z');  // untouched
}

TEST(NextPositionTextTest, FailsWithoutADatePart) {
  char out[kNextPositionBuffer] = "untouched";
  EXPECT_FALSE(NextPositionText(nullptr, out));
  EXPECT_FALSE(NextPositionText("2015092", out));
  EXPECT_STREQ(out, "untouched");
}

}  // namespace
}  // namespace velmora
