// Waits on the clock seam end when woken after a stop request, whichever
// clock they wait on and whichever is installed by then, and a manual
// clock's wait does not look at its stop unless woken.
#include "port/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>

#include "port/wall_clock.h"
#include "tests/support/test_env.h"

namespace velmora::testing {
namespace {

using Steady = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

// Long enough that a wait ending by its deadline shows.
constexpr int64_t kLongWaitMillis = 60 * 1000;
// A woken wait ends within this; a wait that only polls its stop every
// 100 ms does not, once it has begun a step.
constexpr double kPromptMillis = 50;

// Restores the system clock whatever a test installed.
class ClockTest : public ::testing::Test {
 protected:
  ~ClockTest() override { SetClockForTesting(nullptr); }
};

TEST_F(ClockTest, AStoppedWaitEndsPromptlyWhenWoken) {
  constexpr int64_t kForever = std::numeric_limits<int64_t>::max();
  static const struct {
    const char* name;
    bool waits_on_manual;      // installed when the wait begins
    bool manual_when_stopped;  // installed when the stop is requested
    int64_t millis;
  } cases[] = {
      {"on the system clock", false, false, kLongWaitMillis},
      {"on the system clock, a manual clock installed since", false, true, kLongWaitMillis},
      {"on a manual clock", true, true, kLongWaitMillis},
      // Its deadline lies past the 64-bit range: the wait has no end of its own.
      {"for ever on the system clock", false, false, kForever},
      {"for ever on a manual clock", true, true, kForever},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock manual;
    SetClockForTesting(c.waits_on_manual ? &manual : nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> looks{0};
    std::atomic<bool> passed{true};
    Steady::time_point ended;
    std::thread waiter([&] {
      passed = WaitMillis(c.millis, [&] {
        looks.fetch_add(1);
        return stop.load();
      });
      ended = Steady::now();
    });
    // The waiter has looked at its stop once: it is about to wait, or waits.
    ASSERT_TRUE(PollUntil([&] { return looks.load() >= 1; }));
    SetClockForTesting(c.manual_when_stopped ? &manual : nullptr);
    stop = true;
    const Steady::time_point woken = Steady::now();
    WakeClockWaiters();
    waiter.join();
    EXPECT_FALSE(passed.load()) << "the wait ends on its stop";
    EXPECT_LT(Millis(ended - woken).count(), kPromptMillis) << "ms from the wake to the end";
  }
}

TEST_F(ClockTest, AManualWaitLooksAgainOnlyWhenWokenOrAdvanced) {
  ManualClock manual;
  std::atomic<int> looks{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> passed{false};
  std::thread waiter([&] {
    passed = manual.WaitMillis(1000, [&] {
      looks.fetch_add(1);
      return stop.load();
    });
  });
  ASSERT_TRUE(WaitUntil([&] { return manual.SettledWaiters() == 1; }));
  EXPECT_FALSE(PollUntil([&] { return looks.load() > 1; }, std::chrono::milliseconds(250)))
      << "the wait looked again with nothing to wake it";
  manual.AdvanceMillis(1000);
  waiter.join();
  EXPECT_TRUE(passed.load()) << "ended by its time";
}

// The wall clock on Windows comes from the system's file time, in 64 bits:
// past 2038, and past 2106, it reads on.
TEST(WallClockTest, FileTimesGiveUnixSecondsPastThirtyTwoBits) {
  constexpr uint64_t kUnits = 10000000;                        // per second
  constexpr uint64_t kEpoch = uint64_t{11644473600} * kUnits;  // 1970 in file time
  static const struct {
    const char* when;
    uint64_t file_time;
    int64_t seconds;
  } cases[] = {
      {"1601-01-01", 0, -11644473600},
      {"just before 1970", kEpoch - 1, -1},
      {"1970-01-01", kEpoch, 0},
      {"just after 1970", kEpoch + kUnits - 1, 0},
      {"2038-01-19 03:14:07", kEpoch + uint64_t{2147483647} * kUnits, 2147483647},
      {"2038-01-19 03:14:08", kEpoch + uint64_t{2147483648} * kUnits, 2147483648},
      {"2106-02-07 06:28:16", kEpoch + uint64_t{4294967296} * kUnits + 5, 4294967296},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UnixSecondsOfFileTime(c.file_time), c.seconds) << c.when;
  }
}

}  // namespace
}  // namespace velmora::testing
