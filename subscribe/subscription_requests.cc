#include "subscribe/subscription_requests.h"

#include <memory>
#include <string>

#include "plugin/push_manager.h"
#include "subscribe/cut_accounts.h"
#include "subscribe/position_validation.h"
#include "subscribe/reply_error.h"
#include "util/bounded_copy.h"
#include "util/host_ref.h"
#include "util/text_line.h"

namespace velmora {
namespace {

constexpr int kSubscribe = 620001;
constexpr int kUnsubscribe = 620002;

bool IsSubscribableIssueType(int issue_type) {
  return issue_type == 17 || issue_type == 23 || issue_type == 33101;
}

int HandleUnsubscribe(CPushManager& m, const std::shared_ptr<CHostEntry>& entry, IUnpacker* set,
                      int32_t tag11) {
  const char* account = set->GetStr("fund_account");
  if (account == nullptr) return 0;
  const std::string account_text = account;
  CSubscription* sub = entry->FindAccount(account_text);
  if (sub == nullptr) return 0;
  {
    MutexLock l(&sub->mu);
    sub->active = false;
    // Never taken over: the host goes on with the request.
    if (!sub->has_password) return 0;
  }
  auto task = std::make_shared<PushTask>(entry, sub);
  task->kind = task_kind::kUnsubscribe;
  task->fund_account = account_text;
  task->branch_no = set->GetInt("branch_no");
  task->request_tag11 = tag11;
  TextLine<256> line;
  line.Add("RECV UNSUBINFO:branch_no:[")
      .Add(task->branch_no)
      .Add("],fund_account:[")
      .Add(task->fund_account.c_str())
      .Add("]");
  m.LogRecv(line.c_str(), log_category::kUnSub);
  m.Submit(std::move(task));
  return 1;
}

enum class Refresh { kTaken, kNoPassword, kBadPosition };

// Refreshes an inactive record from the request: a new session. What the
// record still holds was made for the old one (in its form, after its
// position) and is given back; upstream sends again from the new position.
Refresh RefreshRecord(CSubscription& sub, const std::string& account, int issue_type,
                      IUnpacker* set, IHostMessage* request) REQUIRES(sub.mu) {
  sub.DropHeld();
  CopyBounded(sub.query_position, "");
  CopyBounded(sub.fund_account, account.c_str());
  const char* password = set->GetStr("password");
  if (password == nullptr) {
    sub.has_password = false;
    WipeSecret(sub.password, sizeof sub.password);
    return Refresh::kNoPassword;
  }
  sub.has_password = true;
  sub.SetPassword(password);
  sub.issue_type = issue_type;
  sub.branch_no = set->GetInt("branch_no");
  char flag = set->GetChar("noreport_flag");
  if (flag == '\0') flag = '0';
  sub.noreport = flag == '1';
  const char* position = set->GetStr("position_str");
  if (!IsValidPosition(position)) return Refresh::kBadPosition;
  CopyBounded(sub.position_str, position);
  // A subscribe from an earlier position may reopen a hole whose query was
  // just sent: it must be asked for again at once.
  sub.last_query_start[0] = '\0';
  // A refused query blocked the old session only.
  sub.query_blocked = false;
  sub.active = true;
  IMessageField* routing = request->GetField(tag::kRouting);
  char* const texts[4] = {sub.tag10_item0, sub.tag10_item1, sub.tag10_item2, sub.tag10_item3};
  const size_t widths[4] = {sizeof sub.tag10_item0, sizeof sub.tag10_item1, sizeof sub.tag10_item2,
                            sizeof sub.tag10_item3};
  for (int i = 0; i < 4; ++i) {
    const char* item = routing->GetStr(i);
    if (item != nullptr && item[0] != '\0') CopyBounded(texts[i], widths[i], item);
  }
  sub.tag10_item4 = routing->GetInt(4);
  sub.tag10_item5 = routing->GetInt(5);
  return Refresh::kTaken;
}

int HandleSubscribe(CPushManager& m, const std::shared_ptr<CHostEntry>& entry,
                    IHostContext* context, IHostMessage* request, IUnpacker* set, int issue_type,
                    int32_t tag11) {
  if (set->FindColumn("fund_account") == -1 || set->FindColumn("branch_no") == -1) {
    return ReplyError(m, request, context, reply_text::kMissingColumn);
  }
  if (set->GetRowCount() == 0) return ReplyError(m, request, context, reply_text::kNoRows);
  const char* account = set->GetStr("fund_account");
  if (account == nullptr || account[0] == '\0') {
    return ReplyError(m, request, context, reply_text::kEmptyAccount);
  }
  const std::string account_text = account;
  CSubscription* sub = entry->FindOrAddAccount(account_text);

  Refresh outcome = Refresh::kTaken;
  bool refreshed = false;
  int32_t branch_no;
  char stored_account[18];
  {
    MutexLock l(&sub->mu);
    // An active record keeps what it has; the request only queues another task.
    if (!sub->active) {
      outcome = RefreshRecord(*sub, account_text, issue_type, set, request);
      refreshed = true;
    }
    branch_no = sub->branch_no;
    CopyBounded(stored_account, sub->fund_account);
  }
  if (refreshed) NoteAccountCut(m, account_text);
  if (outcome == Refresh::kNoPassword) {
    // 订阅请求无法获取password字段，不支持断点续传
    TextLine<256> line;
    line.Add(stored_account)
        .Add(
            " \xb6\xa9\xd4\xc4\xc7\xeb\xc7\xf3\xce\xde\xb7\xa8\xbb\xf1\xc8\xa1"
            "password\xd7\xd6\xb6\xce\xa3\xac\xb2\xbb\xd6\xa7\xb3\xd6\xb6\xcf\xb5\xe3\xd0"
            "\xf8\xb4\xab");
    m.LogRecv(line.c_str(), log_category::kError);
    return 0;
  }
  if (outcome == Refresh::kBadPosition) {
    return ReplyError(m, request, context, reply_text::kBadPosition);
  }
  TextLine<256> line;
  line.Add("RECV SUBINFO:branch_no:[")
      .Add(branch_no)
      .Add("],fund_account:[")
      .Add(stored_account)
      .Add("]");
  m.LogRecv(line.c_str(), log_category::kSub);
  auto task = std::make_shared<PushTask>(entry, sub);
  task->kind = task_kind::kSubscribe;
  task->request_tag11 = tag11;
  m.Submit(std::move(task));
  return 1;
}

}  // namespace

int HandleSend(CPushManager& m, IHostContext* context, IHostMessage* message) {
  if (context == nullptr || message == nullptr) return 0;
  std::shared_ptr<CHostEntry> entry = m.Lookup(context);
  if (!entry && m.Attach(context)) entry = m.Lookup(context);
  if (!entry) return 0;

  const int function_id = message->GetField(tag::kFunctionId)->GetInt(0);
  if (function_id != kSubscribe && function_id != kUnsubscribe) return 0;
  const int issue_type = message->GetField(tag::kIssueType)->GetInt(0);
  if (function_id == kSubscribe && !IsSubscribableIssueType(issue_type)) return 0;
  const int32_t tag11 = message->GetField(tag::kClientValue)->GetInt(0);

  int length = 0;
  const void* body = message->GetField(tag::kBody)->GetRaw(&length, 0);
  if (body == nullptr) body = message->GetField(tag::kSecondBody)->GetRaw(&length, 0);
  if (body == nullptr) return 0;
  HostRef<IUnpacker> set(context->CreateUnpacker(body, length));
  if (!set) return 0;
  // One of the plug-in's own upstream requests.
  if (set->FindColumn("plus_send") != -1) return 0;

  if (function_id == kUnsubscribe) return HandleUnsubscribe(m, entry, set.get(), tag11);
  return HandleSubscribe(m, entry, context, message, set.get(), issue_type, tag11);
}

}  // namespace velmora
