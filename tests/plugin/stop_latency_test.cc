// The last UnLoad stops every worker at once: none of them sits out a poll
// step of its idle wait. On the system clock, which the plug-in runs on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/plugin_fixture.h"

namespace velmora::testing {
namespace {

using Millis = std::chrono::duration<double, std::milli>;

constexpr int kRounds = 20;
// Well below the 100 ms an idle wait used to take to see a stop, and well
// above what a woken stop takes under a sanitizer.
constexpr Millis kSlowestStop(50);

class StopLatencyTest : public PluginTest {
 protected:
  StopLatencyTest() { SetClockForTesting(nullptr); }
  ~StopLatencyTest() override { SetClockForTesting(&clock_); }  // as the fixture set it

  bool WorkersRun() {
    return manager().registry().started() && manager().workers().Running(Worker::kDispatcher) &&
           manager().workers().Running(Worker::kHeartbeat) &&
           manager().workers().Running(Worker::kTimedQuery);
  }
};

TEST_F(StopLatencyTest, TheLastUnLoadStopsIdleWorkersAtOnce) {
  WriteIni("log=1\ntimedquery=1\n");  // every worker, the log writers too
  std::vector<double> stops;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    SimContext& c = AddContext();
    ASSERT_TRUE(WorkersRun());
    // One task served, and the dispatcher back to its idle wait.
    ASSERT_TRUE(DoSend(c, SubscribeRequest("8101", 23)));
    ASSERT_TRUE(WaitForRequests(c, 1));
    ASSERT_TRUE(WaitForIdleQueue());

    const auto begin = std::chrono::steady_clock::now();
    Unload(c);
    stops.push_back(Millis(std::chrono::steady_clock::now() - begin).count());
    ASSERT_FALSE(manager().registry().started());
  }
  std::sort(stops.begin(), stops.end());
  std::printf("stop latency over %d rounds: fastest %.2f ms, median %.2f ms, slowest %.2f ms\n",
              kRounds, stops.front(), stops[stops.size() / 2], stops.back());
  EXPECT_LT(stops.back(), kSlowestStop.count());
}

// On the fixture's manual clock, held still: the second account's query then
// waits for a token that never comes, however slow the machine, until the
// stop. The dispatcher's wait for it runs in real time.
using TokenWaitStopTest = PluginTest;

TEST_F(TokenWaitStopTest, TheLastUnLoadEndsTheDispatchersWaitForAToken) {
  WriteIni("qrate=1\nqburst=1\n");
  std::vector<double> stops;
  for (int round = 0; round < kRounds / 4; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    SimContext& c = AddContext();
    for (const char* account : {"8201", "8202"}) {
      ASSERT_TRUE(DoSend(c, SubscribeRequest(account, 33101, Position(41))));
    }
    ASSERT_TRUE(WaitForRequests(c, 2));
    for (const char* account : {"8201", "8202"}) {
      ASSERT_TRUE(DoReceive(c, PushMessage('B', DealText(account, Position(44)))));
    }
    // Parking a query signals no progress: polled.
    ASSERT_TRUE(PollUntil([&] {
      return manager().query_budget().Status(MonotonicMillis()).waiting == 1 &&
             manager().tasks().queue().Size() == 0;
    }));

    const auto begin = std::chrono::steady_clock::now();
    Unload(c);
    stops.push_back(Millis(std::chrono::steady_clock::now() - begin).count());
    ASSERT_FALSE(manager().registry().started());
  }
  std::sort(stops.begin(), stops.end());
  std::printf("stop latency with a query waiting for a token: fastest %.2f ms, slowest %.2f ms\n",
              stops.front(), stops.back());
  EXPECT_LT(stops.back(), kSlowestStop.count());
}

}  // namespace
}  // namespace velmora::testing
