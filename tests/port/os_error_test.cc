/*
 * Checks that the last system error is read as a number together with its symbolic name, once
 * after a real failed open and once for a number set by hand.
 */
#include "port/os_error.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace velmora {
namespace {

TEST(OsErrorTest, TheLastErrorIsReadWithItsFixedName) {
  // Cleared first, so the nonzero number expected below can only come from the failed open.
  SetLastOsErrorForTesting(0);
  std::FILE* file = std::fopen("no-such-folder/no-such-file", "rb");
  ASSERT_EQ(file, nullptr);
  const OsError error = LastOsError();
  EXPECT_NE(error.number, 0);
  const std::string name = error.name;
  EXPECT_EQ(name, OsErrorName(error.number));
  // POSIX and Windows call a missing path by their own names.
  EXPECT_TRUE(name == "ENOENT" || name == "ERROR_PATH_NOT_FOUND" || name == "ERROR_FILE_NOT_FOUND")
      << name;
}

TEST(OsErrorTest, ANumberWithoutANameIsUnknown) {
  SetLastOsErrorForTesting(987654);
  const OsError error = LastOsError();
  EXPECT_EQ(error.number, 987654);
  EXPECT_STREQ(error.name, "unknown");
}

}  // namespace
}  // namespace velmora
