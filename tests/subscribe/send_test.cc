// Client subscribe and unsubscribe requests through Send on the simulated
// host, with the dispatcher running: which requests the plug-in takes, its
// error replies, the positions it accepts, and what it keeps of a request in
// the subscription record.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/send_texts.h"
#include "tests/support/plugin_fixture.h"

namespace velmora::testing {
namespace {

using hostsim::ColumnDef;
using hostsim::Item;
using hostsim::SimMessage;

// Hands built subscribe and unsubscribe messages to the plug-in and checks what comes out: the
// return value of DoSend, the account record, the messages posted back, and the upstream requests
// and log lines. Build and WithBody make the messages, and View copies the resulting record. The
// return value, record, task counter and posted replies are read right after DoSend, while
// upstream requests and log lines appear later and have to be waited for. Counts are compared with
// a reading taken shortly before, because records, tasks and log lines pile up within a test.
constexpr char kPassword[] = "secret-pw";  // what SubscribeRequest sends
constexpr char kLongPassword[] = "LongSecretWord-xyz";
constexpr char kOtherPassword[] = "other-pw";
constexpr char kRecvLog[] = "Log/20261222-recvlog.log";
constexpr char kPushLog[] = "Log/20261222-pushlog.log";

// A subscribe request with every part the plug-in reads under the test's control.
struct SubscribeArgs {
  std::string account;
  int issue_type = 23;
  const char* password = kPassword;  // null: no column
  const char* position = "0";        // null: no column
  char noreport = '0';
  int branch_no = 8;
  // Each pair is an item index within tag 10 and its value. The record keeps items 0 to 3 as texts
  // and items 4 and 5 as integers. An index that is not listed leaves the item absent, which
  // differs from listing it with an empty text.
  std::vector<std::pair<int, std::string>> tag10_texts;
  std::vector<std::pair<int, int>> tag10_ints;
  // 0 leaves tag 11 out of the message altogether.
  int tag11 = 0;
  // The tag that carries the packed body: 54 by default, 8 for the cases that test the other
  // place.
  int body_tag = 54;
};

// A null password or position drops the whole column, while an empty string keeps the column with
// an empty value. The tests need both, since a missing password leaves the request to the host.
MessageRef Build(const SubscribeArgs& a) {
  MessageRef m = NewMessage(kSubscribeFn, a.issue_type);
  std::vector<Col> cols = {Col("fund_account", a.account), Col("branch_no", a.branch_no)};
  if (a.password != nullptr) cols.push_back(Col("password", a.password));
  if (a.position != nullptr) cols.push_back(Col("position_str", a.position));
  cols.push_back(Col::Char("noreport_flag", a.noreport));
  SetBody(m, cols, a.body_tag);
  for (const auto& [index, text] : a.tag10_texts) m->GetField(10)->SetStr(text.c_str(), index);
  for (const auto& [index, value] : a.tag10_ints) m->GetField(10)->SetInt(value, index);
  if (a.tag11 != 0) m->GetField(11)->SetInt(a.tag11, 0);
  return m;
}

// Packs exactly the columns given, so a case can leave out a required column or add one such as
// plus_send, which Build cannot do.
MessageRef WithBody(int function_id, int issue_type, const std::vector<Col>& cols, int tag = 54) {
  MessageRef m = NewMessage(function_id, issue_type);
  SetBody(m, cols, tag);
  return m;
}

// A record's fields, copied under its lock.
struct RecordView {
  int32_t issue_type = 0;
  int32_t branch_no = 0;
  std::string fund_account, password, position_str;
  bool has_password = false, active = false, noreport = false;
  // Holds items 0 to 3 of tag 10. Items 4 and 5 are in tag10_int at index 0 and 1.
  std::string tag10[4];
  int32_t tag10_int[2] = {};
  // Worked out while the raw field is at hand: the std::string copies above stop at the first zero
  // byte, so they cannot show old bytes left behind the terminator.
  bool password_tail_zero = false;  // every byte after the text is 0
  bool position_tail_zero = false;
};

// For a 16-byte field holding "abc", n is 3 and bytes 3 to 15 must all be 0. strnlen keeps the
// scan inside the field when there is no terminator; n then equals width, the range is empty and
// the result is true.
bool TailIsZero(const char* field, size_t width) {
  const size_t n = strnlen(field, width);
  return std::all_of(field + n, field + width, [](char ch) { return ch == '\0'; });
}

// The pointer must not be null, so tests that look a record up check it first or have just made
// it. Taking all fields under one lock gives a state from a single moment, even while the
// dispatcher is working on the same record.
RecordView View(CSubscription* s) {
  RecordView v;
  MutexLock l(&s->mu);
  v.issue_type = s->issue_type;
  v.branch_no = s->branch_no;
  v.fund_account = s->fund_account;
  v.password = s->password;
  v.position_str = s->position_str;
  v.has_password = s->has_password;
  v.active = s->active;
  v.noreport = s->noreport;
  v.tag10[0] = s->tag10_item0;
  v.tag10[1] = s->tag10_item1;
  v.tag10[2] = s->tag10_item2;
  v.tag10[3] = s->tag10_item3;
  v.tag10_int[0] = s->tag10_item4;
  v.tag10_int[1] = s->tag10_item5;
  v.password_tail_zero = TailIsZero(s->password, sizeof s->password);
  v.position_tail_zero = TailIsZero(s->position_str, sizeof s->position_str);
  return v;
}

// Whether any item of the message, packed sets included, holds `needle`.
bool Holds(const MessageData& m, const std::string& needle) {
  // A plain byte search is enough to find a text inside a packed body, because the packed set is
  // itself the bytes of one item. It covers every tag, so a password left in tag 8 is found as
  // well as one in tag 54.
  for (const auto& [tag, items] : m.fields) {
    for (const Item& item : items) {
      if (item.bytes.find(needle) != std::string::npos) return true;
    }
  }
  return false;
}

// The text parts of the complete recvlog lines with the category `label`.
std::vector<std::string> Logged(const std::string& label) { return LoggedTexts("recvlog", label); }

size_t CountLogged(const std::string& label, const std::string& text) {
  return CountLogLines("recvlog", label, text);
}

bool WaitForLogged(const std::string& label, const std::string& text, size_t times = 1) {
  // Waits for at least `times` lines, not exactly that many, so a line that arrives early does not
  // make the wait fail. A test that needs an exact count uses CountLogged once the log has caught
  // up.
  return WaitUntil([&] { return CountLogged(label, text) >= times; });
}

class SendTest : public PluginTest {
 protected:
  // The setting has to be on disk before a test body adds its first context, and the fixture's
  // constructor runs before any test body.
  SendTest() { WriteIni("log=1\n"); }

  // No line written by any test holds a password. Unloading destroys the
  // writers, so every line written is on disk by then.
  void TearDown() override {
    for (auto& c : contexts_) Unload(*c);
    for (const char* file : {kRecvLog, kPushLog}) {
      const std::string log = ReadFile(file);
      // "LongSecretWord-" is the first 15 bytes of kLongPassword, which is as much as the record
      // keeps. A line written from the record would hold only that cut text, and a search for the
      // full password would miss it.
      for (const char* secret : {kPassword, kLongPassword, "LongSecretWord-", kOtherPassword}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << file << " holds " << secret;
      }
    }
  }

  // Looks up by the whole account text as the client sent it, not by the cut text in fund_account.
  // Returns null for an unknown account or a context that is not registered. The pointer does not
  // keep the entry alive, so use it only while the context stays loaded.
  CSubscription* Record(SimContext& c, const std::string& account) {
    std::shared_ptr<CHostEntry> entry = manager().registry().Lookup(&c);
    return entry ? entry->FindAccount(account) : nullptr;
  }
  size_t Accounts(SimContext& c) {
    std::shared_ptr<CHostEntry> entry = manager().registry().Lookup(&c);
    return entry ? entry->AccountCount() : 0;
  }
  // Tasks made so far: each takes the next serial. The in-flight map is no
  // measure, since this test's dispatcher drops tasks an earlier test left.
  size_t Tasks() {
    // Serials count down, so the negated counter grows with each task: -5 reads as 5, and after
    // one more task -6 reads as 6. Only differences between two readings mean anything, as earlier
    // tests have moved the counter too.
    return static_cast<size_t>(-static_cast<int64_t>(PeekSerialCounterForTesting()));
  }
};

// ---- Which requests Send takes

TEST_F(SendTest, TakesOnlySubscribeAndUnsubscribeRequestsWithAReadableBody) {
  SimContext& c = AddContext();
  // Both accounts get an active record first, so that the unsubscribe cases on them are decided by
  // their issue type or plus_send and not by a missing record.
  for (const char* account : {"2001", "2005"}) {
    ASSERT_TRUE(DoSend(c, SubscribeRequest(account, 23)));
  }

  static const struct {
    const char* name;
    MessageRef (*make)();
    bool taken;
    int new_records;
  } cases[] = {
      {"other function id",
       [] {
         return WithBody(123456, 23, {Col("fund_account", "2010"), Col("branch_no", 8)});
       },
       false, 0},
      {"pushed report id",
       [] {
         return WithBody(620003, 23, {Col("fund_account", "2011"), Col("branch_no", 8)});
       },
       false, 0},
      {"subscribe, issue type 18", [] { return SubscribeRequest("2012", 18); }, false, 0},
      {"subscribe, no issue type",
       [] {
         // Built by hand because NewMessage takes an issue type, and this case needs a message
         // without one.
         MessageRef m = SimMessage::New();
         m->GetField(5)->SetInt(kSubscribeFn, 0);
         SetBody(m, {Col("fund_account", "2013"), Col("branch_no", 8), Col("password", "p")});
         return m;
       },
       false, 0},
      {"subscribe, issue type 17", [] { return SubscribeRequest("2014", 17); }, true, 1},
      {"subscribe, issue type 23", [] { return SubscribeRequest("2015", 23); }, true, 1},
      {"subscribe, issue type 33101", [] { return SubscribeRequest("2016", 33101); }, true, 1},
      {"unsubscribe, issue type 18", [] { return UnsubscribeRequest("2001", 8, 18); }, true, 0},
      {"subscribe with plus_send",
       [] {
         return WithBody(kSubscribeFn, 23,
                         {Col("fund_account", "2017"), Col("branch_no", 8), Col("password", "p"),
                          Col("position_str", "0"), Col::Char("plus_send", '0')});
       },
       false, 0},
      {"unsubscribe with plus_send",
       [] {
         return WithBody(
             kUnsubscribeFn, 23,
             {Col("fund_account", "2005"), Col("branch_no", 8), Col::Char("plus_send", '0')});
       },
       false, 0},
      {"subscribe, body in tag 8 only",
       [] {
         SubscribeArgs a;
         a.account = "2018";
         a.body_tag = 8;
         return Build(a);
       },
       true, 1},
      {"subscribe, no body", [] { return NewMessage(kSubscribeFn, 23); }, false, 0},
      {"subscribe, unreadable tag 54",
       [] {
         MessageRef m = NewMessage(kSubscribeFn, 23);
         // The length 9 covers the text without its terminator. The item is present but cannot be
         // unpacked.
         m->GetField(54)->SetRaw("not a set", 9);
         return m;
       },
       false, 0},
      {"subscribe, unreadable tag 54 and a set in tag 8",
       [] {
         MessageRef m = NewMessage(kSubscribeFn, 23);
         m->GetField(54)->SetRaw("not a set", 9);
         // This set would be good enough on its own, as the case with tag 8 only shows. The
         // request is still refused, so tag 8 is read when tag 54 is absent and not as a second
         // try after a tag 54 that cannot be read.
         SetBody(m, {Col("fund_account", "2019"), Col("branch_no", 8), Col("password", "p")}, 8);
         return m;
       },
       false, 0},
      {"unsubscribe, no body", [] { return NewMessage(kUnsubscribeFn, 23); }, false, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Read anew for each case, since the taken cases add records and tasks that stay for the
    // following ones.
    const size_t tasks = Tasks(), records = Accounts(c), posts = c.PostedCount();
    const long unpackers = hostsim::LiveObjects().unpackers;
    EXPECT_EQ(DoSend(c, k.make()), k.taken);
    // An unsubscribe queues a task without adding a record, which is why the task count follows
    // `taken` while the record count has its own column.
    EXPECT_EQ(Tasks(), tasks + (k.taken ? 1 : 0)) << "a taken request queues one task";
    EXPECT_EQ(Accounts(c), records + static_cast<size_t>(k.new_records));
    EXPECT_EQ(c.PostedCount(), posts) << "no reply";
    EXPECT_EQ(hostsim::LiveObjects().unpackers, unpackers) << "the unpacker is given back";
  }
  CSubscription* kept = Record(c, "2005");
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(View(kept).active) << "a plus_send unsubscribe changes nothing";
}

TEST_F(SendTest, UnsubscribeWithoutAnAccountOrATakenRecordIsLeftToTheHost) {
  SimContext& c = AddContext();
  SubscribeArgs untaken;
  untaken.account = "2201";
  // Without a password the subscribe is refused but its record stays, inactive. This sets up the
  // case of an unsubscribe that finds a record the plug-in never took over.
  untaken.password = nullptr;
  ASSERT_FALSE(DoSend(c, Build(untaken)));

  static const struct {
    const char* name;
    MessageRef (*make)();
  } cases[] = {
      {"no fund_account column",
       [] { return WithBody(kUnsubscribeFn, 23, {Col("branch_no", 8)}); }},
      {"account without a record", [] { return UnsubscribeRequest("2299"); }},
      {"record left to the host", [] { return UnsubscribeRequest("2201"); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const size_t tasks = Tasks();
    EXPECT_FALSE(DoSend(c, k.make()));
    EXPECT_EQ(Tasks(), tasks);
  }
  EXPECT_EQ(Record(c, "2299"), nullptr) << "an unsubscribe creates no record";
  // The one record is that of 2201, made by the refused subscribe above.
  EXPECT_EQ(Accounts(c), 1u);
  EXPECT_EQ(c.PostedCount(), 0u);
}

// ---- Error replies

TEST_F(SendTest, MalformedSubscribesAreAnsweredWithTheErrorReply) {
  SimContext& c = AddContext();
  static const struct {
    const char* name;
    MessageRef (*make)();
    const char* error_info;
    const char* record;  // the account whose record stays behind, inactive
  } cases[] = {
      {"no branch_no column",
       [] {
         return WithBody(
             kSubscribeFn, 23,
             {Col("fund_account", "2301"), Col("password", kPassword), Col("position_str", "0")});
       },
       send_texts::kMissingColumn, nullptr},
      {"no fund_account column",
       [] {
         return WithBody(kSubscribeFn, 17, {Col("branch_no", 8), Col("password", kPassword)});
       },
       send_texts::kMissingColumn, nullptr},
      {"no rows",
       [] {
         MessageRef m = NewMessage(kSubscribeFn, 23);
         // The set names all the required columns and lacks only a row, so the answer must be the
         // one for no rows and not the one for a missing column.
         const std::string bytes =
             hostsim::PackNoRows({{"fund_account", 'S'}, {"branch_no", 'I'}, {"password", 'S'}});
         m->GetField(54)->SetRaw(bytes.data(), static_cast<int>(bytes.size()));
         return m;
       },
       send_texts::kNoRows, nullptr},
      {"empty fund_account",
       [] {
         return WithBody(
             kSubscribeFn, 33101,
             {Col("fund_account", ""), Col("branch_no", 8), Col("password", kPassword)});
       },
       send_texts::kEmptyAccount, nullptr},
      {"rejected position", [] { return SubscribeRequest("2302", 23, "2015092300000000"); },
       send_texts::kBadPosition, "2302"},
      {"rejected position, body in tag 8",
       [] {
         SubscribeArgs a;
         a.account = "2303";
         // Has the full 18 digits, but the month is 13. The case before it has only 16 digits, so
         // the two fail for different reasons.
         a.position = "201513230000000001";
         a.body_tag = 8;
         return Build(a);
       },
       send_texts::kBadPosition, "2303"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const size_t tasks = Tasks(), records = Accounts(c);
    // Held in a variable so that its address can be compared with the posted original further
    // down; the reference also keeps that address from being reused meanwhile.
    MessageRef request = k.make();
    // True even though the request is malformed: the plug-in takes it and answers it itself, so
    // the host must not handle it too.
    EXPECT_TRUE(DoSend(c, request));
    const auto posted = c.TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    const MessageData& reply = posted[0].message;
    EXPECT_EQ(posted[0].original, request.get()) << "the request itself becomes the answer";
    EXPECT_TRUE(reply.is_reply);
    EXPECT_EQ(reply.Int(7), 10407);
    const hostsim::ResultSet set = BodyOf(reply);
    ASSERT_EQ(set.columns.size(), 2u);
    EXPECT_EQ(set.columns[0].name, "error_no");
    EXPECT_EQ(set.columns[0].type, 'I');
    EXPECT_EQ(set.columns[1].name, "error_info");
    EXPECT_EQ(set.columns[1].type, 'S');
    for (const ColumnDef& col : set.columns) {
      EXPECT_EQ(col.width, 255) << col.name;
      EXPECT_EQ(col.scale, 4) << col.name;
    }
    ASSERT_EQ(set.rows.size(), 1u);
    EXPECT_EQ(set.rows[0][0], Item::Int(10407));
    EXPECT_EQ(set.rows[0][1], Item::Text(k.error_info));
    // The answer is made out of the request message, so the body that came with it has to be
    // replaced or removed, whether it was in tag 54 or in tag 8.
    EXPECT_FALSE(Holds(reply, kPassword)) << "the reply echoes the request's password";
    EXPECT_EQ(Tasks(), tasks);
    // A record is left only by the two position cases, where the account was readable and the
    // position was judged after the record had been made. The other cases fail before an account
    // can be looked up.
    EXPECT_EQ(Accounts(c), records + (k.record != nullptr ? 1 : 0));
    if (k.record != nullptr) {
      CSubscription* sub = Record(c, k.record);
      ASSERT_NE(sub, nullptr);
      EXPECT_FALSE(View(sub).active);
    }
  }
}

TEST_F(SendTest, ErrorReplyWithoutAPackerIsPostedWithoutABody) {
  SimContext& c = AddContext();
  c.SetCreatePackerFails(true);
  static const struct {
    const char* name;
    MessageRef (*make)();
  } cases[] = {
      {"no branch_no column",
       [] {
         return WithBody(kSubscribeFn, 23,
                         {Col("fund_account", "2401"), Col("password", kPassword)});
       }},
      {"rejected position", [] { return SubscribeRequest("2402", 23, "20261222"); }},
      {"rejected position, body in tag 8",
       [] {
         SubscribeArgs a;
         a.account = "2403";
         a.position = "20261222000000000x";
         a.body_tag = 8;
         return Build(a);
       }},
  };
  // Compared at the end of the test: failed attempts to create a packer must not leave the live
  // count changed.
  const long packers = hostsim::LiveObjects().packers;
  size_t errors = Logged("  Error").size();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_TRUE(DoSend(c, k.make()));
    const auto posted = c.TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    const MessageData& reply = posted[0].message;
    EXPECT_TRUE(reply.is_reply);
    EXPECT_EQ(reply.Int(7), 10407);
    // Both tags are checked because the request's own body may be in either. With no new body to
    // put in its place, the old one still has to go, or the reply would carry the password back.
    EXPECT_FALSE(reply.Has(54)) << "posted without a body";
    EXPECT_FALSE(reply.Has(8)) << "posted without a body";
    EXPECT_FALSE(Holds(reply, kPassword));
    ++errors;
    EXPECT_TRUE(WaitUntil([&] { return Logged("  Error").size() >= errors; }))
        << "one Error line per reply without a packer";
  }
  EXPECT_EQ(hostsim::LiveObjects().packers, packers);
}

// ---- Positions

TEST_F(SendTest, SubscribeAcceptsOrRejectsTheResumePosition) {
  SimContext& c = AddContext();
  // 8 bytes of date and 112 digits make 120 bytes. More than 18 characters are accepted, and the
  // record then keeps the first 99.
  const std::string long_position = "20261222" + std::string(112, '7');
  static const struct {
    const char* position;  // null: no position_str column
    bool accepted;
  } cases[] = {
      {"0", true},
      {"", true},
      {"0abc", true},
      {nullptr, true},
      {"201509230000000001", true},
      {"202402290000000001", true},   // divisible by 4, not by 100
      {"200002290000000001", true},   // divisible by 400
      {"190002290000000001", false},  // divisible by 100, not by 400
      {"202302290000000001", false},
      {"202612310000000001", true},
      {"202613010000000001", false},  // month 13
      {"202604310000000001", false},  // 31 April
      {"202612000000000001", false},  // day 0
      {"20150923000000001", false},   // 17 digits
      {"20150923000000000a", false},  // a letter after the date
      {"2015-09-23000000001", false},
  };
  int n = 0;
  auto check = [&](const char* position, bool accepted, const std::string& stored) {
    SCOPED_TRACE(position == nullptr ? "(no column)" : position);
    // Each call uses a new account, 240 for the first and 2416 for the last, so every record
    // starts empty. That is why a rejected position is expected to leave position_str empty.
    const std::string account = "24" + std::to_string(n++);
    SubscribeArgs a;
    a.account = account;
    a.position = position;
    // These values differ from the defaults in SubscribeArgs, so finding them in the record proves
    // that they came from this request.
    a.issue_type = 17;
    a.branch_no = 31;
    a.noreport = '1';
    const size_t tasks = Tasks();
    EXPECT_TRUE(DoSend(c, Build(a)));
    CSubscription* sub = Record(c, account);
    ASSERT_NE(sub, nullptr);
    const RecordView v = View(sub);
    const auto posted = c.TakePosted();
    if (accepted) {
      EXPECT_TRUE(posted.empty());
      EXPECT_TRUE(v.active);
      EXPECT_EQ(v.position_str, stored);
      EXPECT_EQ(Tasks(), tasks + 1);
    } else {
      ASSERT_EQ(posted.size(), 1u);
      // Row 0, column 1 of the error reply is error_info.
      EXPECT_EQ(BodyOf(posted[0].message).rows.at(0).at(1), Item::Text(send_texts::kBadPosition));
      EXPECT_FALSE(v.active);
      EXPECT_EQ(v.position_str, "");
      EXPECT_EQ(Tasks(), tasks);
    }
    // Taken before the position is looked at, whatever its fate.
    EXPECT_TRUE(v.has_password);
    EXPECT_EQ(v.password, kPassword);
    EXPECT_EQ(v.issue_type, 17);
    EXPECT_EQ(v.branch_no, 31);
    EXPECT_TRUE(v.noreport);
  };
  // A missing column is stored as an empty position, the same as an empty text.
  for (const auto& k : cases) check(k.position, k.accepted, k.position ? k.position : "");
  check(long_position.c_str(), true, long_position.substr(0, 99));
}

// ---- Records left to the host, unsubscribes and refreshes

TEST_F(SendTest, SubscribeWithoutPasswordIsLeftToTheHostAndSoIsItsUnsubscribe) {
  SimContext& c = AddContext();
  SubscribeArgs a;
  a.account = "2501";
  a.password = nullptr;
  const size_t tasks = Tasks();
  EXPECT_FALSE(DoSend(c, Build(a)));
  CSubscription* sub = Record(c, "2501");
  ASSERT_NE(sub, nullptr) << "the record stays in the map";
  RecordView v = View(sub);
  EXPECT_FALSE(v.has_password);
  EXPECT_FALSE(v.active);
  EXPECT_EQ(v.fund_account, "2501");
  EXPECT_TRUE(WaitForLogged("  Error", std::string("2501 ") + send_texts::kNoPassword));

  EXPECT_FALSE(DoSend(c, UnsubscribeRequest("2501")));
  EXPECT_EQ(Tasks(), tasks);
  EXPECT_EQ(c.PostedCount(), 0u);

  // A record taken over before and then left to the host keeps no password.
  ASSERT_TRUE(DoSend(c, SubscribeRequest("2502", 23)));
  // The record has to be inactive before the next subscribe, because a subscribe of an active
  // account leaves the record as it is. Only then can the request without a password show that the
  // old one is wiped.
  ASSERT_TRUE(DoSend(c, UnsubscribeRequest("2502")));
  a.account = "2502";
  EXPECT_FALSE(DoSend(c, Build(a)));
  v = View(Record(c, "2502"));
  EXPECT_FALSE(v.has_password);
  EXPECT_EQ(v.password, "");
  EXPECT_TRUE(v.password_tail_zero);
}

TEST_F(SendTest, UnsubscribeOfAnActiveRecordQueuesTheUpstreamUnsubscribe) {
  SimContext& c = AddContext();
  ASSERT_TRUE(DoSend(c, SubscribeRequest("2601", 23, Position(4))));
  // Branch 77 differs from the 8 in the record, and tag 11 is set on this message only. Finding 77
  // and 31 in the upstream request shows that both were taken from the unsubscribe itself.
  MessageRef unsubscribe = UnsubscribeRequest("2601", 77);
  unsubscribe->GetField(11)->SetInt(31, 0);
  const size_t tasks = Tasks();
  EXPECT_TRUE(DoSend(c, unsubscribe));
  EXPECT_EQ(Tasks(), tasks + 1);
  CSubscription* sub = Record(c, "2601");
  ASSERT_NE(sub, nullptr);
  EXPECT_FALSE(View(sub).active);
  EXPECT_EQ(c.PostedCount(), 0u);
  EXPECT_TRUE(WaitForLogged("  UnSub", "RECV UNSUBINFO:branch_no:[77],fund_account:[2601]"));

  ASSERT_TRUE(WaitForRequests(c, 2));
  // Index 0 is the upstream subscribe and index 1 the unsubscribe, in the order the client sent
  // them.
  const MessageData request = c.sender().Requests()[1].message;
  EXPECT_EQ(request.Int(5), kUnsubscribeFn);
  EXPECT_EQ(request.Int(11), 31);
  const hostsim::ResultSet body = BodyOf(request);
  ASSERT_NE(body.Cell("fund_account"), nullptr);
  EXPECT_EQ(*body.Cell("fund_account"), Item::Text("2601"));
  ASSERT_NE(body.Cell("branch_no"), nullptr);
  EXPECT_EQ(*body.Cell("branch_no"), Item::Int(77));

  // The record stays and a later subscribe refreshes it.
  SubscribeArgs again;
  again.account = "2601";
  again.position = "201509230000000009";
  again.password = kOtherPassword;
  EXPECT_TRUE(DoSend(c, Build(again)));
  // The refresh happens in place. Tasks hold a plain pointer to the record, so a new object under
  // the same account would leave older tasks pointing at the wrong one.
  EXPECT_EQ(Record(c, "2601"), sub);
  const RecordView v = View(sub);
  EXPECT_TRUE(v.active);
  EXPECT_EQ(v.position_str, "201509230000000009");
  EXPECT_EQ(v.password, kOtherPassword);
  EXPECT_TRUE(v.password_tail_zero) << "no byte of the longer old password is left";
}

TEST_F(SendTest, SecondSubscribeOfAnActiveAccountChangesNothingButQueuesAnotherTask) {
  SimContext& c = AddContext();
  SubscribeArgs first;
  first.account = "2801";
  first.position = "201509230000000005";
  first.tag10_texts = {{0, "old0"}};
  SubscribeArgs second;
  // Every value differs from the first request, so anything taken over from the second one would
  // show up in the record.
  second.account = "2801";
  second.issue_type = 17;
  second.password = kOtherPassword;
  second.position = "201509230000000009";
  second.noreport = '1';
  second.branch_no = 99;
  second.tag10_texts = {{0, "new0"}, {1, "new1"}};
  second.tag10_ints = {{4, 7}, {5, 8}};

  const size_t tasks = Tasks();
  EXPECT_TRUE(DoSend(c, Build(first)));
  EXPECT_TRUE(DoSend(c, Build(second)));
  EXPECT_EQ(Tasks(), tasks + 2);
  const RecordView v = View(Record(c, "2801"));
  EXPECT_TRUE(v.active);
  EXPECT_EQ(v.issue_type, 23);
  EXPECT_EQ(v.password, kPassword);
  EXPECT_EQ(v.position_str, "201509230000000005");
  EXPECT_FALSE(v.noreport);
  EXPECT_EQ(v.branch_no, 8);
  EXPECT_EQ(v.tag10[0], "old0");
  EXPECT_EQ(v.tag10[1], "");
  EXPECT_EQ(v.tag10_int[0], 0);
  EXPECT_EQ(v.tag10_int[1], 0);

  ASSERT_TRUE(WaitForRequests(c, 2));
  // Both upstream requests carry position 5, not the 9 of the second subscribe, since they are
  // filled from the unchanged record.
  for (const auto& r : c.sender().Requests()) {
    const hostsim::ResultSet body = BodyOf(r.message);
    ASSERT_NE(body.Cell("position_str"), nullptr);
    EXPECT_EQ(*body.Cell("position_str"), Item::Text("201509230000000005"));
  }
  // Two lines with branch 8: the second subscribe is logged with the record's branch, not with the
  // 99 it sent.
  EXPECT_TRUE(WaitForLogged("  Sub", "RECV SUBINFO:branch_no:[8],fund_account:[2801]", 2));
}

// ---- Bounded copies into the record

TEST_F(SendTest, RecordKeepsBoundedCopiesOfTheRequest) {
  SimContext& c = AddContext();
  const std::string account = "ACCT-0123456789-LONG";  // 20 bytes
  const std::string position = "20261222" + std::string(112, '3');
  SubscribeArgs a;
  a.account = account;
  a.issue_type = 33101;
  a.password = kLongPassword;
  a.position = position.c_str();
  a.noreport = '1';
  a.branch_no = 12;
  // Items 0 and 2 are longer than what the record keeps, 40 bytes against 37 and 300 against 261.
  // Items 1 and 3 are short and show that a cut does not spill into the neighbouring item.
  a.tag10_texts = {{0, std::string(40, 'a')}, {1, "r1"}, {2, std::string(300, 'b')}, {3, "r3"}};
  a.tag10_ints = {{4, 44}, {5, -5}};
  ASSERT_TRUE(DoSend(c, Build(a)));

  CSubscription* sub = Record(c, account);
  ASSERT_NE(sub, nullptr) << "the map key is the whole account text";
  // Looking up the 17-byte cut finds nothing, so two accounts with the same first 17 bytes still
  // get separate records.
  EXPECT_EQ(Record(c, account.substr(0, 17)), nullptr);
  const RecordView v = View(sub);
  EXPECT_EQ(v.fund_account, account.substr(0, 17));
  EXPECT_EQ(v.password, std::string(kLongPassword).substr(0, 15));
  EXPECT_EQ(v.position_str, position.substr(0, 99));
  EXPECT_EQ(v.tag10[0], std::string(37, 'a'));
  EXPECT_EQ(v.tag10[1], "r1");
  EXPECT_EQ(v.tag10[2], std::string(261, 'b'));
  EXPECT_EQ(v.tag10[3], "r3");
  EXPECT_EQ(v.tag10_int[0], 44);
  EXPECT_EQ(v.tag10_int[1], -5);
  EXPECT_EQ(v.issue_type, 33101);
  EXPECT_EQ(v.branch_no, 12);
  EXPECT_TRUE(v.noreport);
  EXPECT_TRUE(v.active);

  EXPECT_TRUE(WaitForLogged(
      "  Sub", "RECV SUBINFO:branch_no:[12],fund_account:[" + account.substr(0, 17) + "]"));
  ASSERT_TRUE(WaitForRequests(c, 1));
  const hostsim::ResultSet body = BodyOf(c.sender().Requests()[0].message);
  ASSERT_NE(body.Cell("fund_account"), nullptr);
  EXPECT_EQ(*body.Cell("fund_account"), Item::Text(account.substr(0, 17)));

  // A shorter refresh leaves no byte of the longer texts behind.
  ASSERT_TRUE(DoSend(c, UnsubscribeRequest(account)));
  ASSERT_TRUE(DoSend(c, SubscribeRequest(account, 23, "0")));
  const RecordView w = View(sub);
  EXPECT_EQ(w.password, kPassword);
  EXPECT_EQ(w.position_str, "0");
  // The stored password shrinks from 15 bytes to 9. The new terminator is at index 9, so bytes 10
  // to 14 would still hold old text if only the new text were copied. The position shrinks from 99
  // bytes to 1 in the same way.
  EXPECT_TRUE(w.password_tail_zero);
  EXPECT_TRUE(w.position_tail_zero);
}

TEST_F(SendTest, Tag10TextsAreTakenOnlyWhenPresentAndNotEmpty) {
  SimContext& c = AddContext();
  SubscribeArgs a;
  a.account = "2701";
  a.tag10_texts = {{0, "a0"}, {1, "a1"}, {2, "a2"}, {3, "a3"}};
  a.tag10_ints = {{4, 4}, {5, 5}};
  ASSERT_TRUE(DoSend(c, Build(a)));
  // Makes the record inactive but leaves its tag 10 values in place, so the next subscribe shows
  // which of them it overwrites.
  ASSERT_TRUE(DoSend(c, UnsubscribeRequest("2701")));
  a.tag10_texts = {{0, ""}, {2, "b2"}};  // item 0 empty, items 1 and 3 absent
  a.tag10_ints = {{5, 9}};               // item 4 absent
  ASSERT_TRUE(DoSend(c, Build(a)));
  const RecordView v = View(Record(c, "2701"));
  EXPECT_EQ(v.tag10[0], "a0");
  EXPECT_EQ(v.tag10[1], "a1");
  EXPECT_EQ(v.tag10[2], "b2");
  EXPECT_EQ(v.tag10[3], "a3");
  // Item 4 went from 4 to 0: an absent integer item is read as 0 and stored, while an absent or
  // empty text keeps the old value.
  EXPECT_EQ(v.tag10_int[0], 0) << "items 4 and 5 are always taken";
  EXPECT_EQ(v.tag10_int[1], 9);
}

// ---- Log lines

TEST_F(SendTest, UnsubscribeLineCarriesTheWholeAccountCutTo255Bytes) {
  SimContext& c = AddContext();
  const std::string account(300, 'Z');
  ASSERT_TRUE(DoSend(c, SubscribeRequest(account, 23)));
  ASSERT_TRUE(DoSend(c, UnsubscribeRequest(account, 5)));
  // The text before the account is 43 bytes long, so the whole line would be 344 bytes. Cut to 255
  // it ends after 212 of the 300 letters, without the closing bracket.
  const std::string full = "RECV UNSUBINFO:branch_no:[5],fund_account:[" + account + "]";
  EXPECT_TRUE(WaitForLogged("  UnSub", full.substr(0, 255)));
  EXPECT_TRUE(WaitForLogged(
      "  Sub", "RECV SUBINFO:branch_no:[8],fund_account:[" + account.substr(0, 17) + "]"));
  // The upstream unsubscribe names the account as the client did.
  ASSERT_TRUE(WaitForRequests(c, 2));
  const hostsim::ResultSet body = BodyOf(c.sender().Requests()[1].message);
  ASSERT_NE(body.Cell("fund_account"), nullptr);
  EXPECT_EQ(*body.Cell("fund_account"), Item::Text(account));
}

TEST_F(SendTest, AccountsCutTo17BytesAreWarnedOfOnceAndWhenTheyShareTheCut) {
  const std::string exact = "ACCT-0123456789-L";  // 17 bytes, not cut
  const std::string first = exact + "ONG";
  const std::string second = exact + "EFT";
  // Shares its first 17 bytes with `first`, and those bytes are also the whole of `exact`. All
  // three accounts therefore have the same cut text.
  auto cut_line = [&](const std::string& whole) {
    return "fund_account:[" + exact + "] cut to 17 bytes from [" + whole +
           "]: requests, the position file and log lines use the cut text";
  };
  auto shared_line = [&](const std::string& a, const std::string& b) {
    return "fund_account:[" + exact +
           "] cut from two accounts, which share one upstream account and one position file: [" +
           a + "] and [" + b + "]";
  };
  static const struct {
    const char* name;
    int context;
    const std::string* account;
    bool unsubscribe_first;
    size_t warnings;  // Warning lines written for this subscribe
  } cases[] = {
      {"17 bytes: nothing is cut", 0, &exact, false, 0},
      {"cut, and shared with the 17-byte account", 0, &first, false, 2},
      {"the same account again", 0, &first, true, 0},
      {"the same account through another context", 1, &first, false, 0},
      {"another account with the same cut", 1, &second, false, 2},
  };
  SimContext* contexts[2] = {&AddContext(), &AddContext()};
  // The expected running total over all cases: 0, 2, 2, 2, 4. Two warnings belong to a newly cut
  // account, one for the cut and one for sharing it; a repeat adds none, not even through the
  // other context.
  size_t warnings = 0;
  int marker = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    SimContext& c = *contexts[k.context];
    if (k.unsubscribe_first) {
      // Without this the account would still be active and the subscribe would not touch its
      // record, so the case would not show that a real refresh stays silent.
      ASSERT_TRUE(DoSend(c, UnsubscribeRequest(*k.account)));
    }
    ASSERT_TRUE(DoSend(c, SubscribeRequest(*k.account, 23)));
    // The Sub line of a marker account follows any Warning line in the log.
    const std::string mark = "29" + std::to_string(marker++);
    ASSERT_TRUE(DoSend(c, SubscribeRequest(mark, 23)));
    ASSERT_TRUE(WaitForLogged("  Sub", "RECV SUBINFO:branch_no:[8],fund_account:[" + mark + "]"));
    warnings += k.warnings;
    EXPECT_EQ(Logged("Warning").size(), warnings);
  }
  EXPECT_EQ(CountLogged("Warning", cut_line(first)), 1u);
  EXPECT_EQ(CountLogged("Warning", shared_line(exact, first)), 1u);
  EXPECT_EQ(CountLogged("Warning", cut_line(second)), 1u);
  // The pair names `exact`, the first account seen with this cut, and not `first`, which came in
  // between.
  EXPECT_EQ(CountLogged("Warning", shared_line(exact, second)), 1u);

  // Each start's log tells it again.
  for (SimContext* c : contexts) Unload(*c);
  ASSERT_EQ(manager().registry().Count(), 0u);
  ASSERT_TRUE(Reload(*contexts[0]));
  ASSERT_TRUE(DoSend(*contexts[0], SubscribeRequest(first, 23)));
  ASSERT_TRUE(DoSend(*contexts[0], SubscribeRequest("2999", 23)));
  ASSERT_TRUE(WaitForLogged("  Sub", "RECV SUBINFO:branch_no:[8],fund_account:[2999]"));
  // The log still holds the line from before the unload, so 2 means that the new start wrote it
  // once more.
  EXPECT_EQ(CountLogged("Warning", cut_line(first)), 2u);
}

// ---- Concurrency

TEST_F(SendTest, ParallelSubscribesOfOneAccountShareOneRecord) {
  SimContext& c = AddContext();
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    const std::string account = "29" + std::to_string(round);
    std::atomic<bool> go{false};
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        // Built before the wait, so that after the start signal the threads go straight into
        // DoSend and overlap there as much as possible.
        MessageRef m = SubscribeRequest(account, 23, Position(1));
        while (!go.load()) std::this_thread::yield();
        if (DoSend(c, m)) ++taken;
      });
    }
    // Set only after all threads exist. They are joined before the round ends, since they use its
    // local variables by reference.
    go = true;
    for (auto& t : threads) t.join();
    // All 8 subscribes are taken: one makes the record active, and the others find it active and
    // still queue a task each.
    EXPECT_EQ(taken.load(), kThreads);
  }
  EXPECT_EQ(Accounts(c), static_cast<size_t>(kRounds));
  // Every task names the record that the map holds.
  ASSERT_TRUE(WaitForRequests(c, kThreads * kRounds));
  for (const auto& r : c.sender().Requests()) {
    // Tag 12 of an upstream request is the serial under which its task is kept in the in-flight
    // map.
    std::shared_ptr<PushTask> task = manager().tasks().in_flight().Find(r.message.Int(12));
    ASSERT_NE(task, nullptr);
    const hostsim::ResultSet body = BodyOf(r.message);
    ASSERT_NE(body.Cell("fund_account"), nullptr);
    // If two threads had each made a record for the same account, one of them would have lost its
    // place in the map, and a task pointing at it would fail this comparison.
    EXPECT_EQ(task->subscription, Record(c, body.Cell("fund_account")->bytes));
  }
}

}  // namespace
}  // namespace velmora::testing
