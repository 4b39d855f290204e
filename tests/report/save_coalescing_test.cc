// While a save of a subscription's position waits for the dispatcher, later
// runs queue no more saves: the waiting one writes the position current when
// it is served, so a fast stream costs one save, not one per report.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "subscribe/push_task.h"
#include "tests/support/plugin_fixture.h"

namespace velmora::testing {
namespace {

class SaveCoalescingTest : public PluginTest {};

TEST_F(SaveCoalescingTest, OneWaitingSaveStandsForEveryLaterRun) {
  SimContext& blocker = AddContext();
  SimContext& c = AddContext();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> inside{false};
  blocker.sender().SetHandler([&](SimContext&, const MessageData&) {
    inside = true;
    released.wait();
  });
  // The dispatcher is held inside the first request until the test lets go.
  ASSERT_TRUE(DoSend(blocker, SubscribeRequest("9999", 23, "0")));
  ASSERT_TRUE(PollUntil([&] { return inside.load(); }));
  ASSERT_TRUE(DoSend(c, SubscribeRequest("1001", 23, Position(1))));

  const int32_t before = PeekSerialCounterForTesting();
  for (uint32_t seq = 2; seq <= 51; ++seq) {
    ASSERT_TRUE(DoReceive(c, PushMessage('B', DealText("1001", Position(seq)))));
  }
  EXPECT_EQ(c.PostedCount(), 50u);
  EXPECT_EQ(before - PeekSerialCounterForTesting(), 1) << "one save task for fifty runs";

  release.set_value();
  EXPECT_TRUE(WaitUntil([] { return ReadFile("flow/1001_position.con") == Position(51); }));

  // Once that save is served, the next run queues a save of its own.
  ASSERT_TRUE(DoReceive(c, PushMessage('B', DealText("1001", Position(52)))));
  EXPECT_TRUE(WaitUntil([] { return ReadFile("flow/1001_position.con") == Position(52); }));
}

}  // namespace
}  // namespace velmora::testing
