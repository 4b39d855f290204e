// CLogInfo: the asynchronous writer of one log file. WriteLog stamps a text
// with the local date and time and queues it; the writer's own thread turns
// each record into one line by its category, appends it with CR LF and
// flushes. A logging thread does no file work itself, but WriteLog takes
// file_lock, which the writer holds across each line's write and flush, so
// it can wait for one line to reach the disk.
//
// Thread-safety: WriteLog may be called from any number of threads at once;
// lines appear in the order of the calls. Destruction must not overlap a
// WriteLog on the same object (the plug-in holds writers by shared_ptr for
// that). A file that cannot be opened leaves the writer running without a
// file: its lines are dropped silently.
#ifndef VELMORA_LOG_LOG_INFO_H_
#define VELMORA_LOG_LOG_INFO_H_

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "port/auto_reset_event.h"
#include "port/mutex.h"

namespace velmora {

// The categories WriteLog knows; each selects a line format.
namespace log_category {
constexpr int kPlain = 0;
constexpr int kEvent = 1;
constexpr int kWarning = 2;
constexpr int kError = 3;
constexpr int kSub = 4;
constexpr int kUnSub = 5;
constexpr int kHttp = 6;
constexpr int kQuery = 7;
}  // namespace log_category

class CLogInfo {
 public:
  // Creates "./Log", opens `path` for appending bytes as they are, and starts
  // the writer thread. A null or empty path opens no file.
  explicit CLogInfo(const char* path);
  explicit CLogInfo(const std::string& path) : CLogInfo(path.c_str()) {}
  // Stops the writer thread (the record in hand may still be written), then
  // flushes and closes the file; records still queued are discarded.
  virtual ~CLogInfo();

  CLogInfo(const CLogInfo&) = delete;
  CLogInfo& operator=(const CLogInfo&) = delete;

  // Queues `text` (null is the empty text; cut to 1023 bytes) with the local
  // time stamp. Categories 0 to 7 select the line format; others write
  // nothing. Never throws and never touches the disk: a record that cannot be
  // allocated is dropped.
  void WriteLog(const char* text, int category) EXCLUDES(file_lock_, queue_lock_);

  const std::string& path() const { return path_; }

 private:
  struct LogRecord;

  void WriterLoop();
  std::unique_ptr<LogRecord> TakeRecord() EXCLUDES(queue_lock_);
  void WriteLine(const LogRecord& record) EXCLUDES(file_lock_);

  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> exited_{true};
  // The writer thread is alive; turns false under end_mu_, with end_cv_
  // notified, as the thread's last step in the plug-in's code.
  std::atomic<bool> running_{false};
  Mutex end_mu_;  // a leaf
  CondVar end_cv_;
  std::thread writer_thread_;

  // WriteLog holds file_lock_ while it queues, so records enter the queue in
  // the order of their stamps; the writer thread takes each lock alone (the
  // order is in docs/architecture.md).
  AutoResetEvent queue_event_;  // set when the queue goes from empty to one record
  Mutex queue_lock_ ACQUIRED_AFTER(file_lock_);
  std::deque<std::unique_ptr<LogRecord>> queue_ GUARDED_BY(queue_lock_);

  Mutex file_lock_;
  std::FILE* file_ GUARDED_BY(file_lock_) = nullptr;

  const std::string path_;
};

}  // namespace velmora

#endif  // VELMORA_LOG_LOG_INFO_H_
