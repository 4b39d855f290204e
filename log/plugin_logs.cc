#include "log/plugin_logs.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <utility>

#include "log/log_lines.h"

namespace velmora {

namespace {

constexpr char kFolder[] = "./Log";

// Tells `other` of `log`'s file events. Holds `other` weakly: the two writers
// report to each other, and neither may keep the other alive.
CLogInfo::FileEventSink ReportTo(const std::shared_ptr<CLogInfo>& other, LineId failed,
                                 LineId recovered) {
  std::weak_ptr<CLogInfo> weak = other;
  return [weak, failed, recovered](const LogFileEvent& event) {
    const std::shared_ptr<CLogInfo> log = weak.lock();
    if (!log) return;
    WriteLine(*log, event.recovered ? recovered : failed,
              {{"path", event.path},
               {"action", event.opening ? "opened" : "written"},
               {"error", int64_t{event.error}},
               {"error_name", event.error_name},
               {"lost", static_cast<int64_t>(event.lost_lines)}});
  };
}

}  // namespace

void PluginLogs::Open(bool on, int date, int keep_days) {
  on_.store(on, std::memory_order_relaxed);
  if (!on) return;
  auto push = std::make_shared<CLogInfo>(kFolder, "pushlog", date, keep_days);
  auto recv = std::make_shared<CLogInfo>(kFolder, "recvlog", date, keep_days);
  push->SetFileEventSink(ReportTo(recv, LineId::kPushLogFileFailed, LineId::kPushLogFileRecovered));
  recv->SetFileEventSink(ReportTo(push, LineId::kRecvLogFileFailed, LineId::kRecvLogFileRecovered));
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
