#include "log/log_info.h"

#include <charconv>
#include <cstring>

#include "log/make_folders.h"
#include "port/clock.h"
#include "port/progress_signal.h"
#include "port/thread_end.h"
#include "util/bounded_copy.h"

namespace velmora {

struct CLogInfo::LogRecord {
  int32_t category = 0;
  int32_t date = 0;         // year * 10000 + month * 100 + day
  char time_text[16] = {};  // HH:MM:SS.mmm
  char text[1024] = {};
};

namespace {

constexpr size_t kMaxLine = 1023;  // bytes of a composed line before its CR LF

// The bracket labels of categories 1 to 7; category 0 is the text alone.
const char* const kLabels[] = {"  Event", "Warning", "  Error", "  Sub",
                               "  UnSub", "  Http",  "  Query"};
constexpr int kCategoryCount = 1 + static_cast<int>(sizeof(kLabels) / sizeof(kLabels[0]));

// Appends bytes to a fixed buffer, silently cutting at its capacity.
class BoundedWriter {
 public:
  BoundedWriter(char* buffer, size_t capacity)
      : p_(buffer), begin_(buffer), end_(buffer + capacity) {}

  void Text(const char* s) {
    while (*s != '\0' && p_ < end_) *p_++ = *s++;
  }
  // `value` in decimal, zero-padded to `width` characters as "%0*d" does.
  void Decimal(int value, int width) {
    char digits[16] = {};
    const char* const digits_end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
    const char* d = digits;
    if (*d == '-') Byte(*d++);
    for (int n = static_cast<int>(digits_end - digits); n < width; ++n) Byte('0');
    while (d < digits_end) Byte(*d++);
  }
  void Byte(char c) {
    if (p_ < end_) *p_++ = c;
  }
  size_t size() const { return static_cast<size_t>(p_ - begin_); }

 private:
  char* p_;
  char* const begin_;
  char* const end_;
};

}  // namespace

CLogInfo::CLogInfo(const char* path) : path_(path != nullptr ? path : "") {
  {
    MutexLock file_hold(&file_lock_);
    if (!path_.empty()) {
      MakeFolders("./Log");
      file_ = std::fopen(path_.c_str(), "ab");
    }
  }
  stop_requested_.store(false);
  exited_.store(false);
  running_.store(true);
  try {
    writer_thread_ = std::thread([this] {
      WriterLoop();
      {
        MutexLock end_hold(&end_mu_);
        running_.store(false);
        end_cv_.NotifyAll();
      }
      EndThreadHereIfUnloading();
    });
  } catch (...) {
    // No thread could be made: nothing would ever take a record, so WriteLog
    // drops them rather than let the queue grow.
    running_.store(false);
    exited_.store(true);
  }
}

CLogInfo::~CLogInfo() {
  if (writer_thread_.joinable()) {
    stop_requested_.store(true);
    queue_event_.Set();  // cuts an idle wait short; at most one more record is written
    // Waits for the running flag, not the thread handle: destroyed at a
    // library unload, the thread cannot finish exiting on Windows until the
    // unload is done (port/thread_end.h).
    {
      MutexLock end_hold(&end_mu_);
      while (running_.load()) end_cv_.Wait(&end_mu_);
    }
    ReleaseEndedThread(writer_thread_);
  }
  {
    MutexLock file_hold(&file_lock_);
    if (file_ != nullptr) {
      // Nothing is left to do about a log that cannot be flushed or closed.
      (void)std::fflush(file_);
      (void)std::fclose(file_);
      file_ = nullptr;
    }
  }
  MutexLock queue_hold(&queue_lock_);
  queue_.clear();
}

void CLogInfo::WriteLog(const char* text, int category) {
  if (!running_.load()) return;
  try {
    MutexLock file_hold(&file_lock_);
    const LocalDateTime now = LocalNow();
    std::unique_ptr<LogRecord> record(new LogRecord());
    record->category = category;
    record->date = now.date;
    BoundedWriter time(record->time_text, sizeof(record->time_text) - 1);
    time.Decimal(now.hour, 2);
    time.Byte(':');
    time.Decimal(now.minute, 2);
    time.Byte(':');
    time.Decimal(now.second, 2);
    time.Byte('.');
    time.Decimal(now.millisecond, 3);
    CopyBounded(record->text, text);

    bool was_empty;
    {
      MutexLock queue_hold(&queue_lock_);
      queue_.push_back(std::move(record));
      was_empty = queue_.size() == 1;
    }
    if (was_empty) queue_event_.Set();
  } catch (...) {
    // Out of memory: the record is lost, the caller goes on.
  }
}

void CLogInfo::WriterLoop() {
  do {
    std::unique_ptr<LogRecord> record = TakeRecord();
    if (record == nullptr) {
      queue_event_.Wait();  // the first record queued, or the destructor
      record = TakeRecord();
    }
    if (record != nullptr) WriteLine(*record);
  } while (!stop_requested_.load());
  exited_.store(true);
}

std::unique_ptr<CLogInfo::LogRecord> CLogInfo::TakeRecord() {
  MutexLock queue_hold(&queue_lock_);
  if (queue_.empty()) return nullptr;
  std::unique_ptr<LogRecord> record = std::move(queue_.front());
  queue_.pop_front();
  return record;
}

void CLogInfo::WriteLine(const LogRecord& record) {
  if (record.category < 0 || record.category >= kCategoryCount) return;
  char line[kMaxLine + 2];
  BoundedWriter out(line, kMaxLine);
  if (record.category != 0) {
    out.Byte('[');
    out.Decimal(record.date, 0);
    out.Byte(' ');
    out.Text(record.time_text);
    out.Text("][");
    out.Text(kLabels[record.category - 1]);
    out.Text("] ");
  }
  out.Text(record.text);
  size_t size = out.size();
  line[size++] = '\r';
  line[size++] = '\n';

  MutexLock file_hold(&file_lock_);
  if (file_ == nullptr) return;
  // A line the disk does not take is dropped: the log never stops the plug-in.
  (void)std::fwrite(line, 1, size, file_);
  (void)std::fflush(file_);
  SignalProgress();
}

}  // namespace velmora
