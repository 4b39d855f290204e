#include "dispatch/dispatcher.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "dispatch/position.h"
#include "dispatch/position_file.h"
#include "dispatch/position_file_names.h"
#include "log/log_lines.h"
#include "plugin/host_entry.h"
#include "plugin/host_interfaces.h"
#include "plugin/protocol.h"
#include "port/clock.h"
#include "port/thread.h"
#include "subscribe/gap_life.h"
#include "subscribe/subscription.h"
#include "util/bounded_copy.h"

namespace velmora {
namespace {

// The dispatcher's thread while it sends a request (0: none), so that its
// own request coming back through Send is known. A thread number, not a
// thread-local flag: the library then takes no thread-local slot of the
// process, which a reload would not give back.
std::atomic<uintptr_t> g_sending_thread{0};

// Every tag a request is given beside the function id. The one message serves
// every account, and a host's Prepare may keep what the last request set
// (another account's password in tag 54 or 8), so each is reset first.
constexpr int kRequestTags[] = {tag::kIssueType,  tag::kSerial,      tag::kBody,
                                tag::kSecondBody, tag::kClientValue, tag::kRouting};

// What a request needs of its subscription, copied under the subscription's
// lock so nothing is read while another thread rewrites it.
struct RequestFields {
  int32_t branch_no = 0;
  char fund_account[18] = {};
  char password[16] = {};
  char position_str[100] = {};
  char query_start[128] = {};
  char tag10_text[4][262] = {};
  int32_t tag10_int[2] = {};

  ~RequestFields() { WipeSecret(password, sizeof password); }
};

// What fills one column of a request body.
enum class Source {
  kBranchNo,             // the subscription's branch_no
  kFundAccount,          // the subscription's fund_account
  kPassword,             // the subscription's password
  kPosition,             // the subscription's position_str
  kResubscribePosition,  // position_str when at least 8 bytes, else empty
  kQueryStart,           // the query start worked out for the task
  kCharOne,              // '1'
  kCharZero,             // '0'
  kRawIssueType,         // 33101
  kTaskBranchNo,         // the branch_no of the client's unsubscribe request
  kTaskFundAccount,      // the fund_account of the client's unsubscribe request
};

struct BodyColumn {
  const char* name;
  char type;  // 'I' integer, 'S' text, 'C' character
  Source source;
};

// The four request bodies, columns in order.
constexpr BodyColumn kSubscribeBody[] = {
    {"branch_no", 'I', Source::kBranchNo},    {"fund_account", 'S', Source::kFundAccount},
    {"password", 'S', Source::kPassword},     {"position_str", 'S', Source::kPosition},
    {"noreport_flag", 'C', Source::kCharOne}, {"plus_send", 'C', Source::kCharZero},
};
constexpr BodyColumn kResubscribeBody[] = {
    {"branch_no", 'I', Source::kBranchNo},
    {"fund_account", 'S', Source::kFundAccount},
    {"position_str", 'S', Source::kResubscribePosition},
    {"noreport_flag", 'C', Source::kCharOne},
    {"plus_send", 'C', Source::kCharZero},
};
constexpr BodyColumn kQueryBody[] = {
    {"branch_no", 'I', Source::kBranchNo}, {"fund_account", 'S', Source::kFundAccount},
    {"password", 'S', Source::kPassword},  {"position_str", 'S', Source::kQueryStart},
    {"plus_send", 'C', Source::kCharZero},
};
constexpr BodyColumn kUnsubscribeBody[] = {
    {"issue_type", 'I', Source::kRawIssueType},
    {"branch_no", 'I', Source::kTaskBranchNo},
    {"fund_account", 'S', Source::kTaskFundAccount},
    {"plus_send", 'C', Source::kCharZero},
};

class Dispatcher {
 public:
  explicit Dispatcher(const DispatcherParts& parts) : p_(parts), objects_(parts.objects) {}
  ~Dispatcher() {
    MutexLock l(objects_.mu());
    objects_.GiveBack();
  }

  // Every waiting request before the saves: a position save (a file flush
  // and a rename, a folder flush per batch) never holds up a request.
  void Run() {
    TaskQueue& queue = p_.tasks.queue();
    while (!p_.stop.requested()) {
      if (ServeWaitingQuery()) continue;
      if (std::shared_ptr<PushTask> task = queue.PopRequest()) {
        Serve(task);
      } else if (queue.HasSaves()) {
        SaveWaiting(queue);
      } else {
        WaitForWorkOrToken(queue);
      }
    }
    // Queries still waiting for a token go back to the queue, as every task
    // in flight and not yet sent stands there: the next start's dispatcher
    // ends those whose context is gone.
    while (std::shared_ptr<PushTask> task = p_.budget.TakeWaiting()) queue.Push(task);
  }

 private:
  // Serves the first query waiting for a token once one is there; false when
  // none waits or no token is there yet.
  bool ServeWaitingQuery() {
    if (!p_.budget.HasWaiting() || p_.budget.MillisUntilToken(MonotonicMillis()) != 0) return false;
    std::shared_ptr<PushTask> task = p_.budget.TakeWaiting();
    if (!task) return false;
    serving_waiting_ = true;
    Serve(task);
    serving_waiting_ = false;
    return true;
  }

  // Waits for a push, the stop's wake, or, while queries wait for a token,
  // the time the next one is due. The wait is in real time: a test on the
  // manual clock wakes the queue's consumer after moving the clock on.
  void WaitForWorkOrToken(TaskQueue& queue) {
    if (!p_.budget.HasWaiting()) {
      queue.WaitForWork();
      return;
    }
    const int64_t due = p_.budget.MillisUntilToken(MonotonicMillis());
    if (due > 0) queue.wake_event().WaitFor(std::chrono::milliseconds(due));
  }

  // Writes the saves waiting now as one batch. A request that comes meanwhile,
  // or a waiting query whose token comes, is served before the next file, so
  // it waits for one file at most. The batch is written whole even after a
  // stop request: taken out of the queue, a save left unwritten would be lost.
  void SaveWaiting(TaskQueue& queue) {
    TaskQueue::Lane saves = queue.TakeSaves();
    PositionFileBatch batch(p_.logs);
    for (const std::shared_ptr<PushTask>& task : saves) {
      while (!p_.stop.requested()) {
        if (ServeWaitingQuery()) continue;
        std::shared_ptr<PushTask> request = queue.PopRequest();
        if (!request) break;
        Serve(request);
      }
      Save(task, batch);
    }
    batch.Finish();
  }

  // A save needs no host object: only its entry alive, held in use across
  // the write, so that an UnLoad writing the context's waiting saves comes
  // after it (CPushManager::DetachAndClose).
  void Save(const std::shared_ptr<PushTask>& task, PositionFileBatch& batch) {
    if (!p_.tasks.in_flight().Holds(task.get())) return;
    if (std::shared_ptr<CHostEntry> entry = p_.registry.RegisteredEntryOf(*task, true, false)) {
      SavePosition(*task->subscription, batch);
      entry->EndWorkerUse();
    }
    p_.tasks.in_flight().Remove(task.get());
  }

  // Gives the task one outcome: sent (stays in flight), saved or dropped
  // (ended here). A host that gives no message or packer keeps the task in
  // hand until it does, or until a stop request.
  void Serve(const std::shared_ptr<PushTask>& task) {
    // Replaced or removed from the map while it waited: nothing owns it.
    if (!p_.tasks.in_flight().Holds(task.get())) return;
    bool activity_touched = false;
    for (;;) {
      const bool touch = task->kind == TaskKind::kSubscribe && !activity_touched;
      std::shared_ptr<CHostEntry> entry = p_.registry.RegisteredEntryOf(*task, true, touch);
      activity_touched = true;
      if (!entry) {
        p_.tasks.in_flight().Remove(task.get());  // stale: its context was unloaded
        return;
      }
      if (ActWithHostObjects(task, *entry)) {
        entry->EndWorkerUse();
        return;
      }
      // While the entry is in use its subscription is alive: the line names
      // its account.
      if (!outage_logged_) {
        LogOutage(*task);
        outage_logged_ = true;
      }
      entry->EndWorkerUse();
      if (!PauseSeeingStop()) return;  // stop: the task stays in flight
    }
  }

  // Acts on the task with the message and packer, made from the entry's
  // context when missing; false when the host gives none. They are held
  // under their lock throughout, so an UnLoad of the context that made them
  // gives them back only between requests.
  bool ActWithHostObjects(const std::shared_ptr<PushTask>& task, CHostEntry& entry) {
    MutexLock l(objects_.mu());
    if (!objects_.Ensure(entry.context())) return false;
    outage_logged_ = false;
    message_ = objects_.message();
    packer_ = objects_.packer();
    Act(task, entry);
    message_ = nullptr;
    packer_ = nullptr;
    return true;
  }

  // Names the account of the task that waits, read under its lock.
  void LogOutage(const PushTask& task) {
    char account[18] = "";
    if (task.subscription != nullptr) {
      MutexLock l(&task.subscription->mu);
      CopyBounded(account, task.subscription->fund_account);
    }
    WriteLine(p_.logs, LineId::kDispatcherNoHostObjects, {{"fund_account", account}});
  }

  // Waits 100 ms; false when a stop was requested meanwhile.
  bool PauseSeeingStop() { return p_.stop.PauseUnlessStopped(std::chrono::milliseconds(100)); }

  void Act(const std::shared_ptr<PushTask>& task, CHostEntry& entry) {
    CSubscription& sub = *task->subscription;
    switch (task->kind) {
      case TaskKind::kSubscribe:
        SendSubscribe(*task, entry, sub);
        return;
      case TaskKind::kResubscribe:
        SendResubscribe(*task, entry, sub);
        return;
      case TaskKind::kSavePosition: {
        // Saves have a lane of their own; one that reaches here is written
        // alone.
        PositionFileBatch batch(p_.logs);
        SavePosition(sub, batch);
        break;
      }
      case TaskKind::kQuery:
        switch (SendQuery(*task, entry, sub)) {
          case QueryOutcome::kSent:
            return;
          case QueryOutcome::kWaits:
            // In flight while it waits; a second one for the subscription
            // would ask the same and ends here.
            if (p_.budget.Park(task, MonotonicMillis())) return;
            break;
          case QueryOutcome::kNone:
            break;
        }
        break;
      case TaskKind::kUnsubscribe:
        SendUnsubscribe(*task, entry, sub);
        return;
    }
    p_.tasks.in_flight().Remove(task.get());
  }

  void CopyFields(CSubscription& sub, RequestFields* f) {
    MutexLock l(&sub.mu);
    f->branch_no = sub.branch_no;
    CopyBounded(f->fund_account, sub.fund_account);
    CopyBounded(f->password, sub.password);
    CopyBounded(f->position_str, sub.position_str);
    CopyBounded(f->tag10_text[0], sizeof f->tag10_text[0], sub.tag10_item0);
    CopyBounded(f->tag10_text[1], sizeof f->tag10_text[1], sub.tag10_item1);
    CopyBounded(f->tag10_text[2], sizeof f->tag10_text[2], sub.tag10_item2);
    CopyBounded(f->tag10_text[3], sizeof f->tag10_text[3], sub.tag10_item3);
    f->tag10_int[0] = sub.tag10_item4;
    f->tag10_int[1] = sub.tag10_item5;
  }

  // Packs one row: the columns as declared, then their values in order.
  template <size_t N>
  void PackBody(const BodyColumn (&columns)[N], const RequestFields& f, const PushTask& task) {
    packer_->BeginPack();
    for (const BodyColumn& c : columns) packer_->AddField(c.name, c.type, 255, 4);
    for (const BodyColumn& c : columns) {
      switch (c.source) {
        case Source::kBranchNo:
          packer_->AddInt(f.branch_no);
          break;
        case Source::kFundAccount:
          packer_->AddStr(f.fund_account);
          break;
        case Source::kPassword:
          packer_->AddStr(f.password);
          break;
        case Source::kPosition:
          packer_->AddStr(f.position_str);
          break;
        case Source::kResubscribePosition:
          packer_->AddStr(std::strlen(f.position_str) >= 8 ? f.position_str : "");
          break;
        case Source::kQueryStart:
          packer_->AddStr(f.query_start);
          break;
        case Source::kCharOne:
          packer_->AddChar('1');
          break;
        case Source::kCharZero:
          packer_->AddChar('0');
          break;
        case Source::kRawIssueType:
          packer_->AddInt(issue_type::kRawText);
          break;
        case Source::kTaskBranchNo:
          packer_->AddInt(task.branch_no);
          break;
        case Source::kTaskFundAccount:
          packer_->AddStr(task.fund_account.c_str());
          break;
      }
    }
  }

  void SetBodyAndTags(int function_id, int32_t serial, bool issue_type, int body_tag, bool tag11,
                      int32_t tag11_value, const RequestFields* routing) {
    packer_->EndPack();
    message_->Prepare(0, function_id);
    for (int t : kRequestTags) message_->ResetField(t);
    if (issue_type) message_->GetField(tag::kIssueType)->SetInt(issue_type::kRawText, 0);
    message_->GetField(tag::kSerial)->SetInt(serial, 0);
    message_->GetField(body_tag)->SetRaw(packer_->GetPackBuf(), packer_->GetPackLen());
    if (tag11) message_->GetField(tag::kClientValue)->SetInt(tag11_value, 0);
    if (routing != nullptr) {
      IMessageField* field = message_->GetField(tag::kRouting);
      for (int i = 0; i < 4; ++i) {
        if (routing->tag10_text[i][0] != '\0') field->SetStr(routing->tag10_text[i], i);
      }
      for (int i = 0; i < 2; ++i) {
        if (routing->tag10_int[i] != 0) field->SetInt(routing->tag10_int[i], 4 + i);
      }
    }
  }

  // Hands the request over. The answer may come back through Receive inside
  // this call and end the task, so nothing of the task is touched afterwards.
  // Before the send: an answer may arrive inside it. A client that leaves
  // waits for no subscribe answer any more.
  static void NoteSubscribeSent(CSubscription& sub, bool sent) {
    MutexLock l(&sub.mu);
    sub.subscribe_sent_seconds = sent ? NowSeconds() : 0;
  }

  // From here the task waits for its answer, or is ended unanswered after
  // kUnansweredMillis: a host that gives no sender drops the request, and no
  // answer comes.
  void SendRequest(PushTask& task, CHostEntry& entry) {
    task.sent_millis.store(MonotonicMillis());
    IMessageSender* sender = entry.context()->GetSender();
    if (sender == nullptr) return;
    g_sending_thread.store(CurrentThreadKey());
    sender->SendRequest(message_, 0, 257);
    g_sending_thread.store(0);
  }

  void LogSend(LineId id, const RequestFields& f, const char* position) {
    WriteShortLine(
        p_.logs, id,
        {{"branch_no", f.branch_no}, {"fund_account", f.fund_account}, {"position_str", position}});
  }

  void SendSubscribe(PushTask& task, CHostEntry& entry, CSubscription& sub) {
    RequestFields f;
    CopyFields(sub, &f);
    const int32_t serial = task.serial;
    const int32_t tag11 = task.request_tag11;
    PackBody(kSubscribeBody, f, task);
    SetBodyAndTags(function_id::kSubscribe, serial, true, tag::kBody, true, tag11, &f);
    NoteSubscribeSent(sub, true);
    SendRequest(task, entry);
    LogSend(LineId::kDispatcherSubscribe, f, f.position_str);
  }

  void SendResubscribe(PushTask& task, CHostEntry& entry, CSubscription& sub) {
    RequestFields f;
    CopyFields(sub, &f);
    const int32_t serial = task.serial;
    task.resubscribe_done = true;
    PackBody(kResubscribeBody, f, task);
    SetBodyAndTags(function_id::kSubscribe, serial, true, tag::kBody, false, 0, &f);
    NoteSubscribeSent(sub, true);
    SendRequest(task, entry);
    LogSend(LineId::kDispatcherResubscribe, f, f.position_str);
  }

  enum class QueryOutcome { kSent, kNone, kWaits };

  // Works out the query start under the subscription's lock: none when
  // delivery caught up or the same start was just asked for; it waits when
  // the budget has no token for it, or others wait before it.
  QueryOutcome QueryStart(CSubscription& sub, RequestFields* f) {
    MutexLock l(&sub.mu);
    if (std::strlen(sub.query_position) < 12) return QueryOutcome::kNone;
    char next[128];
    if (!NextPositionText(sub.query_position, next)) return QueryOutcome::kNone;
    if (PositionSequence(sub.position_str) >= PositionSequence(next)) return QueryOutcome::kNone;
    const int64_t now = MonotonicMillis();
    if (std::strcmp(sub.last_query_start, next) == 0 &&
        now - sub.last_query_millis < kRepeatQueryMillis) {
      return QueryOutcome::kNone;
    }
    if (!serving_waiting_ && p_.budget.HasWaiting()) return QueryOutcome::kWaits;
    if (!p_.budget.TryTake(now)) return QueryOutcome::kWaits;
    CopyBounded(sub.last_query_start, next);
    sub.last_query_millis = now;
    CopyBounded(f->query_start, next);
    NoteQuerySent(p_.logs, sub, next);
    return QueryOutcome::kSent;
  }

  QueryOutcome SendQuery(PushTask& task, CHostEntry& entry, CSubscription& sub) {
    RequestFields f;
    const QueryOutcome outcome = QueryStart(sub, &f);
    if (outcome != QueryOutcome::kSent) return outcome;
    CopyFields(sub, &f);
    const int32_t serial = task.serial;
    const bool timed = task.timed_query;
    PackBody(kQueryBody, f, task);
    SetBodyAndTags(function_id::kQuery, serial, false, tag::kSecondBody, false, 0, nullptr);
    SendRequest(task, entry);
    if (!timed) LogSend(LineId::kDispatcherQuery, f, f.query_start);
    return QueryOutcome::kSent;
  }

  void SendUnsubscribe(PushTask& task, CHostEntry& entry, CSubscription& sub) {
    RequestFields f;
    CopyFields(sub, &f);
    const int32_t serial = task.serial;
    const int32_t tag11 = task.request_tag11;
    PackBody(kUnsubscribeBody, f, task);
    SetBodyAndTags(function_id::kUnsubscribe, serial, true, tag::kBody, true, tag11, nullptr);
    NoteSubscribeSent(sub, false);
    SendRequest(task, entry);
    LogSend(LineId::kDispatcherUnsubscribe, f, f.position_str);
  }

  void SavePosition(CSubscription& sub, PositionFileBatch& batch) {
    char account[18];
    char position[100];
    {
      MutexLock l(&sub.mu);
      // From here on a new run queues a save of its own.
      sub.save_queued = false;
      CopyBounded(account, sub.fund_account);
      CopyBounded(position, sub.position_str);
    }
    if (batch.Add(account, position)) WarnOfCaseClash(account);
  }

  // Where file names ignore letter case, two accounts that differ only in it
  // save into one file, each over the other's position.
  void WarnOfCaseClash(const char* account) {
    std::string earlier;
    if (!file_names_.FirstCaseClash(account, &earlier)) return;
    WriteShortLine(p_.logs, LineId::kPositionFileCaseClash,
                   {{"fund_account", account}, {"earlier", earlier}});
  }

  const DispatcherParts p_;
  DispatcherHostObjects& objects_;
  // objects_'s message and packer while ActWithHostObjects holds their lock;
  // null otherwise.
  IHostMessage* message_ = nullptr;
  IPacker* packer_ = nullptr;
  // An outage lasts until the host gives both objects, across tasks dropped
  // meanwhile as stale: it is logged once.
  bool outage_logged_ = false;
  // True while a query from the budget's line is served: it goes before the
  // queries that wait behind it.
  bool serving_waiting_ = false;
  // The names saved under since this start.
  PositionFileNames file_names_;
};

}  // namespace

bool OnDispatcherSendPath() { return g_sending_thread.load() == CurrentThreadKey(); }

void DispatcherThread(const DispatcherParts& parts) {
  Dispatcher dispatcher(parts);
  dispatcher.Run();
}

}  // namespace velmora
