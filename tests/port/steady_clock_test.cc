/*
 * Reads SystemSteadyMillis in a tight loop to check it never decreases, then checks that
 * SteadyClock counts on the same scale.
 */
#include "port/steady_clock.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace velmora {
namespace {

TEST(SteadyClockTest, NeverGoesBackAndIsWhatTheChronoClockReads) {
  int64_t last = SystemSteadyMillis();
  for (int i = 0; i < 100000; ++i) {
    const int64_t now = SystemSteadyMillis();
    ASSERT_GE(now, last) << "read " << i;
    last = now;
  }
  // Reads on both sides bracket the chrono value, so time passing between calls cannot fail the
  // test.
  const int64_t before = SystemSteadyMillis();
  const int64_t chrono = SteadyClock::now().time_since_epoch().count();
  EXPECT_GE(chrono, before);
  EXPECT_LE(chrono, SystemSteadyMillis());
}

}  // namespace
}  // namespace velmora
