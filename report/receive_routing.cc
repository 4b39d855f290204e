#include "report/receive_routing.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "dispatch/dispatcher.h"
#include "dispatch/position.h"
#include "log/log_lines.h"
#include "plugin/host_entry.h"
#include "plugin/host_ref.h"
#include "plugin/protocol.h"
#include "port/clock.h"
#include "report/deliver_in_order.h"
#include "report/fill_record_from_row.h"
#include "report/fill_record_from_text.h"
#include "report/report_layouts.h"
#include "report/report_text.h"
#include "report/text_field.h"
#include "subscribe/subscription.h"
#include "util/bounded_copy.h"

namespace velmora {
namespace {

// The body of a report: tag 8, or tag 54 when 8 holds nothing, read by an
// unpacker, and a packer for the converted set, got only for a subscriber
// that needs one. Both are given back (the packer's buffer first) when it
// goes out of scope.
class ReportBody {
 public:
  bool Open(IHostContext* context, IHostMessage* message) {
    int length = 0;
    const void* data = message->GetField(tag::kSecondBody)->GetRaw(&length, 0);
    if (data == nullptr) data = message->GetField(tag::kBody)->GetRaw(&length, 0);
    if (data == nullptr) return false;
    IUnpacker* unpacker = context->CreateUnpacker(data, length);
    if (unpacker == nullptr) return false;
    row_.reset(unpacker);
    context_ = context;
    return true;
  }
  IUnpacker* row() const { return row_.get(); }
  // Null when the host gives none.
  IPacker* packer() {
    if (!packer_) {
      IPacker* packer = context_->CreatePacker(32);
      if (packer == nullptr) return nullptr;
      packer_.reset(packer);
    }
    return packer_.get();
  }

 private:
  IHostContext* context_ = nullptr;
  HostRef<IUnpacker> row_;
  HostRef<IPacker> packer_;  // declared after the row: given back before it
};

// The fields of a subscription that routing reads, under its lock, which
// routing then holds through delivery.
struct SubscriptionView {
  int32_t issue_type = 0;
  bool has_password = false;
  bool query_blocked = false;
  bool noreport = false;
};

SubscriptionView View(CSubscription& sub) REQUIRES(sub.mu) {
  SubscriptionView v;
  v.issue_type = sub.issue_type;
  v.has_password = sub.has_password;
  v.query_blocked = sub.query_blocked;
  v.noreport = sub.noreport;
  return v;
}

// Through the task's own record: its account text may be longer than the
// 17 bytes the record keeps, so no lookup by that copy would find it.
// Returns the account, for the Error line.
std::string BlockQueries(CSubscription& sub) {
  MutexLock l(&sub.mu);
  sub.query_blocked = true;
  return sub.fund_account;
}

// Packs the record set: business_type (the kind) and futu_hb_raw (the record).
void PackRecordSet(IPacker* packer, char kind, const uint8_t* record, int size) {
  packer->BeginPack();
  packer->AddField("business_type", 'S', 255, 4);
  packer->AddField("futu_hb_raw", 'R', 10240, 4);
  packer->AddChar(kind);
  packer->AddRaw(record, size);
  packer->EndPack();
}

// Packs the raw-mode set: LY (the kind) and QH (the report text).
void PackRawSet(IPacker* packer, char kind, const char* text) {
  packer->BeginPack();
  packer->AddField("LY", 'C', 255, 4);
  packer->AddField("QH", 'S', 255, 4);
  packer->AddChar(kind);
  packer->AddStr(text);
  packer->EndPack();
}

int RecordSize(int type) {
  return type == issue_type::kRecord17 ? kDealRecord17Size : kDealRecord23Size;
}

// A report without a usable position goes straight to the client, except an
// entrust report flagged for noreport subscribers only. Posted under the
// subscription's lock, as in-order delivery posts, so an entry detached
// meanwhile posts nothing and UnLoad waits for a post under way.
void PostDirect(CHostEntry& entry, [[maybe_unused]] CSubscription& sub, IHostMessage* message,
                bool status_flag, bool noreport) REQUIRES(sub.mu) {
  if (status_flag && !noreport) return;
  if (entry.closed()) return;
  entry.Post(message);
}

// The host gave no packer for a subscriber that needs a packed set: the
// report is lost here, never passed on in the wrong form. One with a
// position is asked for again like a hole; one without would have been
// posted at once (unless it is for noreport subscribers only), so that is
// what the Error line records.
void LoseForWantOfPacker(const DeliveryParts& d, const std::shared_ptr<CHostEntry>& entry,
                         CSubscription& sub, const SubscriptionView& view, const char* log_text,
                         std::string_view position, bool in_order, bool status_flag,
                         bool receipt_log) REQUIRES(sub.mu) {
  if (in_order) {
    DeliverUnconverted(d, entry, sub, "CreatePacker", log_text, position, receipt_log);
  } else if (!status_flag || view.noreport) {
    LogReportNotDelivered(d.logs, "CreatePacker", sub.fund_account, position.data(), false);
  }
}

void RouteAnswer(const std::shared_ptr<CHostEntry>& entry, IHostContext* context,
                 IHostMessage* message, int function_id, CSubscription* task_sub) {
  if (function_id == function_id::kSubscribe) {
    int length = 0;
    std::string position, account;
    bool have_position = false, have_account = false;
    if (const void* data = message->GetField(tag::kSecondBody)->GetRaw(&length, 0)) {
      HostRef<IUnpacker> set(context->CreateUnpacker(data, length));
      if (set) {
        if (const char* p = set->GetStr("position")) position = p, have_position = true;
      }
    }
    if (const void* data = message->GetField(tag::kBody)->GetRaw(&length, 0)) {
      HostRef<IUnpacker> set(context->CreateUnpacker(data, length));
      if (set) {
        if (const char* a = set->GetStr("fund_account")) account = a, have_account = true;
      }
    }
    if (have_position && have_account) {
      if (CSubscription* sub = entry->FindAccount(account)) {
        MutexLock l(&sub->mu);
        if (PositionSequence(sub->position_str) == 0) {
          CopyBounded(sub->position_str, position.c_str());
        }
      }
    }
  }
  // Posted under the subscription's lock, as its reports are: an entry
  // detached meanwhile posts nothing.
  MutexLock l(&task_sub->mu);
  if (function_id == function_id::kSubscribe) task_sub->subscribe_sent_seconds = 0;
  message->GetField(tag::kIssueType)->SetInt(task_sub->issue_type, 0);
  if (!entry->closed()) entry->Post(message);
}

ReceiveOutcome RoutePush(const DeliveryParts& d, const std::shared_ptr<CHostEntry>& entry,
                         IHostContext* context, IHostMessage* message) {
  ReportBody body;
  if (!body.Open(context, message)) return ReceiveOutcome::kPassOn;
  IUnpacker* row = body.row();

  const char* const qh = row->GetStr("QH");
  const char kind = row->GetChar("LY");
  const bool deal = IsDealReport(kind);
  // The pushed text is read in order, once: up to the account here, then
  // for a record from its start by the fill, which notes the status and the
  // position as it passes them, else on from the account.
  const FieldReader text = FieldReader::OfWorkText(qh);
  FieldReader reader = text;
  reader.SkipTo(deal ? kDealAccountField : kEntrustAccountField);
  // The account as it stands in the text, at most 31 bytes of it.
  const FieldView account = reader.Next();
  CSubscription* sub =
      entry->FindAccount(std::string_view(account.begin, std::min<size_t>(account.size, 31)));
  if (sub == nullptr) return ReceiveOutcome::kPassOn;
  // Held from the look at the record to the end of delivery.
  MutexLock hold(&sub->mu);
  const SubscriptionView view = View(*sub);
  if (!view.has_password || view.query_blocked) return ReceiveOutcome::kPassOn;

  // The work text is copied out only as a log text. Logging stays as it is
  // while the entry is open, which delivery checks before it logs.
  char work_copy[kWorkTextBytes + 1];
  const char* work = "";
  if (d.logs.on()) {
    std::memcpy(work_copy, text.text(), text.length());
    work_copy[text.length()] = '\0';
    work = work_copy;
  }
  const bool records = IsRecordIssueType(view.issue_type);
  uint8_t record[kDealRecord23Size];
  RoutingFields fields;
  if (records) {
    std::memset(record, 0, sizeof record);
    FillRecordFromText(text, view.issue_type, kind, record, &fields);
  } else {
    if (!deal) {
      reader.SkipTo(kEntrustStatusField);
      fields.status = reader.Next();
    }
    reader.SkipTo(deal ? kDealPositionField : kEntrustPositionField);
    fields.position = reader.Next();
  }
  const char status = deal ? '\0' : fields.status.First();
  const bool status_flag = !deal && (status == '0' || status == '1');
  char position_text[32];
  const std::string_view position(position_text, fields.position.Copy(position_text, 31));
  const bool in_order = position.size() >= 12;
  if (records) {
    IPacker* packer = body.packer();
    if (packer == nullptr) {
      LoseForWantOfPacker(d, entry, *sub, view, work, position, in_order, status_flag, true);
      return ReceiveOutcome::kTaken;
    }
    const int size = RecordSize(view.issue_type);
    PackRecordSet(packer, kind, record, size);
    message->GetField(tag::kIssueType)->SetInt(view.issue_type, 0);
    message->ResetField(tag::kBody);
    message->GetField(tag::kBody)->SetRaw(packer->GetPackBuf(), packer->GetPackLen());
  }
  if (in_order) {
    DeliverInOrder(d, entry, *sub, message, work, position, status_flag, true);
  } else {
    PostDirect(*entry, *sub, message, status_flag, view.noreport);
  }
  return ReceiveOutcome::kTaken;
}

ReceiveOutcome RouteQueryAnswer(const DeliveryParts& d, const std::shared_ptr<CHostEntry>& entry,
                                IHostContext* context, IHostMessage* message, bool timed_query,
                                CSubscription& task_sub) {
  constexpr ReceiveOutcome kTaken = ReceiveOutcome::kTaken;
  ReportBody body;
  if (!body.Open(context, message)) return ReceiveOutcome::kPassOn;
  IUnpacker* row = body.row();

  if (row->GetInt("error_no") != 0 || row->GetRowCount() == 0) {
    if (!timed_query) {
      const std::string account = BlockQueries(task_sub);
      const int error_no = row->GetInt("error_no");
      WriteLine(d.logs, error_no != 0 ? LineId::kRoutingQueryRefused : LineId::kRoutingQueryNoRows,
                {{"error_info", row->GetStr("error_info")},
                 {"fund_account", account},
                 {"error_no", error_no}});
    }
    return kTaken;
  }
  const char* account_text = row->GetStr("fund_account");
  const std::string account = account_text != nullptr ? account_text : "";
  const char* position_text = row->GetStr("position_str");
  const bool has_position = position_text != nullptr;
  const std::string position = has_position ? position_text : "";
  const char kind = row->GetChar("LY");
  const char entrust_status = row->GetChar("entrust_status");
  if (account_text == nullptr) return kTaken;
  CSubscription* sub = entry->FindAccount(account);
  if (sub == nullptr) return kTaken;
  MutexLock hold(&sub->mu);
  const SubscriptionView view = View(*sub);
  const bool status_flag = !IsDealReport(kind) && (entrust_status == '0' || entrust_status == '1');

  char text[1024] = {};
  if (view.issue_type == issue_type::kRawText || d.logs.on()) BuildReportText(row, kind, text);
  uint8_t record[kDealRecord23Size] = {};
  const bool records = IsRecordIssueType(view.issue_type);
  if (records) FillRecordFromRow(row, view.issue_type, kind, record);
  IPacker* packer = body.packer();
  if (packer == nullptr) {
    LoseForWantOfPacker(d, entry, *sub, view, text, position, has_position, status_flag, false);
    return kTaken;
  }

  message->GetField(tag::kFunctionId)->SetInt(function_id::kPushedReport, 0);
  message->GetField(tag::kIssueType)->SetInt(view.issue_type, 0);
  if (records) {
    PackRecordSet(packer, kind, record, RecordSize(view.issue_type));
    message->GetField(tag::kBody)->SetRaw(packer->GetPackBuf(), packer->GetPackLen());
  } else {
    PackRawSet(packer, kind, text);
    message->ResetField(tag::kSecondBody);
    message->GetField(tag::kSecondBody)->SetRaw(packer->GetPackBuf(), packer->GetPackLen());
  }
  if (has_position) {
    DeliverInOrder(d, entry, *sub, message, text, position, status_flag, false);
  } else {
    PostDirect(*entry, *sub, message, status_flag, view.noreport);
  }
  return kTaken;
}

}  // namespace

ReceiveOutcome RouteReceived(const HostCallParts& p, IHostContext* context, IHostMessage* message,
                             std::shared_ptr<CHostEntry>* found) {
  constexpr ReceiveOutcome kPassOn = ReceiveOutcome::kPassOn;
  if (context == nullptr || message == nullptr) return ReceiveOutcome::kNoEntry;
  std::shared_ptr<CHostEntry>& entry = *found;
  entry = p.registry.Lookup(context);
  // An answer arriving inside the dispatcher's own SendRequest must not bring
  // back a context that is being unloaded.
  if (!entry && !OnDispatcherSendPath()) entry = p.registry.Attach(context);
  if (!entry) return ReceiveOutcome::kNoEntry;

  const int function_id = message->GetField(tag::kFunctionId)->GetInt(0);
  if (function_id != function_id::kActivity && function_id != function_id::kSubscribe &&
      function_id != function_id::kUnsubscribe && function_id != function_id::kPushedReport &&
      function_id != function_id::kQuery) {
    return kPassOn;
  }
  const int issue_type = message->GetField(tag::kIssueType)->GetInt(0);
  if ((function_id == function_id::kSubscribe || function_id == function_id::kUnsubscribe ||
       function_id == function_id::kPushedReport) &&
      issue_type != issue_type::kRawText) {
    return kPassOn;
  }

  if (function_id == function_id::kActivity) {
    entry->last_activity.store(NowSeconds());
    return kPassOn;
  }
  const DeliveryParts delivery{p.tasks, p.logs};
  if (function_id == function_id::kPushedReport) {
    return RoutePush(delivery, entry, context, message);
  }

  // An answer to one of our own requests: claim its task.
  const int32_t serial = message->GetField(tag::kSerial)->GetInt(0);
  std::shared_ptr<PushTask> task = p.tasks.in_flight().Take(serial);
  if (!task) return kPassOn;
  // Keeps the task's entry, and so its subscription, alive while we read it.
  std::shared_ptr<CHostEntry> task_entry = p.registry.RegisteredEntryOf(*task, false, false);
  if (!task_entry || task->subscription == nullptr) return kPassOn;
  CSubscription* task_sub = task->subscription;
  const bool timed_query = task->timed_query;
  task.reset();

  if (function_id != function_id::kQuery) {
    RouteAnswer(entry, context, message, function_id, task_sub);
    return ReceiveOutcome::kTaken;
  }
  if (const int error_no = message->GetField(tag::kErrorNo)->GetInt(0); error_no != 0) {
    const std::string account = BlockQueries(*task_sub);
    WriteLine(p.logs, LineId::kRoutingQueryFailed,
              {{"error_text", message->GetField(tag::kErrorText)->GetStr(0)},
               {"fund_account", account},
               {"error_no", error_no}});
    return ReceiveOutcome::kTaken;
  }
  return RouteQueryAnswer(delivery, entry, context, message, timed_query, *task_sub);
}

}  // namespace velmora
