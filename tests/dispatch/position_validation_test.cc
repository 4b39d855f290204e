#include "subscribe/position_validation.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

TEST(IsValidPositionTest, AcceptsTheShortFormsAndDatedDigitStrings) {
  static const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {nullptr, true},
      {"", true},
      {"0", true},
      {"0abc", true},  // '0' first: nothing after it is looked at
      {"0-", true},
      {"201509230000000001", true},
      {"2015092300000000010000000000000000000001", true},  // no upper bound
      {"20150923000000001", false},                        // 17 digits
      {"1", false},
      {"201513010000000001", false},  // month 13
      {"201500010000000001", false},  // month 0
      {"201504310000000001", false},  // 31 April
      {"201504300000000001", true},
      {"201512310000000001", true},
      {"201501000000000001", false},    // day 0
      {"20150923a000000001", false},    // a letter after the date
      {"2015092300000000001x", false},  // a letter after 18 digits
      {"2015-9-230000000001", false},
      {" 201509230000000001", false},
      {"202402290000000001", true},  // divisible by 4, not by 100
      {"200002290000000001", true},  // divisible by 400
      {"202302290000000001", false},
      {"190002290000000001", false},  // divisible by 100, not by 400
      {"202402300000000001", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "(null)" : c.text);
    EXPECT_EQ(IsValidPosition(c.text), c.valid);
  }
}

}  // namespace
}  // namespace velmora
