#include "log/plugin_logs.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <utility>

#include "log/log_lines.h"

namespace velmora {

namespace {

constexpr char kFolder[] = "./Log";

// The lines that tell of one writer's events.
struct EventLines {
  LineId failed;
  LineId recovered;
  LineId queue_dropped;
};

// Tells `other` of `self`'s file events, and `self` of the lines its queue
// dropped. Holds `other` weakly: the two writers report to each other, and
// neither may keep the other alive. `self` runs the sink on its own thread,
// so it outlives every call.
CLogInfo::FileEventSink ReportTo(CLogInfo* self, const std::shared_ptr<CLogInfo>& other,
                                 EventLines lines) {
  std::weak_ptr<CLogInfo> weak = other;
  return [self, weak, lines](const LogFileEvent& event) {
    if (event.queue_dropped != 0) {
      WriteLine(*self, lines.queue_dropped,
                {{"lines", static_cast<int64_t>(event.queue_dropped)},
                 {"total", static_cast<int64_t>(event.queue_dropped_total)}});
      return;
    }
    const std::shared_ptr<CLogInfo> log = weak.lock();
    if (!log) return;
    WriteLine(*log, event.recovered ? lines.recovered : lines.failed,
              {{"path", event.path},
               {"action", event.opening ? "opened" : "written"},
               {"error", int64_t{event.error}},
               {"error_name", event.error_name},
               {"lost", static_cast<int64_t>(event.lost_lines)}});
  };
}

}  // namespace

void PluginLogs::Open(bool on, int date, int keep_days, size_t queue_bytes) {
  on_.store(on, std::memory_order_relaxed);
  if (!on) return;
  auto push = std::make_shared<CLogInfo>(kFolder, "pushlog", date, keep_days);
  auto recv = std::make_shared<CLogInfo>(kFolder, "recvlog", date, keep_days);
  push->SetQueueLimit(queue_bytes);
  recv->SetQueueLimit(queue_bytes);
  push->SetFileEventSink(ReportTo(
      push.get(), recv,
      {LineId::kPushLogFileFailed, LineId::kPushLogFileRecovered, LineId::kPushLogQueueDropped}));
  recv->SetFileEventSink(ReportTo(
      recv.get(), push,
      {LineId::kRecvLogFileFailed, LineId::kRecvLogFileRecovered, LineId::kRecvLogQueueDropped}));
  MutexLock l(&mu_);
  push_ = std::move(push);
  recv_ = std::move(recv);
}

void PluginLogs::Close() {
  std::shared_ptr<CLogInfo> recv, push;
  {
    MutexLock l(&mu_);
    recv = std::move(recv_);
    push = std::move(push_);
  }
  // Waits for a report in progress to the other writer.
  if (push) push->SetFileEventSink(nullptr);
  if (recv) recv->SetFileEventSink(nullptr);
  // Destroyed here, outside the lock, unless a host thread still logs
  // through them; then the last such thread destroys them.
}

std::shared_ptr<CLogInfo> PluginLogs::recv() {
  MutexLock l(&mu_);
  return recv_;
}

std::shared_ptr<CLogInfo> PluginLogs::push() {
  MutexLock l(&mu_);
  return push_;
}

void PluginLogs::Recv(const char* text, int category) {
  if (auto log = recv()) log->WriteLog(text, category);
}

void PluginLogs::Push(const char* text, int category) {
  if (auto log = push()) log->WriteLog(text, category);
}

LogFileFailure PluginLogs::RecvFileFailure() {
  const std::shared_ptr<CLogInfo> log = recv();
  return log ? log->failure() : LogFileFailure{};
}

LogFileFailure PluginLogs::PushFileFailure() {
  const std::shared_ptr<CLogInfo> log = push();
  return log ? log->failure() : LogFileFailure{};
}

uint64_t PluginLogs::QueueDroppedLines() {
  const std::shared_ptr<CLogInfo> r = recv();
  const std::shared_ptr<CLogInfo> p = push();
  return (r ? r->queue_dropped_lines() : 0) + (p ? p->queue_dropped_lines() : 0);
}

std::string LogFileName(int date, const char* which) {
  char digits[16];
  char* const digits_end = std::to_chars(digits, digits + sizeof(digits), date).ptr;
  std::string name = "./Log/";
  name.append(digits, digits_end);
  name += '-';
  if (which != nullptr) name += which;
  name += ".log";
  return name;
}

}  // namespace velmora
