// Load and UnLoad racing Send and Receive on several host threads: no freed
// entry or log writer is touched (run under ThreadSanitizer and
// AddressSanitizer in CI), and nothing the plug-in took is left at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "tests/support/plugin_fixture.h"

namespace velmora::testing {
namespace {

class UnloadRaceTest : public PluginTest {};

TEST_F(UnloadRaceTest, LoadAndUnLoadRaceSendAndReceive) {
  WriteIni("log=1\n");
  constexpr int kContexts = 3;
  std::vector<SimContext*> contexts;
  for (int i = 0; i < kContexts; ++i) contexts.push_back(&AddContext(false));
  // Upstream answers every subscribe at once, on the dispatcher thread.
  for (SimContext* c : contexts) {
    c->SetRecordPosts(false);
    c->sender().SetRecord(false);
    c->sender().SetHandler([](SimContext& ctx, const MessageData& request) {
      MessageRef answer = hostsim::SimMessage::New(request);
      answer->ChangeToReply();
      ctx.plugin().Receive(&ctx, answer.get(), 0);
    });
  }
  const long before = hostsim::LiveObjects().Total();

  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    std::mt19937 rng(1);
    for (int round = 0; round < 300; ++round) {
      SimContext* c = contexts[rng() % kContexts];
      if (rng() % 2) {
        ::Load(c, 0);
      } else {
        ::UnLoad(c);
      }
    }
    done = true;
  });
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(100 + t);
      uint32_t seq = 1;
      while (!done) {
        SimContext* c = contexts[rng() % kContexts];
        const std::string account = std::to_string(1000 + rng() % 4);
        switch (rng() % 4) {
          case 0:
            ::Send(c, SubscribeRequest(account, 23, Position(seq)).get(), 0);
            break;
          case 1:
            ::Send(c, UnsubscribeRequest(account).get(), 0);
            break;
          case 2:
            ::Receive(c, PushMessage('B', DealText(account, Position(seq++))).get(), 0);
            break;
          default:
            ::Receive(c, PushMessage('0', EntrustText(account, Position(seq + 3))).get(), 0);
            break;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  for (SimContext* c : contexts) ::UnLoad(c);
  EXPECT_FALSE(manager().registry().started());
  EXPECT_EQ(manager().registry().Count(), 0u);
  EXPECT_EQ(hostsim::LiveObjects().Total(), before);
}

}  // namespace
}  // namespace velmora::testing
