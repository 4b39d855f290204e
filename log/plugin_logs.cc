#include "log/plugin_logs.h"

#include <charconv>
#include <string>
#include <utility>

namespace velmora {

void PluginLogs::Open(bool on, int date) {
  on_.store(on, std::memory_order_relaxed);
  if (!on) return;
  auto push = std::make_shared<CLogInfo>(LogFileName(date, "pushlog"));
  auto recv = std::make_shared<CLogInfo>(LogFileName(date, "recvlog"));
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
