// PluginLogs: the plug-in's two log writers, recv_log and push_log, which
// exist only from a start with logging on to the stop after it. A writer
// stays alive for whoever holds a reference to it, so a host thread still
// logging when the stop lets go of it never writes through a freed one.
// Both roll to the new day's file at local midnight. A log file that cannot
// be opened or written is reported in the other log (an Error line with its
// cause when the failure begins, an Event line when the file takes lines
// again); when both fail, nothing can be reported. Lines a full queue drops
// are told in their own log, in one Warning once its writer goes on.
//
// Thread-safety: every function may be called from any thread. mu_
// (logs_lock) guards the two references and is a leaf. Each writer reports
// to the other while they are open; Close ends that before it lets go of
// them, so a writer's thread never holds the last reference to the other.
#ifndef VELMORA_LOG_PLUGIN_LOGS_H_
#define VELMORA_LOG_PLUGIN_LOGS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "log/log_info.h"
#include "port/mutex.h"

namespace velmora {

class PluginLogs {
 public:
  PluginLogs() = default;
  ~PluginLogs() { Close(); }
  PluginLogs(const PluginLogs&) = delete;
  PluginLogs& operator=(const PluginLogs&) = delete;

  // At a start: `on` says whether logging is on; when it is, both writers
  // are made for the local `date` (year * 10000 + month * 100 + day), each
  // deletes its files older than `keep_days` days (0: keeps all) then and at
  // each roll, and each queues at most `queue_bytes`.
  void Open(bool on, int date, int keep_days = 0,
            size_t queue_bytes = static_cast<size_t>(kDefaultLogQueueMib) << 20) EXCLUDES(mu_);
  // At the stop: lets go of both writers, which end once no thread holds them.
  void Close() EXCLUDES(mu_);

  // Whether the last start turned logging on: callers skip building texts
  // that no writer would take.
  bool on() const { return on_.load(std::memory_order_relaxed); }

  std::shared_ptr<CLogInfo> recv() EXCLUDES(mu_);
  std::shared_ptr<CLogInfo> push() EXCLUDES(mu_);
  // WriteLog on that writer; nothing while there is none.
  void Recv(const char* text, int category) EXCLUDES(mu_);
  void Push(const char* text, int category) EXCLUDES(mu_);

  // The failure of the recv or the push log's file in progress; `failing` is
  // false when there is none or no such writer.
  LogFileFailure RecvFileFailure() EXCLUDES(mu_);
  LogFileFailure PushFileFailure() EXCLUDES(mu_);
  // Lines the two writers' full queues dropped since the start.
  uint64_t QueueDroppedLines() EXCLUDES(mu_);

 private:
  std::atomic<bool> on_{false};
  Mutex mu_;
  std::shared_ptr<CLogInfo> recv_ GUARDED_BY(mu_);
  std::shared_ptr<CLogInfo> push_ GUARDED_BY(mu_);
};

// "./Log/<date>-<which>.log", `date` being year * 10000 + month * 100 + day.
std::string LogFileName(int date, const char* which);

}  // namespace velmora

#endif  // VELMORA_LOG_PLUGIN_LOGS_H_
