// A fixture for tests that drive the plug-in through its exports on the
// simulated host: a fresh working folder, a manual clock, contexts that are
// unloaded (and marked so on the host) at the end, and builders for the
// requests and answers of the protocol. Tests poll with WaitUntil for the
// worker threads. The host is strict: Prepare keeps tags, and a test fails
// when the plug-in called into a context after its UnLoad; UseKindHost makes
// it kind again for a test that needs the old host.
#ifndef VELMORA_TESTS_SUPPORT_PLUGIN_FIXTURE_H_
#define VELMORA_TESTS_SUPPORT_PLUGIN_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "hostsim/linked_plugin.h"
#include "hostsim/sim_host.h"
#include "hostsim/strict_host.h"
#include "plugin/push_manager.h"
#include "port/clock.h"
#include "tests/support/test_env.h"

namespace velmora {
// For test messages: a task kind prints as its character.
inline std::ostream& operator<<(std::ostream& out, TaskKind kind) {
  return out << static_cast<char>(kind);
}
}  // namespace velmora

namespace velmora::testing {

using hostsim::Col;
using hostsim::MessageData;
using hostsim::MessageRef;
using hostsim::SimContext;

constexpr int kSubscribeFn = 620001;
constexpr int kUnsubscribeFn = 620002;
constexpr int kPushFn = 620003;
constexpr int kQueryFn = 338330;
constexpr int kActivityFn = 620000;

// A request or answer message held by the test.
MessageRef NewMessage(int function_id, int issue_type);
// Sets tag 54 (or `tag`) to a one-row set.
void SetBody(const MessageRef& m, const std::vector<Col>& columns, int tag = 54);

// A client's subscribe request for `account`.
MessageRef SubscribeRequest(const std::string& account, int issue_type,
                            const std::string& position = "0", bool with_password = true,
                            char noreport = '0', int branch_no = 8);
MessageRef UnsubscribeRequest(const std::string& account, int branch_no = 8, int issue_type = 23);

// The result set in a message's tag, decoded; fails the test when unreadable.
hostsim::ResultSet BodyOf(const MessageData& m, int tag = 54);

// A position text: date 20261222 and a ten-digit sequence.
std::string Position(uint32_t sequence);

// Pushed report texts as upstream sends them (every field ended by 0x01):
// a deal text (43 fields; account in 10, position in 33) and an entrust text
// (38 fields; account in 7, status in 16, position in 31). `fields` sets
// further fields by number.
std::string DealText(const std::string& account, const std::string& position,
                     const std::vector<std::pair<int, std::string>>& fields = {});
std::string EntrustText(const std::string& account, const std::string& position, char status = '8',
                        const std::vector<std::pair<int, std::string>>& fields = {});
// A pushed report: 620003, issue type 33101, LY and QH in a tag 8 body.
MessageRef PushMessage(char kind, const std::string& text);

// A subscription's fields, copied under its lock; `found` false when the
// context has no entry or the account no record.
struct SubscriptionState {
  bool found = false;
  int issue_type = 0;
  bool has_password = false;
  bool query_blocked = false;
  bool noreport = false;
  bool active = false;
  std::string position_str;
  std::string query_position;
  size_t held = 0;
  size_t held_logs = 0;
  int64_t last_time = 0;
};

class PluginTest : public ::testing::Test {
 protected:
  PluginTest();
  ~PluginTest() override;

  // A new context (not loaded); `load` runs the plug-in's Load on it.
  SimContext& AddContext(bool load = true);
  void WriteIni(const std::string& content);

  bool DoSend(SimContext& c, const MessageRef& m) { return ::Send(&c, m.get(), 0); }
  bool DoReceive(SimContext& c, const MessageRef& m) { return ::Receive(&c, m.get(), 0); }
  // The plug-in's UnLoad, then the host marks the context unloaded.
  void Unload(SimContext& c);
  // The plug-in's Load of a context unloaded before (revived on the host first).
  bool Reload(SimContext& c);
  // For this test: Prepare keeps the tags and calls after UnLoad are counted;
  // the test fails at its end when any was made. Restored when it ends. On
  // from the start of every test; UseKindHost turns it off for one.
  void UseStrictHost();
  void UseKindHost() { strict_.reset(); }

  // Waits until the context's sender has seen `n` requests.
  bool WaitForRequests(SimContext& c, size_t n);
  bool WaitForPosts(SimContext& c, size_t n);
  // Waits until the dispatcher has nothing queued or in hand.
  bool WaitForIdleQueue();

  // This test's own plug-in state, which the exports use while it runs.
  CPushManager& manager() { return manager_; }
  // A subscription's fields in this test's manager (see SubscriptionState).
  SubscriptionState StateOf(SimContext& c, const std::string& account);

  ScopedWorkDir dir_;
  ManualClock clock_;
  std::optional<hostsim::ScopedHostStrictness> strict_;
  CPushManager manager_;
  ScopedManagerForTesting use_manager_{&manager_};
  std::vector<std::unique_ptr<SimContext>> contexts_;
};

}  // namespace velmora::testing

#endif  // VELMORA_TESTS_SUPPORT_PLUGIN_FIXTURE_H_

// ---- Helpers of the routing, delivery and timer tests ------------------------
#ifndef VELMORA_TESTS_SUPPORT_PLUGIN_FIXTURE_DELIVERY_HELPERS_H_
#define VELMORA_TESTS_SUPPORT_PLUGIN_FIXTURE_DELIVERY_HELPERS_H_

namespace velmora::testing {

// The requests with `function_id` that the context's sender has recorded, in order.
std::vector<MessageData> RequestsFor(SimContext& c, int function_id);
// The value of `column` in the first row of the set in `tag` as text ("" when
// absent), for requests and posted messages alike.
std::string CellText(const MessageData& m, int tag, const std::string& column);
// The query start (tag 8, position_str) of each 338330 request for `account`.
std::vector<std::string> QueryStarts(SimContext& c, const std::string& account);

// Returns once the dispatcher has served every task queued before the call: a
// subscribe through `marker` (a context used for nothing else) is queued
// behind the requests, then a save of no entry behind the saves; the
// dispatcher serves each lane in order.
bool DrainDispatcher(SimContext& marker);

// An upstream answer to a recorded request: `function_id`, `issue_type` and
// the request's serial in tag 12.
MessageRef AnswerTo(const MessageData& request, int function_id, int issue_type);

// The lines of a log file under ./Log ("recvlog" or "pushlog") of the manual
// clock's day, without their CR LF.
std::vector<std::string> LogLines(const std::string& name);
// The text parts of the complete lines of log `name` with category `label`.
std::vector<std::string> LoggedTexts(const std::string& name, const std::string& label);
// The lines of that log whose text (after the category label) is `text`.
size_t CountLogLines(const std::string& name, const std::string& label, const std::string& text);

}  // namespace velmora::testing

#endif  // VELMORA_TESTS_SUPPORT_PLUGIN_FIXTURE_DELIVERY_HELPERS_H_
