// A Load or a Send that lands while the last UnLoad stops the plug-in: once
// it has answered success, the worker threads run, so a report delivered then
// is saved. Racing the stop must never leave an attached context with a
// stopped plug-in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/plugin_fixture.h"

namespace velmora::testing {
namespace {

// A host context that is `inner` in all but one thing: it runs
// `on_get_sender` whenever the plug-in asks for its sender, which attaching it
// does first.
class HookedContext final : public IHostContext {
 public:
  explicit HookedContext(SimContext& inner) : inner_(inner) {}
  std::function<void()> on_get_sender;

  IHostMessage* VELMORA_CALL CreateMessage() override { return inner_.CreateMessage(); }
  IPacker* VELMORA_CALL CreatePacker(int option) override { return inner_.CreatePacker(option); }
  IUnpacker* VELMORA_CALL CreateUnpacker(const void* data, int length) override {
    return inner_.CreateUnpacker(data, length);
  }
  IMessageSender* VELMORA_CALL GetSender() override {
    if (on_get_sender) on_get_sender();
    return inner_.GetSender();
  }
  int VELMORA_CALL PostMessage(IHostMessage* message) override {
    return inner_.PostMessage(message);
  }

 private:
  SimContext& inner_;
};

class StartStopRaceTest : public PluginTest {
 protected:
  bool WorkersRun() {
    return manager().registry().started() && manager().workers().Running(Worker::kDispatcher) &&
           manager().workers().Running(Worker::kHeartbeat);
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
      while (!manager().stop().requested() && !unloaded.load()) std::this_thread::yield();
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

TEST_F(StartStopRaceTest, TheLastStopNeverComesBetweenAStartAndItsAttach) {
  // The last UnLoad is let run while the new context is being attached: had
  // the start been over by then, the stop would find no entry and stop.
  for (int round = 0; round < 20; ++round) {
    const bool by_send = round % 2 == 0;
    SCOPED_TRACE(::testing::Message() << "round " << round << (by_send ? ", Send" : ", Load"));
    SimContext& last = AddContext();
    HookedContext next(AddContext(false));
    std::atomic<bool> unloaded{false};
    std::atomic<bool> armed{true};  // the first ask is the attach's; the dispatcher asks later
    std::thread stopper;
    next.on_get_sender = [&] {
      if (!armed.exchange(false)) return;
      stopper = std::thread([&] {
        ::UnLoad(&last);
        unloaded = true;
      });
      // Ends at once unless the start holds the stop off until the attach.
      PollUntil([&] { return unloaded.load(); }, std::chrono::milliseconds(50));
    };
    MessageRef subscribe = SubscribeRequest("7001", 23);
    const bool ok = by_send ? ::Send(&next, subscribe.get(), 0) : ::Load(&next, 0);
    ASSERT_TRUE(stopper.joinable()) << "the attach asked for no sender";
    stopper.join();
    EXPECT_TRUE(ok);
    EXPECT_TRUE(WorkersRun()) << "the plug-in stopped with the new context attached";
    ::UnLoad(&next);
  }
}

}  // namespace
}  // namespace velmora::testing
