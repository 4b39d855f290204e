// The life of a gap in the receive log: opened, asked for again, closed with
// how long it was open and what it released; and the warning of a gap open
// too long, repeated at most every 10 minutes. Time comes from the manual
// clock; nothing waits for real time to pass.
#include "subscribe/gap_life.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch/dispatcher.h"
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

TEST_F(GapLifeTest, AGapOpenTooLongIsWarnedOfAtMostEveryTenMinutes) {
  Start("log=1\nstatus=0\nholewarn=30\n");
  Subscribe("1400");
  Push("1400", 44);
  auto pass = [&] {
    return GapWarnPass(manager().registry(), manager().settings(), manager().logs());
  };
  // The heartbeat runs the same pass after each advance; whoever runs it, a
  // warning is written once, so the lines below count both.
  static const struct {
    int64_t advance_ms;
    size_t warnings;  // written so far
  } steps[] = {
      {30000, 0},           // open 30 s: not longer than holewarn
      {1, 1},               // now it is
      {10 * 60000 - 1, 1},  // within 10 minutes of the warning
      {1, 2},               // 10 minutes after it
      {60000, 2},
  };
  for (const auto& s : steps) {
    clock_.AdvanceMillis(s.advance_ms);
    pass();
  }
  const std::string held = ", held 1, asked 1 times";
  EXPECT_EQ(GapLines("Warning", 2),
            (std::vector<std::string>{
                "gap open longer than 30 s: fund_account:[1400] delivered " + Position(41) +
                    ", open 30 s" + held,
                "gap open longer than 30 s: fund_account:[1400] delivered " + Position(41) +
                    ", open 630 s" + held,
            }));
  // A closed gap is not warned of; a new one counts from its own start.
  Push("1400", 42);
  Push("1400", 43);
  Push("1400", 47);
  clock_.AdvanceMillis(30001);
  pass();
  EXPECT_EQ(GapLines("Warning", 3).back(),
            "gap open longer than 30 s: fund_account:[1400] delivered " + Position(44) +
                ", open 30 s" + held);
}

}  // namespace
}  // namespace velmora::testing
