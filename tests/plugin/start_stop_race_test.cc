// A Load or a Send that lands while the last UnLoad stops the plug-in: once
// it has answered success, the worker threads run, so a report delivered then
// is saved. Racing the stop must never leave an attached context with a
// stopped plug-in.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/support/plugin_fixture.h"

namespace velmora::testing {
namespace {

class StartStopRaceTest : public PluginTest {
 protected:
  bool WorkersRun() {
    return manager().started.load() && manager().DispatcherRunningForTesting() &&
           manager().HeartbeatRunningForTesting();
  }
};

TEST_F(StartStopRaceTest, LoadOrSendDuringTheLastUnLoadLeavesThePluginStarted) {
  SimContext& last = AddContext(false);
  SimContext& next = AddContext(false);
  for (SimContext* c : {&last, &next}) {
    c->SetRecordPosts(false);
    c->sender().SetRecord(false);
  }
  constexpr int kRounds = 1000;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    ASSERT_TRUE(::Load(&last, 0));
    const bool by_send = round % 2 == 0;
    const uint32_t from = 10u * static_cast<uint32_t>(round);
    MessageRef subscribe = SubscribeRequest("7001", 23, Position(from));

    // Half the rounds call at once, half once the stop is under way.
    std::atomic<bool> unloaded{false};
    std::thread stopper([&] {
      ::UnLoad(&last);
      unloaded = true;
    });
    if (round % 4 >= 2) {
      while (!manager().stop_requested.load() && !unloaded.load()) std::this_thread::yield();
    }
    const bool ok = by_send ? ::Send(&next, subscribe.get(), 0) : ::Load(&next, 0);
    stopper.join();
    ASSERT_TRUE(ok);
    ASSERT_TRUE(WorkersRun()) << (by_send ? "Send" : "Load") << " answered while the plug-in stops";

    if (!by_send) {
      ASSERT_TRUE(::Send(&next, subscribe.get(), 0));
    }
    ::Receive(&next, PushMessage('B', DealText("7001", Position(from + 1))).get(), 0);
    ASSERT_TRUE(WaitUntil([&] { return ReadFile("flow/7001_position.con") == Position(from + 1); },
                          std::chrono::seconds(5)))
        << "the report delivered after the race is saved";
    ::UnLoad(&next);
  }
}

}  // namespace
}  // namespace velmora::testing
