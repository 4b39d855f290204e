// Receive routing seen from the host: what the plug-in leaves untouched, the
// answers to its own subscribe, unsubscribe and query requests, and pushed
// reports and query answers converted for each issue type on their way to
// in-order delivery or straight to the client.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "report/fill_record_from_row.h"
#include "report/fill_record_from_text.h"
#include "report/report_text.h"
#include "subscribe/heartbeat_thread.h"
#include "subscribe/timed_query_thread.h"
#include "tests/support/plugin_fixture.h"

namespace velmora::testing {
namespace {

using hostsim::ColumnDef;
using hostsim::Recorded;

// Issue types 17 and 23 are the ones converted to records here; callers do not ask for 33101,
// whose subscribers get text instead.
size_t RecordSize(int issue_type) { return issue_type == 17 ? 248 : 304; }

// What the conversion must give, worked out with the converters themselves
// from the same input: the routing is checked for handing them the right
// text, row, issue type and kind, and for packing what they give.
std::string RecordFromPushedText(const std::string& pushed, int issue_type, char kind) {
  // The text must end in a separator, as DealText and EntrustText give it, because its last byte
  // is dropped unseen. The record is returned as a string built from a range, so zero bytes inside
  // it are kept.
  const std::string work = pushed.substr(0, pushed.size() - 1);  // without the last separator
  std::vector<uint8_t> record(RecordSize(issue_type));
  FillRecordFromText(work.c_str(), issue_type, kind, record.data());
  return std::string(record.begin(), record.end());
}

// Opens a packed row independently of the plug-in and runs the converters on it, giving the record
// or text a delivered row must equal. It holds one reference on the unpacker from construction to
// destruction; a copy would release it twice, so copying is deleted. The host context is declared
// before the unpacker because it creates it, and for the same reason it is destroyed after the
// release.
class Row {
 public:
  explicit Row(const std::string& packed)
      : unpacker_(host_.CreateUnpacker(packed.data(), static_cast<int>(packed.size()))) {
    unpacker_->AddRef();
  }
  ~Row() { unpacker_->Release(); }
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;

  std::string Record(int issue_type, char kind) const {
    std::vector<uint8_t> record(RecordSize(issue_type));
    FillRecordFromRow(unpacker_, issue_type, kind, record.data());
    return std::string(record.begin(), record.end());
  }
  // The returned string ends at the first NUL and includes the separator after the last field.
  std::string Text(char kind) const {
    char text[kReportTextSize] = {};
    BuildReportText(unpacker_, kind, text);
    return text;
  }

 private:
  hostsim::SimContext host_;
  IUnpacker* unpacker_;
};

// The scale is 4 for text, character and raw columns alike, so it is fixed here and not a
// parameter.
void ExpectColumn(const ColumnDef& column, const char* name, char type, int width) {
  EXPECT_EQ(column.name, name);
  EXPECT_EQ(column.type, type) << name;
  EXPECT_EQ(column.width, width) << name;
  EXPECT_EQ(column.scale, 4) << name;
}

// The record set in tag 54: business_type = the kind, futu_hb_raw = `record`.
void ExpectRecordSet(const MessageData& m, char kind, const std::string& record) {
  // The sizes are compared on their own first, so a wrong record length is reported as two
  // numbers. The bytes are compared inside EXPECT_TRUE, which keeps the binary image out of the
  // failure output.
  const hostsim::ResultSet set = BodyOf(m, 54);
  ASSERT_EQ(set.columns.size(), 2u);
  ExpectColumn(set.columns[0], "business_type", 'S', 255);
  ExpectColumn(set.columns[1], "futu_hb_raw", 'R', 10240);
  ASSERT_EQ(set.rows.size(), 1u);
  EXPECT_EQ(set.rows[0][0].bytes, std::string(1, kind));
  EXPECT_EQ(set.rows[0][1].kind, hostsim::Item::kRaw);
  EXPECT_EQ(set.rows[0][1].bytes.size(), record.size());
  EXPECT_TRUE(set.rows[0][1].bytes == record) << "the record image differs";
}

// The fields of `m` apart from `tags`.
std::map<int, std::vector<hostsim::Item>> Without(const MessageData& m, std::vector<int> tags) {
  // Works on a copy, so the snapshot can be compared again; a tag that is not there is ignored.
  auto fields = m.fields;
  for (int t : tags) fields.erase(t);
  return fields;
}

class RoutingTest : public PluginTest {
 protected:
  // Subscribes `account` through `c`; returns the upstream subscribe request.
  MessageData Subscribe(SimContext& c, const std::string& account, int issue_type,
                        const std::string& position = Position(41), char noreport = '0') {
    // Counting before the send makes the wait depend on a new request, so a second subscribe of
    // the same account is not satisfied by the first one.
    const size_t before = SubscribeRequestsFor(c, account).size();
    EXPECT_TRUE(DoSend(c, SubscribeRequest(account, issue_type, position, true, noreport)));
    EXPECT_TRUE(WaitUntil([&] { return SubscribeRequestsFor(c, account).size() > before; }))
        << "no upstream subscribe for " << account;
    auto requests = SubscribeRequestsFor(c, account);
    // After a failed wait an empty message is returned, so the test goes on to fail its own checks
    // instead of reading the end of an empty list.
    return requests.empty() ? MessageData() : requests.back();
  }

  static std::vector<MessageData> SubscribeRequestsFor(SimContext& c, const std::string& account) {
    std::vector<MessageData> out;
    for (auto& r : RequestsFor(c, kSubscribeFn)) {
      // Subscribe requests carry the account in tag 54, query requests in tag 8.
      if (CellText(r, 54, "fund_account") == account) out.push_back(r);
    }
    return out;
  }

  // The next query request for `account` after the `seen` ones.
  static MessageData NextQuery(SimContext& c, const std::string& account, size_t seen) {
    // Filtering by account matters because one timed pass can ask for several accounts. The list
    // is built anew on each try of the wait.
    auto queries = [&] {
      std::vector<MessageData> out;
      for (auto& r : RequestsFor(c, kQueryFn)) {
        if (CellText(r, 8, "fund_account") == account) out.push_back(r);
      }
      return out;
    };
    EXPECT_TRUE(WaitUntil([&] { return queries().size() > seen; })) << "no query for " << account;
    auto q = queries();
    // The number of earlier queries is also the index of the next one: with two seen, the new
    // query is q[2].
    return q.size() > seen ? q[seen] : MessageData();
  }

  // A gap query for `account` in flight: the subscriber is at 41, 43 is held.
  MessageData GapQuery(SimContext& c, const std::string& account) {
    // Taken before the push, since the push itself sets off the query.
    const size_t seen = QueryStarts(c, account).size();
    // The subscriber is at 41, so 43 leaves a hole at 42. The report is held and the query must
    // start at 42, as checked below.
    EXPECT_TRUE(DoReceive(c, PushMessage('B', DealText(account, Position(43)))));
    MessageData q = NextQuery(c, account, seen);
    EXPECT_EQ(CellText(q, 8, "position_str"), Position(42));
    return q;
  }

  // A timed query for `account` in flight.
  MessageData TimedQuery(SimContext& c, const std::string& account) {
    const size_t seen = QueryStarts(c, account).size();
    clock_.AdvanceSeconds(2 * manager().settings().query_seconds());  // due whatever its phase
    TimedQueryPass(manager().registry(), manager().tasks(), manager().settings());
    return NextQuery(c, account, seen);
  }
};

// The pushes and answers for 1001 carry position 42, the next in turn after 41. If the plug-in
// wrongly took one of them up, the state check at the end would show a moved position or a held
// report.
TEST_F(RoutingTest, WhatThePlugInDoesNotDealWithReachesTheHostUnchanged) {
  SimContext& c = AddContext();
  Subscribe(c, "1001", 23);
  // DoSend returns false here, yet the account is still used below as a subscription without a
  // password, whose pushes must go past the plug-in.
  EXPECT_FALSE(DoSend(c, SubscribeRequest("1002", 23, "0", /*with_password=*/false)));
  static const struct {
    const char* name;
    MessageRef (*make)();
  } cases[] = {
      {"function id outside the table",
       [] {
         MessageRef m = PushMessage('B', DealText("1001", Position(42)));
         // The body is a valid deal for a subscribed account, so the function id in tag 5 is the
         // one thing that keeps it from being handled.
         m->GetField(5)->SetInt(620004, 0);
         return m;
       }},
      {"push with issue type 17",
       [] {
         MessageRef m = PushMessage('B', DealText("1001", Position(42)));
         m->GetField(53)->SetInt(17, 0);
         return m;
       }},
      {"push with issue type 23",
       [] {
         MessageRef m = PushMessage('B', DealText("1001", Position(42)));
         m->GetField(53)->SetInt(23, 0);
         return m;
       }},
      {"620001 with issue type 23", [] { return NewMessage(kSubscribeFn, 23); }},
      {"620002 with issue type 0", [] { return NewMessage(kUnsubscribeFn, 0); }},
      {"subscribe answer with an unknown serial",
       [] {
         MessageRef m = NewMessage(kSubscribeFn, 33101);
         // Tag 12 is the serial that ties an answer to its task in flight; no task has 12345, so
         // the answer is not the plug-in's own.
         m->GetField(12)->SetInt(12345, 0);
         SetBody(m, {Col("fund_account", "1001")});
         return m;
       }},
      {"unsubscribe answer with an unknown serial",
       [] {
         MessageRef m = NewMessage(kUnsubscribeFn, 33101);
         m->GetField(12)->SetInt(12345, 0);
         return m;
       }},
      {"query answer with an unknown serial",
       [] {
         MessageRef m = NewMessage(kQueryFn, 0);
         m->GetField(12)->SetInt(12345, 0);
         SetBody(
             m,
             {Col("fund_account", "1001"), Col("position_str", Position(42)), Col::Char("LY", 'B')},
             8);
         return m;
       }},
      {"push for an account without subscription",
       [] { return PushMessage('B', DealText("9999", Position(42))); }},
      {"push for a subscription without password",
       [] { return PushMessage('B', DealText("1002", Position(42))); }},
      {"push without a body", [] { return NewMessage(kPushFn, 33101); }},
      {"push with an unreadable body",
       [] {
         MessageRef m = NewMessage(kPushFn, 33101);
         // The length of 11 is the byte 0x7f and the ten characters after it, without the
         // terminating NUL.
         m->GetField(8)->SetRaw("\x7f not a set", 11);
         return m;
       }},
      {"activity message", [] { return NewMessage(kActivityFn, 23); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    MessageRef m = k.make();
    // The snapshot is taken before the call because the host's object itself is handed back: a
    // change made in place would be invisible if the object were compared with itself.
    const MessageData before = m->Snapshot();
    ASSERT_TRUE(DoReceive(c, m));
    auto posted = c.TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].original, m.get()) << "the host's own object is handed back";
    EXPECT_EQ(posted[0].message.fields, before.fields);
  }
  const SubscriptionState s = StateOf(c, "1001");
  EXPECT_EQ(s.position_str, Position(41));
  EXPECT_EQ(s.held, 0u);
}

// The issue type takes no part in the decision: 0, 17 and 33101 all refresh the time. The clock
// moves 500 seconds in each round, so the stored time is stale before the message and the check
// after it cannot pass by chance.
TEST_F(RoutingTest, ActivityMessageRefreshesTheEntryWhateverItsIssueType) {
  SimContext& c = AddContext();
  std::shared_ptr<CHostEntry> entry = manager().registry().Lookup(&c);
  // The registry finds the entry by the address of the host context.
  ASSERT_NE(entry, nullptr);
  for (int issue_type : {0, 17, 33101}) {
    SCOPED_TRACE(issue_type);
    clock_.AdvanceSeconds(500);
    EXPECT_NE(entry->last_activity.load(), clock_.NowSeconds());
    MessageRef m = NewMessage(kActivityFn, issue_type);
    ASSERT_TRUE(DoReceive(c, m));
    EXPECT_EQ(entry->last_activity.load(), clock_.NowSeconds());
    auto posted = c.TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].original, m.get());
  }
}

// A subscribe answer sets the position only if the subscriber has none yet, which covers "0", an
// empty string and a sequence of 0; with 41 in place the answer's 7 is ignored. The answer must
// also have both bodies, the position in tag 8 and the account in tag 54. In each case tag 53
// changes from 33101 to the subscriber's issue type.
TEST_F(RoutingTest, AnswersToOwnRequestsReachTheClientWithItsIssueType) {
  SimContext& c = AddContext();
  // At 120 bytes it is longer than the 99 that are kept, so the expected value is its first 99
  // sevens.
  const std::string long_position(120, '7');
  static const std::string kAnswerPosition = Position(7);
  const struct {
    const char* name;
    int function_id;
    int issue_type;
    std::string position;  // the subscriber's, before the answer
    bool position_body;    // the answer has tag 8 with `position`
    bool account_body;     // the answer has tag 54 with `fund_account`
    std::string answer_position;
    std::string expected;
  } cases[] = {
      {"position 0 is taken over", kSubscribeFn, 17, "0", true, true, kAnswerPosition,
       kAnswerPosition},
      {"empty position is taken over", kSubscribeFn, 23, "", true, true, kAnswerPosition,
       kAnswerPosition},
      {"sequence 0 counts as no position", kSubscribeFn, 23, Position(0), true, true,
       kAnswerPosition, kAnswerPosition},
      {"a sequence stays", kSubscribeFn, 33101, Position(41), true, true, kAnswerPosition,
       Position(41)},
      {"no position body", kSubscribeFn, 17, "0", false, true, kAnswerPosition, "0"},
      {"no account body", kSubscribeFn, 17, "0", true, false, kAnswerPosition, "0"},
      {"a long position is cut to 99 bytes", kSubscribeFn, 23, "0", true, true, long_position,
       long_position.substr(0, 99)},
      {"unsubscribe answers take no position", kUnsubscribeFn, 23, "0", true, true, kAnswerPosition,
       "0"},
  };
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh account in each round keeps the position and the tasks of one case out of the next.
    const std::string account = "20" + std::to_string(n++);
    MessageData request = Subscribe(c, account, k.issue_type, k.position);
    if (k.function_id == kUnsubscribeFn) {
      ASSERT_TRUE(DoSend(c, UnsubscribeRequest(account)));
      // Looks through all unsubscribe requests for this account's own. Until there is one it
      // returns an empty message, which lacks tag 12, so the wait below goes on.
      auto unsubscribe = [&] {
        for (auto& r : RequestsFor(c, kUnsubscribeFn)) {
          if (CellText(r, 54, "fund_account") == account) return r;
        }
        return MessageData();
      };
      ASSERT_TRUE(WaitUntil([&] { return unsubscribe().Has(12); }));
      request = unsubscribe();
    }
    const int32_t serial = request.Int(12);
    // The task must be known before the answer arrives, or the check that the answer ended it
    // would prove nothing.
    ASSERT_NE(manager().tasks().in_flight().Find(serial), nullptr);

    MessageRef answer = AnswerTo(request, k.function_id, 33101);
    if (k.position_body) SetBody(answer, {Col("position", k.answer_position)}, 8);
    if (k.account_body) SetBody(answer, {Col("fund_account", account)}, 54);
    const MessageData before = answer->Snapshot();
    ASSERT_TRUE(DoReceive(c, answer));
    auto posted = c.TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].original, answer.get());
    EXPECT_EQ(posted[0].message.Int(53), k.issue_type);
    // Tag 53 is the only field that may differ; the bodies reach the client as the host sent them.
    EXPECT_EQ(Without(posted[0].message, {53}), Without(before, {53}));
    EXPECT_EQ(StateOf(c, account).position_str, k.expected);
    EXPECT_EQ(manager().tasks().in_flight().Find(serial), nullptr) << "the answer ends its task";

    // A second answer with that serial finds no task: it is not ours any more.
    MessageRef again = AnswerTo(request, k.function_id, 33101);
    if (k.account_body) SetBody(again, {Col("fund_account", account)}, 54);
    const MessageData again_before = again->Snapshot();
    ASSERT_TRUE(DoReceive(c, again));
    posted = c.TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].original, again.get());
    EXPECT_EQ(posted[0].message.fields, again_before.fields);
  }
}

// Tasks are found by serial, whichever context receives the answer. With their own context gone,
// the answer goes to the host unchanged, its issue type of 33101 included, but the task must still
// be removed or it would stay in flight.
TEST_F(RoutingTest, AnswerForATaskOfAnUnloadedContextPassesOnAndEndsTheTask) {
  SimContext& a = AddContext();
  SimContext& b = AddContext();
  const MessageData subscribe = Subscribe(a, "3001", 17);
  const MessageData query = GapQuery(a, "3001");
  // Unloading comes after both requests are out, so a subscribe task and a query task are left
  // behind, one for each case.
  Unload(a);
  static const struct {
    const char* name;
    int function_id;
  } cases[] = {{"subscribe answer", kSubscribeFn}, {"query answer", kQueryFn}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const MessageData& request = k.function_id == kQueryFn ? query : subscribe;
    MessageRef answer = AnswerTo(request, k.function_id, 33101);
    // One row serves both cases, with position for the subscribe answer and position_str for the
    // query answer; only the tag differs, 54 or 8.
    SetBody(answer,
            {Col("fund_account", "3001"), Col("position", Position(7)),
             Col("position_str", Position(42)), Col::Char("LY", 'B')},
            k.function_id == kQueryFn ? 8 : 54);
    const MessageData before = answer->Snapshot();
    ASSERT_TRUE(DoReceive(b, answer));
    auto posted = b.TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].original, answer.get());
    EXPECT_EQ(posted[0].message.fields, before.fields);
    EXPECT_EQ(manager().tasks().in_flight().Find(request.Int(12)), nullptr);
  }
}

// Issue types 17 and 23 get a record set in tag 54, while 33101 gets the push as it came. The body
// may sit in tag 8 or, if that is missing, in tag 54, and each account is at 41, so 42 is
// delivered at once.
TEST_F(RoutingTest, PushedReportsAreConvertedForEachIssueType) {
  WriteIni("log=1\n");
  SimContext& c = AddContext();
  static const struct {
    int issue_type;
    char kind;
    int body_tag;  // where LY and QH are
    bool decoy;    // tag 54 holds another set as well, which tag 8 goes before
  } cases[] = {{17, 'B', 8, false},  {17, '0', 8, true},    {23, 'B', 8, true},
               {23, '8', 8, false},  {33101, 'B', 8, true}, {33101, '8', 8, false},
               {17, 'B', 54, false}, {23, '0', 54, false},  {33101, 'B', 54, false}};
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message()
                 << k.issue_type << " kind " << k.kind << " tag " << k.body_tag);
    const std::string account = "40" + std::to_string(n++);
    Subscribe(c, account, k.issue_type);
    // Fields 11 and 8 are the report_id of a deal and of an entrust text. Status 8 keeps the
    // entrust cases from being skipped, as status 0 or 1 would be.
    const std::string text = k.kind == 'B'
                                 ? DealText(account, Position(42), {{11, "r" + account}})
                                 : EntrustText(account, Position(42), '8', {{8, "r" + account}});
    MessageRef m = NewMessage(kPushFn, 33101);
    SetBody(m, {Col::Char("LY", k.kind), Col("QH", text)}, k.body_tag);
    if (k.decoy) {
      // Account 9999 has no subscription, so if this set were read instead of tag 8, the push
      // would go to the host as its own object and the pointer check would fail.
      SetBody(m, {Col::Char("LY", 'B'), Col("QH", DealText("9999", Position(42)))}, 54);
    }
    const MessageData before = m->Snapshot();
    ASSERT_TRUE(DoReceive(c, m));
    auto posted = c.TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    const MessageData& out = posted[0].message;
    EXPECT_NE(posted[0].original, m.get()) << "what in-order delivery posts is its own copy";
    EXPECT_EQ(out.Int(5), kPushFn);
    if (k.issue_type == 33101) {
      EXPECT_EQ(out.fields, before.fields) << "raw-mode subscribers get the push as it came";
    } else {
      EXPECT_EQ(out.Int(53), k.issue_type);
      ExpectRecordSet(out, k.kind, RecordFromPushedText(text, k.issue_type, k.kind));
      // The original body in tag 8 stays beside the new tag 54, and a decoy in tag 54 is replaced
      // by the record set.
      EXPECT_EQ(Without(out, {53, 54}), Without(before, {53, 54}));
    }
    EXPECT_EQ(StateOf(c, account).position_str, Position(42));
    // Pushed reports are receipt-logged with their text less its last separator.
    const std::string work = text.substr(0, text.size() - 1);
    // The line may reach the file after DoReceive has returned, hence the wait.
    EXPECT_TRUE(WaitUntil([&] { return CountLogLines("recvlog", "  Event", work) == 1; }));
  }
}

// Two decisions are tested together. Entrusts with status 0 or 1 are dropped unless noreport is
// '1'; deals always pass. A position of at least 12 bytes puts the report into in-order delivery,
// which moves the subscriber even when the report is dropped; a shorter one, such as the 11-byte
// case, sends it directly and leaves the subscriber at 41.
TEST_F(RoutingTest, StatusFlagAndNoreportDecideWhatReachesTheClient) {
  SimContext& c = AddContext();
  static const std::string kShort = "12345";
  const struct {
    const char* name;
    char kind;  // 'B' deal, '0' entrust
    char status;
    std::string position;
    char noreport;
    bool posted;
    bool direct;  // posted as the host's own object, not delivered in order
    std::string expected_position;
  } cases[] = {
      {"deal", 'B', '1', Position(42), '0', true, false, Position(42)},
      {"entrust 8", '0', '8', Position(42), '0', true, false, Position(42)},
      {"entrust 2", '0', '2', Position(42), '0', true, false, Position(42)},
      {"entrust 0 skipped, position moves", '0', '0', Position(42), '0', false, false,
       Position(42)},
      {"entrust 1 skipped, position moves", '0', '1', Position(42), '0', false, false,
       Position(42)},
      {"entrust 1 for a noreport subscriber", '0', '1', Position(42), '1', true, false,
       Position(42)},
      {"12-byte position is usable", '0', '0', "202612220042", '0', false, false, "202612220042"},
      {"deal with a short position", 'B', '1', kShort, '0', true, true, Position(41)},
      {"deal without position", 'B', '0', "", '0', true, true, Position(41)},
      {"11-byte position is not usable", 'B', '1', "20261222042", '0', true, true, Position(41)},
      {"entrust 8 with a short position", '0', '8', kShort, '0', true, true, Position(41)},
      {"entrust 1 with a short position", '0', '1', kShort, '0', false, false, Position(41)},
      {"entrust 0 without position", '0', '0', "", '0', false, false, Position(41)},
      {"entrust 1, short, noreport subscriber", '0', '1', kShort, '1', true, true, Position(41)},
      {"entrust 0, none, noreport subscriber", '0', '0', "", '1', true, true, Position(41)},
  };
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string account = "30" + std::to_string(n++);
    Subscribe(c, account, 23, Position(41), k.noreport);
    // A deal's field 16 is not its status: a '1' there must not hide it.
    const std::string text = k.kind == 'B'
                                 ? DealText(account, k.position, {{16, std::string(1, k.status)}})
                                 : EntrustText(account, k.position, k.status);
    MessageRef m = PushMessage(k.kind, text);
    ASSERT_TRUE(DoReceive(c, m));
    auto posted = c.TakePosted();
    ASSERT_EQ(posted.size(), k.posted ? 1u : 0u);
    if (k.posted) {
      // In-order delivery posts a copy, so pointer equality tells the two ways apart. Comparing
      // with the flag checks both directions.
      EXPECT_EQ(posted[0].original == m.get(), k.direct);
      EXPECT_EQ(posted[0].message.Int(53), 23) << "converted either way";
    }
    EXPECT_EQ(StateOf(c, account).position_str, k.expected_position);
  }
}

// The ways a query can fail here: an error number in the message itself, one in the row, a set
// without rows, and a row whose account is foreign or missing. The last two name no subscriber
// that could be blocked.
enum class Failure { kTag19, kErrorNo, kNoRows, kUnknownAccount, kNoAccount };

// An error in tag 19 blocks the account for gap and timed queries alike, while an error_no in the
// row or an empty set blocks only after a gap query. An error line is expected in exactly the
// cases that block. Whatever the outcome, the answer itself does not reach the client.
TEST_F(RoutingTest, FailedQueryAnswersBlockTheAccountUnlessTimed) {
  WriteIni("log=1\nheart=100000\n");
  SimContext& c = AddContext();
  Subscribe(c, "5999", 23);  // its receipt lines mark how far the log has got
  // Account 5999 starts at 41, so markers 42, 43 and so on are each next in turn and none is held
  // behind a hole.
  uint32_t marker = 42;
  static const struct {
    const char* name;
    bool timed;
    Failure failure;
    bool blocked;
    bool error_line;
  } cases[] = {
      {"tag 19, gap query", false, Failure::kTag19, true, true},
      {"tag 19, timed query", true, Failure::kTag19, true, true},
      {"error_no, gap query", false, Failure::kErrorNo, true, true},
      {"error_no, timed query", true, Failure::kErrorNo, false, false},
      {"no rows, gap query", false, Failure::kNoRows, true, true},
      {"no rows, timed query", true, Failure::kNoRows, false, false},
      {"unknown account, gap query", false, Failure::kUnknownAccount, false, false},
      {"no fund_account, gap query", false, Failure::kNoAccount, false, false},
  };
  // The log still has the lines of earlier cases, so the counts are running totals. Both no-rows
  // cases share one key: the gap query raises it to 1 and the timed query expects it to be 1
  // still.
  std::map<std::string, size_t> error_lines;  // expected count by text
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string account = "50" + std::to_string(n++);
    const std::string error_text = std::string("failed: ") + k.name;
    Subscribe(c, account, 23);
    const MessageData query = k.timed ? TimedQuery(c, account) : GapQuery(c, account);
    // Clears earlier posts, so the count of 0 below speaks for the answer alone.
    c.TakePosted();

    MessageRef answer = AnswerTo(query, kQueryFn, 0);
    const std::vector<Col> report = {Col("fund_account", account),
                                     Col("position_str", Position(42)), Col::Char("LY", 'B')};
    std::string logged = error_text;
    switch (k.failure) {
      case Failure::kTag19:
        answer->GetField(19)->SetInt(-5, 0);
        answer->GetField(20)->SetStr(error_text.c_str(), 0);
        SetBody(answer, report, 8);  // a row beside the error is not a report
        break;
      case Failure::kErrorNo: {
        std::vector<Col> row = report;
        // The row is a complete report for 42 apart from the error, so it would be delivered if
        // error_no were overlooked.
        row.push_back(Col("error_no", 1));
        row.push_back(Col("error_info", error_text));
        SetBody(answer, row, 8);
        break;
      }
      case Failure::kNoRows: {
        // The set has columns but no row, which is not the same as a message without a body.
        const std::string empty =
            hostsim::PackNoRows({{"fund_account", 'S', 255, 4}, {"error_info", 'S', 255, 4}});
        answer->GetField(8)->SetRaw(empty.data(), static_cast<int>(empty.size()));
        logged = "";  // no row, no error_info
        break;
      }
      case Failure::kUnknownAccount:
        SetBody(
            answer,
            {Col("fund_account", "8888"), Col("position_str", Position(42)), Col::Char("LY", 'B')},
            8);
        break;
      case Failure::kNoAccount:
        SetBody(answer, {Col("position_str", Position(42)), Col::Char("LY", 'B')}, 8);
        break;
    }
    // operator[] creates a missing entry as 0, so texts that must not be logged are expected 0
    // times. The reference stays valid for the comparison further down.
    size_t& expected_lines = error_lines[logged];
    if (k.error_line) ++expected_lines;
    ASSERT_TRUE(DoReceive(c, answer));
    EXPECT_EQ(c.TakePosted().size(), 0u) << "nothing reaches the client";
    EXPECT_EQ(StateOf(c, account).query_blocked, k.blocked);

    // Log lines come in call order: once the marker's receipt is there, so
    // is any Error line of the answer.
    const std::string mark = DealText("5999", Position(marker++));
    ASSERT_TRUE(DoReceive(c, PushMessage('B', mark)));
    c.TakePosted();
    ASSERT_TRUE(WaitUntil(
        [&] { return CountLogLines("recvlog", "  Event", mark.substr(0, mark.size() - 1)) == 1; }));
    EXPECT_EQ(CountLogLines("recvlog", "  Error", logged), expected_lines);

    // A blocked account's pushes go on to the host unchanged.
    MessageRef push = PushMessage('B', DealText(account, Position(44)));
    ASSERT_TRUE(DoReceive(c, push));
    auto posted = c.TakePosted();
    if (k.blocked) {
      ASSERT_EQ(posted.size(), 1u);
      EXPECT_EQ(posted[0].original, push.get());
      EXPECT_EQ(posted[0].message.Int(53), 33101);
    } else {
      EXPECT_EQ(posted.size(), 0u) << "held behind the hole like any report";
      EXPECT_GT(StateOf(c, account).held, 0u);
    }
  }
}

TEST_F(RoutingTest, ABlockedAccountIsFreedOnlyByASubscribeThatRefreshesItsRecord) {
  SimContext& c = AddContext();
  static const struct {
    const char* name;
    bool unsubscribe_first;
    bool blocked;  // after the subscribe
  } cases[] = {
      {"a second subscribe of the active record changes nothing", false, true},
      {"a subscribe after an unsubscribe starts a new session", true, false},
  };
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string account = "51" + std::to_string(n++);
    Subscribe(c, account, 23);
    MessageRef refusal = AnswerTo(GapQuery(c, account), kQueryFn, 0);
    refusal->GetField(19)->SetInt(-5, 0);
    ASSERT_TRUE(DoReceive(c, refusal));
    ASSERT_TRUE(StateOf(c, account).query_blocked);
    // Reports and the timers leave it blocked.
    ASSERT_TRUE(DoReceive(c, PushMessage('B', DealText(account, Position(44)))));
    // Both timers due whatever the record's phase.
    clock_.AdvanceSeconds(
        2 * (manager().settings().heart_seconds() + manager().settings().query_seconds()));
    HeartbeatPass(manager().registry(), manager().tasks(), manager().settings());
    TimedQueryPass(manager().registry(), manager().tasks(), manager().settings());
    ASSERT_TRUE(StateOf(c, account).query_blocked);
    c.TakePosted();

    if (k.unsubscribe_first) {
      ASSERT_TRUE(DoSend(c, UnsubscribeRequest(account)));
    }
    Subscribe(c, account, 23, Position(50));
    EXPECT_EQ(StateOf(c, account).query_blocked, k.blocked);
    c.TakePosted();
    // The next report in turn: left to the host while blocked, else a record.
    MessageRef push = PushMessage('B', DealText(account, Position(k.blocked ? 42 : 51)));
    ASSERT_TRUE(DoReceive(c, push));
    auto posted = c.TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].original == push.get(), k.blocked);
    EXPECT_EQ(posted[0].message.Int(53), k.blocked ? 33101 : 23);
  }
}

// A push finds its subscription by the account as it stands in the text, of
// which the lookup takes at most 31 bytes, among many accounts of the context:
// look-alikes never take each other's reports, and a longer account goes to
// the subscriber of its first 31 bytes or, without one, is passed on.
TEST_F(RoutingTest, APushGoesToTheSubscriptionOfItsOwnAccountBytes) {
  SimContext& c = AddContext();
  const std::string long31 = "M" + std::string(30, '3');
  const std::string long35 = "K" + std::string(34, '5');
  const std::vector<std::string> subscribed = {
      "abc", "ABC", "80012345", "80012346", "8001234", "\xD5\xCB\xBB\xA7", long31, long35};
  auto entry = manager().registry().Lookup(&c);
  ASSERT_NE(entry, nullptr);
  for (int i = 0; i < 3000; ++i) entry->FindOrAddAccount("F" + std::to_string(100000 + i));
  for (const std::string& account : subscribed) {
    ASSERT_TRUE(DoSend(c, SubscribeRequest(account, 23, Position(41))));
  }
  ASSERT_TRUE(WaitForIdleQueue());
  static const struct {
    const char* pushed;  // "31+" appends 9 bytes to long31
    const char* taker;   // "" when passed on
  } cases[] = {
      {"abc", "abc"},
      {"ABC", "ABC"},
      {"aBc", ""},
      {"80012346", "80012346"},
      {"80012345", "80012345"},
      {"8001234", "8001234"},
      {"80012347", ""},
      {"800123456", ""},
      {"\xD5\xCB\xBB\xA7", "\xD5\xCB\xBB\xA7"},
      {"\xD5\xCB\xBB\xA8", ""},
      {"31", "31"},
      {"31+", "31"},
      {"35", ""},
      {"F100007", ""},  // a record without a session
  };
  const auto expand = [&](const std::string& name) {
    if (name == "31") return long31;
    if (name == "31+") return long31 + "999999999";
    if (name == "35") return long35;
    return name;
  };
  std::map<std::string, uint32_t> next;
  for (const std::string& account : subscribed) next[account] = 42;
  for (const auto& k : cases) {
    const std::string pushed = expand(k.pushed);
    const std::string taker = expand(k.taker);
    SCOPED_TRACE(::testing::Message() << "pushed " << k.pushed << ", taken by [" << k.taker << "]");
    const uint32_t sequence = taker.empty() ? 42 : next[taker];
    ASSERT_TRUE(DoReceive(c, PushMessage('B', DealText(pushed, Position(sequence)))));
    auto posted = c.TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].message.Int(53), taker.empty() ? 33101 : 23);
    if (!taker.empty()) ++next[taker];
    for (const std::string& account : subscribed) {
      EXPECT_EQ(StateOf(c, account).position_str, Position(next[account] - 1)) << account;
    }
  }
}

TEST_F(RoutingTest, ARefusedQueryBlocksAnAccountLongerThan17Bytes) {
  SimContext& c = AddContext();
  const std::string account = "ACCT-0123456789-LONG";  // 20 bytes
  const std::string cut = account.substr(0, 17);       // what upstream knows
  Subscribe(c, cut, 23);                               // another account, not blocked
  EXPECT_TRUE(DoSend(c, SubscribeRequest(account, 23, Position(41))));
  // The dispatcher done with both subscribes before the clock moves on;
  // without this wait the pass below found one record due, not two, about
  // once in a hundred runs on a busy machine.
  ASSERT_TRUE(WaitUntil([&] { return SubscribeRequestsFor(c, cut).size() == 2; }));  // both cut
  ASSERT_TRUE(WaitForIdleQueue());
  clock_.AdvanceSeconds(2 * manager().settings().query_seconds());  // due whatever the phases
  ASSERT_EQ(TimedQueryPass(manager().registry(), manager().tasks(), manager().settings()), 2);
  ASSERT_TRUE(WaitUntil([&] { return QueryStarts(c, cut).size() == 2; }));
  // The record of the long account made the second query (the map is in
  // account order).
  MessageRef refusal = AnswerTo(RequestsFor(c, kQueryFn).back(), kQueryFn, 0);
  refusal->GetField(19)->SetInt(-5, 0);
  ASSERT_TRUE(DoReceive(c, refusal));
  EXPECT_TRUE(StateOf(c, account).query_blocked);
  EXPECT_FALSE(StateOf(c, cut).query_blocked) << "blocked through the task's own record";

  clock_.AdvanceSeconds(manager().settings().query_seconds());
  EXPECT_EQ(TimedQueryPass(manager().registry(), manager().tasks(), manager().settings()), 1)
      << "a blocked record is not asked for";
}

// Query answer rows for every issue type and kind, with logging on or off.
class QueryAnswerRowTest : public RoutingTest, public ::testing::WithParamInterface<bool> {};

// A row from a query answer must reach the client just like a pushed report: the function id
// becomes that of a push, and the subscriber's issue type replaces whatever the answer had. The
// row also fills the hole at 42, which releases the held 43. Each case runs with logging on and
// off, since the result must not depend on it.
TEST_P(QueryAnswerRowTest, RowsBecomePushedReportsForEachIssueType) {
  const bool log_on = GetParam();
  WriteIni(log_on ? "log=1\n" : "log=0\n");
  SimContext& c = AddContext();
  static const struct {
    int issue_type;
    char kind;
    int body_tag;
    int answer_issue_type;
    bool decoy;  // tag 54 holds another set as well, which tag 8 goes before
  } cases[] = {{17, 'B', 8, 0, true},     {17, '0', 8, 17, false},  {23, 'B', 8, 33101, false},
               {23, '8', 54, 0, false},   {33101, 'B', 8, 0, true}, {33101, '0', 8, 23, false},
               {33101, '8', 54, 0, false}};
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message()
                 << k.issue_type << " kind " << k.kind << " tag " << k.body_tag);
    const std::string account = "60" + std::to_string(n++);
    Subscribe(c, account, k.issue_type);
    const MessageData query = GapQuery(c, account);
    // Status 8 keeps the entrust rows from being skipped. The other values give the record and the
    // text something to carry beyond the account and the position.
    const std::string packed = hostsim::PackOneRow({
        Col("fund_account", account),
        Col("position_str", Position(42)),
        Col::Char("LY", k.kind),
        Col::Char("entrust_status", '8'),
        Col("futu_code", "IF2612"),
        Col("report_id", "r" + account),
        Col("business_amount", 3),
        Col::Double("futu_business_price", 4012.6),
        Col("entrust_no", 77),
    });
    // Opened on the same bytes that go into the answer, so the expected record and text come from
    // the identical row.
    const Row row(packed);
    MessageRef answer = AnswerTo(query, kQueryFn, k.answer_issue_type);
    answer->GetField(k.body_tag)->SetRaw(packed.data(), static_cast<int>(packed.size()));
    if (k.decoy) {
      // If this set were read first, the account 8888 would match no subscription and nothing
      // would be delivered for 42.
      SetBody(
          answer,
          {Col("fund_account", "8888"), Col("position_str", Position(42)), Col::Char("LY", k.kind)},
          54);
    }
    const MessageData before = answer->Snapshot();
    ASSERT_TRUE(DoReceive(c, answer));

    auto posted = c.TakePosted();
    ASSERT_EQ(posted.size(), 2u) << "42 from the answer, then the held 43";
    const MessageData& out = posted[0].message;
    EXPECT_EQ(out.Int(5), kPushFn);
    EXPECT_EQ(out.Int(53), k.issue_type);
    if (k.issue_type == 33101) {
      // For 33101 the row is turned into text and put into tag 8 as a new set of LY and QH, while
      // tag 54 stays as it came. For the record types it is the other way round.
      const hostsim::ResultSet set = BodyOf(out, 8);
      ASSERT_EQ(set.columns.size(), 2u);
      ExpectColumn(set.columns[0], "LY", 'C', 255);
      ExpectColumn(set.columns[1], "QH", 'S', 255);
      ASSERT_EQ(set.rows.size(), 1u);
      EXPECT_EQ(set.rows[0][0].bytes, std::string(1, k.kind));
      EXPECT_EQ(set.rows[0][1].bytes, row.Text(k.kind));
      EXPECT_EQ(out.Raw(54), before.Raw(54));
    } else {
      ExpectRecordSet(out, k.kind, row.Record(k.issue_type, k.kind));
      EXPECT_EQ(out.Raw(8), before.Raw(8));
    }
    EXPECT_EQ(StateOf(c, account).position_str, Position(43));

    if (log_on) {
      // The row's text goes to the push log when it is delivered; a query
      // answer writes no receipt line (the receipt of 44, logged after it,
      // shows how far the receive log has got).
      const std::string pushed_43 = DealText(account, Position(43));
      const std::string text_43 = pushed_43.substr(0, pushed_43.size() - 1);
      ASSERT_TRUE(WaitUntil([&] { return CountLogLines("pushlog", "  Event", text_43) == 1; }));
      // The row's text is looked for with its last separator, as BuildReportText gives it, while
      // text_43 above comes from a push and lacks it.
      EXPECT_EQ(CountLogLines("pushlog", "  Event", row.Text(k.kind)), 1u);
      const std::string pushed_44 = DealText(account, Position(44));
      ASSERT_TRUE(DoReceive(c, PushMessage('B', pushed_44)));
      c.TakePosted();
      ASSERT_TRUE(WaitUntil([&] {
        return CountLogLines("recvlog", "  Event", pushed_44.substr(0, pushed_44.size() - 1)) == 1;
      }));
      EXPECT_EQ(CountLogLines("recvlog", "  Event", row.Text(k.kind)), 0u);
    }
  }
  // With logging off even the directory must not appear.
  if (!log_on) {
    EXPECT_FALSE(std::filesystem::exists("Log"));
  }
}

// The suffix names the logging state of a run, On for true and Off for false.
INSTANTIATE_TEST_SUITE_P(Logging, QueryAnswerRowTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

// Without position_str a row cannot be put in order, so the host's own answer object is turned
// into a push and posted at once. The rule on status and noreport still holds: entrusts with 0 or
// 1 are dropped unless noreport is '1'.
TEST_F(RoutingTest, QueryAnswerRowsWithoutAPositionGoStraightToTheClient) {
  SimContext& c = AddContext();
  static const struct {
    const char* name;
    char kind;
    char status;
    char noreport;
    bool posted;
  } cases[] = {
      {"deal", 'B', '1', '0', true},
      {"entrust 8", '0', '8', '0', true},
      {"entrust 0", '0', '0', '0', false},
      {"entrust 1", '0', '1', '0', false},
      {"entrust 1, noreport subscriber", '0', '1', '1', true},
  };
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string account = "70" + std::to_string(n++);
    Subscribe(c, account, 17, Position(41), k.noreport);
    const MessageData query = GapQuery(c, account);
    MessageRef answer = AnswerTo(query, kQueryFn, 0);
    SetBody(answer,
            {Col("fund_account", account), Col::Char("LY", k.kind),
             Col::Char("entrust_status", k.status)},
            8);
    ASSERT_TRUE(DoReceive(c, answer));
    auto posted = c.TakePosted();
    // The held 43 must not appear here, so one post at most is expected, unlike the two that
    // follow when a row brings position 42.
    ASSERT_EQ(posted.size(), k.posted ? 1u : 0u);
    if (k.posted) {
      EXPECT_EQ(posted[0].original, answer.get());
      EXPECT_EQ(posted[0].message.Int(5), kPushFn);
      EXPECT_EQ(posted[0].message.Int(53), 17);
    }
    const SubscriptionState s = StateOf(c, account);
    // The row gives no proof that 42 has arrived, so the subscriber stays at 41 and the hole stays
    // open.
    EXPECT_EQ(s.position_str, Position(41));
    EXPECT_EQ(s.held, 1u) << "43 still waits for 42";
  }
}

}  // namespace
}  // namespace velmora::testing
