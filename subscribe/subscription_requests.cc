/*
 * Decides whether a message sent by the client is handled here or left to the host. HandleSend
 * filters by function, issue type and body, unpacks the body and passes it to HandleSubscribe or
 * HandleUnsubscribe. These update the account's record under its lock, release the lock and then
 * submit a task for the rest of the work. A request answered with an error reply counts as taken
 * too, because the client already has its answer.
 */
#include "subscribe/subscription_requests.h"

#include <memory>
#include <string>

#include "log/log_lines.h"
#include "plugin/host_entry.h"
#include "plugin/host_ref.h"
#include "plugin/protocol.h"
#include "subscribe/cut_accounts.h"
#include "subscribe/gap_life.h"
#include "subscribe/position_validation.h"
#include "subscribe/reply_error.h"
#include "subscribe/subscription.h"
#include "util/bounded_copy.h"

namespace velmora {
namespace {

// Marks the record inactive but leaves it in the entry's map, so a later subscribe finds it and
// refreshes it. Without an account or a record there is nothing to end here, and the host gets the
// request.
SendOutcome HandleUnsubscribe(const HostCallParts& p, const std::shared_ptr<CHostEntry>& entry,
                              IUnpacker* set, int32_t tag11) {
  const char* account = set->GetStr("fund_account");
  if (account == nullptr) return SendOutcome::kLeftToHost;
  const std::string account_text = account;
  CSubscription* sub = entry->FindAccount(account_text);
  if (sub == nullptr) return SendOutcome::kLeftToHost;
  {
    MutexLock l(&sub->mu);
    sub->active = false;
    // Never taken over: the host goes on with the request.
    if (!sub->has_password) return SendOutcome::kLeftToHost;
  }
  // Taken from this request, not from the record.
  const int32_t branch_no = set->GetInt("branch_no");
  WriteShortLine(p.logs, LineId::kRequestUnsubscribe,
                 {{"branch_no", branch_no}, {"fund_account", account_text}});
  p.tasks.Submit(TaskKind::kUnsubscribe, entry, sub, [&](PushTask& task) {
    task.fund_account = account_text;
    task.branch_no = branch_no;
    task.request_tag11 = tag11;
  });
  return SendOutcome::kTaken;
}

// After kNoPassword the host serves the request, after kBadPosition the client gets an error
// reply. In both cases the record stays inactive, so the next subscribe refreshes it again.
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
    // HandleUnsubscribe reads this later, so that the host which served the subscribe also gets
    // the unsubscribe.
    sub.has_password = false;
    WipeSecret(sub.password, sizeof sub.password);
    return Refresh::kNoPassword;
  }
  sub.has_password = true;
  sub.SetPassword(password);
  sub.issue_type = issue_type;
  sub.branch_no = set->GetInt("branch_no");
  char flag = set->GetChar("noreport_flag");
  // A flag that is not set counts as '0'; only '1' turns `noreport` on.
  if (flag == '\0') flag = '0';
  sub.noreport = flag == '1';
  const char* position = set->GetStr("position_str");
  // Checked before the position is stored and `active` is set, so a bad position leaves the
  // record's old one in place.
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
  // The sizes are listed beside the pointers because sizeof on an element of `texts` would give
  // the size of a pointer, not of the array.
  const size_t widths[4] = {sizeof sub.tag10_item0, sizeof sub.tag10_item1, sizeof sub.tag10_item2,
                            sizeof sub.tag10_item3};
  for (int i = 0; i < 4; ++i) {
    const char* item = routing->GetStr(i);
    // A missing or empty item leaves what the record already has, which may come from an earlier
    // session.
    if (item != nullptr && item[0] != '\0') CopyBounded(texts[i], widths[i], item);
  }
  sub.tag10_item4 = routing->GetInt(4);
  sub.tag10_item5 = routing->GetInt(5);
  return Refresh::kTaken;
}

// Checks the request from the outside in: columns, then rows, then the account's value. The record
// is looked up or added only after that, so a malformed request does not create one.
SendOutcome HandleSubscribe(const HostCallParts& p, const std::shared_ptr<CHostEntry>& entry,
                            IHostContext* context, IHostMessage* request, IUnpacker* set,
                            int issue_type, int32_t tag11) {
  // Reads the account itself, as it also serves the checks made before `account` is known; a
  // missing one becomes an empty text.
  const auto reply_error = [&](const char* text) {
    const char* account = set->GetStr("fund_account");
    ReplyError(p.registry, p.logs, request, context, text, account != nullptr ? account : "");
    return SendOutcome::kTaken;
  };
  if (set->FindColumn("fund_account") == -1 || set->FindColumn("branch_no") == -1) {
    return reply_error(reply_text::kMissingColumn);
  }
  if (set->GetRowCount() == 0) return reply_error(reply_text::kNoRows);
  const char* account = set->GetStr("fund_account");
  if (account == nullptr || account[0] == '\0') {
    return reply_error(reply_text::kEmptyAccount);
  }
  const std::string account_text = account;
  CSubscription* sub = entry->FindOrAddAccount(account_text);

  Refresh outcome = Refresh::kTaken;
  bool refreshed = false;
  int32_t branch_no;
  // As wide as the record's own field, so the log lines name the account as it is stored, possibly
  // cut.
  char stored_account[18];
  {
    MutexLock l(&sub->mu);
    // An active record keeps what it has; the request only queues another task.
    if (!sub->active) {
      // Has to come before RefreshRecord, whose DropHeld clears the gap this call reports on.
      NoteGapDropped(p.logs, *sub, "the client subscribed again");
      outcome = RefreshRecord(*sub, account_text, issue_type, set, request);
      refreshed = true;
    }
    // Copied out under the lock, so that the logging and the submit below need neither the lock
    // nor the record's fields.
    branch_no = sub->branch_no;
    CopyBounded(stored_account, sub->fund_account);
  }
  // Only after a refresh, so repeated subscribes to an active record do not note the same cut
  // again.
  if (refreshed) NoteAccountCut(p.logs, account_text);
  if (outcome == Refresh::kNoPassword) {
    WriteShortLine(p.logs, LineId::kRequestNoPassword, {{"fund_account", stored_account}});
    return SendOutcome::kLeftToHost;
  }
  if (outcome == Refresh::kBadPosition) {
    return reply_error(reply_text::kBadPosition);
  }
  WriteShortLine(p.logs, LineId::kRequestSubscribe,
                 {{"branch_no", branch_no}, {"fund_account", stored_account}});
  p.tasks.Submit(TaskKind::kSubscribe, entry, sub,
                 [tag11](PushTask& task) { task.request_tag11 = tag11; });
  return SendOutcome::kTaken;
}

}  // namespace

// Each check that fails leaves the message to the host untouched. The cheap field checks come
// first, and the body is unpacked only for a subscribe or an unsubscribe.
SendOutcome HandleSend(const HostCallParts& p, const std::shared_ptr<CHostEntry>& entry,
                       IHostContext* context, IHostMessage* message) {
  constexpr SendOutcome kLeft = SendOutcome::kLeftToHost;
  if (context == nullptr || message == nullptr || !entry) return kLeft;

  const int function_id = message->GetField(tag::kFunctionId)->GetInt(0);
  if (function_id != function_id::kSubscribe && function_id != function_id::kUnsubscribe) {
    return kLeft;
  }
  const int issue_type = message->GetField(tag::kIssueType)->GetInt(0);
  // Asked of a subscribe only: an unsubscribe goes on with whatever issue type it carries.
  if (function_id == function_id::kSubscribe && !IsKnownIssueType(issue_type)) return kLeft;
  const int32_t tag11 = message->GetField(tag::kClientValue)->GetInt(0);

  int length = 0;
  const void* body = message->GetField(tag::kBody)->GetRaw(&length, 0);
  // The second body field counts only when the first has none; the call sets `length` anew to go
  // with it.
  if (body == nullptr) body = message->GetField(tag::kSecondBody)->GetRaw(&length, 0);
  if (body == nullptr) return kLeft;
  // Owns the unpacker until this function returns; the handlers borrow the plain pointer and must
  // not keep it.
  HostRef<IUnpacker> set(context->CreateUnpacker(body, length));
  if (!set) return kLeft;
  // One of the plug-in's own upstream requests.
  if (set->FindColumn("plus_send") != -1) return kLeft;

  if (function_id == function_id::kUnsubscribe) {
    return HandleUnsubscribe(p, entry, set.get(), tag11);
  }
  return HandleSubscribe(p, entry, context, message, set.get(), issue_type, tag11);
}

}  // namespace velmora
