// The process's query budget: the bucket's arithmetic on the manual clock,
// and the line of queries waiting for a token.
#include "subscribe/query_budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "plugin/host_entry.h"
#include "port/clock.h"
#include "subscribe/push_task.h"
#include "subscribe/subscription.h"

namespace velmora {
namespace {

class QueryBudgetTest : public ::testing::Test {
 protected:
  QueryBudgetTest() { SetClockForTesting(&clock_); }
  ~QueryBudgetTest() override { SetClockForTesting(nullptr); }

  int64_t Now() { return MonotonicMillis(); }
  // How many tokens can be taken at `at`, one after the other (a bucket
  // that never empties stops at a million).
  int TakeAll(int64_t at) {
    int n = 0;
    while (n <= 1000000 && budget_.TryTake(at)) ++n;
    return n;
  }
  int TakeAll() { return TakeAll(Now()); }

  ManualClock clock_;
  QueryBudget budget_;
};

TEST_F(QueryBudgetTest, RefillsAtTheRateUpToTheBurst) {
  static const struct {
    int32_t rate, burst;
    int64_t idle_ms;  // after the full bucket was emptied
    int tokens;       // then there
    int64_t next_ms;  // then until the next one
  } cases[] = {
      {10, 5, 0, 0, 100},  {10, 5, 99, 0, 1},      {10, 5, 100, 1, 100},
      {10, 5, 250, 2, 50}, {10, 5, 60000, 5, 100},  // burst cap
      {3, 2, 333, 0, 1},   {3, 2, 334, 1, 333},     // a third of a second
      {1000, 1, 1, 1, 1},  {1000, 100, 50, 50, 1}, {2000, 10, 1, 2, 1},
      {500, 100, 2, 1, 2}, {1, 1, 999, 0, 1},
  };
  for (const auto& c : cases) {
    budget_.Configure(c.rate, c.burst, Now());
    EXPECT_EQ(TakeAll(), c.burst) << "rate " << c.rate << " burst " << c.burst;
    clock_.AdvanceMillis(c.idle_ms);
    const QueryBudgetStatus s = budget_.Status(Now());
    EXPECT_EQ(s.tokens, c.tokens) << "rate " << c.rate << " burst " << c.burst << " idle "
                                  << c.idle_ms;
    EXPECT_EQ(TakeAll(), c.tokens) << "rate " << c.rate << " idle " << c.idle_ms;
    EXPECT_EQ(budget_.MillisUntilToken(Now()), c.next_ms)
        << "rate " << c.rate << " burst " << c.burst << " idle " << c.idle_ms;
  }
}

TEST_F(QueryBudgetTest, FractionsOfATokenAddUpAcrossManyLooks) {
  // 3 a second: looked at every millisecond, the thirds of a token are not
  // rounded away (the bucket, never full, loses nothing to its cap).
  budget_.Configure(3, 5, Now());
  ASSERT_EQ(TakeAll(), 5);
  int taken = 0;
  for (int ms = 0; ms < 3000; ++ms) {
    clock_.AdvanceMillis(1);
    if (budget_.TryTake(Now())) ++taken;
  }
  EXPECT_EQ(taken, 9);
}

TEST_F(QueryBudgetTest, NoLimitAtRateZero) {
  budget_.Configure(0, 5, Now());
  EXPECT_FALSE(budget_.limited());
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(budget_.TryTake(Now())) << i;
  EXPECT_EQ(budget_.MillisUntilToken(Now()), -1);
  EXPECT_EQ(budget_.Status(Now()).tokens, -1);
}

TEST_F(QueryBudgetTest, ABurstBelowOneIsOne) {
  for (int32_t burst : {0, -5}) {
    budget_.Configure(10, burst, Now());
    EXPECT_TRUE(budget_.limited());
    EXPECT_EQ(TakeAll(), 1) << "burst " << burst;
    clock_.AdvanceMillis(100);
    EXPECT_EQ(TakeAll(), 1) << "burst " << burst;
  }
}

TEST_F(QueryBudgetTest, ClockEdgesNeitherOverflowNorGiveTokens) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  static const struct {
    const char* what;
    int32_t rate, burst;
    int64_t start, then;
    int tokens;
  } cases[] = {
      {"a clock that went back", 10, 5, 1000000, 400000, 0},
      {"the same millisecond", 10, 5, 1000000, 1000000, 0},
      {"the longest idle", std::numeric_limits<int32_t>::max(), 1000, 0, kMax, 1000},
      {"from a negative time", 1000, 10, -5000, -4995, 5},
      {"to the end of time", 1, 3, kMax - 10000, kMax, 3},
  };
  for (const auto& c : cases) {
    budget_.Configure(c.rate, c.burst, c.start);
    ASSERT_EQ(TakeAll(c.start), c.burst) << c.what;
    EXPECT_EQ(TakeAll(c.then), c.tokens) << c.what;
  }
  // After going back, time counts from the new now.
  budget_.Configure(10, 5, 1000000);
  ASSERT_EQ(TakeAll(1000000), 5);
  EXPECT_FALSE(budget_.TryTake(400000));
  EXPECT_TRUE(budget_.TryTake(400100));
}

// The line: a fixture with entries and subscriptions to queue queries for.
class QueryLineTest : public QueryBudgetTest {
 protected:
  QueryLineTest() { budget_.Configure(1, 1, Now()); }
  std::shared_ptr<PushTask> Query(int account) {
    return std::make_shared<PushTask>(TaskKind::kQuery, entry_, &subs_[account]);
  }
  int AccountOf(const std::shared_ptr<PushTask>& task) {
    return task == nullptr ? -1 : static_cast<int>(task->subscription - subs_);
  }
  std::shared_ptr<CHostEntry> entry_ = std::make_shared<CHostEntry>(nullptr, 1);
  CSubscription subs_[4];
};

TEST_F(QueryLineTest, AnAccountWithManyHolesWaitsInLineOnce) {
  // Account 0 asks for ten holes before the others ask once each.
  std::vector<int> asked = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0, 3, 0};
  int parked = 0;
  for (int a : asked) {
    if (budget_.Park(Query(a), Now())) ++parked;
  }
  EXPECT_EQ(parked, 4);
  std::vector<int> served;
  while (std::shared_ptr<PushTask> t = budget_.TakeWaiting()) served.push_back(AccountOf(t));
  EXPECT_EQ(served, (std::vector<int>{0, 1, 2, 3}));
  // Served, account 0 queues again behind the others.
  ASSERT_TRUE(budget_.Park(Query(1), Now()));
  ASSERT_TRUE(budget_.Park(Query(0), Now()));
  ASSERT_TRUE(budget_.Park(Query(2), Now()));
  EXPECT_EQ(AccountOf(budget_.TakeWaiting()), 1);
  ASSERT_TRUE(budget_.Park(Query(1), Now()));
  EXPECT_EQ(AccountOf(budget_.TakeWaiting()), 0);
  EXPECT_EQ(AccountOf(budget_.TakeWaiting()), 2);
  EXPECT_EQ(AccountOf(budget_.TakeWaiting()), 1);
  EXPECT_EQ(budget_.TakeWaiting(), nullptr);
}

TEST_F(QueryLineTest, ASubscriptionOfAnotherEntryAtTheSameAddressIsNotTheSame) {
  auto other = std::make_shared<CHostEntry>(nullptr, 2);
  auto stale = std::make_shared<PushTask>(TaskKind::kQuery, other, &subs_[0]);
  ASSERT_TRUE(budget_.Park(stale, Now()));
  ASSERT_TRUE(budget_.Park(Query(0), Now()));
  EXPECT_EQ(budget_.TakeWaiting(), stale);
  // Taking the stale one leaves the live one known as waiting.
  EXPECT_FALSE(budget_.Park(Query(0), Now()));
  EXPECT_EQ(AccountOf(budget_.TakeWaiting()), 0);
  EXPECT_FALSE(budget_.HasWaiting());
}

TEST_F(QueryLineTest, StatusShowsTheLineAndItsOldestWait) {
  EXPECT_EQ(budget_.Status(Now()).waiting, 0);
  EXPECT_EQ(budget_.Status(Now()).oldest_wait_ms, 0);
  ASSERT_TRUE(budget_.TryTake(Now()));
  ASSERT_TRUE(budget_.Park(Query(0), Now()));
  clock_.AdvanceMillis(300);
  ASSERT_TRUE(budget_.Park(Query(1), Now()));
  clock_.AdvanceMillis(450);
  QueryBudgetStatus s = budget_.Status(Now());
  EXPECT_EQ(s.tokens, 0);
  EXPECT_EQ(s.waiting, 2);
  EXPECT_EQ(s.oldest_wait_ms, 750);
  budget_.TakeWaiting();
  s = budget_.Status(Now());
  EXPECT_EQ(s.waiting, 1);
  EXPECT_EQ(s.oldest_wait_ms, 450);
  clock_.AdvanceMillis(250);
  EXPECT_EQ(budget_.Status(Now()).tokens, 1);
  budget_.ClearWaiting();
  EXPECT_EQ(budget_.Status(Now()).waiting, 0);
  EXPECT_TRUE(budget_.Park(Query(0), Now()));
}

}  // namespace
}  // namespace velmora
