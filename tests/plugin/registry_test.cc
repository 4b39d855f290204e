// The registry of host entries: one entry per context, attachment order kept
// across a Detach, and the subscriptions that live and die with an entry.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "port/progress_signal.h"
#include "tests/support/plugin_fixture.h"

namespace velmora::testing {
namespace {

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
  std::shared_ptr<CHostEntry> eb = manager().registry().Lookup(&b);
  ASSERT_NE(eb, nullptr);
  EXPECT_EQ(manager().registry().Lookup(&c)->context(), &c);

  manager().DetachAndClose(&b);
  EXPECT_FALSE(manager().registry().Contains(eb.get()));
  EXPECT_EQ(manager().registry().Lookup(&b), nullptr);
  std::vector<IHostContext*> order;
  manager().registry().ForEachEntry([&](const auto& e) { order.push_back(e->context()); });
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
  bool found_during_walk = false;
  std::thread walker([&] {
    manager().registry().ForEachEntry([&](const auto& entry) {
      if (entry->context() != &a) return;
      walking = true;
      SignalProgress();
      found_during_walk = WaitUntil([&] { return found.load(); }, std::chrono::seconds(5));
    });
  });
  ASSERT_TRUE(WaitUntil([&] { return walking.load(); }));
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
  EXPECT_EQ(entry->FindAccount("abc"), nullptr);
  CSubscription* lower = entry->FindOrAddAccount("abc");
  CSubscription* upper = entry->FindOrAddAccount("ABC");
  EXPECT_NE(lower, upper);
  EXPECT_EQ(entry->FindAccount("abc"), lower);
  EXPECT_EQ(entry->FindOrAddAccount("abc"), lower);
}

TEST_F(RegistryTest, NewEntryIsActiveNow) {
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
