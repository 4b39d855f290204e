// The system clock's local time, run by ctest with TZ=Asia/Shanghai (UTC+8,
// no daylight saving): on Linux that names the zone; under wine it sets the
// system's zone, which is what a Windows program must show.
#include <gtest/gtest.h>

#include <cstdint>

#include "port/clock.h"

namespace velmora {
namespace {

// Year * 10000 + month * 100 + day of a count of days since 1970-01-01.
int CivilDate(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return static_cast<int>(year * 10000 + month * 100 + day);
}

TEST(CivilDateTest, KnownDays) {
  EXPECT_EQ(CivilDate(0), 19700101);
  EXPECT_EQ(CivilDate(11016), 20000229);
  EXPECT_EQ(CivilDate(20809), 20261222);
}

TEST(SystemLocalTime, IsEightHoursAheadOfUtcInShanghai) {
  SetClockForTesting(nullptr);
  for (int attempt = 0; attempt < 10; ++attempt) {
    const int64_t before = NowSeconds();
    const LocalDateTime local = LocalNow();
    const int64_t after = NowSeconds();
    if (before / 60 != after / 60) continue;  // a minute turned meanwhile
    const int64_t shanghai = before + 8 * 3600;
    EXPECT_EQ(local.date, CivilDate(shanghai / 86400));
    EXPECT_EQ(local.hour, shanghai / 3600 % 24);
    EXPECT_EQ(local.minute, shanghai / 60 % 60);
    EXPECT_GE(local.millisecond, 0);
    EXPECT_LT(local.millisecond, 1000);
    return;
  }
  FAIL() << "the minute kept turning";
}

}  // namespace
}  // namespace velmora
