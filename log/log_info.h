// CLogInfo: the asynchronous writer of one log file. WriteLog stamps a text
// with the local date and time and queues it, under the queue's lock alone;
// the writer's own thread takes the whole queue at once, turns each record
// into one line by its category, appends the lines with CR LF and hands them
// to the system once per batch, then lets the next lines gather for a
// millisecond. A logging thread never waits for the file: the writer holds
// the queue's lock only to take the queue, and is woken only by the first
// line queued while it idles.
//
// Two forms: a fixed path, or a rolling daily file "<folder>/<date>-<tail>.log"
// in which each line goes to the file of its own stamp's date (the writer
// switches files within a batch when the date changes) and, when asked,
// files older than so many days are deleted at the start and at each switch.
//
// The queue is bounded: a line that would take it beyond its limit (the
// bytes of the texts and records queued) is dropped and counted, so a file
// that does not take its lines (a stalled disk or share) cannot grow the
// queue without end. Once the writer takes the queue again, the number
// dropped meanwhile is handed to the file event sink.
//
// A file that cannot be opened or written does not stop the writer: its lines
// are lost, the file (closed after a failed write) is opened again with each
// batch, and the failure is kept as one episode from the first failure to the
// next success. Each start and end of an episode is handed to the file event
// sink, on the writer's thread under the sink's own lock alone (the plug-in
// writes them to the other log).
//
// Thread-safety: WriteLog may be called from any number of threads at once;
// lines appear in the order of the calls, with stamps in the same order.
// Destruction must not overlap a WriteLog on the same object (the plug-in
// holds writers by shared_ptr for that); every line queued before it is
// written before the file is closed. A crash loses the lines of the batch in
// hand and those still queued.
#ifndef VELMORA_LOG_LOG_INFO_H_
#define VELMORA_LOG_LOG_INFO_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "port/append_file.h"
#include "port/auto_reset_event.h"
#include "port/clock.h"
#include "port/mutex.h"
#include "port/thread.h"

namespace velmora {

// The bytes a log's queue may hold when its owner does not say ("logqmb"):
// MiB, 64 on a 64-bit build, 8 on a 32-bit one (docs/velmora.ini says why).
constexpr int32_t kDefaultLogQueueMib = sizeof(void*) >= 8 ? 64 : 8;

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

// A log file's failure in progress: from the first failure to open or write
// it to the next success.
struct LogFileFailure {
  bool failing = false;
  std::string path;               // the file that failed last
  int error = 0;                  // the system's error number
  const char* error_name = "";    // its fixed ASCII name (port/os_error.h)
  int64_t since = 0;              // seconds since the epoch of the episode's first failure
  uint64_t lost_lines = 0;        // lines dropped since then
  uint64_t lost_lines_total = 0;  // lines dropped since the writer began, every episode
};

// The start or the end of a failure episode, as the sink is told of it; or,
// with `queue_dropped` above 0, lines the full queue dropped.
struct LogFileEvent {
  bool recovered = false;  // false: a failure began (or moved to another path)
  bool opening = false;    // the failure was to open the file, not to write it
  std::string path;        // the failing file, or the one written again
  int error = 0;           // of the failure (of the one that ended, for a recovery)
  const char* error_name = "";
  uint64_t lost_lines = 0;  // for a recovery: lines lost in the episode
  // Not 0: no file event, but the lines dropped since the queue was last
  // taken, and those dropped since the writer began.
  uint64_t queue_dropped = 0;
  uint64_t queue_dropped_total = 0;
};

class CLogInfo {
 public:
  using FileEventSink = std::function<void(const LogFileEvent&)>;

  // Creates "./Log", opens `path` for appending bytes as they are, and starts
  // the writer thread. A null or empty path opens no file.
  explicit CLogInfo(const char* path);
  explicit CLogInfo(const std::string& path) : CLogInfo(path.c_str()) {}
  // The rolling form: creates `folder`, deletes its files of `tail` older
  // than `keep_days` days (0: keeps all; log/log_retention.h), opens
  // "<folder>/<date>-<tail>.log" for the local `date` (year * 10000 + month *
  // 100 + day), and starts the writer thread.
  CLogInfo(const std::string& folder, const std::string& tail, int date, int keep_days);
  // Stops the writer thread once it has written every record queued so far,
  // then flushes and closes the file.
  virtual ~CLogInfo();

  CLogInfo(const CLogInfo&) = delete;
  CLogInfo& operator=(const CLogInfo&) = delete;

  // Queues `text` (null is the empty text; cut to 1023 bytes) with the local
  // time stamp. Categories 0 to 7 select the line format; others write
  // nothing. Never throws and never touches the disk: a record that cannot be
  // stored is dropped.
  void WriteLog(const char* text, int category) EXCLUDES(queue_lock_);
  // Queues two records with one clock reading in one hold of the queue's
  // lock: no other line comes between them, and both carry the same stamp
  // (so the same day's file). A record of a category outside 0 to 7 is left out.
  void WriteLogPair(const char* first, int first_category, const char* second, int second_category)
      EXCLUDES(queue_lock_);

  // Lines beyond `bytes` queued are dropped from now on; until it is called
  // the limit is kDefaultLogQueueMib MiB.
  void SetQueueLimit(size_t bytes) EXCLUDES(queue_lock_);
  // Lines the full queue dropped since the writer began.
  uint64_t queue_dropped_lines() EXCLUDES(queue_lock_);

  // The fixed path, or the rolling form's file at its construction.
  const std::string& path() const { return path_; }
  // The file lines go to now.
  std::string current_path() EXCLUDES(file_lock_);
  // The failure in progress, if any, as the writer last noted it: never
  // waits for a writer held in a write (the status writer reads it).
  LogFileFailure failure() EXCLUDES(failure_mu_);
  // Sets who is told of failure episodes (none: an empty sink); events from
  // before it was set are handed to it, by the writer's thread, soon after.
  // Returns once no call of the sink before it is in progress.
  void SetFileEventSink(FileEventSink sink) EXCLUDES(file_lock_, sink_mu_);
  // Runs `gate` on the writer's thread before each write to the file, with
  // the file's lock held: a test's gate that blocks is a stalled disk.
  void SetWriteGateForTesting(std::function<void()> gate) EXCLUDES(file_lock_);

 private:
  // One queued line's stamp and size; its text follows it in its chunk.
  struct LogRecord {
    int32_t category = 0;
    LocalDateTime at;
    size_t text_size = 0;
  };
  // Records in call order, each followed by its text, in chunks of a fixed
  // capacity: queueing one is two appends into room made beforehand, so a
  // queue that grows while the writer is held up never moves what it holds
  // under the queue's lock, and a batch swapped out keeps its chunks for the
  // next one.
  struct Batch {
    std::vector<std::string> chunks;  // the first `used` hold records; the rest are spare
    size_t used = 0;
    size_t records = 0;
    size_t text_bytes = 0;  // of the records' texts
  };

  void StartWriter();
  static void WriterThread(void* self);
  void WriterLoop();
  // Whether `records` more records with `text_bytes` of texts stay within
  // the limit; when not, they are counted as dropped.
  bool Admit(size_t text_bytes, size_t records) REQUIRES(queue_lock_);
  // Appends one record of `size` bytes of `text` stamped `at`; false when it
  // could not be stored.
  bool Enqueue(const char* text, size_t size, int category, const LocalDateTime& at)
      REQUIRES(queue_lock_);
  // Swaps the queue with `batch` (empty); false when the queue is empty.
  // *dropped gets the lines dropped since the last take.
  bool TakeBatch(Batch* batch, uint64_t* dropped) EXCLUDES(queue_lock_);
  // Tells the sink of `dropped` lines the full queue dropped.
  void ReportDropped(uint64_t dropped) EXCLUDES(sink_mu_, queue_lock_);
  void WriteBatch(const Batch& batch, std::string* lines) EXCLUDES(file_lock_);
  // Opens current_path_, making its folder first; notes the outcome.
  void OpenCurrent() REQUIRES(file_lock_);
  // Switches the rolling form to the file of `date`, deleting old files.
  void SwitchTo(int date) REQUIRES(file_lock_);
  // Appends `lines` (`count` records) to the file and empties it.
  void Flush(std::string* lines, size_t* count) REQUIRES(file_lock_);
  // file_.Write, after the test's write gate if one is set.
  bool AppendToFile(const char* data, size_t size, int* error) REQUIRES(file_lock_);
  void NoteFailure(bool opening, int error, uint64_t lost) REQUIRES(file_lock_);
  void NoteSuccess() REQUIRES(file_lock_);
  // Copies failure_ to where failure() reads it.
  void PublishFailure() REQUIRES(file_lock_) EXCLUDES(failure_mu_);
  // Hands the events noted so far to the sink, outside every lock.
  void DeliverFileEvents() EXCLUDES(file_lock_, sink_mu_);

  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> exited_{true};
  // The writer thread is alive; turns false under end_mu_, with end_cv_
  // notified, as the thread's last step in the plug-in's code.
  std::atomic<bool> running_{false};
  Mutex end_mu_;  // a leaf
  CondVar end_cv_;
  Thread writer_thread_;

  // WriteLog reads the clock under queue_lock_, so the order of the stamps is
  // the order of the queue. The two locks are leaves, never held together
  // (docs/architecture.md).
  AutoResetEvent queue_event_;  // set by the first record queued to an idle writer
  Mutex queue_lock_;
  Batch queue_ GUARDED_BY(queue_lock_);
  // The writer found the queue empty and waits, or is about to, for the event.
  bool writer_idle_ GUARDED_BY(queue_lock_) = false;
  size_t queue_limit_ GUARDED_BY(queue_lock_) = static_cast<size_t>(kDefaultLogQueueMib) << 20;
  uint64_t dropped_ GUARDED_BY(queue_lock_) = 0;  // since the last take
  uint64_t dropped_total_ GUARDED_BY(queue_lock_) = 0;

  Mutex file_lock_;
  AppendFile file_ GUARDED_BY(file_lock_);
  std::string current_path_ GUARDED_BY(file_lock_);
  int open_date_ GUARDED_BY(file_lock_) = 0;  // the rolling form's file date
  LogFileFailure failure_ GUARDED_BY(file_lock_);
  std::vector<LogFileEvent> events_ GUARDED_BY(file_lock_);  // not yet handed to the sink
  std::function<void()> write_gate_ GUARDED_BY(file_lock_);
  // A leaf, taken alone or under file_lock_ by the writer.
  Mutex failure_mu_;
  LogFileFailure failure_seen_ GUARDED_BY(failure_mu_);
  // Held while the sink runs, which queues lines to the other writer (or,
  // for lines the queue dropped, to this one): taken alone, then only one
  // writer's queue lock under it.
  Mutex sink_mu_;
  FileEventSink sink_ GUARDED_BY(sink_mu_);

  const bool rolling_ = false;
  const std::string folder_;  // the rolling form's
  const std::string tail_;
  const int keep_days_ = 0;
  const std::string path_;
};

}  // namespace velmora

#endif  // VELMORA_LOG_LOG_INFO_H_
