// In-order delivery seen from the host: each subscriber gets its reports once
// and in sequence, early ones wait in the reorder buffer, holes are asked for
// upstream (once per start while an answer may still be on the way), the
// position file follows delivery, and several host threads, or an UnLoad on
// another thread, change none of that.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/dispatcher.h"
#include "report/deliver_in_order.h"
#include "subscribe/heartbeat_thread.h"
#include "subscribe/hold_budget.h"
#include "subscribe/in_flight_map.h"
#include "tests/support/plugin_fixture.h"

namespace velmora::testing {
namespace {

using Sequences = std::vector<uint32_t>;

std::string FieldOf(const std::string& text, int n) {
  size_t start = 0;
  for (int i = 0; i < n; ++i) {
    start = text.find('\x01', start);
    if (start == std::string::npos) return "";
    ++start;
  }
  const size_t end = text.find('\x01', start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

uint32_t SequenceOfPosition(const std::string& position) {
  return position.size() >= 12 ? static_cast<uint32_t>(std::stoul(position.substr(8))) : 0;
}

// The sequence of a report as posted: from the pushed text still in tag 8,
// or from the query answer's row there.
uint32_t SequenceOf(const MessageData& m) {
  const std::string text = CellText(m, 8, "QH");
  if (!text.empty()) {
    return SequenceOfPosition(FieldOf(text, CellText(m, 8, "LY") == "B" ? 33 : 31));
  }
  return SequenceOfPosition(CellText(m, 8, "position_str"));
}

// Without its last separator: the text the logs get.
std::string LoggedText(const std::string& pushed) { return pushed.substr(0, pushed.size() - 1); }

std::string PositionFile(const std::string& account) { return "flow/" + account + "_position.con"; }

class DeliveryTest : public PluginTest {
 protected:
  ~DeliveryTest() override {
    SetPendingReportLimitForTesting(0);
    SetHoldBudgetForTesting(0);
    hostsim::ResetHostCounters();
  }

  // A context that only serves DrainDispatcher; made on first use, after the
  // test's own Load has read the configuration.
  SimContext& Marker() {
    if (marker_ == nullptr) marker_ = &AddContext();
    return *marker_;
  }
  void Drain() { ASSERT_TRUE(DrainDispatcher(Marker())); }

  void Subscribe(SimContext& c, const std::string& account, int issue_type = 33101,
                 const std::string& position = Position(41), char noreport = '0') {
    auto subscribes = [&] {
      size_t n = 0;
      for (auto& r : RequestsFor(c, kSubscribeFn)) n += CellText(r, 54, "fund_account") == account;
      return n;
    };
    const size_t before = subscribes();
    ASSERT_TRUE(DoSend(c, SubscribeRequest(account, issue_type, position, true, noreport)));
    ASSERT_TRUE(WaitUntil([&] { return subscribes() > before; }));
  }

  // Pushes a deal report; returns its text.
  std::string PushDeal(SimContext& c, const std::string& account, uint32_t sequence,
                       const std::string& report_id = "") {
    const std::string text = DealText(account, Position(sequence), {{11, report_id}});
    EXPECT_TRUE(DoReceive(c, PushMessage('B', text)));
    return text;
  }

  // The sequences of the reports posted to `c` for a subscriber of `issue_type`.
  static Sequences Delivered(SimContext& c, int issue_type = 33101) {
    Sequences out;
    for (const auto& p : c.Posted()) {
      if (p.message.Int(5) == kPushFn && p.message.Int(53) == issue_type) {
        out.push_back(SequenceOf(p.message));
      }
    }
    return out;
  }

  // Answers the last query asked for `account` with the report at `sequence`.
  void AnswerQuery(SimContext& c, const std::string& account, uint32_t sequence) {
    MessageData query;
    for (const auto& r : RequestsFor(c, kQueryFn)) {
      if (CellText(r, 8, "fund_account") == account) query = r;
    }
    ASSERT_TRUE(query.Has(12)) << "no query for " << account;
    MessageRef answer = AnswerTo(query, kQueryFn, 0);
    SetBody(answer,
            {Col("fund_account", account), Col("position_str", Position(sequence)),
             Col::Char("LY", 'B')},
            8);
    ASSERT_TRUE(DoReceive(c, answer));
  }

  static std::vector<std::string> Positions(const Sequences& sequences) {
    std::vector<std::string> out;
    for (uint32_t s : sequences) out.push_back(Position(s));
    return out;
  }

  SimContext* marker_ = nullptr;
};

TEST_F(DeliveryTest, ReportsReachTheClientInSequenceAndHolesAreAskedFor) {
  SimContext& c = AddContext();
  static const struct {
    const char* name;
    const char* start;  // the subscriber's position; "41" stands for Position(41)
    Sequences pushes;
    Sequences delivered;
    Sequences query_starts;
    uint32_t saved;  // the position file's sequence; 0: no file
  } cases[] = {
      {"the next report goes at once", "41", {42}, {42}, {}, 42},
      {"a hole filled from its start", "41", {44, 42, 43}, {42, 43, 44}, {42, 43}, 44},
      {"a hole filled from its end", "41", {44, 43, 42}, {42, 43, 44}, {42}, 44},
      {"only a hole: nothing posted or saved", "41", {44}, {}, {42}, 0},
      {"position 0: the first report fixes it", "0", {77, 78, 80, 79}, {77, 78, 79, 80}, {79}, 80},
      {"empty position: the first report fixes it", "", {77}, {77}, {}, 77},
      {"repeats and older reports are dropped", "41", {41, 40, 42, 42, 1}, {42}, {}, 42},
  };
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string account = "10" + std::to_string(n++);
    const std::string start = std::string(k.start) == "41" ? Position(41) : k.start;
    Subscribe(c, account, 33101, start);
    c.TakePosted();
    for (uint32_t s : k.pushes) {
      PushDeal(c, account, s);
      // Each query is served before the next report moves the position.
      Drain();
    }
    EXPECT_EQ(Delivered(c), k.delivered);
    EXPECT_EQ(QueryStarts(c, account), Positions(k.query_starts));
    const SubscriptionState s = StateOf(c, account);
    EXPECT_EQ(s.position_str, k.saved != 0 ? Position(k.saved) : start);
    EXPECT_EQ(s.held, k.saved != 0 ? 0u : 1u);
    if (k.saved != 0) {
      EXPECT_EQ(ReadFile(PositionFile(account)), Position(k.saved));
    } else {
      EXPECT_FALSE(std::filesystem::exists(PositionFile(account)));
    }
    c.TakePosted();
  }
}

// Delivery keeps the sequence of the position it set; a new session that
// sets another position (earlier, later, none) is what the next report is
// ordered by, never the sequence kept from before.
TEST_F(DeliveryTest, ANewSessionsPositionOrdersTheNextReport) {
  SimContext& c = AddContext();
  static const struct {
    const char* name;
    const char* start;  // of the new session; "40" stands for Position(40), and so on
    Sequences pushes;
    Sequences delivered;
  } cases[] = {
      {"back to 40", "40", {41, 42}, {41, 42}},
      {"at the position delivered", "43", {43, 44}, {44}},
      {"ahead, to 50", "50", {44, 51}, {51}},
      {"no position: the first report fixes it", "0", {10, 11}, {10, 11}},
  };
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string account = "13" + std::to_string(n++);
    Subscribe(c, account, 33101, Position(41));
    for (uint32_t s : {42, 43}) PushDeal(c, account, s);
    ASSERT_EQ(StateOf(c, account).position_str, Position(43));
    ASSERT_TRUE(DoSend(c, UnsubscribeRequest(account, 8, 33101)));
    const std::string start = std::string(k.start) == "0" ? "0" : Position(std::stoul(k.start));
    Subscribe(c, account, 33101, start);
    ASSERT_EQ(StateOf(c, account).position_str, start);
    c.TakePosted();
    for (uint32_t s : k.pushes) PushDeal(c, account, s);
    EXPECT_EQ(Delivered(c), k.delivered);
    c.TakePosted();
    Drain();
  }
}

TEST_F(DeliveryTest, ADuplicateOfAHeldReportIsNotStoredAgainButAsksAgain) {
  WriteIni("log=1\n");
  SimContext& c = AddContext();
  Subscribe(c, "1100");
  const std::string first = PushDeal(c, "1100", 44, "first");
  Drain();
  clock_.AdvanceMillis(kRepeatQueryMillis + 1);
  const std::string second = PushDeal(c, "1100", 44, "second");
  Drain();
  EXPECT_EQ(QueryStarts(c, "1100"), Positions({42, 42}));
  EXPECT_EQ(StateOf(c, "1100").held, 1u);

  PushDeal(c, "1100", 42);
  const std::string t43 = PushDeal(c, "1100", 43);
  ASSERT_EQ(Delivered(c), (Sequences{42, 43, 44}));
  EXPECT_EQ(FieldOf(CellText(c.Posted().back().message, 8, "QH"), 11), "first")
      << "the report held first is the one posted";
  // And its text is the one the push log gets.
  ASSERT_TRUE(WaitUntil([&] { return CountLogLines("pushlog", "  Event", LoggedText(first)); }));
  EXPECT_EQ(CountLogLines("pushlog", "  Event", LoggedText(second)), 0u);
}

TEST_F(DeliveryTest, OneHoleIsAskedForOnceUntilItsAnswerMayBeLost) {
  SimContext& c = AddContext();
  Subscribe(c, "1200");
  for (uint32_t s = 43; s <= 62; ++s) PushDeal(c, "1200", s);
  Drain();
  EXPECT_EQ(QueryStarts(c, "1200"), Positions({42})) << "twenty reports behind one hole";

  clock_.AdvanceMillis(kRepeatQueryMillis - 1);
  PushDeal(c, "1200", 63);
  Drain();
  EXPECT_EQ(QueryStarts(c, "1200"), Positions({42})) << "its answer may still come";

  clock_.AdvanceMillis(2);
  PushDeal(c, "1200", 64);
  Drain();
  const auto queries = RequestsFor(c, kQueryFn);
  ASSERT_EQ(QueryStarts(c, "1200"), Positions({42, 42})) << "the first answer counts as lost";

  // Both answers come after all: the second copy of 42 is a repeat.
  for (const auto& q : queries) {
    MessageRef answer = AnswerTo(q, kQueryFn, 0);
    SetBody(answer,
            {Col("fund_account", "1200"), Col("position_str", Position(42)), Col::Char("LY", 'B')},
            8);
    ASSERT_TRUE(DoReceive(c, answer));
  }
  Sequences expected;
  for (uint32_t s = 42; s <= 64; ++s) expected.push_back(s);
  EXPECT_EQ(Delivered(c), expected);
  Drain();
  EXPECT_EQ(QueryStarts(c, "1200").size(), 2u) << "nothing is missing any more";
}

// A gap query left unanswered for a minute is ended (an outage); the gap is
// asked for again on the next push, and an answer to the ended query that
// still comes delivers what it brings, in order and once.
TEST_F(DeliveryTest, AQueryAnsweredAfterItWasEndedUnansweredStillDeliversInOrder) {
  SimContext& c = AddContext();
  Subscribe(c, "1250");
  PushDeal(c, "1250", 44);
  Drain();
  ASSERT_EQ(QueryStarts(c, "1250"), Positions({42}));
  const MessageData lost = RequestsFor(c, kQueryFn).back();
  clock_.AdvanceMillis(kUnansweredMillis);
  manager().tasks().in_flight().EndUnanswered(MonotonicMillis());
  EXPECT_EQ(manager().tasks().in_flight().Find(lost.Int(12)), nullptr);
  EXPECT_GE(manager().tasks().in_flight().UnansweredEnded(), 1u);

  PushDeal(c, "1250", 45);
  Drain();
  ASSERT_EQ(QueryStarts(c, "1250"), Positions({42, 42})) << "the gap is asked for again";
  const MessageData again = RequestsFor(c, kQueryFn).back();

  auto answer = [&](const MessageData& query, uint32_t sequence) {
    MessageRef m = AnswerTo(query, kQueryFn, 0);
    SetBody(m,
            {Col("fund_account", "1250"), Col("position_str", Position(sequence)),
             Col::Char("LY", 'B')},
            8);
    ASSERT_TRUE(DoReceive(c, m));
  };
  answer(lost, 42);
  EXPECT_EQ(Delivered(c), (Sequences{42}));
  answer(again, 43);
  EXPECT_EQ(Delivered(c), (Sequences{42, 43, 44, 45}));
  EXPECT_EQ(StateOf(c, "1250").held, 0u);
}

TEST_F(DeliveryTest, ReportsHiddenFromTheSubscriberStillMoveThePosition) {
  WriteIni("log=1\n");
  SimContext& c = AddContext();
  static const struct {
    char noreport;
    Sequences delivered;
  } cases[] = {{'0', {43}}, {'1', {42, 43}}};
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.noreport);
    const std::string account = "13" + std::to_string(n++);
    Subscribe(c, account, 33101, Position(41), k.noreport);
    c.TakePosted();
    const std::string deal = PushDeal(c, account, 43);  // held behind 42
    const std::string entrust = EntrustText(account, Position(42), '0');
    ASSERT_TRUE(DoReceive(c, PushMessage('0', entrust)));
    EXPECT_EQ(Delivered(c), k.delivered);
    EXPECT_EQ(StateOf(c, account).position_str, Position(43));
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(PositionFile(account)) == Position(43); }));

    // Skipped or not, both texts reach the push log, in sequence order.
    ASSERT_TRUE(WaitUntil([&] {
      return CountLogLines("pushlog", "  Event", LoggedText(deal)) == 1 &&
             CountLogLines("pushlog", "  Event", LoggedText(entrust)) == 1;
    }));
    const auto lines = LogLines("pushlog");
    auto at = [&](const std::string& text) {
      for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].size() >= text.size() &&
            lines[i].compare(lines[i].size() - text.size(), text.size(), text) == 0) {
          return i;
        }
      }
      return lines.size();
    };
    EXPECT_LT(at(LoggedText(entrust)), at(LoggedText(deal)));
    c.TakePosted();
  }
}

// A report in turn is posted at once, one ahead of its turn waits in the
// buffer: either way it keeps every rule of delivery.
TEST_F(DeliveryTest, AReportPostedAtOnceAndOneHeldFollowTheSameRules) {
  WriteIni("log=1\n");
  SimContext& c = AddContext();
  static const struct {
    const char* name;
    uint32_t report;          // the report looked at; 42 is in turn behind Position(41)
    Sequences before, after;  // deals pushed before and after it
    bool for_noreport_only;   // an entrust report of status '0'
    char noreport;            // the subscriber's flag
    bool posted;
  } cases[] = {
      {"in turn, alone", 42, {}, {}, false, '0', true},
      {"in turn, a held run behind it", 42, {43, 44}, {}, false, '0', true},
      {"in turn, skipped", 42, {}, {}, true, '0', false},
      {"in turn, skipped, a held run behind it", 42, {43, 44}, {}, true, '0', false},
      {"in turn, for a noreport subscriber", 42, {43}, {}, true, '1', true},
      {"held, then its hole filled", 43, {}, {44, 42}, false, '0', true},
      {"held, skipped", 43, {}, {44, 42}, true, '0', false},
      {"held, for a noreport subscriber", 43, {}, {44, 42}, true, '1', true},
  };
  const uint64_t base = HeldBytes();
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string account = "19" + std::to_string(n++);
    Subscribe(c, account, 33101, Position(41), k.noreport);
    c.TakePosted();
    for (uint32_t s : k.before) PushDeal(c, account, s);
    clock_.SetSeconds(clock_.NowSeconds() + 5);
    const std::string text = k.for_noreport_only ? EntrustText(account, Position(k.report), '0')
                                                 : DealText(account, Position(k.report));
    ASSERT_TRUE(DoReceive(c, PushMessage(k.for_noreport_only ? '0' : 'B', text)));
    EXPECT_EQ(StateOf(c, account).last_time, clock_.NowSeconds()) << "taken now";
    for (uint32_t s : k.after) PushDeal(c, account, s);

    Sequences expected = k.before;
    expected.insert(expected.end(), k.after.begin(), k.after.end());
    if (k.posted) expected.push_back(k.report);
    std::sort(expected.begin(), expected.end());
    const uint32_t last = std::max(k.report, expected.empty() ? 0u : expected.back());
    EXPECT_EQ(Delivered(c), expected);
    const SubscriptionState state = StateOf(c, account);
    EXPECT_EQ(state.position_str, Position(last)) << "the position passes a skipped report too";
    EXPECT_EQ(state.held, 0u);
    EXPECT_EQ(state.held_logs, 0u);
    EXPECT_EQ(HeldBytes(), base) << "nothing stays counted";
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(PositionFile(account)) == Position(last); }));
    EXPECT_TRUE(WaitUntil([&] {
      return CountLogLines("pushlog", "  Event", LoggedText(text)) == 1;
    })) << "its push-log line, once";
    c.TakePosted();
  }
}

TEST_F(DeliveryTest, HeldTextsGoToThePushLogAsTheyAreDelivered) {
  WriteIni("log=1\n");
  SimContext& c = AddContext();
  Subscribe(c, "1400");
  const std::string t44 = PushDeal(c, "1400", 44);
  const std::string t43 = PushDeal(c, "1400", 43);
  EXPECT_EQ(StateOf(c, "1400").held_logs, 2u);
  const std::string t42 = PushDeal(c, "1400", 42);
  PushDeal(c, "1400", 42);  // a repeat: a receipt line and nothing else
  EXPECT_EQ(StateOf(c, "1400").held_logs, 0u);

  const std::vector<std::string> pushed = {LoggedText(t42), LoggedText(t43), LoggedText(t44)};
  ASSERT_TRUE(WaitUntil([&] {
    return CountLogLines("recvlog", "  Event", LoggedText(t42)) == 2 &&
           CountLogLines("pushlog", "  Event", LoggedText(t44)) == 1;
  }));
  std::vector<std::string> push_log;
  for (const auto& line : LogLines("pushlog")) {
    for (const auto& text : pushed) {
      if (line.size() > text.size() && line.substr(line.size() - text.size()) == text) {
        push_log.push_back(text);
      }
    }
  }
  EXPECT_EQ(push_log, pushed);
  EXPECT_EQ(CountLogLines("recvlog", "  Event", LoggedText(t44)), 1u);
  EXPECT_EQ(CountLogLines("recvlog", "  Event", LoggedText(t43)), 1u);
}

// A report held behind a hole writes the same push-log line as one posted in
// its turn: its text whole, byte for byte, whatever it holds.
TEST_F(DeliveryTest, AHeldReportsPushLogLineIsItsTextByteForByte) {
  WriteIni("log=1\n");
  SimContext& c = AddContext();
  static const struct {
    const char* name;
    char kind;             // 'B' a deal, else an entrust report of that status
    const char* field;     // put in field 4 (the contract) when not null
    const char* position;  // after the sequence's 18 bytes
  } cases[] = {
      {"a deal", 'B', nullptr, ""},
      {"an entrust report", '2', nullptr, ""},
      {"GBK bytes", 'B', "\xd6\xd0\xb9\xfa\xc6\xda\xbb\xf5", ""},
      {"a tab and a byte 0x7f", 'B',
       "IF\t26\x7f"
       "12",
       ""},
      {"an empty field", 'B', "", ""},
      {"a position kept outside the report", 'B', nullptr, "ABCDEFGHIJKLM"},
      {"a long text", 'B', "long", ""},
  };
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string account = "25" + std::to_string(10 + n++);
    Subscribe(c, account, 23);
    const std::string long_field(800, 'x');
    auto text = [&](uint32_t sequence) {
      const std::string position = Position(sequence) + k.position;
      std::vector<std::pair<int, std::string>> fields;
      if (k.field != nullptr) {
        fields.emplace_back(4, std::string(k.field) == "long" ? long_field : k.field);
      }
      return k.kind == 'B' ? DealText(account, position, fields)
                           : EntrustText(account, position, k.kind, fields);
    };
    const auto push = [&](const std::string& t) {
      ASSERT_TRUE(DoReceive(c, PushMessage(k.kind == 'B' ? 'B' : '0', t)));
    };
    const std::string held = text(43), in_turn = text(44);
    push(held);
    EXPECT_EQ(StateOf(c, account).held_logs, 1u);
    push(text(42));  // delivers 42 and the held 43
    EXPECT_EQ(StateOf(c, account).held, 0u);
    push(in_turn);
    ASSERT_TRUE(
        WaitUntil([&] { return CountLogLines("pushlog", "  Event", LoggedText(in_turn)) == 1; }));
    const std::vector<std::string> lines = LoggedTexts("pushlog", "  Event");
    std::vector<std::string> mine;
    for (const auto& line : lines) {
      if (line.find(account) != std::string::npos) mine.push_back(line);
    }
    EXPECT_EQ(mine, (std::vector<std::string>{LoggedText(text(42)), LoggedText(held),
                                              LoggedText(in_turn)}));
  }
}

// ---- The reorder buffer's bound

size_t WarningLines() {
  size_t n = 0;
  for (const auto& line : LogLines("recvlog")) n += line.find("][Warning] ") != std::string::npos;
  return n;
}

TEST_F(DeliveryTest, AFullBufferRefusesReportsThatQueriesBringAgain) {
  WriteIni("log=1\n");
  SetPendingReportLimitForTesting(2);
  SimContext& c = AddContext();
  Subscribe(c, "1500", 23);
  c.TakePosted();
  for (uint32_t s : {43, 44, 45, 46}) {
    PushDeal(c, "1500", s);
    Drain();
  }
  EXPECT_EQ(StateOf(c, "1500").held, 2u);
  EXPECT_TRUE(WaitUntil([] { return WarningLines() == 2; })) << "45 and 46 were not held";
  EXPECT_EQ(StateOf(c, "1500").position_str, Position(41));

  // The position never passes a refused report, so a heartbeat asks
  // upstream for everything after 41 again.
  clock_.AdvanceSeconds(2 * manager().settings().heart_seconds());  // due whatever its phase
  // This pass or the thread's own, woken by the move: the record's one
  // re-subscribe of its cycle comes from whichever runs first.
  HeartbeatPass(manager().registry(), manager().tasks(), manager().settings());
  EXPECT_TRUE(WaitUntil([&] {
    for (const auto& r : RequestsFor(c, kSubscribeFn)) {
      if (CellText(r, 54, "fund_account") == "1500" && CellText(r, 54, "password").empty() &&
          CellText(r, 54, "position_str") == Position(41)) {
        return true;
      }
    }
    return false;
  }));

  // Upstream has 42 to 46 and answers each query with the report it starts at.
  c.sender().SetHandler([](SimContext& ctx, const MessageData& request) {
    if (request.Int(5) != kQueryFn) return;
    const uint32_t s = SequenceOfPosition(CellText(request, 8, "position_str"));
    if (s < 42 || s > 46) return;
    MessageRef answer = AnswerTo(request, kQueryFn, 0);
    SetBody(answer,
            {Col("fund_account", "1500"), Col("position_str", Position(s)), Col::Char("LY", 'B')},
            8);
    ctx.plugin().Receive(&ctx, answer.get(), 0);
  });
  PushDeal(c, "1500", 42);  // the next in turn is taken however full the buffer
  EXPECT_TRUE(WaitUntil([&] { return Delivered(c, 23).size() == 5; }));
  EXPECT_EQ(Delivered(c, 23), (Sequences{42, 43, 44, 45, 46}));
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(PositionFile("1500")) == Position(46); }));
  Drain();
  EXPECT_EQ(QueryStarts(c, "1500"), Positions({42, 45, 46}))
      << "44 to 46 asked for 42 again within the repeat interval";
  EXPECT_EQ(StateOf(c, "1500").held, 0u);
}

TEST_F(DeliveryTest, AFullBufferStillTakesTheNextReportAndAnyWithoutPosition) {
  SetPendingReportLimitForTesting(1);
  SimContext& c = AddContext();
  Subscribe(c, "1600");
  c.TakePosted();
  PushDeal(c, "1600", 44);
  PushDeal(c, "1600", 45);  // refused
  EXPECT_EQ(StateOf(c, "1600").held, 1u);
  EXPECT_EQ(StateOf(c, "1600").held_logs, 0u) << "log texts are kept only while logging is on";
  EXPECT_FALSE(std::filesystem::exists("Log")) << "no log line while logging is off";

  // Subscribed again from "0": a new session, with no position and nothing
  // held of the old one.
  ASSERT_TRUE(DoSend(c, UnsubscribeRequest("1600")));
  Subscribe(c, "1600", 33101, "0");
  EXPECT_EQ(StateOf(c, "1600").held, 0u);
  Drain();
  const size_t queries = QueryStarts(c, "1600").size();
  PushDeal(c, "1600", 50);
  EXPECT_EQ(Delivered(c), (Sequences{50}));
  Drain();
  EXPECT_EQ(QueryStarts(c, "1600").size(), queries) << "the first report fixes the position";

  PushDeal(c, "1600", 51);
  PushDeal(c, "1600", 53);  // held: the one place
  PushDeal(c, "1600", 54);  // refused
  PushDeal(c, "1600", 52);
  EXPECT_EQ(Delivered(c), (Sequences{50, 51, 52, 53}));
  const SubscriptionState s = StateOf(c, "1600");
  EXPECT_EQ(s.position_str, Position(53));
  EXPECT_EQ(s.held, 0u);
  Drain();
  EXPECT_EQ(QueryStarts(c, "1600").back(), Position(54)) << "the refused 54 is asked for";
}

// ---- A new session

TEST_F(DeliveryTest, ASubscribeAfterAnUnsubscribeGivesBackWhatTheOldSessionHeld) {
  WriteIni("log=1\n");
  SimContext& c = AddContext();
  static const struct {
    const char* name;
    uint32_t start;  // the new session's position; 0 stands for "0"
    uint32_t first;  // the first report upstream sends again
  } cases[] = {
      {"from \"0\": the first report fixes the position", 0, 43},
      {"from an earlier position", 30, 31},
  };
  const uint64_t bytes_before = HeldBytes();
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string account = "19" + std::to_string(n++);
    Subscribe(c, account, 17);
    for (uint32_t s : {43, 44, 45}) PushDeal(c, account, s);  // 248-byte records behind 42
    ASSERT_EQ(StateOf(c, account).held, 3u);
    ASSERT_GT(HeldBytes(), bytes_before);

    ASSERT_TRUE(DoSend(c, UnsubscribeRequest(account)));
    Subscribe(c, account, 33101, k.start == 0 ? "0" : Position(k.start));
    const SubscriptionState s = StateOf(c, account);
    EXPECT_EQ(s.held, 0u);
    EXPECT_EQ(s.held_logs, 0u);
    EXPECT_EQ(HeldBytes(), bytes_before);
    c.TakePosted();

    // Upstream sends again from the new position.
    Sequences expected;
    for (uint32_t q = k.first; q <= 46; ++q) {
      PushDeal(c, account, q);
      expected.push_back(q);
    }
    EXPECT_EQ(Delivered(c, 33101), expected);
    for (const auto& p : c.TakePosted()) {
      EXPECT_EQ(p.message.Int(53), 33101) << "a record of the old session was posted";
    }
  }
}

// ---- Host calls that fail

TEST_F(DeliveryTest, AReportWhoseHostCallFailsIsAskedForAgainAndLost) {
  WriteIni("log=1\n");
  SimContext& c = AddContext();
  using hostsim::HostCall;
  static const struct {
    const char* name;
    HostCall call;
    const char* call_name;
    int issue_type;
    bool behind_hole;  // the failing report is 43, behind the hole at 42
  } cases[] = {
      {"GetBuffer, next in turn", HostCall::kGetBuffer, "GetBuffer", 33101, false},
      {"CreateMessage, next in turn", HostCall::kCreateMessage, "CreateMessage", 23, false},
      {"LoadBuffer, next in turn", HostCall::kLoadBuffer, "LoadBuffer", 17, false},
      {"CreatePacker, next in turn", HostCall::kCreatePacker, "CreatePacker", 23, false},
      {"GetBuffer, behind a hole", HostCall::kGetBuffer, "GetBuffer", 23, true},
      {"CreateMessage, behind a hole", HostCall::kCreateMessage, "CreateMessage", 33101, true},
      {"LoadBuffer, behind a hole", HostCall::kLoadBuffer, "LoadBuffer", 23, true},
      {"CreatePacker, behind a hole", HostCall::kCreatePacker, "CreatePacker", 17, true},
  };
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string account = "21" + std::to_string(n++);
    Subscribe(c, account, k.issue_type);
    Drain();  // the dispatcher has its host objects: the fault is the report's
    c.TakePosted();
    const uint32_t failing = k.behind_hole ? 43 : 42;
    const hostsim::HostFaultCounts before = hostsim::InjectedFaults();
    hostsim::FailNextHostCalls(k.call, 1);
    PushDeal(c, account, failing);
    EXPECT_EQ(hostsim::InjectedFaults().Total(), before.Total() + 1);
    EXPECT_EQ(c.PostedCount(), 0u) << "nothing posted in its place";
    EXPECT_EQ(StateOf(c, account).held, 0u);
    EXPECT_EQ(StateOf(c, account).position_str, Position(41));
    const std::string error = std::string(k.call_name) + " failed: report " +
                              std::to_string(failing) + " of fund_account:[" + account +
                              "] not delivered";
    EXPECT_TRUE(WaitUntil([&] { return CountLogLines("recvlog", "  Error", error) == 1; }));

    if (k.behind_hole) PushDeal(c, account, 42);
    // The position stays before the failed report: it is asked for.
    const bool asked = WaitUntil([&] {
      const auto starts = QueryStarts(c, account);
      return !starts.empty() && starts.back() == Position(failing);
    });
    EXPECT_TRUE(asked) << "the failed report is not asked for";
    if (!asked) continue;
    AnswerQuery(c, account, failing);
    EXPECT_EQ(Delivered(c, k.issue_type), k.behind_hole ? (Sequences{42, 43}) : (Sequences{42}));
    for (const auto& p : c.TakePosted()) {
      EXPECT_EQ(p.message.Int(53), k.issue_type) << "posted in another form";
      if (k.issue_type != 33101) {
        EXPECT_EQ(CellText(p.message, 54, "futu_hb_raw").size(), k.issue_type == 17 ? 248u : 304u);
      }
    }
    EXPECT_EQ(StateOf(c, account).position_str, Position(failing));
  }
  EXPECT_TRUE(WaitUntil([] { return !LogLines("recvlog").empty(); }));
  for (const auto& line : LoggedTexts("recvlog", "Warning")) {
    EXPECT_EQ(line.find("reorder buffer full"), std::string::npos) << line;
  }
}

// A report refused once (its copy failed), then held when it came again: the
// run that the hole's report releases passes it, so nothing is asked for.
TEST_F(DeliveryTest, ARunPastAReportRefusedOnceAsksForNothing) {
  SimContext& c = AddContext();
  Subscribe(c, "2300");
  Drain();
  c.TakePosted();
  hostsim::FailNextHostCalls(hostsim::HostCall::kLoadBuffer, 1);
  PushDeal(c, "2300", 43);  // refused
  PushDeal(c, "2300", 44);
  PushDeal(c, "2300", 43);  // held this time
  EXPECT_EQ(StateOf(c, "2300").held, 2u);
  Drain();
  const size_t queries = QueryStarts(c, "2300").size();
  PushDeal(c, "2300", 42);
  EXPECT_EQ(Delivered(c), (Sequences{42, 43, 44}));
  EXPECT_EQ(StateOf(c, "2300").position_str, Position(44));
  Drain();
  EXPECT_EQ(QueryStarts(c, "2300").size(), queries) << "asked for a report already delivered";
}

TEST_F(DeliveryTest, AQueryAnswerWhoseHostCallFailsIsAskedForAgain) {
  WriteIni("log=1\n");
  SimContext& c = AddContext();
  using hostsim::HostCall;
  static const struct {
    HostCall call;
    const char* call_name;
    int issue_type;
  } cases[] = {
      {HostCall::kCreatePacker, "CreatePacker", 33101},  // the raw-mode set needs one too
      {HostCall::kCreatePacker, "CreatePacker", 23},
      {HostCall::kGetBuffer, "GetBuffer", 17},
  };
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.call_name + std::string(" ") + std::to_string(k.issue_type));
    const std::string account = "22" + std::to_string(n++);
    Subscribe(c, account, k.issue_type);
    PushDeal(c, account, 43);  // held; 42 is asked for
    ASSERT_TRUE(WaitUntil([&] { return QueryStarts(c, account) == Positions({42}); }));
    Drain();
    c.TakePosted();
    hostsim::FailNextHostCalls(k.call, 1);
    AnswerQuery(c, account, 42);
    EXPECT_EQ(c.PostedCount(), 0u) << "neither the answer nor a report reaches the client";
    EXPECT_EQ(StateOf(c, account).position_str, Position(41));
    EXPECT_TRUE(WaitUntil([&] {
      return CountLogLines("recvlog", "  Error",
                           std::string(k.call_name) + " failed: report 42 of fund_account:[" +
                               account + "] not delivered") == 1;
    }));

    // Its answer has come and gone: the hole is asked for again at once,
    // though no later report comes to ask.
    const bool asked = WaitUntil([&] { return QueryStarts(c, account) == Positions({42, 42}); });
    EXPECT_TRUE(asked) << "the failed report is not asked for";
    if (!asked) continue;
    AnswerQuery(c, account, 42);
    EXPECT_EQ(Delivered(c, k.issue_type), (Sequences{42, 43}));
    for (const auto& p : c.TakePosted()) EXPECT_EQ(p.message.Int(53), k.issue_type);
  }
}

TEST_F(DeliveryTest, AHostThatKeepsFailingIsNotAskedInALoop) {
  SimContext& c = AddContext();
  Subscribe(c, "2250", 23);
  PushDeal(c, "2250", 43);
  ASSERT_TRUE(WaitUntil([&] { return QueryStarts(c, "2250").size() == 1; }));
  Drain();
  hostsim::FailNextHostCalls(hostsim::HostCall::kCreatePacker, 100);
  // Every answer is lost: three are asked for again at once, then no more.
  for (size_t asked = 1; asked <= 4; ++asked) {
    ASSERT_TRUE(WaitUntil([&] { return QueryStarts(c, "2250").size() == asked; }));
    AnswerQuery(c, "2250", 42);
  }
  Drain();
  EXPECT_EQ(QueryStarts(c, "2250").size(), 4u);
  EXPECT_EQ(c.PostedCount(), 0u);

  // The ordinary triggers still ask: a later report after the repeat interval.
  hostsim::ResetHostCounters();
  clock_.AdvanceMillis(kRepeatQueryMillis + 1);
  PushDeal(c, "2250", 44);
  ASSERT_TRUE(WaitUntil([&] { return QueryStarts(c, "2250").size() == 5; }));
  AnswerQuery(c, "2250", 42);
  EXPECT_EQ(Delivered(c, 23), (Sequences{42, 43, 44}));
}

TEST_F(DeliveryTest, APushForARawModeSubscriberNeedsNoPacker) {
  SimContext& c = AddContext();
  Subscribe(c, "2300", 33101);
  Drain();
  c.TakePosted();
  hostsim::FailNextHostCalls(hostsim::HostCall::kCreatePacker, 1);
  PushDeal(c, "2300", 42);
  EXPECT_EQ(Delivered(c), (Sequences{42}));
  EXPECT_EQ(StateOf(c, "2300").position_str, Position(42));
  EXPECT_EQ(hostsim::InjectedFaults().create_packer, 0u) << "no packer was asked for";
}

// ---- The budget of all held reports

TEST_F(DeliveryTest, HeldReportsOfAllSubscriptionsStayWithinOneBudget) {
  WriteIni("log=1\nholdmb=20\n");
  SimContext& c = AddContext();
  EXPECT_EQ(HoldBudget(), uint64_t{20} << 20) << "the start takes the budget from the file";
  for (const char* account : {"2400", "2401", "2402"}) Subscribe(c, account, 23);
  Subscribe(c, "2403", 23, "0");
  c.TakePosted();
  const uint64_t base = HeldBytes();
  const std::string t43 = PushDeal(c, "2400", 43);
  // The first report a subscription holds also makes its buffer.
  constexpr uint64_t buffer = kHeldBufferOverheadBytes;
  const uint64_t one = HeldBytes() - base - buffer;
  // Room for three reports of this size in two buffers, not more.
  SetHoldBudgetForTesting(base + 2 * buffer + 3 * one + one / 2);
  auto budget_warnings = [] {
    size_t n = 0;
    for (const auto& text : LoggedTexts("recvlog", "Warning")) {
      n += text.rfind("held reports reached the budget of ", 0) == 0;
    }
    return n;
  };

  PushDeal(c, "2400", 44);
  PushDeal(c, "2401", 43);
  PushDeal(c, "2401", 44);  // refused: the budget is reached
  PushDeal(c, "2402", 43);  // refused
  PushDeal(c, "2402", 42);  // next in turn: taken
  PushDeal(c, "2403", 77);  // no position yet: taken
  EXPECT_EQ(StateOf(c, "2400").held, 2u);
  EXPECT_EQ(StateOf(c, "2401").held, 1u);
  EXPECT_EQ(StateOf(c, "2402").held, 0u);
  EXPECT_EQ(Delivered(c, 23), (Sequences{42, 77}));
  EXPECT_EQ(HeldBytes(), base + 2 * buffer + 3 * one);
  EXPECT_TRUE(WaitUntil([&] { return budget_warnings() == 1; }));

  // Delivery gives the bytes back, exactly what was counted.
  c.TakePosted();
  PushDeal(c, "2400", 42);
  auto posted = c.TakePosted();
  ASSERT_EQ(posted.size(), 3u);
  // The block holds the position and the log text, each with its terminator.
  EXPECT_EQ(one, posted[1].message.Serialize().size() + kHostMessageOverheadBytes +
                     kHeldReportOverheadBytes + Position(43).size() + 1 + LoggedText(t43).size() +
                     1 + kHeldLogOverheadBytes);
  EXPECT_EQ(HeldBytes(), base + buffer + one) << "an emptied buffer gives its storage back";

  // Below 90% again: the next time the budget is reached warns again.
  PushDeal(c, "2400", 46);
  PushDeal(c, "2400", 47);
  PushDeal(c, "2400", 48);  // refused
  EXPECT_EQ(HeldBytes(), base + 2 * buffer + 3 * one);
  EXPECT_TRUE(WaitUntil([&] { return budget_warnings() == 2; }));

  // What was refused is asked for again like any hole, and nothing is lost
  // (the queries sent so far went unanswered and count as lost).
  Drain();
  clock_.AdvanceMillis(kRepeatQueryMillis + 1);
  c.sender().SetHandler([](SimContext& ctx, const MessageData& request) {
    if (request.Int(5) != kQueryFn) return;
    const uint32_t s = SequenceOfPosition(CellText(request, 8, "position_str"));
    if (s < 42 || s > 48) return;
    MessageRef answer = AnswerTo(request, kQueryFn, 0);
    SetBody(answer,
            {Col("fund_account", CellText(request, 8, "fund_account")),
             Col("position_str", Position(s)), Col::Char("LY", 'B')},
            8);
    ctx.plugin().Receive(&ctx, answer.get(), 0);
  });
  PushDeal(c, "2400", 45);
  PushDeal(c, "2401", 42);
  PushDeal(c, "2402", 44);
  static const struct {
    const char* account;
    uint32_t last;  // the last report pushed to it
  } accounts[] = {{"2400", 48}, {"2401", 44}, {"2402", 44}};
  for (const auto& a : accounts) {
    SCOPED_TRACE(a.account);
    EXPECT_TRUE(WaitUntil([&] { return StateOf(c, a.account).position_str == Position(a.last); }))
        << StateOf(c, a.account).position_str;
  }
  EXPECT_EQ(HeldBytes(), base);

  // An entry closed while it holds gives its bytes back too.
  PushDeal(c, "2401", 50);
  ASSERT_EQ(HeldBytes(), base + buffer + one);
  Unload(c);
  EXPECT_EQ(HeldBytes(), base);
}

// ---- Several host threads

// Every report of 2..last twice, shuffled, dealt out to `threads` lists.
std::vector<Sequences> DealOut(uint32_t last, int threads, unsigned seed) {
  Sequences all;
  for (uint32_t s = 2; s <= last; ++s) all.insert(all.end(), {s, s});
  std::mt19937 rng(seed);
  std::shuffle(all.begin(), all.end(), rng);
  std::vector<Sequences> lists(threads);
  for (size_t i = 0; i < all.size(); ++i) lists[i % threads].push_back(all[i]);
  return lists;
}

TEST_F(DeliveryTest, SeveralHostThreadsDeliverEachReportOnceInOrder) {
  SimContext& c = AddContext();
  Subscribe(c, "1700", 33101, Position(1));
  constexpr uint32_t kLast = 600;
  std::vector<std::thread> threads;
  for (const Sequences& list : DealOut(kLast, 4, 7)) {
    threads.emplace_back([&c, list] {
      for (uint32_t s : list) {
        ::Receive(&c, PushMessage('B', DealText("1700", Position(s))).get(), 0);
      }
    });
  }
  for (auto& t : threads) t.join();
  Sequences expected;
  for (uint32_t s = 2; s <= kLast; ++s) expected.push_back(s);
  EXPECT_EQ(Delivered(c), expected) << "posts are made in order under the subscription's lock";
  EXPECT_EQ(StateOf(c, "1700").held, 0u);
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(PositionFile("1700")) == Position(kLast); }));
}

TEST_F(DeliveryTest, ASmallBufferUnderSeveralThreadsStillLosesNothing) {
  SetPendingReportLimitForTesting(8);
  SimContext& c = AddContext();
  constexpr uint32_t kLast = 400;
  // Upstream has every report and answers each query with the one it starts at.
  c.sender().SetHandler([](SimContext& ctx, const MessageData& request) {
    if (request.Int(5) != kQueryFn) return;
    const uint32_t s = SequenceOfPosition(CellText(request, 8, "position_str"));
    if (s < 2 || s > kLast) return;
    MessageRef answer = AnswerTo(request, kQueryFn, 0);
    SetBody(answer,
            {Col("fund_account", "1750"), Col("position_str", Position(s)), Col::Char("LY", 'B')},
            8);
    ctx.plugin().Receive(&ctx, answer.get(), 0);
  });
  Subscribe(c, "1750", 23, Position(1));
  std::vector<std::thread> threads;
  for (const Sequences& list : DealOut(kLast, 4, 3)) {
    threads.emplace_back([&c, list] {
      for (uint32_t s : list) {
        ::Receive(&c, PushMessage('B', DealText("1750", Position(s))).get(), 0);
      }
    });
  }
  for (auto& t : threads) t.join();
  Sequences expected;
  for (uint32_t s = 2; s <= kLast; ++s) expected.push_back(s);
  EXPECT_TRUE(WaitUntil([&] { return Delivered(c, 23).size() >= expected.size(); }));
  Drain();
  EXPECT_EQ(Delivered(c, 23), expected);
  EXPECT_EQ(StateOf(c, "1750").held, 0u);
}

TEST_F(DeliveryTest, UnLoadRacingDeliveryLeavesNoReportBehind) {
  SimContext& c = AddContext(false);
  const long before = hostsim::LiveObjects().Total();
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(::Load(&c, 0));
    Subscribe(c, "1800", 23, Position(1));
    c.TakePosted();
    std::atomic<bool> unloaded{false};
    std::atomic<int> late_posts{0};
    c.SetPostHandler([&](const hostsim::Recorded& r) {
      if (unloaded.load() && r.message.Int(53) == 23) ++late_posts;
    });
    std::atomic<int> received{0};
    const int unload_after = static_cast<int>(rng() % 300);
    std::vector<std::thread> threads;
    for (const Sequences& list : DealOut(200, 4, round)) {
      threads.emplace_back([&c, &received, list] {
        for (uint32_t s : list) {
          ::Receive(&c, PushMessage('B', DealText("1800", Position(s))).get(), 0);
          ++received;
        }
      });
    }
    threads.emplace_back([&] {
      while (received.load() < unload_after) std::this_thread::yield();
      ::UnLoad(&c);
      unloaded = true;
    });
    for (auto& t : threads) t.join();
    c.SetPostHandler(nullptr);
    EXPECT_EQ(late_posts.load(), 0) << "a delivery posted after UnLoad returned";

    // Whatever got through before the UnLoad is a gapless run from 2.
    const Sequences delivered = Delivered(c, 23);
    for (size_t i = 0; i < delivered.size(); ++i) {
      ASSERT_EQ(delivered[i], i + 2) << "at " << i;
    }
    // Reports after the UnLoad attached the context anew, without subscriptions.
    ::UnLoad(&c);
    EXPECT_EQ(hostsim::LiveObjects().Total(), before) << "every held copy is given back";
    c.TakePosted();
  }
}

// A host message that stops at the first read of one of its tags until told
// to go on: at tag 5 the plug-in has only looked the entry up; at tag 8 an
// answer has claimed its task already.
class PausingMessage final : public IHostMessage {
 public:
  PausingMessage(MessageRef inner, int pause_tag)
      : inner_(std::move(inner)), pause_tag_(pause_tag) {}

  int VELMORA_CALL AddRef() override { return inner_->AddRef(); }
  int VELMORA_CALL Release() override { return inner_->Release(); }
  IMessageField* VELMORA_CALL GetField(int tag) override {
    if (tag == pause_tag_ && !paused_) {
      paused_ = true;
      arrived_.set_value();
      go_on_.get_future().wait();
    }
    return inner_->GetField(tag);
  }
  int VELMORA_CALL LoadBuffer(const void* data, int length) override {
    return inner_->LoadBuffer(data, length);
  }
  const void* VELMORA_CALL GetBuffer(int* length) override { return inner_->GetBuffer(length); }
  int VELMORA_CALL Prepare(int reserved, int function_id) override {
    return inner_->Prepare(reserved, function_id);
  }
  int VELMORA_CALL ChangeToReply() override { return inner_->ChangeToReply(); }
  int VELMORA_CALL ResetField(int tag) override { return inner_->ResetField(tag); }

  std::future<void> Arrived() { return arrived_.get_future(); }
  void GoOn() { go_on_.set_value(); }

 private:
  MessageRef inner_;
  const int pause_tag_;
  bool paused_ = false;
  std::promise<void> arrived_;
  std::promise<void> go_on_;
};

enum class Arrival { kPush, kQueryAnswer, kSubscribeAnswer };

TEST_F(DeliveryTest, AMessageCaughtMidwayByUnLoadIsNeitherHeldNorPosted) {
  Drain();  // the dispatcher makes its host objects from the marker, which stays loaded
  static const struct {
    const char* name;
    Arrival arrival;
    const char* position;  // "42" stands for Position(42); "": no position_str column
    int pause_tag;
    bool taken;  // what Receive returns
  } cases[] = {
      {"push, next in turn", Arrival::kPush, "42", 5, true},
      {"push, behind a hole", Arrival::kPush, "44", 5, true},
      {"push without a usable position", Arrival::kPush, "12345", 5, true},
      {"query answer before it claims its task", Arrival::kQueryAnswer, "42", 5, false},
      {"query answer row without position", Arrival::kQueryAnswer, "", 8, true},
      {"subscribe answer", Arrival::kSubscribeAnswer, "", 8, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    SimContext& c = AddContext();
    Subscribe(c, "1900", 23);
    std::shared_ptr<CHostEntry> entry = manager().registry().Lookup(&c);
    ASSERT_NE(entry, nullptr);
    CSubscription* sub = entry->FindAccount("1900");
    ASSERT_NE(sub, nullptr);
    const std::string position =
        std::strlen(k.position) == 2 ? Position(std::stoul(k.position)) : k.position;
    MessageRef message;
    switch (k.arrival) {
      case Arrival::kPush:
        message = PushMessage('B', DealText("1900", position));
        break;
      case Arrival::kQueryAnswer: {
        PushDeal(c, "1900", 44);  // held; its hole is asked for
        ASSERT_TRUE(WaitUntil([&] { return !QueryStarts(c, "1900").empty(); }));
        message = AnswerTo(RequestsFor(c, kQueryFn).back(), kQueryFn, 0);
        std::vector<Col> row = {Col("fund_account", "1900"), Col::Char("LY", 'B')};
        if (!position.empty()) row.push_back(Col("position_str", position));
        SetBody(message, row, 8);
        break;
      }
      case Arrival::kSubscribeAnswer:
        message = AnswerTo(RequestsFor(c, kSubscribeFn).back(), kSubscribeFn, 33101);
        SetBody(message, {Col("position", Position(7))}, 8);
        SetBody(message, {Col("fund_account", "1900")}, 54);
        break;
    }
    c.TakePosted();
    PausingMessage report(message, k.pause_tag);
    // A held 44 is given back by the UnLoad.
    const long expected =
        hostsim::LiveObjects().Total() - (k.arrival == Arrival::kQueryAnswer ? 1 : 0);

    std::future<void> arrived = report.Arrived();
    bool taken = !k.taken;
    std::thread host([&] { taken = ::Receive(&c, &report, 0); });
    arrived.wait();
    Unload(c);
    report.GoOn();
    host.join();

    EXPECT_EQ(taken, k.taken);
    EXPECT_EQ(c.PostedCount(), 0u) << "a detached entry posts nothing";
    {
      MutexLock l(&sub->mu);
      EXPECT_TRUE(sub->pending_reports.empty()) << "a detached entry holds nothing";
    }
    EXPECT_EQ(hostsim::LiveObjects().Total(), expected);
    entry.reset();
  }
}

}  // namespace
}  // namespace velmora::testing
