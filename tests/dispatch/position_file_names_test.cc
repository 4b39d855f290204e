#include "dispatch/position_file_names.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

TEST(PositionFileNamesTest, ReportsEachTextThatSharesAFileIgnoringCaseOnce) {
  PositionFileNames names;
  static const struct {
    const char* account;
    bool clash;
    const char* earlier;
  } cases[] = {
      {"ab01", false, ""},
      {"ab01", false, ""},  // the same account saving again
      {"AB01", true, "ab01"},
      {"AB01", false, ""},  // reported once
      {"Ab01", true, "ab01"},
      {"ab02", false, ""},
      {"12345678901234567", false, ""},
      {"\xb0\x41", false, ""},  // a GBK character whose second byte is 'A'
      {"\xb0\x61", false, ""},  // another character, not the same one in lower case
      {"\xb0\x41x", false, ""},
      {"\xb0\x41X", true, "\xb0\x41x"},
      {"a-\x81", false, ""},  // a lead byte that ends the text
      {"A-\x81", true, "a-\x81"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account);
    std::string earlier;
    EXPECT_EQ(names.FirstCaseClash(c.account, &earlier), c.clash);
    EXPECT_EQ(earlier, c.earlier);
  }
}

TEST(PositionFileNamesTest, LongTextsAndNullAreTakenWithoutHarm) {
  PositionFileNames names;
  const std::string lower(100, 'q'), upper(100, 'Q');
  EXPECT_FALSE(names.FirstCaseClash(lower.c_str(), nullptr));
  EXPECT_TRUE(names.FirstCaseClash(upper.c_str(), nullptr));
  EXPECT_FALSE(names.FirstCaseClash(nullptr, nullptr));
}

}  // namespace
}  // namespace velmora
