// The task dispatcher through the exports on the simulated host: the upstream
// request it builds for each kind of task, the query start and its repeat
// window, position saves, the wipe of password copies, stale and unknown
// tasks, a host that gives no message or packer for a while, and UnLoad of a
// context while a request is being handed over.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hostsim/strict_host.h"
#include "port/file_sync.h"
#include "port/progress_signal.h"
#include "subscribe/heartbeat_thread.h"
#include "subscribe/timed_query_thread.h"
#include "tests/support/plugin_fixture.h"
#include "util/bounded_copy.h"

namespace velmora::testing {
namespace {

using hostsim::Item;
using hostsim::ResultSet;
using hostsim::SimSender;

constexpr char kPassword[] = "secret-pw";  // what SubscribeRequest sends
constexpr char kOtherPassword[] = "pw-other";
constexpr char kRecvLog[] = "Log/20261222-recvlog.log";
constexpr char kPushLog[] = "Log/20261222-pushlog.log";

std::string PositionFile(const std::string& account) { return "flow/" + account + "_position.con"; }

// The text parts of the complete recvlog lines with the category `label`.
std::vector<std::string> Logged(const std::string& label) { return LoggedTexts("recvlog", label); }

size_t CountLogged(const std::string& label, const std::string& text) {
  return CountLogLines("recvlog", label, text);
}

// Lines reach the log from another thread than the test's, so a single count could come too early;
// this polls until the text shows up, and gives false when the wait runs out.
bool WaitForLogged(const std::string& label, const std::string& text) {
  return WaitUntil([&] { return CountLogged(label, text) > 0; });
}

// Branch 8 is the one the subscribes here record. The text has a space after "SEND:", which the
// unsubscribe line lacks, so that line is spelled out where it is expected.
std::string SubLine(const std::string& account, const std::string& position) {
  return "PLUGIN SEND: branch_no:[8],fund_account:[" + account + "],position_str:[" + position +
         "]";
}

// The body of an upstream request: tag 54, or tag 8 for a query.
ResultSet RequestBody(const MessageData& m) { return BodyOf(m, m.Has(54) ? 54 : 8); }

// Gives an empty text for a message without a body and for a column that is missing, so RequestsOf
// can filter any request without failing. A test that must tell a missing column from an empty one
// asks the result set itself, as IsResubscribe does.
std::string BodyText(const MessageData& m, const char* column) {
  if (!m.Has(54) && !m.Has(8)) return "";
  const ResultSet set = RequestBody(m);
  const Item* cell = set.Cell(column);
  return cell == nullptr ? "" : cell->bytes;
}

// The requests with `function_id` for `account`, in the order they were sent.
std::vector<SimSender::Request> RequestsOf(SimContext& c, int function_id,
                                           const std::string& account) {
  // The filter by account matters because one context often serves several accounts in a test, and
  // their requests interleave in the sender's list.
  std::vector<SimSender::Request> out;
  for (auto& r : c.sender().Requests()) {
    if (r.message.Int(5) == function_id && BodyText(r.message, "fund_account") == account) {
      out.push_back(r);
    }
  }
  return out;
}

// A subscribe and a re-subscribe go upstream under the same function id; what tells them apart is
// that a re-subscribe has no password column at all.
bool IsResubscribe(const MessageData& m) {
  return m.Int(5) == kSubscribeFn && RequestBody(m).ColumnIndex("password") == -1;
}

struct Column {
  const char* name;
  char type;
  Item value;
};

// Compares by position, so the order of the columns counts too. The two size checks come first
// because the loop indexes both sides by `i`. They are ASSERTs in a helper: a mismatch leaves this
// function only, and the calling test goes on with its next case.
void ExpectBody(const ResultSet& set, const std::vector<Column>& expected) {
  ASSERT_EQ(set.columns.size(), expected.size());
  ASSERT_EQ(set.rows.size(), 1u);
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(set.columns[i].name, expected[i].name);
    EXPECT_EQ(set.columns[i].type, expected[i].type);
    EXPECT_EQ(set.columns[i].width, 255);
    EXPECT_EQ(set.columns[i].scale, 4);
    EXPECT_EQ(set.rows[0].at(i), expected[i].value)
        << "got '" << set.rows[0].at(i).bytes << "' " << set.rows[0].at(i).number;
  }
}

class DispatcherTest : public PluginTest {
 protected:
  DispatcherTest() {
    WriteIni("log=1\n");
    // Each test has its own parts, so nothing is queued yet: a task of no
    // entry, dropped as stale, shows that this test's dispatcher serves the
    // queue before the test begins.
    manager().StartOnce();
    std::shared_ptr<PushTask> marker = manager().tasks().Submit(TaskKind::kQuery, nullptr, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return !manager().tasks().in_flight().Holds(marker.get()); }));
  }

  // No log line and no position file holds a password. Unloading destroys the
  // writers, so every line written is on disk by then.
  void TearDown() override {
    for (auto& c : contexts_) {
      // Handlers capture locals of the test body by reference, and those are gone by now. The
      // handler is taken away before the unload, so a request still being sent cannot run into
      // them.
      c->sender().SetHandler(nullptr);
      Unload(*c);
    }
    std::vector<std::string> files = {kRecvLog, kPushLog};
    std::error_code ec;
    // With the error code, a missing "flow" folder gives an empty range instead of an exception: a
    // test that saved no position has no such folder.
    for (const auto& f : std::filesystem::directory_iterator("flow", ec)) {
      files.push_back(f.path().string());
    }
    for (const std::string& file : files) {
      const std::string text = ReadFile(file);
      for (const char* secret : {kPassword, kOtherPassword}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << file << " holds " << secret;
      }
    }
  }

  // The record belongs to the entry, and the reference taken here ends on return, so the pointer
  // is good only while the context stays attached. Null when the context has no entry or the entry
  // does not know the account.
  CSubscription* Record(SimContext& c, const std::string& account) {
    std::shared_ptr<CHostEntry> entry = manager().registry().Lookup(&c);
    return entry ? entry->FindAccount(account) : nullptr;
  }

  // Subscribes `account` through Send and waits for its upstream subscribe.
  CSubscription* Subscribe(SimContext& c, const std::string& account,
                           const std::string& position = "0") {
    // Counted before the send, so that subscribing an account a second time waits for the new
    // request and is not satisfied by the earlier one. Waiting also means that the dispatcher has
    // already built the request when the test starts to change the record.
    const size_t before = RequestsOf(c, kSubscribeFn, account).size();
    EXPECT_TRUE(DoSend(c, SubscribeRequest(account, 23, position)));
    EXPECT_TRUE(WaitUntil([&] { return RequestsOf(c, kSubscribeFn, account).size() > before; }));
    return Record(c, account);
  }

  static void SetPositions(CSubscription* sub, const std::string& position,
                           const std::string& query_position) {
    // Delivery and the dispatcher read these texts under the same lock. A text longer than 99
    // bytes is cut to fit, with its terminator.
    MutexLock l(&sub->mu);
    std::snprintf(sub->position_str, sizeof sub->position_str, "%s", position.c_str());
    std::snprintf(sub->query_position, sizeof sub->query_position, "%s", query_position.c_str());
  }

  // Submits through the task channel and returns the task it made.
  std::shared_ptr<PushTask> Submit(SimContext& c, CSubscription* sub, TaskKind kind,
                                   const std::function<void(PushTask&)>& setup = nullptr) {
    // The lambda runs before the task is put in flight and queued, so the dispatcher sees all the
    // fields it sets. A re-subscribe gets `unsubscribe_done` because the heartbeat's own
    // re-subscribe tasks carry it, and `setup` comes last, so a test can override that.
    return manager().tasks().Submit(kind, manager().registry().Lookup(&c), sub, [&](PushTask& t) {
      if (kind == TaskKind::kResubscribe) t.unsubscribe_done = true;
      if (setup) setup(t);
    });
  }

  // Waits until the dispatcher has ended the task (it left the in-flight map).
  bool Ended(const std::shared_ptr<PushTask>& task) {
    // Looks the task up by address, not by serial. The caller's reference keeps the address from
    // being used again by a newer task, so a true result can only mean this task has gone.
    return WaitUntil([&] { return !manager().tasks().in_flight().Holds(task.get()); });
  }
};

// ---- The upstream requests

TEST_F(DispatcherTest, EachKindOfTaskBuildsItsRequest) {
  SimContext& c = AddContext();
  // Taken before the first client message is made. Each message the test creates below must be let
  // go again, or the closing comparison would count it as one the dispatcher holds.
  const hostsim::LiveCounts base = hostsim::LiveObjects();

  MessageRef subscribe = SubscribeRequest("5001", 23, Position(7));
  subscribe->GetField(11)->SetInt(4242, 0);
  // Item 1 is an empty text and item 4 a zero: both must be absent from the requests sent
  // upstream, which leaves items 0, 2, 3 and 5.
  subscribe->GetField(10)->SetStr("r0", 0);
  subscribe->GetField(10)->SetStr("", 1);
  subscribe->GetField(10)->SetStr("r2", 2);
  subscribe->GetField(10)->SetStr("r3", 3);
  subscribe->GetField(10)->SetInt(0, 4);
  subscribe->GetField(10)->SetInt(55, 5);
  ASSERT_TRUE(DoSend(c, subscribe));
  // Drops the test's own reference, so that the message does not show up in the live counts at the
  // end.
  subscribe = MessageRef();
  // Each request is waited for before the next task is submitted. That fixes the order in the
  // sender's list, and request `i` can be compared with case `i`.
  ASSERT_TRUE(WaitForRequests(c, 1));
  CSubscription* sub = Record(c, "5001");
  ASSERT_NE(sub, nullptr);
  Submit(c, sub, TaskKind::kResubscribe);
  ASSERT_TRUE(WaitForRequests(c, 2));
  // The query position must be set, and delivery must not be ahead of it, for a query to have a
  // start. With both at Position(7), the request asks from Position(8).
  SetPositions(sub, Position(7), Position(7));
  Submit(c, sub, TaskKind::kQuery);
  ASSERT_TRUE(WaitForRequests(c, 3));
  // Branch 77 differs from the 8 in the record on purpose: the request must carry the branch of
  // the client's unsubscribe, while the log line shows the recorded one.
  MessageRef unsubscribe = UnsubscribeRequest("5001", 77);
  unsubscribe->GetField(11)->SetInt(99, 0);
  ASSERT_TRUE(DoSend(c, unsubscribe));
  unsubscribe = MessageRef();
  ASSERT_TRUE(WaitForRequests(c, 4));
  const std::vector<SimSender::Request> requests = c.sender().Requests();

  const Item branch = Item::Int(8), account = Item::Text("5001");
  const Item password = Item::Text(kPassword), one = Item::Text("1"), zero = Item::Text("0");
  // The rows stand in the order the tasks were submitted above. Tag 11 and the unsubscribe's
  // branch come from the client's message, so the re-subscribe and the query, which no client
  // message started, expect no tag 11.
  const struct {
    TaskKind kind;
    int function_id;
    bool issue_type;  // tag 53 = 33101
    int body_tag;
    int tag11;  // 0: no tag 11
    bool routing;
    std::vector<Column> columns;
    const char* label;
    std::string line;
  } cases[] = {
      {TaskKind::kSubscribe,
       kSubscribeFn,
       true,
       54,
       4242,
       true,
       {{"branch_no", 'I', branch},
        {"fund_account", 'S', account},
        {"password", 'S', password},
        {"position_str", 'S', Item::Text(Position(7))},
        {"noreport_flag", 'C', one},
        {"plus_send", 'C', zero}},
       "  Sub",
       SubLine("5001", Position(7))},
      {TaskKind::kResubscribe,
       kSubscribeFn,
       true,
       54,
       0,
       true,
       {{"branch_no", 'I', branch},
        {"fund_account", 'S', account},
        {"position_str", 'S', Item::Text(Position(7))},
        {"noreport_flag", 'C', one},
        {"plus_send", 'C', zero}},
       "  Http",
       "branch_no:[8],fund_account:[5001],position_str:[" + Position(7) + "]"},
      {TaskKind::kQuery,
       kQueryFn,
       false,
       8,
       0,
       false,
       {{"branch_no", 'I', branch},
        {"fund_account", 'S', account},
        {"password", 'S', password},
        {"position_str", 'S', Item::Text(Position(8))},
        {"plus_send", 'C', zero}},
       "  Query",
       "branch_no:[8],fund_account:[5001],position_str:[" + Position(8) + "]"},
      {TaskKind::kUnsubscribe,
       kUnsubscribeFn,
       true,
       54,
       99,
       false,
       {{"issue_type", 'I', Item::Int(33101)},
        {"branch_no", 'I', Item::Int(77)},
        {"fund_account", 'S', account},
        {"plus_send", 'C', zero}},
       "  UnSub",
       "PLUGIN SEND:branch_no:[8],fund_account:[5001],position_str:[" + Position(7) + "]"},
  };
  ASSERT_EQ(requests.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& k = cases[i];
    const SimSender::Request& r = requests[i];
    const MessageData& m = r.message;
    SCOPED_TRACE(::testing::Message() << "kind " << k.kind);
    EXPECT_EQ(m.Int(5), k.function_id);
    EXPECT_FALSE(r.send_result) << "its own request passes Send back to the host";
    EXPECT_EQ(r.timeout, 0);
    EXPECT_EQ(r.flags, 257);
    // Tags 5 and 12 are on every request; the others depend on the kind. Comparing the whole set,
    // not just looking for the wanted tags, also catches one left behind by the request before,
    // since the message is reused.
    std::set<int> tags = {5, 12, k.body_tag};
    if (k.issue_type) tags.insert(53);
    if (k.tag11 != 0) tags.insert(11);
    if (k.routing) tags.insert(10);
    std::set<int> present;
    for (const auto& [tag, items] : m.fields) present.insert(tag);
    EXPECT_EQ(present, tags);
    if (k.issue_type) {
      EXPECT_EQ(m.Int(53), 33101);
    }
    // Nothing answers in this test, so each task is still in flight and can be found by the serial
    // its request carries in tag 12.
    std::shared_ptr<PushTask> task = manager().tasks().in_flight().Find(m.Int(12));
    ASSERT_NE(task, nullptr) << "tag 12 is the serial of a task in flight";
    EXPECT_EQ(task->kind, k.kind);
    if (k.tag11 != 0) {
      EXPECT_EQ(m.Int(11), k.tag11);
    }
    if (k.routing) {
      // Texts only when not empty, integers only when not 0.
      EXPECT_EQ(m.Str(10, 0), "r0");
      EXPECT_FALSE(m.Has(10, 1));
      EXPECT_EQ(m.Str(10, 2), "r2");
      EXPECT_EQ(m.Str(10, 3), "r3");
      EXPECT_FALSE(m.Has(10, 4));
      EXPECT_EQ(m.Find(10, 5) ? *m.Find(10, 5) : Item(), Item::Int(55));
      // Items 0, 2, 3 and 5: the count shows that no further item was set, not even an empty one.
      EXPECT_EQ(m.ItemCount(10), 4);
    }
    ExpectBody(BodyOf(m, k.body_tag), k.columns);
    EXPECT_TRUE(WaitForLogged(k.label, k.line));
  }
  // One message and one packer serve every request.
  const hostsim::LiveCounts now = hostsim::LiveObjects();
  EXPECT_EQ(now.messages, base.messages + 1);
  EXPECT_EQ(now.packers, base.packers + 1);
  EXPECT_EQ(now.unpackers, base.unpackers);
}

// A host's Prepare may keep every tag the reused message had. Requests for
// several accounts on two contexts, of every kind and interleaved, each carry
// exactly the tags set for their own task, and no password but their own.
TEST_F(DispatcherTest, NoRequestCarriesATagOrPasswordOfAnotherTask) {
  hostsim::HostStrictness strict;
  strict.keep_tags_on_prepare = true;
  hostsim::ScopedHostStrictness keep_tags(strict);
  SimContext& a = AddContext();
  SimContext& b = AddContext();
  SimContext* const contexts[] = {&a, &b};

  struct Routing {
    const char* texts[4];
    int ints[2];
  };
  // The steps are arranged so that a leftover would show. Account 7001 exists on both contexts
  // with different passwords and gets a new one on A after its unsubscribe; subscribes without
  // routing follow one with all six items; and kinds that carry tag 11 or tag 10 are followed by
  // kinds that do not.
  static const struct {
    int context;  // 0: A, 1: B
    TaskKind kind;
    const char* account;
    const char* password;  // subscribe: the client's password
    int tag11;             // subscribe and unsubscribe: the client's tag 11
    Routing routing;       // subscribe: the client's tag 10
  } steps[] = {
      {0, TaskKind::kSubscribe, "7001", "A7001-first", 101, {{"a0", "a1", "a2", "a3"}, {4, 5}}},
      {1, TaskKind::kSubscribe, "7003", "B7003-pw", 102, {{"", "", "", ""}, {0, 0}}},
      {0, TaskKind::kQuery, "7001", nullptr, 0, {}},
      {1, TaskKind::kSubscribe, "7001", "B7001-pw", 103, {{"", "", "b2", ""}, {0, 0}}},
      {1, TaskKind::kResubscribe, "7003", nullptr, 0, {}},
      {0, TaskKind::kResubscribe, "7001", nullptr, 0, {}},
      {1, TaskKind::kQuery, "7001", nullptr, 0, {}},
      {0, TaskKind::kUnsubscribe, "7001", nullptr, 104, {}},
      {0, TaskKind::kSubscribe, "7002", "A7002-pw", 105, {{"c0", "", "", ""}, {0, 9}}},
      {1, TaskKind::kQuery, "7003", nullptr, 0, {}},
      {0, TaskKind::kSubscribe, "7001", "A7001-again", 106, {{"", "d1", "", ""}, {0, 0}}},
      {1, TaskKind::kUnsubscribe, "7003", nullptr, 107, {}},
      {0, TaskKind::kQuery, "7002", nullptr, 0, {}},
      {0, TaskKind::kResubscribe, "7001", nullptr, 0, {}},
      {1, TaskKind::kResubscribe, "7001", nullptr, 0, {}},
  };
  // What each request must hold, noted as it is sent.
  struct Expected {
    TaskKind kind;
    std::string account;
    std::string password;  // "" when the request carries none
    int tag11;
    std::map<int, Item> routing;
  };
  std::vector<Expected> expected[2];
  std::map<std::string, std::string> passwords;  // context and account -> current
  std::set<std::string> every_password;
  // The same account on two contexts is two records with two passwords, so the context is part of
  // the key. A later subscribe overwrites the entry, as it does the password in the record.
  const auto key = [](int context, const std::string& account) {
    return std::to_string(context) + "/" + account;
  };

  for (const auto& k : steps) {
    SCOPED_TRACE(::testing::Message()
                 << "context " << k.context << " kind " << k.kind << " " << k.account);
    SimContext& c = *contexts[k.context];
    // One step, one request: the count is taken first, waited on, and then checked to have grown
    // by exactly one. Without that, the expectations noted per step could not be matched to the
    // requests by index at the end.
    const size_t before = c.sender().RequestCount();
    if (k.kind == TaskKind::kSubscribe) {
      MessageRef m = NewMessage(kSubscribeFn, 23);
      SetBody(m, {Col("fund_account", k.account), Col("branch_no", 8), Col("password", k.password),
                  Col("position_str", "0"), Col::Char("noreport_flag", '0')});
      m->GetField(11)->SetInt(k.tag11, 0);
      for (int i = 0; i < 4; ++i) m->GetField(10)->SetStr(k.routing.texts[i], i);
      for (int i = 0; i < 2; ++i) m->GetField(10)->SetInt(k.routing.ints[i], 4 + i);
      ASSERT_TRUE(DoSend(c, m));
      passwords[key(k.context, k.account)] = k.password;
      every_password.insert(k.password);
    } else if (k.kind == TaskKind::kUnsubscribe) {
      MessageRef m = UnsubscribeRequest(k.account);
      m->GetField(11)->SetInt(k.tag11, 0);
      ASSERT_TRUE(DoSend(c, m));
    } else {
      CSubscription* sub = Record(c, k.account);
      ASSERT_NE(sub, nullptr);
      // The accounts were subscribed at "0", which gives a query no start, so a position is set
      // here. No step queries the same record twice, so the repeat window drops none of them.
      if (k.kind == TaskKind::kQuery) SetPositions(sub, Position(3), Position(3));
      Submit(c, sub, k.kind);
    }
    ASSERT_TRUE(WaitForRequests(c, before + 1));
    ASSERT_EQ(c.sender().RequestCount(), before + 1);

    Expected e{k.kind, k.account, "", k.tag11, {}};
    // A query carries the password that is current for its own context and account; the steps
    // table gives none for it, so it is looked up among those the subscribes stored.
    if (k.kind == TaskKind::kSubscribe || k.kind == TaskKind::kQuery) {
      e.password = passwords[key(k.context, k.account)];
    }
    if (k.kind == TaskKind::kSubscribe || k.kind == TaskKind::kResubscribe) {
      CSubscription* sub = Record(c, k.account);
      ASSERT_NE(sub, nullptr);
      MutexLock l(&sub->mu);
      // The routing is read from the record, because a re-subscribe repeats what the client's last
      // subscribe left there and its step lists none. Nothing changes the record between the
      // request and this read, as the next step has not begun.
      const char* texts[4] = {sub->tag10_item0, sub->tag10_item1, sub->tag10_item2,
                              sub->tag10_item3};
      for (int i = 0; i < 4; ++i) {
        if (texts[i][0] != '\0') e.routing[i] = Item::Text(texts[i]);
      }
      if (sub->tag10_item4 != 0) e.routing[4] = Item::Int(sub->tag10_item4);
      if (sub->tag10_item5 != 0) e.routing[5] = Item::Int(sub->tag10_item5);
    }
    expected[k.context].push_back(e);
  }

  for (int ci = 0; ci < 2; ++ci) {
    const std::vector<SimSender::Request> requests = contexts[ci]->sender().Requests();
    ASSERT_EQ(requests.size(), expected[ci].size());
    for (size_t i = 0; i < requests.size(); ++i) {
      const MessageData& m = requests[i].message;
      const Expected& e = expected[ci][i];
      SCOPED_TRACE(::testing::Message() << "context " << ci << " request " << i << " kind "
                                        << e.kind << " " << e.account);
      const bool query = e.kind == TaskKind::kQuery;
      std::set<int> tags = {5, 12, query ? 8 : 54};
      if (!query) tags.insert(53);
      if (e.kind == TaskKind::kSubscribe || e.kind == TaskKind::kUnsubscribe) tags.insert(11);
      if (!e.routing.empty()) tags.insert(10);
      std::set<int> present;
      for (const auto& [tag, items] : m.fields) present.insert(tag);
      EXPECT_EQ(present, tags);
      if (tags.count(11) != 0) {
        EXPECT_EQ(m.Int(11), e.tag11);
        // One item only: on a message that keeps its tags, an extra item of an earlier request
        // would stay beside the new value.
        EXPECT_EQ(m.ItemCount(11), 1);
      }
      std::map<int, Item> routing;
      for (int item = 0; item < 6; ++item) {
        if (m.Has(10, item)) routing[item] = *m.Find(10, item);
      }
      EXPECT_EQ(routing, e.routing);

      const ResultSet body = BodyOf(m, query ? 8 : 54);
      const Item* account = body.Cell("fund_account");
      ASSERT_NE(account, nullptr);
      EXPECT_EQ(account->bytes, e.account);
      const Item* password = body.Cell("password");
      // A missing password column counts as an empty text here, which is what `Expected` holds for
      // a re-subscribe and an unsubscribe.
      EXPECT_EQ(password == nullptr ? "" : password->bytes, e.password);
      // The search goes over the whole serialised message, so a password of another task is found
      // in whatever tag or column it was left. No password in the steps is part of another, so the
      // request's own can't be mistaken for a foreign one.
      const std::string image = m.Serialize();
      for (const std::string& other : every_password) {
        if (other == e.password) continue;
        EXPECT_EQ(image.find(other), std::string::npos) << "carries " << other;
      }
    }
  }
}

TEST_F(DispatcherTest, RoutingItemsAreSetOnlyWhenNotEmptyOrZero) {
  SimContext& c = AddContext();
  // The -4 shows that an integer is left out only for being 0, not for being negative. Items 0 to
  // 3 are texts, and items 4 and 5 come from `ints`.
  static const struct {
    const char* name;
    const char* texts[4];
    int ints[2];
    std::vector<int> items;  // the tag 10 items expected
  } cases[] = {
      {"none", {"", "", "", ""}, {0, 0}, {}},
      {"all", {"t0", "t1", "t2", "t3"}, {-4, 5}, {0, 1, 2, 3, 4, 5}},
      {"item 1 empty, item 4 zero", {"t0", "", "t2", "t3"}, {0, 5}, {0, 2, 3, 5}},
      {"item 4 only", {"", "", "", ""}, {9, 0}, {4}},
  };
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string account = "51" + std::to_string(n++);
    CSubscription* sub = Subscribe(c, account);
    ASSERT_NE(sub, nullptr);
    {
      // The items are written straight into the record after the client's subscribe has gone out,
      // so what the two tasks below send depends on the record alone.
      MutexLock l(&sub->mu);
      std::snprintf(sub->tag10_item0, sizeof sub->tag10_item0, "%s", k.texts[0]);
      std::snprintf(sub->tag10_item1, sizeof sub->tag10_item1, "%s", k.texts[1]);
      std::snprintf(sub->tag10_item2, sizeof sub->tag10_item2, "%s", k.texts[2]);
      std::snprintf(sub->tag10_item3, sizeof sub->tag10_item3, "%s", k.texts[3]);
      sub->tag10_item4 = k.ints[0];
      sub->tag10_item5 = k.ints[1];
    }
    // Both kinds that carry routing are submitted in turn from the same record, the second through
    // a message the first has used.
    for (TaskKind kind : {TaskKind::kSubscribe, TaskKind::kResubscribe}) {
      SCOPED_TRACE(::testing::Message() << "kind " << kind);
      const size_t before = c.sender().RequestCount();
      Submit(c, sub, kind);
      ASSERT_TRUE(WaitForRequests(c, before + 1));
      // The wait above makes the last request in the list the one of the task just submitted; no
      // other task is made for this context meanwhile.
      const MessageData m = c.sender().Requests().back().message;
      std::vector<int> items;
      for (int i = 0; i < 6; ++i) {
        if (m.Has(10, i)) items.push_back(i);
      }
      EXPECT_EQ(items, k.items);
      for (int i = 0; i < 4; ++i) {
        if (m.Has(10, i)) {
          EXPECT_EQ(m.Str(10, i), k.texts[i]);
        }
      }
      for (int i = 0; i < 2; ++i) {
        if (m.Has(10, 4 + i)) {
          EXPECT_EQ(m.Int(10, 4 + i), k.ints[i]);
        }
      }
    }
  }
}

TEST_F(DispatcherTest, ResubscribeSendsAnEmptyPositionBelowEightBytes) {
  SimContext& c = AddContext();
  // The limit lies between rows three and four: "2026122" has 7 bytes and is sent as an empty
  // text, while "20261222" has 8 and is sent unchanged. Nothing else in the position changes what
  // is sent: an older date goes out as it is stored.
  static const struct {
    const char* stored;
    const char* sent;
  } cases[] = {
      {"0", ""},
      {"", ""},
      {"2026122", ""},
      {"20261222", "20261222"},
      {"201509230000000001", "201509230000000001"},
  };
  std::vector<std::string> accounts;
  for (const auto& k : cases) {
    accounts.push_back("52" + std::to_string(accounts.size()));
    CSubscription* sub = Subscribe(c, accounts.back());
    ASSERT_NE(sub, nullptr);
    SetPositions(sub, k.stored, "");
  }
  // Idle, and a period past that: due whatever each record's phase.
  clock_.AdvanceSeconds(2 * manager().settings().heart_seconds());
  // This pass or the thread's own, woken by the move: each record's one
  // re-subscribe of its cycle comes from whichever runs first.
  HeartbeatPass(manager().registry(), manager().tasks(), manager().settings());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& k = cases[i];
    SCOPED_TRACE(k.stored);
    std::vector<SimSender::Request> resubscribes;
    ASSERT_TRUE(WaitUntil([&] {
      // WaitUntil may run the lambda many times, so the list is built afresh on each try;
      // otherwise one request would be counted once per try.
      resubscribes.clear();
      for (const auto& r : RequestsOf(c, kSubscribeFn, accounts[i])) {
        if (IsResubscribe(r.message)) resubscribes.push_back(r);
      }
      return !resubscribes.empty();
    }));
    // The client's first subscribe is under the same function id and was filtered out by
    // IsResubscribe, so this counts the heartbeat's requests alone.
    EXPECT_EQ(resubscribes.size(), 1u) << "one re-subscribe in a cycle";
    const MessageData& m = resubscribes.front().message;
    EXPECT_EQ(BodyText(m, "position_str"), k.sent);
    EXPECT_FALSE(m.Has(11));
    // The task is looked up by the serial in the request, as the test did not submit it itself and
    // has no reference to it.
    std::shared_ptr<PushTask> task = manager().tasks().in_flight().Find(m.Int(12));
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->kind, TaskKind::kResubscribe);
    EXPECT_TRUE(task->unsubscribe_done);
    EXPECT_TRUE(task->resubscribe_done);
    EXPECT_TRUE(WaitForLogged("  Http", "branch_no:[8],fund_account:[" + accounts[i] +
                                            "],position_str:[" + k.stored + "]"))
        << "the line shows the whole stored position";
  }
}

// ---- Query start

TEST_F(DispatcherTest, QueryStartsAfterTheQueryPositionUnlessDeliveryCaughtUp) {
  SimContext& c = AddContext();
  // The start is the query position's sequence plus one in the same width: 0099 becomes 0100, and
  // a 12-byte position gets a 12-byte start. Nothing is sent when `position_str` has a higher
  // sequence, even by one: 2 against 1 already means that delivery has caught up. Eleven bytes
  // hold no sequence, twelve do.
  static const struct {
    const char* query_position;
    const char* position_str;
    const char* start;  // null: nothing is sent
  } cases[] = {
      {"0", "", nullptr},
      {"", "", nullptr},
      {"20261222001", "", nullptr},  // 11 bytes: no sequence
      {"202612220000000001", "202612220000000002", nullptr},
      {"202612220000000001", "202612220000000005", nullptr},
      {"201509230000000001", "202612220000000002", nullptr},  // the date takes no part
      {"202612220000000001", "202612220000000001", "202612220000000002"},
      {"201509230000000001", "201509230000000001", "201509230000000002"},
      {"202612220000000099", "0", "202612220000000100"},
      {"202612220009", "", "202612220010"},
      {"2026122200000000000041", "", "2026122200000000000042"},
  };
  std::vector<std::string> accounts;
  // Each case has an account of its own, because the repeat window is kept per record and a query
  // in one case must not hold back the next.
  for (size_t i = 0; i < std::size(cases); ++i) {
    accounts.push_back("53" + std::to_string(i));
    ASSERT_NE(Subscribe(c, accounts.back()), nullptr);
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& k = cases[i];
    SCOPED_TRACE(::testing::Message() << k.query_position << " / " << k.position_str);
    CSubscription* sub = Record(c, accounts[i]);
    SetPositions(sub, k.position_str, k.query_position);
    std::shared_ptr<PushTask> task = Submit(c, sub, TaskKind::kQuery);
    if (k.start == nullptr) {
      // The end of the task is waited for before the requests are looked at; an empty list seen
      // earlier would prove nothing, as the dispatcher might not have come to the task yet.
      EXPECT_TRUE(Ended(task)) << "a query without a start ends in the dispatcher";
      EXPECT_TRUE(RequestsOf(c, kQueryFn, accounts[i]).empty());
      continue;
    }
    ASSERT_TRUE(WaitUntil([&] { return !RequestsOf(c, kQueryFn, accounts[i]).empty(); }));
    const MessageData m = RequestsOf(c, kQueryFn, accounts[i]).front().message;
    EXPECT_EQ(BodyText(m, "position_str"), k.start);
    EXPECT_EQ(BodyText(m, "password"), kPassword);
    EXPECT_EQ(m.Int(12), task->serial);
    EXPECT_TRUE(manager().tasks().in_flight().Holds(task.get())) << "a sent query stays in flight";
    EXPECT_TRUE(WaitForLogged("  Query", "branch_no:[8],fund_account:[" + accounts[i] +
                                             "],position_str:[" + k.start + "]"));
  }
  // The last case was logged, so every line of the cases before it is written.
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].start != nullptr) continue;
    for (const std::string& text : Logged("  Query")) {
      EXPECT_EQ(text.find("fund_account:[" + accounts[i] + "]"), std::string::npos) << text;
    }
  }
}

TEST_F(DispatcherTest, TimedQueryIsSentWithoutALogLine) {
  SimContext& c = AddContext();
  CSubscription* sub = Subscribe(c, "5401", Position(3));
  ASSERT_NE(sub, nullptr);
  // The first mark lies less than one interval after the quiet time plus one interval, so two
  // intervals always reach it. With an interval of 10, quiet since 100 and phase 7, the mark is
  // 117 and now is 120.
  clock_.AdvanceSeconds(2 * manager().settings().query_seconds());  // due whatever its phase
  // The pass is run here directly, and its result of 1 means that the one subscription of the
  // context got its task.
  EXPECT_EQ(TimedQueryPass(manager().registry(), manager().tasks(), manager().settings()), 1);
  ASSERT_TRUE(WaitUntil([&] { return !RequestsOf(c, kQueryFn, "5401").empty(); }));
  const MessageData m = RequestsOf(c, kQueryFn, "5401").front().message;
  // The pass copies `position_str` into `query_position` before it queues the task, so the request
  // starts one past the position the client subscribed with.
  EXPECT_EQ(BodyText(m, "position_str"), Position(4));
  std::shared_ptr<PushTask> task = manager().tasks().in_flight().Find(m.Int(12));
  ASSERT_NE(task, nullptr);
  EXPECT_TRUE(task->timed_query);
  // A later task's line is written after any line of the query.
  ASSERT_NE(Subscribe(c, "5402"), nullptr);
  ASSERT_TRUE(WaitForLogged("  Sub", SubLine("5402", "0")));
  EXPECT_TRUE(Logged("  Query").empty());
}

TEST_F(DispatcherTest, TheSameQueryStartIsAskedForAgainOnlyAfterOneSecond) {
  SimContext& c = AddContext();
  CSubscription* sub = Subscribe(c, "5451", Position(3));
  ASSERT_NE(sub, nullptr);
  SetPositions(sub, Position(3), Position(3));
  // The window runs from the last query sent, not from the last one asked for: the drop at 999
  // does not restart it, or the query at 1001 would be dropped as well. The one at 2000 comes 999
  // ms after the send at 1001 and is dropped; the one at 2002 comes 1001 ms after it and goes out.
  static const struct {
    int64_t at_millis;  // after the first query
    bool sent;
  } cases[] = {
      {0, true}, {999, false}, {1001, true}, {2000, false}, {2002, true},
  };
  const int64_t start = clock_.MonotonicMillis();
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.at_millis << " ms");
    // Moves the clock to an absolute distance from `start`, so the times in the table hold
    // whatever the rounds before have taken.
    clock_.AdvanceMillis(start + k.at_millis - clock_.MonotonicMillis());
    const size_t before = QueryStarts(c, "5451").size();
    // No answer comes and the positions stay as they are, so each round asks for the same start,
    // and only the elapsed time decides whether it is sent.
    std::shared_ptr<PushTask> task = Submit(c, sub, TaskKind::kQuery);
    if (k.sent) {
      ASSERT_TRUE(WaitUntil([&] { return QueryStarts(c, "5451").size() == before + 1; }));
      EXPECT_EQ(QueryStarts(c, "5451").back(), Position(4));
    } else {
      ASSERT_TRUE(Ended(task));
      EXPECT_EQ(QueryStarts(c, "5451").size(), before);
    }
  }
}

// ---- Save position, unknown and stale tasks

TEST_F(DispatcherTest, SaveTaskWritesTheExactPosition) {
  SimContext& c = AddContext();
  static const struct {
    const char* account;
    const char* position;
  } cases[] = {
      {"5501", "201509230000000001"},
      {"5502", "0"},
      {"5503", ""},
      {"5501", "0"},  // a shorter position leaves nothing of the longer one
      {"5502", "202612220000000042"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.account << " " << k.position);
    // The table comes back to accounts 5501 and 5502. They are subscribed once and then reused, so
    // the later rows overwrite files that already exist.
    CSubscription* sub = Record(c, k.account);
    if (sub == nullptr) sub = Subscribe(c, k.account);
    ASSERT_NE(sub, nullptr);
    SetPositions(sub, k.position, "");
    std::shared_ptr<PushTask> task = Submit(c, sub, TaskKind::kSavePosition);
    ASSERT_TRUE(Ended(task)) << "a save ends in the dispatcher";
    // Checked apart from the content, because the row with an empty position expects a file that
    // exists and holds nothing.
    EXPECT_TRUE(std::filesystem::exists(PositionFile(k.account)));
    EXPECT_EQ(ReadFile(PositionFile(k.account)), k.position);
  }
}

TEST_F(DispatcherTest, DeliveredReportIsSavedThroughTheDispatcher) {
  SimContext& c = AddContext();
  // The client starts at Position(5), so the report at 6 is the next in sequence and is delivered
  // at once, without waiting in the reorder buffer.
  ASSERT_NE(Subscribe(c, "5511", Position(5)), nullptr);
  ASSERT_TRUE(DoReceive(c, PushMessage('B', DealText("5511", Position(6)))));
  ASSERT_TRUE(WaitForPosts(c, 1));
  // The post comes before the save has reached the disk, so the file is polled until it holds the
  // new position.
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(PositionFile("5511")) == Position(6); }))
      << ReadFile(PositionFile("5511"));
}

// Holds the first thread that puts a file on disk there, inside the position
// write, until released, so that saves and requests can be queued behind it;
// counts the file flushes, the position files' renames and the folder flushes.
class FileFlushHold : public FileStepObserver {
 public:
  FileFlushHold() { SetFileStepObserverForTesting(this); }
  ~FileFlushHold() {
    // The held thread is let go before the observer is removed; it would otherwise sit in
    // OnFileStep, using the members of an object that is being destroyed, until its own time ran
    // out.
    Release();
    SetFileStepObserverForTesting(nullptr);
  }
  void OnFileStep(FileStep step, const char* name) override {
    if (step == FileStep::kFileToDisk) ++flushes_;
    // Not a status file's.
    if (step == FileStep::kRename && std::strstr(name, "_position.con") != nullptr) ++renames_;
    if (step == FileStep::kFolderToDisk) ++folders_;
    // The step is tested first, so a rename or a folder flush does not use up `first_`; the first
    // file flush does, and later ones pass straight through.
    if (step != FileStep::kFileToDisk || !first_.exchange(false)) return;
    held_.set_value();
    // The wait has a limit, so a test that fails before it releases the thread slows the run down
    // but does not hang it.
    released_.wait_for(std::chrono::seconds(10));
  }
  bool WaitHeld() {
    // A promise gives out its future once, so this can be called only once for each object.
    return held_.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  }
  void Release() {
    // Tests call this themselves and the destructor calls it again. The flag lets the promise be
    // set once; a second set_value would throw.
    if (!released_set_.exchange(true)) release_.set_value();
  }
  int flushes() const { return flushes_.load(); }
  int renames() const { return renames_.load(); }
  int folders() const { return folders_.load(); }

 private:
  std::atomic<int> flushes_{0};
  std::atomic<int> renames_{0};
  std::atomic<int> folders_{0};
  std::atomic<bool> first_{true};
  std::promise<void> held_;
  std::promise<void> release_;
  // Made from `release_`, so it has to be declared after it: members are initialised in the order
  // of their declaration.
  std::shared_future<void> released_ = release_.get_future().share();
  std::atomic<bool> released_set_{false};
};

// A run delivered while the save of the run before is being written must
// queue a save of its own: the one in the write has taken its position.
TEST_F(DispatcherTest, RunDeliveredDuringAPositionWriteIsSavedAfterIt) {
  SimContext& c = AddContext();
  // A second context for the drain at the end, so that what the drain sends does not mix with the
  // context under test.
  SimContext& marker = AddContext();
  ASSERT_NE(Subscribe(c, "5521", Position(5)), nullptr);
  FileFlushHold hold;
  ASSERT_TRUE(DoReceive(c, PushMessage('B', DealText("5521", Position(6)))));
  ASSERT_TRUE(hold.WaitHeld()) << "the save of the first run";
  ASSERT_TRUE(DoReceive(c, PushMessage('B', DealText("5521", Position(7)))));
  // Checked without a wait while the dispatcher is still held in the write: the second report
  // reaches the client inside Receive and does not wait for the disk.
  ASSERT_EQ(c.PostedCount(), 2u);
  hold.Release();
  ASSERT_TRUE(DrainDispatcher(marker));
  EXPECT_EQ(ReadFile(PositionFile("5521")), Position(7));
}

constexpr int kWaitingSaves = 30;

class SaveLaneTest : public DispatcherTest {
 protected:
  // Subscribes kWaitingSaves accounts "58nn" at positions 100 + n, then holds
  // the dispatcher inside the save of the first.
  void SetUpWaitingSaves(SimContext& c, FileFlushHold& steps) {
    // All accounts are subscribed and positioned before the first save is submitted. Once the
    // dispatcher is held it sends nothing, and a Subscribe would wait in vain for its request.
    for (int i = 0; i < kWaitingSaves; ++i) {
      const std::string account = std::to_string(5800 + i);
      CSubscription* sub = Subscribe(c, account);
      ASSERT_NE(sub, nullptr) << account;
      SetPositions(sub, Position(100 + i), "");
      subs_.push_back(sub);
    }
    // Submitted alone, and waited for until it is inside the write, before the others follow.
    // Waiting saves are taken as one batch, so without this the held batch could contain several
    // of them and the counts in the tests would vary.
    saves_.push_back(Submit(c, subs_[0], TaskKind::kSavePosition));
    ASSERT_TRUE(steps.WaitHeld());
    for (int i = 1; i < kWaitingSaves; ++i) {
      saves_.push_back(Submit(c, subs_[i], TaskKind::kSavePosition));
    }
  }
  // Each account has a position of its own, from Position(100) to Position(129), so a save written
  // to the wrong file, or with another record's position, is noticed.
  void ExpectEverySaveWritten() {
    for (int i = 0; i < kWaitingSaves; ++i) {
      EXPECT_EQ(ReadFile(PositionFile(std::to_string(5800 + i))), Position(100 + i)) << i;
    }
  }

  std::vector<CSubscription*> subs_;
  std::vector<std::shared_ptr<PushTask>> saves_;
};

// A request submitted after many saves is served before them: it waits for
// the write in hand only.
TEST_F(SaveLaneTest, ARequestQueuedBehindManySavesIsServedFirst) {
  SimContext& c = AddContext();
  CSubscription* asking = Subscribe(c, "5899", Position(3));
  ASSERT_NE(asking, nullptr);
  // Set up while the dispatcher is still free. With both positions at 3 the query has a start, so
  // it is certain to produce the request that the handler looks for.
  SetPositions(asking, Position(3), Position(3));
  FileFlushHold steps;
  SetUpWaitingSaves(c, steps);
  // -1 means that no query has been sent; the wait below ends on the first value from 0 up.
  std::atomic<int> renames_at_query{-1};
  c.sender().SetHandler([&](SimContext&, const MessageData& request) {
    if (request.Int(5) == kQueryFn) renames_at_query = steps.renames();
  });
  std::shared_ptr<PushTask> query = Submit(c, asking, TaskKind::kQuery);
  steps.Release();
  ASSERT_TRUE(WaitUntil([&] { return renames_at_query.load() >= 0; })) << "the query was sent";
  // The one rename allowed is that of the save held in its write, which finishes after the
  // release. In a single first-in, first-out queue the query would see all 30.
  EXPECT_LE(renames_at_query.load(), 1)
      << "the query waited for " << renames_at_query.load() << " of " << kWaitingSaves << " saves";
  for (const auto& save : saves_) ASSERT_TRUE(Ended(save));
  ExpectEverySaveWritten();
}

// The saves waiting when the dispatcher comes to them are written as one
// batch: each file flushed, one folder flush for all of them.
TEST_F(SaveLaneTest, WaitingSavesAreWrittenAsOneBatch) {
  SimContext& c = AddContext();
  SimContext& marker = AddContext();
  FileFlushHold steps;
  SetUpWaitingSaves(c, steps);
  steps.Release();
  for (const auto& save : saves_) ASSERT_TRUE(Ended(save));
  // A save queued now is of a later batch: the one above has ended.
  ASSERT_TRUE(DrainDispatcher(marker));
  ExpectEverySaveWritten();
  EXPECT_EQ(steps.flushes(), kWaitingSaves);
  EXPECT_EQ(steps.renames(), kWaitingSaves);
#if defined(_WIN32)
  EXPECT_EQ(steps.folders(), 0) << "the write-through rename needs no folder flush";
#else
  EXPECT_EQ(steps.folders(), 2) << "the held save's batch, then one for the rest";
#endif
}

// An UnLoad writes every save its context still has waiting before it
// returns: the dispatcher drops them once the entry is gone.
TEST_F(SaveLaneTest, UnLoadWritesEverySaveStillWaiting) {
  SimContext& c = AddContext();
  FileFlushHold steps;
  SetUpWaitingSaves(c, steps);
  // Delivery marks a save as queued; the positions move on meanwhile.
  for (int i = 0; i < kWaitingSaves; ++i) {
    MutexLock l(&subs_[i]->mu);
    subs_[i]->save_queued = true;
  }
  // Run on another thread because the dispatcher is still held in a write. The test needs its own
  // thread to see the entry leave the registry, and to release the write only after that, so that
  // the remaining saves are still waiting when the UnLoad begins.
  std::future<void> unload = std::async(std::launch::async, [&] { Unload(c); });
  ASSERT_TRUE(WaitUntil([&] { return manager().registry().Lookup(&c) == nullptr; }));
  steps.Release();
  ASSERT_EQ(unload.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // There is no wait here: the files must be complete when UnLoad returns. The records are gone
  // with their entry, so only files are read from here on and `subs_` is not touched.
  ExpectEverySaveWritten();
}

// Two accounts that differ only in letter case share one position file where
// names ignore case; the names are kept and the clash is logged once per
// account and start.
TEST_F(DispatcherTest, AccountsWhoseFileNamesDifferOnlyInCaseAreWarnedOfOnce) {
  SimContext& a = AddContext();
  SimContext& b = AddContext();
  const std::string warning =
      "position file of fund_account:[AB61] is the one of fund_account:[ab61] where file names "
      "ignore letter case";
  // The contexts are mixed on purpose in the calls below. The lambda subscribes an account on a
  // context where it is not yet known, and it waits for each save to end, so the saves happen in
  // exactly the order written.
  const auto save = [&](SimContext& c, const std::string& account, uint32_t sequence) {
    CSubscription* sub = Record(c, account);
    if (sub == nullptr) sub = Subscribe(c, account);
    ASSERT_NE(sub, nullptr);
    SetPositions(sub, Position(sequence), "");
    ASSERT_TRUE(Ended(Submit(c, sub, TaskKind::kSavePosition)));
  };
  // Neither the same account on two contexts nor two different names is a clash, so up to the save
  // of AB61 no warning may appear.
  save(a, "ab61", 1);
  save(b, "ab61", 2);  // one account through two contexts
  save(a, "ab62", 1);
  EXPECT_EQ(CountLogged("Warning", warning), 0u);
  save(b, "AB61", 3);
  save(a, "AB61", 4);
  save(a, "ab61", 5);
  save(b, "AB61", 6);
  // The line of this subscribe is written after the saves, so once it shows up, any warning they
  // caused is in the log too and the counts are final.
  ASSERT_NE(Subscribe(a, "6199"), nullptr);
  ASSERT_TRUE(WaitForLogged("  Sub", SubLine("6199", "0")));
  EXPECT_EQ(CountLogged("Warning", warning), 1u);
  EXPECT_EQ(Logged("Warning").size(), 1u);
  // The last save was that of AB61 at 6. The result is therefore the same whether the two names
  // share a file or have one each.
  EXPECT_EQ(ReadFile(PositionFile("AB61")), Position(6)) << "the name is kept as it is";

  // A new start has forgotten the names.
  Unload(a);
  Unload(b);
  // Both contexts have to go before the plug-in counts as stopped; the next AddContext then begins
  // a new start.
  ASSERT_FALSE(manager().registry().started());
  SimContext& c = AddContext();
  save(c, "ab61", 7);
  save(c, "AB61", 8);
  ASSERT_NE(Subscribe(c, "6198"), nullptr);
  ASSERT_TRUE(WaitForLogged("  Sub", SubLine("6198", "0")));
  // The count covers the line of the first start as well, as the log is still the same file: one
  // warning for each start.
  EXPECT_EQ(CountLogged("Warning", warning), 2u);
}

TEST_F(DispatcherTest, TaskOfAnUnknownKindEndsWithoutEffect) {
  SimContext& c = AddContext();
  CSubscription* sub = Subscribe(c, "5601", Position(3));
  ASSERT_NE(sub, nullptr);
  // With these positions a query would have a start and a save something to write, so a kind
  // mistaken for one of them would leave a trace.
  SetPositions(sub, Position(3), Position(3));
  const size_t requests = c.sender().RequestCount();
  // The list surrounds the kinds in use, which the next test casts from '1' to '5' and '7': it
  // takes in the gap at '6', values on either side, a letter, a zero byte and a byte with its high
  // bit set.
  for (char kind : {'\0', '0', '6', '9', 'a', '\x81'}) {
    SCOPED_TRACE(static_cast<int>(kind));
    EXPECT_TRUE(Ended(Submit(c, sub, static_cast<TaskKind>(kind))));
  }
  EXPECT_EQ(c.sender().RequestCount(), requests);
  EXPECT_FALSE(std::filesystem::exists(PositionFile("5601")));
}

TEST_F(DispatcherTest, TasksOfAnUnloadedContextAreDroppedUntouched) {
  SimContext& a = AddContext();
  SimContext& b = AddContext();
  CSubscription* sub = Subscribe(a, "5701", Position(3));
  ASSERT_NE(sub, nullptr);
  SetPositions(sub, Position(3), Position(3));

  // Holds the dispatcher inside B's SendRequest while A's tasks queue up.
  std::promise<void> held, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  // Declared after the promises and the flag, so it is destroyed before them: when an ASSERT
  // leaves the test early, the handler is removed while the locals it refers to still exist.
  struct ClearHandler {
    SimContext& c;
    ~ClearHandler() { c.sender().SetHandler(nullptr); }
  } clear{b};
  b.sender().SetHandler([&](SimContext&, const MessageData&) {
    // Only the first request is held. The later subscribe of 5703 on this context goes through the
    // same handler and must not set the promise a second time.
    if (!first.exchange(false)) return;
    held.set_value();
    released.wait_for(std::chrono::seconds(10));
  });
  ASSERT_TRUE(DoSend(b, SubscribeRequest("5702", 23)));
  ASSERT_EQ(held.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  std::vector<std::shared_ptr<PushTask>> tasks;
  // One task of each kind, all queued behind the request the dispatcher is holding, so none of
  // them can be served before A is gone.
  for (char kind : {'1', '2', '3', '4', '5', '7'}) {
    tasks.push_back(Submit(a, sub, static_cast<TaskKind>(kind)));
  }
  // The dispatcher sends B's request with the message and packer A made, so
  // A's UnLoad waits for that send to end before it gives them back.
  std::thread unload([&] { Unload(a); });
  // The dispatcher is let go only once A has left the registry. Released earlier, it might serve
  // some of the tasks while their context is still attached.
  EXPECT_TRUE(WaitUntil([&] { return manager().registry().Lookup(&a) == nullptr; }));
  sub = nullptr;  // freed with A's entry
  release.set_value();
  unload.join();

  for (const auto& task : tasks) {
    SCOPED_TRACE(task->kind);
    EXPECT_TRUE(Ended(task));
  }
  EXPECT_EQ(a.sender().RequestCount(), 1u) << "only the subscribe made before the UnLoad";
  // The save among the dropped tasks writes nothing. Submit does not mark the record as having a
  // save queued, as the test of the waiting saves does by hand.
  EXPECT_FALSE(std::filesystem::exists(PositionFile("5701")));
  ASSERT_NE(Subscribe(b, "5703"), nullptr);
  ASSERT_TRUE(WaitForLogged("  Sub", SubLine("5703", "0")));
  // The one line is that of the subscribe at the start of the test; the dropped subscribe task has
  // the same account and position and would have made it two.
  EXPECT_EQ(CountLogged("  Sub", SubLine("5701", Position(3))), 1u);
  EXPECT_TRUE(Logged("  Http").empty());
  EXPECT_TRUE(Logged("  Query").empty());
  EXPECT_TRUE(Logged("  UnSub").empty());
}

TEST_F(DispatcherTest, OnlyASubscribeTaskSetsTheEntrysLastActivity) {
  SimContext& c = AddContext();
  CSubscription* sub = Subscribe(c, "5801", Position(3));
  ASSERT_NE(sub, nullptr);
  std::shared_ptr<CHostEntry> entry = manager().registry().Lookup(&c);
  // The subscribe comes last, so the four other kinds are checked first against a time that must
  // stay as it was set.
  for (TaskKind kind : {TaskKind::kResubscribe, TaskKind::kSavePosition, TaskKind::kQuery,
                        TaskKind::kUnsubscribe, TaskKind::kSubscribe}) {
    SCOPED_TRACE(kind);
    const int64_t old = clock_.NowSeconds() - 50;  // not idle: no heartbeat meanwhile
    entry->last_activity.store(old);
    // Moves the clock off the stored time: a stamp made by the task would read 60 seconds later
    // than `old` and can't be taken for it.
    clock_.AdvanceSeconds(10);
    SetPositions(sub, Position(3), Position(3));
    const size_t before = c.sender().RequestCount();
    std::shared_ptr<PushTask> task =
        Submit(c, sub, kind, [](PushTask& t) { t.fund_account = "5801"; });
    if (kind == TaskKind::kSavePosition) {
      ASSERT_TRUE(Ended(task));
    } else {
      ASSERT_TRUE(WaitForRequests(c, before + 1));
    }
    // Read as soon as the request is out, so for a subscribe the time has to be stored before the
    // request is handed to the host.
    EXPECT_EQ(entry->last_activity.load(),
              kind == TaskKind::kSubscribe ? clock_.NowSeconds() : old);
  }
}

// ---- Passwords

// Every wipe of a secret: where, how long, what it held and whether it is all
// zero after.
class WipeWatch : public WipeObserver {
 public:
  struct Wipe {
    std::thread::id thread;
    const char* at;
    size_t size;
    std::string held;  // up to the first zero byte
    bool zero_after;
  };
  WipeWatch() { SetWipeObserverForTesting(this); }
  ~WipeWatch() { SetWipeObserverForTesting(nullptr); }
  void BeforeWipe(const char* p, size_t n) override {
    std::lock_guard<std::mutex> l(mu_);
    // Kept per thread: the two calls around one wipe come on the same thread, while the test
    // thread and the dispatcher may each be in the middle of a wipe of their own. The text is
    // copied here because it no longer exists in AfterWipe.
    held_[std::this_thread::get_id()] = std::string(p, std::find(p, p + n, '\0'));
  }
  void AfterWipe(const char* p, size_t n) override {
    const bool zero = std::all_of(p, p + n, [](char ch) { return ch == 0; });
    {
      std::lock_guard<std::mutex> l(mu_);
      wipes_.push_back({std::this_thread::get_id(), p, n, held_[std::this_thread::get_id()], zero});
    }
    // A wipe may be the last thing a worker does for a while: wake the waits.
    SignalProgress();
  }
  std::vector<Wipe> Of(const std::string& secret) {
    std::lock_guard<std::mutex> l(mu_);
    std::vector<Wipe> out;
    for (const Wipe& w : wipes_) {
      if (w.held == secret) out.push_back(w);
    }
    return out;
  }

 private:
  std::mutex mu_;
  std::map<std::thread::id, std::string> held_;
  std::vector<Wipe> wipes_;
};

// The dispatcher copies the password for each request it builds; the copy,
// like the record's own, is all zero once it is destroyed.
TEST_F(DispatcherTest, PasswordCopiesAreAllZeroOnceDestroyed) {
  // Set up before the first subscribe, so that the wipe of the copy made for that request is seen
  // as well.
  WipeWatch wipes;
  SimContext& c = AddContext();
  CSubscription* sub = Subscribe(c, "6301", Position(3));
  ASSERT_NE(sub, nullptr);
  SetPositions(sub, Position(3), Position(3));
  Submit(c, sub, TaskKind::kQuery);
  ASSERT_TRUE(WaitUntil([&] { return QueryStarts(c, "6301").size() == 1; }));

  const std::thread::id test_thread = std::this_thread::get_id();
  std::vector<WipeWatch::Wipe> copies;
  // The test thread wipes copies too, in the calls it makes into the plug-in. Leaving it out keeps
  // the wipes of the worker threads, of which the subscribe and the query must give at least two.
  const auto dispatcher_copies = [&] {
    copies.clear();
    for (const auto& w : wipes.Of(kPassword)) {
      if (w.thread != test_thread) copies.push_back(w);
    }
    return copies.size() >= 2;
  };
  EXPECT_TRUE(WaitUntil(dispatcher_copies)) << "subscribe and query: " << copies.size();
  for (const auto& w : copies) {
    // The whole 16-byte buffer is wiped, not just the 9 letters of the password.
    EXPECT_EQ(w.size, sizeof sub->password);
    EXPECT_TRUE(w.zero_after);
  }

  // The address is noted while the record exists. After the unload it is only compared with the
  // addresses of the wipes and is not read through.
  const char* record = sub->password;
  Unload(c);
  sub = nullptr;
  std::vector<WipeWatch::Wipe> of_record;
  // The entry is shared, so its last owner may let go of it a moment after Unload has returned;
  // the wipe is therefore waited for.
  EXPECT_TRUE(WaitUntil([&] {
    of_record.clear();
    for (const auto& w : wipes.Of(kPassword)) {
      if (w.at == record) of_record.push_back(w);
    }
    return !of_record.empty();
  })) << "the record's password is wiped when it is destroyed";
  for (const auto& w : of_record) {
    EXPECT_EQ(w.size, 16u);
    EXPECT_TRUE(w.zero_after);
  }
}

// ---- A host that gives no message or packer for a while

TEST_F(DispatcherTest, WaitsOutAHostWithoutMessageOrPackerAndServesTheTaskInHand) {
  static const struct {
    const char* name;
    void (SimContext::*fail)(bool);
  } cases[] = {
      {"no message", &SimContext::SetCreateMessageFails},
      {"no packer", &SimContext::SetCreatePackerFails},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    SimContext& c = AddContext();
    // The log continues from one case to the next, so the Error lines of this case are counted
    // from here.
    const size_t errors = Logged("  Error").size();
    const size_t in_flight = manager().tasks().in_flight().Size();
    (c.*k.fail)(true);
    ASSERT_TRUE(DoSend(c, SubscribeRequest("5901", 23)));
    ASSERT_TRUE(WaitUntil([&] { return Logged("  Error").size() > errors; }));
    EXPECT_EQ(c.sender().RequestCount(), 0u);
    EXPECT_EQ(manager().tasks().in_flight().Size(), in_flight + 1)
        << "the task in hand stays in flight";
    EXPECT_TRUE(manager().workers().Running(Worker::kDispatcher));

    // Sent during the outage, behind the task in hand. It must neither overtake that task nor add
    // an Error line of its own.
    ASSERT_TRUE(DoSend(c, SubscribeRequest("5902", 23)));

    (c.*k.fail)(false);
    ASSERT_TRUE(WaitForRequests(c, 2));
    const auto requests = c.sender().Requests();
    EXPECT_EQ(BodyText(requests[0].message, "fund_account"), "5901");
    EXPECT_EQ(BodyText(requests[1].message, "fund_account"), "5902");
    ASSERT_TRUE(WaitForLogged("  Sub", SubLine("5902", "0")));
    EXPECT_EQ(Logged("  Error").size(), errors + 1) << "one Error line per outage";
    // A fresh dispatcher for the next case: it makes its message anew.
    Unload(c);
    ASSERT_FALSE(manager().registry().started());
  }
}

TEST_F(DispatcherTest, TaskWaitingOutAnOutageIsDroppedWhenItsContextGoes) {
  SimContext& a = AddContext();
  SimContext& b = AddContext();
  SimContext& c = AddContext();
  a.SetCreateMessageFails(true);
  c.SetCreateMessageFails(true);
  const size_t in_flight = manager().tasks().in_flight().Size();
  ASSERT_TRUE(DoSend(a, SubscribeRequest("6001", 23)));
  ASSERT_TRUE(WaitUntil([&] { return !Logged("  Error").empty(); }));
  // Queued behind A's task, which the dispatcher has in hand. Once A's task is dropped, C's
  // becomes the one that meets the outage.
  ASSERT_TRUE(DoSend(c, SubscribeRequest("6003", 23)));
  Unload(a);
  // A's task has ended and C's is still there, which is the one more than before the two sends.
  EXPECT_TRUE(WaitUntil([&] { return manager().tasks().in_flight().Size() == in_flight + 1; }))
      << "the dispatcher kept trying and found A's task stale";
  EXPECT_EQ(a.sender().RequestCount(), 0u);

  // C's task meets the same outage; it ends when C gives a message.
  c.SetCreateMessageFails(false);
  ASSERT_TRUE(WaitForRequests(c, 1));
  EXPECT_EQ(BodyText(c.sender().Requests()[0].message, "fund_account"), "6003");
  ASSERT_NE(Subscribe(b, "6002"), nullptr);
  ASSERT_TRUE(WaitForLogged("  Sub", SubLine("6002", "0")));
  // C's task ran into the outage that A's had already reported. No message was obtained between
  // the two, so it counts as the same outage and brings no second line.
  EXPECT_EQ(Logged("  Error").size(), 1u) << "one Error line for one outage";
}

TEST_F(DispatcherTest, UnLoadOfTheLastContextEndsTheDispatcherDuringAnOutage) {
  SimContext& c = AddContext();
  c.SetCreatePackerFails(true);
  const size_t in_flight = manager().tasks().in_flight().Size();
  ASSERT_TRUE(DoSend(c, SubscribeRequest("6011", 23)));
  ASSERT_TRUE(WaitUntil([&] { return !Logged("  Error").empty(); }));
  // With the last context the dispatcher itself has to stop, so Unload must get it out of its wait
  // for a packer. In the test before, other contexts kept it running and it went on to drop the
  // stale task; here it ends with the task still in its hand.
  Unload(c);
  EXPECT_FALSE(manager().registry().started());
  EXPECT_FALSE(manager().workers().Running(Worker::kDispatcher));
  EXPECT_EQ(manager().tasks().in_flight().Size(), in_flight + 1)
      << "the task in hand stays where it is";
  EXPECT_EQ(c.sender().RequestCount(), 0u);
}

// ---- UnLoad and answers while a request is being handed over

TEST_F(DispatcherTest, UnLoadWaitsUntilTheRequestInHandIsHandedOver) {
  SimContext& c = AddContext();
  // The test keeps its own reference, so closed() can still be asked after the registry has let
  // the entry go.
  std::shared_ptr<CHostEntry> entry = manager().registry().Lookup(&c);
  ASSERT_NE(entry, nullptr);
  std::promise<void> sending;
  // The flags start at the values that fail the checks below, so a handler that never ran or
  // stopped halfway can't pass for a good result.
  std::atomic<bool> handler_returned{false};
  std::atomic<bool> closed_while_sending{true};
  std::atomic<bool> inner_send{true};
  std::atomic<bool> first{true};
  c.sender().SetHandler([&](SimContext& ctx, const MessageData&) {
    if (!first.exchange(false)) return;
    sending.set_value();
    // UnLoad has begun once the context is detached.
    WaitUntil([&] { return manager().registry().Lookup(&ctx) == nullptr; });
    // A request the host hands back to Send on this thread now is the
    // dispatcher's own: left to the host, and the context is not attached again.
    inner_send = ctx.plugin().Send(&ctx, SubscribeRequest("6102", 23).get(), 0);
    closed_while_sending = entry->closed();
    handler_returned = true;
  });
  ASSERT_TRUE(DoSend(c, SubscribeRequest("6101", 23)));
  ASSERT_EQ(sending.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Unload(c);
  // The handler runs inside SendRequest and sets this flag as its last act, so a false value here
  // would mean that UnLoad did not wait for the hand-over.
  EXPECT_TRUE(handler_returned.load()) << "UnLoad returned while the request was in hand";
  EXPECT_FALSE(closed_while_sending.load()) << "the entry was closed under the dispatcher";
  EXPECT_FALSE(inner_send.load());
  EXPECT_EQ(manager().registry().Lookup(&c), nullptr);
  EXPECT_EQ(manager().registry().Count(), 0u);
  EXPECT_TRUE(entry->closed());
  const auto requests = c.sender().Requests();
  // The inner subscribe of 6102 left no request behind: just the one for 6101 went upstream.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].send_result);
}

TEST_F(DispatcherTest, AnswerInsideSendRequestEndsTheTaskAndReachesTheClient) {
  SimContext& c = AddContext();
  // The answer is given from within SendRequest, on the dispatcher's thread. Receive must
  // therefore find the task in flight before the send has returned, and must not need a lock that
  // the dispatcher holds across the send.
  c.sender().SetHandler([](SimContext& ctx, const MessageData& request) {
    MessageRef answer = hostsim::SimMessage::New(request);
    answer->ChangeToReply();
    ctx.plugin().Receive(&ctx, answer.get(), 0);
  });
  ASSERT_TRUE(DoSend(c, SubscribeRequest("6201", 23, Position(2))));
  ASSERT_TRUE(WaitForPosts(c, 1));
  const MessageData answer = c.Posted()[0].message;
  EXPECT_TRUE(answer.is_reply);
  // The request went upstream with the plug-in's own issue type, 33101; the client gets back the
  // 23 it subscribed with.
  EXPECT_EQ(answer.Int(53), 23) << "the client's issue type";
  const int32_t serial = c.sender().Requests()[0].message.Int(12);
  EXPECT_EQ(answer.Int(12), serial);
  EXPECT_EQ(manager().tasks().in_flight().Find(serial), nullptr) << "the answer ended the task";
  // The line is expected although the task had already ended inside the send, so writing it may
  // not depend on the task still being in flight.
  EXPECT_TRUE(WaitForLogged("  Sub", SubLine("6201", Position(2))));
}

}  // namespace
}  // namespace velmora::testing
