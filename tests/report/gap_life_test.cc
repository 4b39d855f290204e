// The life of a gap in the receive log: opened, asked for again, closed with
// how long it was open and what it released, or dropped with what it held;
// and the warning of a gap open too long, repeated at most every 10 minutes.
// Time comes from the manual clock; nothing waits for real time to pass.
#include "subscribe/gap_life.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dispatch/dispatcher.h"
#include "log/log_info.h"
#include "plugin/host_entry.h"
#include "subscribe/subscription.h"
#include "tests/support/plugin_fixture.h"

namespace velmora::testing {
namespace {

class GapLifeTest : public PluginTest {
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

  void Push(const std::string& account, uint32_t sequence) {
    ASSERT_TRUE(DoReceive(*context_, PushMessage('B', DealText(account, Position(sequence)))));
    // Any query the report asks for is served before the test goes on.
    ASSERT_TRUE(DrainDispatcher(*marker_));
  }

  // Waits until the receive log has `n` lines of `label` starting "gap ".
  std::vector<std::string> GapLines(const std::string& label, size_t n) {
    std::vector<std::string> lines;
    WaitUntil([&] {
      lines.clear();
      for (const auto& t : LoggedTexts("recvlog", label)) {
        if (t.rfind("gap ", 0) == 0) lines.push_back(t);
      }
      return lines.size() >= n;
    });
    return lines;
  }

  SimContext* context_ = nullptr;
  SimContext* marker_ = nullptr;
};

TEST_F(GapLifeTest, AGapIsLoggedWhenItOpensIsAskedForAgainAndCloses) {
  Start("log=1\nstatus=0\n");
  Subscribe("1300");
  Push("1300", 44);  // opens the gap; its first query goes out
  clock_.AdvanceMillis(kRepeatQueryMillis + 500);
  Push("1300", 45);  // the same start again, after the repeat time
  Push("1300", 43);  // held; the start was just asked for
  clock_.AdvanceMillis(2000);
  Push("1300", 42);  // fills it: 42 to 45 go out

  EXPECT_EQ(QueryStarts(*context_, "1300"), (std::vector<std::string>{Position(42), Position(42)}));
  EXPECT_EQ(GapLines("  Query", 3), (std::vector<std::string>{
                                        "gap opened: fund_account:[1300] delivered " +
                                            Position(41) + ", first held 44, held 1",
                                        "gap asked again: fund_account:[1300] from " +
                                            Position(42) + ", query 2 of this gap, open 1 s",
                                        "gap closed: fund_account:[1300] delivered " +
                                            Position(45) + " after 3 s, 4 reports released",
                                    }));
}

// A gap that stays open for months while its start keeps moving is asked for
// past what 32 bits count.
TEST_F(GapLifeTest, AGapsQueriesAreCountedPastThirtyTwoBits) {
  Start("log=1\nstatus=0\n");
  Subscribe("1305");
  Push("1305", 44);  // opens the gap: query 1
  {
    CSubscription* sub = manager().registry().Lookup(context_)->FindAccount("1305");
    ASSERT_NE(sub, nullptr);
    MutexLock l(&sub->mu);
    sub->gap_queries = 4294967295u;
  }
  clock_.AdvanceMillis(kRepeatQueryMillis + 500);
  Push("1305", 45);  // the same start again, after the repeat time
  EXPECT_EQ(GapLines("  Query", 2).back(), "gap asked again: fund_account:[1305] from " +
                                               Position(42) +
                                               ", query 4294967296 of this gap, open 1 s");
}

TEST_F(GapLifeTest, AGapMovedOnButNotClosedStaysOneGap) {
  Start("log=1\nstatus=0\n");
  Subscribe("1310");
  Push("1310", 43);  // gap at 42
  Push("1310", 45);  // and at 44
  Push("1310", 42);  // 42, 43 out; 45 still waits behind 44
  Push("1310", 44);  // 44, 45 out: now it closes
  EXPECT_EQ(GapLines("  Query", 3), (std::vector<std::string>{
                                        "gap opened: fund_account:[1310] delivered " +
                                            Position(41) + ", first held 43, held 1",
                                        "gap asked again: fund_account:[1310] from " +
                                            Position(44) + ", query 2 of this gap, open 0 s",
                                        "gap closed: fund_account:[1310] delivered " +
                                            Position(45) + " after 0 s, 4 reports released",
                                    }));
}

TEST_F(GapLifeTest, AGapGivenUpWithWhatItHeldIsDroppedNotLeftOpen) {
  Start("log=1\nstatus=0\n");
  Subscribe("1500");
  Push("1500", 44);
  Push("1500", 45);
  clock_.AdvanceMillis(2000);
  // A new subscribe gives back what the old one held.
  ASSERT_TRUE(DoSend(*context_, UnsubscribeRequest("1500", 8, 33101)));
  Subscribe("1500");
  Subscribe("1510");
  Push("1510", 43);
  Unload(*context_);  // the marker context keeps the logs open

  EXPECT_EQ(
      GapLines("  Query", 4),
      (std::vector<std::string>{
          "gap opened: fund_account:[1500] delivered " + Position(41) + ", first held 44, held 1",
          "gap dropped: fund_account:[1500] delivered " + Position(41) +
              " after 2 s, 2 held reports given back: the client "
              "subscribed again",
          "gap opened: fund_account:[1510] delivered " + Position(41) + ", first held 43, held 1",
          "gap dropped: fund_account:[1510] delivered " + Position(41) +
              " after 0 s, 1 held reports given back: its context "
              "was unloaded",
      }));
}

TEST_F(GapLifeTest, AGapOpenTooLongIsWarnedOfAtMostEveryTenMinutes) {
  Start("log=1\nstatus=0\nholewarn=30\n");
  Subscribe("1400");
  Push("1400", 44);
  // The heartbeat runs the same pass after each advance. Whoever runs it
  // writes a due warning under the subscription's lock, so once this pass
  // returns the warning is queued, and the step's mark comes after it.
  auto step = [&](int64_t advance_ms, const std::string& mark) {
    clock_.AdvanceMillis(advance_ms);
    GapWarnPass(manager().registry(), manager().settings(), manager().logs());
    manager().logs().Recv(mark.c_str(), log_category::kEvent);
  };
  step(30000, "mark open 30 s");  // not longer than holewarn
  step(1, "mark open 30.001 s");  // now it is
  step(10 * 60000 - 1, "mark 10 minutes less 1 ms after the warning");
  step(1, "mark 10 minutes after it");
  step(60000, "mark a minute later");
  Push("1400", 42);
  Push("1400", 43);  // closes it
  Push("1400", 47);  // a new gap, counted from its own start
  step(30000, "mark the new gap open 30 s");
  step(1, "mark the new gap open 30.001 s");

  const std::string held = ", held 1, asked 1 times";
  const std::string warning = "gap open longer than 30 s: fund_account:[1400] delivered ";
  const std::vector<std::string> expected = {
      "mark open 30 s",
      warning + Position(41) + ", open 30 s" + held,
      "mark open 30.001 s",
      "mark 10 minutes less 1 ms after the warning",
      warning + Position(41) + ", open 630 s" + held,
      "mark 10 minutes after it",
      "mark a minute later",
      "mark the new gap open 30 s",
      warning + Position(44) + ", open 30 s" + held,
      "mark the new gap open 30.001 s",
  };
  std::vector<std::string> seen;
  WaitUntil([&] {
    seen.clear();
    for (const auto& line : LogLines("recvlog")) {
      for (const char* label : {"][Warning] ", "][  Event] "}) {
        const size_t at = line.find(label);
        if (at == std::string::npos) continue;
        const std::string text = line.substr(at + std::strlen(label));
        if (text.rfind("mark ", 0) == 0 || text.rfind("gap ", 0) == 0) seen.push_back(text);
      }
    }
    return seen.size() >= expected.size();
  });
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace velmora::testing
