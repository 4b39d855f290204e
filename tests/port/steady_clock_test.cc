#include "port/steady_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace velmora {
namespace {

TEST(SteadyClockTest, TicksBecomeWholeMillisecondsWithoutOverflow) {
  constexpr uint64_t kMost = std::numeric_limits<int64_t>::max();
  static const struct {
    uint64_t ticks;
    uint64_t frequency;
    int64_t millis;
  } cases[] = {
      {0, 10000000, 0},
      {9999, 10000000, 0},  // rounded down
      {10000, 10000000, 1},
      {315360000000000, 10000000, 31536000000},  // a year at the usual 10 MHz
      {12345678901, 3579545, 3448952},           // an older machine's counter
      {uint64_t{1} << 62, 1000000000, 4611686018427},
      // ticks * 1000 would overflow long before these
      {kMost, 10000000, 922337203685477},
      {kMost, 3579545, 2576688388288113},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MillisOfTicks(c.ticks, c.frequency), c.millis)
        << c.ticks << " ticks at " << c.frequency << " a second";
  }
}

TEST(SteadyClockTest, NeverGoesBackAndIsWhatTheChronoClockReads) {
  int64_t last = SystemSteadyMillis();
  for (int i = 0; i < 100000; ++i) {
    const int64_t now = SystemSteadyMillis();
    ASSERT_GE(now, last) << "read " << i;
    last = now;
  }
  const int64_t before = SystemSteadyMillis();
  const int64_t chrono = SteadyClock::now().time_since_epoch().count();
  EXPECT_GE(chrono, before);
  EXPECT_LE(chrono, SystemSteadyMillis());
}

}  // namespace
}  // namespace velmora
