// The dispatcher's message and packer are made by one host context; the host
// frees them once that context's UnLoad has returned. On a host that counts
// every call through such an object, contexts that come and go while tasks
// flow through another must see none.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/support/plugin_fixture.h"

namespace velmora::testing {
namespace {

class DispatcherHostObjectsTest : public PluginTest {};

TEST_F(DispatcherHostObjectsTest, NoCallIntoAnUnloadedContextAcrossLoadAndUnLoadChurn) {
  UseStrictHost();
  SimContext& keeper = AddContext();  // keeps the plug-in started throughout
  keeper.SetRecordPosts(false);
  keeper.sender().SetRecord(false);
  std::atomic<bool> done{false};
  // A few tasks of the keeper's always queued, never a flood.
  std::thread flow([&] {
    for (int n = 0; !done; ++n) {
      if (manager().tasks().queue().Size() < 4) {
        ::Send(&keeper, SubscribeRequest("k" + std::to_string(n % 8), 23).get(), 0);
      }
      std::this_thread::yield();
    }
  });
  bool sent_every_time = true;
  for (int round = 0; round < 50 && sent_every_time; ++round) {
    SimContext& c = AddContext();
    // The dispatcher may make its objects from this context for this task.
    sent_every_time =
        DoSend(c, SubscribeRequest("c" + std::to_string(round), 23)) && WaitForRequests(c, 1);
    EXPECT_TRUE(sent_every_time) << "round " << round;
    Unload(c);
  }
  done = true;
  flow.join();
  SimContext& marker = AddContext();
  ASSERT_TRUE(DrainDispatcher(marker)) << "requests still go out after the churn";
  EXPECT_EQ(hostsim::PoisonedCalls(), 0u) << hostsim::PoisonedCallReport();
}

}  // namespace
}  // namespace velmora::testing
