// The registry of host entries: one entry per context, attachment order kept
// across a Detach, and the subscriptions that live and die with an entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "port/progress_signal.h"
#include "tests/support/plugin_fixture.h"

namespace velmora::testing {
namespace {

// Works on the registry mostly without the exports: contexts are made unloaded and attached by
// hand, so no start of the worker threads is involved. Attach makes one entry per context, Lookup
// hands out a shared pointer to it, and the entry holds the subscriptions by account. The tests
// check order, identity and access from two threads, then the state a new subscription starts with
// and the host messages it gives back when it is destroyed.
class RegistryTest : public PluginTest {};

TEST_F(RegistryTest, AttachTwiceKeepsOneEntry) {
  SimContext& c = AddContext(false);
  EXPECT_TRUE(manager().registry().Attach(&c));
  EXPECT_TRUE(manager().registry().Attach(&c));
  EXPECT_EQ(manager().registry().Count(), 1u);
}

TEST_F(RegistryTest, ContextWithoutSenderIsNotAttached) {
  SimContext& c = AddContext(false);
  c.SetSenderAvailable(false);
  EXPECT_FALSE(manager().registry().Attach(&c));
  EXPECT_EQ(manager().registry().Lookup(&c), nullptr);
}

TEST_F(RegistryTest, DetachOfTheMiddleKeepsTheOthersInOrder) {
  SimContext& a = AddContext(false);
  SimContext& b = AddContext(false);
  SimContext& c = AddContext(false);
  for (SimContext* x : {&a, &b, &c}) ASSERT_TRUE(manager().registry().Attach(x));
  // This shared pointer keeps the entry alive after the detach, so its address stays valid for the
  // Contains check and cannot be reused by another entry.
  std::shared_ptr<CHostEntry> eb = manager().registry().Lookup(&b);
  ASSERT_NE(eb, nullptr);
  EXPECT_EQ(manager().registry().Lookup(&c)->context(), &c);

  manager().DetachAndClose(&b);
  EXPECT_FALSE(manager().registry().Contains(eb.get()));
  EXPECT_EQ(manager().registry().Lookup(&b), nullptr);
  std::vector<IHostContext*> order;
  manager().registry().ForEachEntry([&](const auto& e) { order.push_back(e->context()); });
  // Entries come in attachment order, so with b gone from a, b, c the walk must give a, then c.
  EXPECT_EQ(order, (std::vector<IHostContext*>{&a, &c}));
}

// A thread inside the registry (here a heartbeat-like walk over the entries)
// does not hold up another thread's lookup.
TEST_F(RegistryTest, LookupDoesNotWaitForAnotherReader) {
  SimContext& a = AddContext(false);
  SimContext& b = AddContext(false);
  ASSERT_TRUE(manager().registry().Attach(&a));
  ASSERT_TRUE(manager().registry().Attach(&b));
  std::atomic<bool> walking{false};
  std::atomic<bool> found{false};
  // A plain bool is enough: the walker writes it and the test reads it only after the join.
  bool found_during_walk = false;
  std::thread walker([&] {
    manager().registry().ForEachEntry([&](const auto& entry) {
      // Only the visit to a's entry pauses; the walk passes over b without waiting.
      if (entry->context() != &a) return;
      walking = true;
      // The flag is set before the signal, so a waiter that looks again on the signal finds it
      // true.
      SignalProgress();
      found_during_walk = WaitUntil([&] { return found.load(); }, std::chrono::seconds(5));
    });
  });
  ASSERT_TRUE(WaitUntil([&] { return walking.load(); }));
  // Runs while the walker is still inside its callback. If Lookup had to wait for the walk to end,
  // found would stay false, the walker would give up after 5 seconds and found_during_walk would
  // be false.
  std::shared_ptr<CHostEntry> eb = manager().registry().Lookup(&b);
  found = eb != nullptr && eb->context() == &b;
  SignalProgress();
  walker.join();
  EXPECT_TRUE(found_during_walk);
}

TEST_F(RegistryTest, AccountsAreCaseSensitiveAndFoundOnlyOnceAdded) {
  SimContext& c = AddContext(false);
  ASSERT_TRUE(manager().registry().Attach(&c));
  auto entry = manager().registry().Lookup(&c);
  // FindAccount only looks. The entry for abc comes into being with FindOrAddAccount, and repeated
  // calls then return the same pointer.
  EXPECT_EQ(entry->FindAccount("abc"), nullptr);
  CSubscription* lower = entry->FindOrAddAccount("abc");
  CSubscription* upper = entry->FindOrAddAccount("ABC");
  EXPECT_NE(lower, upper);
  EXPECT_EQ(entry->FindAccount("abc"), lower);
  EXPECT_EQ(entry->FindOrAddAccount("abc"), lower);
}

// Look-alike accounts among thousands of others of one context, added before
// and after them (so across the table's growth): each finds its own record
// and nothing else, and the walk goes in byte order.
TEST_F(RegistryTest, EachAccountFindsItsOwnRecordAmongThousands) {
  SimContext& c = AddContext(false);
  ASSERT_TRUE(manager().registry().Attach(&c));
  auto entry = manager().registry().Lookup(&c);
  const std::string long31 = "M" + std::string(30, '3');
  const std::string long40 = long31 + "999999999";
  const std::vector<std::string> added = {
      "abc",
      "ABC",
      "aBc",  // case alone
      "80012345",
      "80012346",
      "90012345",  // the last byte of a word, the first
      "8001234",
      "800123456",  // a byte less, a byte more
      "\xD5\xCB\xBB\xA7",
      "\xD5\xCB\xBB\xA8",  // GBK, the last byte
      "12345678901234567",
      "123456789012345678",  // cut to the same 17 bytes
      long31,
      long40,  // long40 begins with long31
  };
  const std::vector<std::string> absent = {
      "abC",
      "80012347",
      "800123",
      "8001234567",
      "",
      "\xD5\xCB\xBB",
      "1234567890123456",
      long31.substr(0, 30),
      long40.substr(0, 39),
      long40 + "9",
      "F005000",
      "f000001",
  };
  std::map<std::string, CSubscription*> records;
  const auto add = [&](const std::string& account) {
    CSubscription* sub = entry->FindOrAddAccount(account);
    ASSERT_NE(sub, nullptr) << account;
    records[account] = sub;
  };
  for (size_t i = 0; i < added.size() / 2; ++i) add(added[i]);
  for (int i = 0; i < 5000; ++i) {
    char filler[16];
    std::snprintf(filler, sizeof filler, "F%06d", i);
    add(filler);
  }
  for (size_t i = added.size() / 2; i < added.size(); ++i) add(added[i]);

  ASSERT_EQ(entry->AccountCount(), records.size());
  for (const std::string& account : added) {
    EXPECT_EQ(entry->FindAccount(account), records[account]) << account;
    EXPECT_EQ(entry->FindOrAddAccount(account), records[account]) << account;
  }
  for (const std::string& account : absent) {
    EXPECT_EQ(entry->FindAccount(account), nullptr) << "[" << account << "]";
  }
  EXPECT_EQ(entry->AccountCount(), records.size()) << "a lookup added a record";
  EXPECT_EQ(entry->FindAccount("F004999"), records["F004999"]);

  // std::map of std::string orders by unsigned bytes, as the walk must.
  std::vector<CSubscription*> expected, walked;
  for (const auto& [account, sub] : records) expected.push_back(sub);
  entry->ForEachAccount([&](CSubscription& sub) { walked.push_back(&sub); });
  EXPECT_TRUE(walked == expected) << "the walk is not in account order";
}

// A thread walking the accounts (the heartbeat, the timed query, the status
// writer) does not hold up a push of the same context: the push's lookup
// only reads.
TEST_F(RegistryTest, APushIsNotHeldUpByAWalkOfTheAccounts) {
  SimContext& c = AddContext();
  ASSERT_TRUE(DoSend(c, SubscribeRequest("7001", 23, Position(41))));
  ASSERT_TRUE(DoSend(c, SubscribeRequest("7002", 23, Position(41))));
  ASSERT_TRUE(WaitForIdleQueue());
  auto entry = manager().registry().Lookup(&c);
  ASSERT_NE(entry, nullptr);
  std::atomic<bool> walking{false};
  std::atomic<bool> pushed{false};
  bool pushed_during_walk = false;
  std::thread walker([&] {
    bool first = true;
    entry->ForEachAccount([&](CSubscription&) {
      if (!first) return;
      first = false;
      walking = true;
      SignalProgress();
      pushed_during_walk = WaitUntil([&] { return pushed.load(); }, std::chrono::seconds(5));
    });
  });
  ASSERT_TRUE(WaitUntil([&] { return walking.load(); }));
  EXPECT_TRUE(DoReceive(c, PushMessage('B', DealText("7002", Position(42)))));
  pushed = true;
  SignalProgress();
  walker.join();
  EXPECT_TRUE(pushed_during_walk);
  auto posted = c.TakePosted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].message.Int(53), 23) << "the push was not delivered";
  EXPECT_EQ(StateOf(c, "7002").position_str, Position(42));
}

// Host threads pushing to their own accounts while another subscribes and
// unsubscribes new accounts of the same context, which grows the table under
// the lookups: every push is delivered once and in order, every new account is
// found with its last request's state. Under ThreadSanitizer an unguarded
// lookup or growth shows as a race.
TEST_F(RegistryTest, PushesGoOnWhileOtherAccountsOfTheContextComeAndGo) {
  SimContext& c = AddContext();
  constexpr int kPushers = 4;
  constexpr uint32_t kPushes = 300;       // at least
  constexpr uint32_t kMaxPushes = 20000;  // at most
  constexpr int kNewAccounts = 600;
  for (int t = 0; t < kPushers; ++t) {
    ASSERT_TRUE(DoSend(c, SubscribeRequest("P" + std::to_string(t), 23, Position(41))));
  }
  ASSERT_TRUE(WaitForIdleQueue());
  std::atomic<bool> go{false};
  std::atomic<bool> churned{false};
  std::atomic<int> refused{0};
  // Each pusher goes on until the churn is over, so the two overlap whatever
  // the scheduler does.
  uint32_t pushes[kPushers] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kPushers; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      const std::string account = "P" + std::to_string(t);
      uint32_t k = 0;
      for (; k < kPushes || (!churned.load() && k < kMaxPushes); ++k) {
        if (!DoReceive(c, PushMessage('B', DealText(account, Position(42 + k))))) ++refused;
      }
      pushes[t] = k;
    });
  }
  threads.emplace_back([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < kNewAccounts; ++i) {
      const std::string account = "N" + std::to_string(i);
      if (!DoSend(c, SubscribeRequest(account, 23, Position(7)))) ++refused;
      if (i % 2 == 1 && !DoSend(c, UnsubscribeRequest(account))) ++refused;
    }
    churned = true;
  });
  go = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(refused.load(), 0);
  ASSERT_TRUE(WaitForIdleQueue());

  size_t delivered = 0;
  for (const auto& p : c.TakePosted()) {
    if (p.message.Int(5) != kPushFn) continue;
    EXPECT_EQ(p.message.Int(53), 23) << "a push was passed on";
    ++delivered;
  }
  size_t pushed = 0;
  for (int t = 0; t < kPushers; ++t) {
    const std::string account = "P" + std::to_string(t);
    EXPECT_EQ(StateOf(c, account).position_str, Position(41 + pushes[t])) << account;
    pushed += pushes[t];
  }
  EXPECT_EQ(delivered, pushed);
  for (int i = 0; i < kNewAccounts; ++i) {
    const std::string account = "N" + std::to_string(i);
    const SubscriptionState s = StateOf(c, account);
    ASSERT_TRUE(s.found) << account;
    EXPECT_EQ(s.active, i % 2 == 0) << account;
    EXPECT_EQ(s.position_str, Position(7)) << account;
  }
}

TEST_F(RegistryTest, NewEntryIsActiveNow) {
  // Set before the attach, because the entry takes its activity time from the clock when it is
  // made.
  clock_.SetSeconds(1800000000);
  SimContext& c = AddContext(false);
  ASSERT_TRUE(manager().registry().Attach(&c));
  EXPECT_EQ(manager().registry().Lookup(&c)->last_activity.load(), 1800000000);
}

TEST_F(RegistryTest, NewSubscriptionHasItsInitialState) {
  clock_.SetSeconds(1800000123);
  CSubscription s;
  MutexLock l(&s.mu);
  EXPECT_EQ(s.issue_type, 0);
  EXPECT_EQ(s.branch_no, 0);
  EXPECT_STREQ(s.fund_account, "");
  EXPECT_STREQ(s.password, "");
  EXPECT_STREQ(s.position_str, "");
  EXPECT_STREQ(s.query_position, "");
  EXPECT_TRUE(s.has_password);
  EXPECT_FALSE(s.query_blocked);
  EXPECT_FALSE(s.noreport);
  EXPECT_FALSE(s.active);
  EXPECT_EQ(s.tag10_item4, 0);
  EXPECT_EQ(s.tag10_item5, 0);
  EXPECT_TRUE(s.pending_reports.empty());
  EXPECT_EQ(s.pending_reports.LogTexts(), 0u);
  EXPECT_EQ(s.last_time.load(), 1800000123);
}

TEST_F(RegistryTest, DestroyingASubscriptionReleasesEachHeldMessageOnce) {
  SimContext c;
  const long before = hostsim::LiveObjects().messages;
  {
    CSubscription s;
    MutexLock l(&s.mu);
    for (uint32_t k : {5u, 6u, 9u}) {
      s.pending_reports.Insert(
          HeldReport(k, HostRef<IHostMessage>(c.CreateMessage()), "", false, 0, "log text"));
    }
    EXPECT_EQ(hostsim::LiveObjects().messages, before + 3);
  }
  EXPECT_EQ(hostsim::LiveObjects().messages, before);
}

}  // namespace
}  // namespace velmora::testing
