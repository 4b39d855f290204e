// The dispatcher and the process's query budget: a query without a token
// waits in line while every other request goes, and the line is served in
// turn as tokens come. Time is the manual clock's; after moving it on, the
// test wakes the dispatcher, which otherwise waits in real time for the
// token it expects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch/dispatcher.h"
#include "tests/support/plugin_fixture.h"

namespace velmora::testing {
namespace {

class QueryBudgetDispatchTest : public PluginTest {
 protected:
  void Start(const std::string& ini) {
    WriteIni(ini);
    context_ = &AddContext();
    marker_ = &AddContext();
  }

  void Subscribe(const std::string& account) {
    const size_t before = RequestsFor(*context_, kSubscribeFn).size();
    ASSERT_TRUE(DoSend(*context_, SubscribeRequest(account, 33101, Position(41))));
    ASSERT_TRUE(WaitUntil([&] { return RequestsFor(*context_, kSubscribeFn).size() > before; }));
  }

  // A push that leaves a hole at 42; its query is served, or put in line,
  // before this returns.
  void PushAhead(const std::string& account, uint32_t sequence) {
    ASSERT_TRUE(DoReceive(*context_, PushMessage('B', DealText(account, Position(sequence)))));
    ASSERT_TRUE(DrainDispatcher(*marker_));
  }

  // Moves the clock on and wakes the dispatcher's wait for a token.
  void Advance(int64_t millis) {
    clock_.AdvanceMillis(millis);
    manager().tasks().queue().WakeConsumer();
  }

  // The accounts of the queries sent, in order.
  std::vector<std::string> QueriedAccounts() {
    std::vector<std::string> out;
    for (const auto& r : RequestsFor(*context_, kQueryFn)) {
      out.push_back(CellText(r, 8, "fund_account"));
    }
    return out;
  }

  bool WaitForQueries(size_t n) {
    return WaitUntil([&] { return RequestsFor(*context_, kQueryFn).size() >= n; });
  }

  QueryBudgetStatus Budget() { return manager().query_budget().Status(clock_.MonotonicMillis()); }

  SimContext* context_ = nullptr;
  SimContext* marker_ = nullptr;
};

TEST_F(QueryBudgetDispatchTest, AQueryWithoutATokenWaitsWhileOtherRequestsGo) {
  Start("qrate=1\nqburst=1\nstatus=0\n");
  Subscribe("1700");
  Subscribe("1701");
  PushAhead("1700", 44);  // the one token
  PushAhead("1701", 44);  // none left: it waits
  EXPECT_EQ(QueriedAccounts(), std::vector<std::string>{"1700"});
  EXPECT_EQ(Budget().waiting, 1);

  // Subscribes, unsubscribes and the drain's subscribes go meanwhile.
  Subscribe("1702");
  const size_t unsubscribes = RequestsFor(*context_, kUnsubscribeFn).size();
  ASSERT_TRUE(DoSend(*context_, UnsubscribeRequest("1702")));
  ASSERT_TRUE(
      WaitUntil([&] { return RequestsFor(*context_, kUnsubscribeFn).size() > unsubscribes; }));
  clock_.AdvanceMillis(600);
  EXPECT_EQ(QueriedAccounts(), std::vector<std::string>{"1700"});
  EXPECT_EQ(Budget().oldest_wait_ms, 600);

  Advance(400);  // a whole second since the token was taken
  ASSERT_TRUE(WaitForQueries(2));
  EXPECT_EQ(QueriedAccounts(), (std::vector<std::string>{"1700", "1701"}));
  EXPECT_EQ(QueryStarts(*context_, "1701"), std::vector<std::string>{Position(42)});
  EXPECT_EQ(Budget().waiting, 0);
  EXPECT_EQ(Budget().tokens, 0);
}

TEST_F(QueryBudgetDispatchTest, AnAccountAskingAgainQueuesBehindThoseWaiting) {
  Start("qrate=1\nqburst=1\nstatus=0\n");
  for (const char* a : {"1800", "1801", "1802"}) Subscribe(a);
  PushAhead("1800", 44);                                    // sent
  PushAhead("1801", 44);                                    // waits
  PushAhead("1802", 44);                                    // waits
  for (uint32_t s = 45; s < 55; ++s) PushAhead("1801", s);  // still one place in line
  EXPECT_EQ(Budget().waiting, 2);

  clock_.AdvanceMillis(kRepeatQueryMillis + 100);
  PushAhead("1800", 45);  // 1800 may ask again, but others wait before it
  ASSERT_TRUE(WaitForQueries(2));
  Advance(1000);
  ASSERT_TRUE(WaitForQueries(3));
  Advance(1000);
  ASSERT_TRUE(WaitForQueries(4));
  EXPECT_EQ(QueriedAccounts(), (std::vector<std::string>{"1800", "1801", "1802", "1800"}));
  EXPECT_EQ(Budget().waiting, 0);
}

TEST_F(QueryBudgetDispatchTest, NoLimitAtRateZeroSendsEveryQueryAtOnce) {
  Start("qrate=0\nqburst=1\nstatus=0\n");
  for (const char* a : {"1900", "1901", "1902"}) Subscribe(a);
  for (const char* a : {"1900", "1901", "1902"}) PushAhead(a, 44);
  EXPECT_EQ(QueriedAccounts(), (std::vector<std::string>{"1900", "1901", "1902"}));
  EXPECT_EQ(Budget().tokens, -1);
}

}  // namespace
}  // namespace velmora::testing
