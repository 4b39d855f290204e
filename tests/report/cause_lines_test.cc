// Every Error line the plug-in writes, driven through its exports: each is
// followed at once, with the same stamp, by its cause line naming the
// account, the function and the error number.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "log/log_lines.h"
#include "tests/support/plugin_fixture.h"

namespace velmora::testing {
namespace {

// The text of a log line after its "[stamp][label] ", and its stamp.
struct Line {
  std::string stamp;
  // Kept without its brackets but with its padding, so an Error line has the label "  Error", two
  // spaces included.
  std::string label;
  std::string text;
};

// Cuts at the first ']' and then at the first "] " after it, so brackets inside the text do no
// harm. "[S][Warning] text" has them at 2 and 11 and gives "[S]", "Warning" (7 characters from 4)
// and "text". A line without both gives an empty Line, whose label matches nothing looked for
// here.
Line Split(const std::string& line) {
  const size_t stamp_end = line.find(']');
  const size_t label_end = line.find("] ", stamp_end + 1);
  if (stamp_end == std::string::npos || label_end == std::string::npos) return Line{};
  return Line{line.substr(0, stamp_end + 1), line.substr(stamp_end + 2, label_end - stamp_end - 2),
              line.substr(label_end + 2)};
}

class CauseLinesTest : public PluginTest {
 protected:
  // Subscribes `account` from `position` and waits for the upstream subscribe.
  void Subscribe(SimContext& c, const std::string& account, const std::string& position) {
    // Counted before the send: the cases share one context, so requests of earlier cases are still
    // in the list.
    const size_t before = RequestsFor(c, kSubscribeFn).size();
    ASSERT_TRUE(DoSend(c, SubscribeRequest(account, 23, position)));
    ASSERT_TRUE(WaitUntil([&] { return RequestsFor(c, kSubscribeFn).size() > before; }));
    // With the queue idle, a fault the case injects next is left for the report and not used up by
    // the dispatcher.
    ASSERT_TRUE(WaitForIdleQueue());
  }

  // Pushes 43 past the subscriber at 41: returns the query for 42.
  MessageData GapQuery(SimContext& c, const std::string& account) {
    const size_t before = RequestsFor(c, kQueryFn).size();
    // EXPECT_ and not ASSERT_, which cannot be used in a method that returns a value.
    EXPECT_TRUE(DoReceive(c, PushMessage('B', DealText(account, Position(43)))));
    EXPECT_TRUE(WaitUntil([&] { return RequestsFor(c, kQueryFn).size() > before; }));
    auto queries = RequestsFor(c, kQueryFn);
    // The newest query is the one this push caused. If none came, an empty message avoids calling
    // back() on an empty list.
    return queries.empty() ? MessageData() : queries.back();
  }
};

TEST_F(CauseLinesTest, EveryErrorLineIsFollowedByItsCause) {
  WriteIni("log=1\nheart=100000\n");
  SimContext& c = AddContext();
  using hostsim::HostCall;
  struct Case {
    const char* name;
    std::string account;
    std::function<void(const std::string& account)> act;
    std::string error;  // the Error line's text
    std::string cause;  // how its cause line starts, after the prefix
  };
  // The cases run in order on one context and one log; each has its own account, which its cause
  // line must name.
  const std::vector<Case> cases = {
      // First: the dispatcher has no host objects before its first task.
      {"the dispatcher gets no message from the host", "6001",
       [&](const std::string& account) {
         // Stays on past the end of this case, so the task is still waiting when the next case
         // starts. The send itself succeeds; only the dispatcher misses its host objects.
         c.SetCreateMessageFails(true);
         ASSERT_TRUE(DoSend(c, SubscribeRequest(account, 23, Position(41))));
       },
       "dispatcher: the host gave no message or packer; the task waits",
       "fund_account:[6001] function:[CreateMessage, CreatePacker] error_no:[none]: "},
      {"a subscribe without a password", "6002",
       [&](const std::string& account) {
         // Ends the fault left on by the case before and lets its waiting subscribe be served,
         // before this case sends its own.
         c.SetCreateMessageFails(false);
         ASSERT_TRUE(WaitForIdleQueue());
         EXPECT_FALSE(DoSend(c, SubscribeRequest(account, 23, "0", /*with_password=*/false)));
       },
       // 订阅请求无法获取password字段，不支持断点续传
       "6002 \xb6\xa9\xd4\xc4\xc7\xeb\xc7\xf3\xce\xde\xb7\xa8\xbb\xf1\xc8\xa1"
       "password\xd7\xd6\xb6\xce\xa3\xac\xb2\xbb\xd6\xa7\xb3\xd6\xb6\xcf\xb5\xe3\xd0\xf8\xb4\xab",
       "fund_account:[6002] function:[620001 subscribe] error_no:[none]: "},
      {"an error reply when the host gives no packer", "6003",
       [&](const std::string& account) {
         c.SetCreatePackerFails(true);
         // The position has only eight characters, a date with no sequence behind it. The message
         // is taken but answered with an error, and the body of that reply is what needs the
         // packer.
         EXPECT_TRUE(DoSend(c, SubscribeRequest(account, 23, "20261222")));
         c.SetCreatePackerFails(false);
       },
       "error reply without a body: the host gave no packer",
       "fund_account:[6003] function:[CreatePacker] error_no:[10407]: "},
      {"a query refused in its row", "6004",
       [&](const std::string& account) {
         Subscribe(c, account, Position(41));
         MessageRef answer = AnswerTo(GapQuery(c, account), kQueryFn, 0);
         // The refusal stands in the row itself, so the cause line must show the row's 17.
         SetBody(answer,
                 {Col("fund_account", account), Col("error_no", 17),
                  Col("error_info", "refused for 6004")},
                 8);
         ASSERT_TRUE(DoReceive(c, answer));
       },
       "refused for 6004", "fund_account:[6004] function:[338330 query] error_no:[17]: "},
      {"a query answered without rows", "6005",
       [&](const std::string& account) {
         Subscribe(c, account, Position(41));
         MessageRef answer = AnswerTo(GapQuery(c, account), kQueryFn, 0);
         // A body that has columns but no row: there is no error_info to read, so the Error line's
         // text is empty and the cause line has to explain it.
         const std::string empty =
             hostsim::PackNoRows({{"fund_account", 'S', 255, 4}, {"error_info", 'S', 255, 4}});
         answer->GetField(8)->SetRaw(empty.data(), static_cast<int>(empty.size()));
         ASSERT_TRUE(DoReceive(c, answer));
       },
       "", "fund_account:[6005] function:[338330 query] error_no:[0]: the answer held no rows"},
      {"a query failed in tag 19", "6006",
       [&](const std::string& account) {
         Subscribe(c, account, Position(41));
         MessageRef answer = AnswerTo(GapQuery(c, account), kQueryFn, 0);
         // Here the failure is in the message's own tags, number in 19 and text in 20, and no body
         // is set.
         answer->GetField(19)->SetInt(-5, 0);
         answer->GetField(20)->SetStr("failed for 6006", 0);
         ASSERT_TRUE(DoReceive(c, answer));
       },
       "failed for 6006", "fund_account:[6006] function:[338330 query] error_no:[-5]: "},
      {"a report whose copy fails", "6007",
       [&](const std::string& account) {
         Subscribe(c, account, Position(41));
         // One failure, armed once the subscriber has settled at 41: report 42 is next in turn and
         // its copy meets it.
         hostsim::FailNextHostCalls(HostCall::kCreateMessage, 1);
         ASSERT_TRUE(DoReceive(c, PushMessage('B', DealText(account, Position(42)))));
       },
       "CreateMessage failed: report 42 of fund_account:[6007] not delivered",
       "fund_account:[6007] function:[CreateMessage] error_no:[none]: "},
      {"a report whose copy fails before the subscription has a position", "6008",
       [&](const std::string& account) {
         Subscribe(c, account, "0");
         hostsim::FailNextHostCalls(HostCall::kLoadBuffer, 1);
         ASSERT_TRUE(DoReceive(c, PushMessage('B', DealText(account, Position(42)))));
       },
       "LoadBuffer failed: report 42 of fund_account:[6008] not delivered",
       "fund_account:[6008] function:[LoadBuffer] error_no:[none]: "},
      {"a report without position that cannot be converted", "6009",
       [&](const std::string& account) {
         // The position "42" pushed below is too short to be usable, so the report counts as one
         // without position and the Error line gives no sequence. Converting it takes a packer,
         // which is refused.
         Subscribe(c, account, Position(41));
         hostsim::FailNextHostCalls(HostCall::kCreatePacker, 1);
         ASSERT_TRUE(DoReceive(c, PushMessage('B', DealText(account, "42"))));
       },
       "CreatePacker failed: report without position of fund_account:[6009] not delivered",
       "fund_account:[6009] function:[CreatePacker] error_no:[none]: "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    k.act(k.account);
    std::vector<std::string> lines;
    size_t at = 0;
    // The log may lag behind the call, so it is read again until the pair shows. The lambda fills
    // lines and at by reference, and the checks below use the same reading of the log.
    const bool logged = WaitUntil([&] {
      lines = LogLines("recvlog");
      // An Error line that is last does not count yet, as its cause may still be on its way.
      // Adding to at, instead of subtracting from size(), also keeps an empty log from wrapping
      // around.
      for (at = 0; at + 1 < lines.size(); ++at) {
        const Line line = Split(lines[at]);
        // The label has to match too: one case expects an empty text, which Split also gives for a
        // line it cannot cut.
        if (line.label == "  Error" && line.text == k.error) return true;
      }
      return false;
    });
    ASSERT_TRUE(logged) << "no Error line \"" << k.error << "\" followed by a line";
    const Line error = Split(lines[at]);
    const Line cause = Split(lines[at + 1]);
    EXPECT_EQ(cause.label, "Warning");
    EXPECT_EQ(cause.stamp, error.stamp) << "one clock reading for both";
    // rfind from position 0 can match only at the start, so this is a "starts with" test.
    ASSERT_EQ(cause.text.rfind(kCausePrefix, 0), 0u) << cause.text;
    // sizeof includes the closing null, hence the minus one. This holds only while kCausePrefix is
    // a char array, not a pointer.
    const std::string after_prefix = cause.text.substr(sizeof(kCausePrefix) - 1);
    EXPECT_EQ(after_prefix.rfind(k.cause, 0), 0u) << after_prefix;
    // More than 20 bytes must follow the expected start, so a cause line that stops after the
    // error number fails.
    EXPECT_GT(after_prefix.size(), k.cause.size() + 20) << "no consequence: " << after_prefix;
  }
  // Every Error line of the run has its cause right behind it.
  const std::vector<std::string> lines = LogLines("recvlog");
  // Counted over the whole log, so an Error line that no case expects, or one written twice, shows
  // as a wrong total.
  size_t errors = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (Split(lines[i]).label != "  Error") continue;
    ++errors;
    ASSERT_LT(i + 1, lines.size());
    EXPECT_EQ(Split(lines[i + 1]).text.rfind(kCausePrefix, 0), 0u) << lines[i];
  }
  EXPECT_EQ(errors, cases.size()) << "one Error line per case";
}

}  // namespace
}  // namespace velmora::testing
