#include "log/log_info.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "log/log_retention.h"
#include "log/make_folders.h"
#include "port/clock.h"
#include "port/os_error.h"
#include "port/progress_signal.h"
#include "port/thread_end.h"

namespace velmora {

namespace {

constexpr size_t kMaxLine = 1023;  // bytes of a composed line before its CR LF
constexpr size_t kMaxText = 1023;  // bytes kept of a caller's text
// A batch's buffers keep their capacity from one batch to the next, up to this
// much; a burst beyond it gives its memory back once written.
constexpr size_t kKeptBytes = size_t{1} << 20;
// The capacity of a chunk of queued records: many lines, and never less than one.
constexpr size_t kChunkBytes = size_t{16} << 10;
// How long the writer lets lines gather after a batch before it takes the next.
constexpr std::chrono::milliseconds kGatherPause{1};

// The bracket labels of categories 1 to 7; category 0 is the text alone.
const char* const kLabels[] = {"  Event", "Warning", "  Error", "  Sub",
                               "  UnSub", "  Http",  "  Query"};
constexpr int kCategoryCount = 1 + static_cast<int>(sizeof(kLabels) / sizeof(kLabels[0]));

// "<folder>/<date>-<tail>.log".
std::string DailyName(const std::string& folder, int date, const std::string& tail) {
  char digits[16];
  char* const digits_end = std::to_chars(digits, digits + sizeof(digits), date).ptr;
  std::string name = folder;
  name += '/';
  name.append(digits, digits_end);
  name += '-';
  name += tail;
  name += ".log";
  return name;
}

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
  void Bytes(const char* s, size_t n) {
    for (const char* const end = s + n; s < end && p_ < end_;) *p_++ = *s++;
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
      current_path_ = path_;
      OpenCurrent();
    }
  }
  StartWriter();
}

CLogInfo::CLogInfo(const std::string& folder, const std::string& tail, int date, int keep_days)
    : rolling_(true),
      folder_(folder),
      tail_(tail),
      keep_days_(keep_days),
      path_(DailyName(folder, date, tail)) {
  {
    MutexLock file_hold(&file_lock_);
    open_date_ = date;
    current_path_ = path_;
    MakeFolders(folder_.c_str());
    (void)DeleteOldLogFiles(folder_.c_str(), tail_, date, keep_days_);
    OpenCurrent();
  }
  StartWriter();
}

void CLogInfo::StartWriter() {
  stop_requested_.store(false);
  exited_.store(false);
  running_.store(true);
  if (!writer_thread_.Start(&CLogInfo::WriterThread, this)) {
    // No thread could be made: nothing would ever take a record, so WriteLog
    // drops them rather than let the queue grow.
    running_.store(false);
    exited_.store(true);
  }
}

void CLogInfo::WriterThread(void* self) {
  CLogInfo* log = static_cast<CLogInfo*>(self);
  log->WriterLoop();
  {
    MutexLock end_hold(&log->end_mu_);
    log->running_.store(false);
    log->end_cv_.NotifyAll();
  }
  EndThreadHereIfUnloading();
}

CLogInfo::~CLogInfo() {
  if (writer_thread_.joinable()) {
    stop_requested_.store(true);
    queue_event_.Set();  // wakes an idle writer, which writes what is queued and ends
    // Waits for the running flag first: destroyed at a library unload, the
    // thread cannot finish exiting on Windows until the unload is done, and
    // is then let go of rather than joined (port/thread_end.h). Otherwise it
    // is joined, so no code of the library runs on it once this returns.
    {
      MutexLock end_hold(&end_mu_);
      while (running_.load()) end_cv_.Wait(&end_mu_);
    }
    ReleaseEndedThread(writer_thread_);
  }
  {
    MutexLock file_hold(&file_lock_);
    file_.Close();
  }
}

std::string CLogInfo::current_path() {
  MutexLock file_hold(&file_lock_);
  return current_path_;
}

LogFileFailure CLogInfo::failure() {
  MutexLock failure_hold(&failure_mu_);
  return failure_seen_;
}

void CLogInfo::SetFileEventSink(FileEventSink sink) {
  {
    // Waits for a report in progress: once this returns with an empty sink,
    // the writer no longer calls the one before.
    MutexLock sink_hold(&sink_mu_);
    sink_ = std::move(sink);
  }
  bool waiting;
  {
    MutexLock file_hold(&file_lock_);
    waiting = !events_.empty();
  }
  // The writer hands them over at its next pass.
  if (waiting) queue_event_.Set();
}

namespace {

bool KnownCategory(int category) { return category >= 0 && category < kCategoryCount; }

// The bytes of `text` that are queued.
size_t TextSize(const char* text) {
  if (text == nullptr) return 0;
  const void* end = std::memchr(text, '\0', kMaxText);
  return end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - text) : kMaxText;
}

}  // namespace

void CLogInfo::SetQueueLimit(size_t bytes) {
  MutexLock queue_hold(&queue_lock_);
  queue_limit_ = bytes;
}

uint64_t CLogInfo::queue_dropped_lines() {
  MutexLock queue_hold(&queue_lock_);
  return dropped_total_;
}

void CLogInfo::SetWriteGateForTesting(std::function<void()> gate) {
  MutexLock file_hold(&file_lock_);
  write_gate_ = std::move(gate);
}

bool CLogInfo::Admit(size_t text_bytes, size_t records) {
  // The queue counts its records and their texts' bytes as it goes: the cost
  // is a few integer operations under the lock the caller holds anyway.
  if (queue_.text_bytes + text_bytes + (queue_.records + records) * sizeof(LogRecord) <=
      queue_limit_) {
    return true;
  }
  dropped_ += records;
  dropped_total_ += records;
  return false;
}

bool CLogInfo::Enqueue(const char* text, size_t size, int category, const LocalDateTime& at) {
  static_assert(kChunkBytes >= sizeof(LogRecord) + kMaxText, "a chunk holds any one record");
  static_assert(std::is_trivially_copyable_v<LogRecord>, "a record is stored as its bytes");
  std::vector<std::string>& chunks = queue_.chunks;
  const size_t bytes = sizeof(LogRecord) + size;
  try {
    if (queue_.used == 0 || chunks[queue_.used - 1].size() + bytes > kChunkBytes) {
      if (queue_.used == chunks.size()) chunks.emplace_back();
      chunks[queue_.used].reserve(kChunkBytes);  // a spare one has it already
      ++queue_.used;
    }
  } catch (...) {
    // Out of memory: the record is lost, the caller goes on.
    return false;
  }
  // Within the room reserved: neither append allocates.
  std::string& chunk = chunks[queue_.used - 1];
  const LogRecord record{category, at, size};
  char header[sizeof(LogRecord)];
  std::memcpy(header, &record, sizeof header);
  chunk.append(header, sizeof header);
  chunk.append(text != nullptr ? text : "", size);
  ++queue_.records;
  queue_.text_bytes += size;
  return true;
}

void CLogInfo::WriteLog(const char* text, int category) {
  if (!running_.load()) return;
  // Nothing would be written for it, and no later line depends on it.
  if (!KnownCategory(category)) return;
  const size_t size = TextSize(text);
  bool writer_was_idle;
  {
    MutexLock queue_hold(&queue_lock_);
    if (!Admit(size, 1) || !Enqueue(text, size, category, LocalNow())) return;
    writer_was_idle = writer_idle_;
    writer_idle_ = false;
  }
  if (writer_was_idle) queue_event_.Set();
}

void CLogInfo::WriteLogPair(const char* first, int first_category, const char* second,
                            int second_category) {
  if (!running_.load()) return;
  const bool first_known = KnownCategory(first_category);
  const bool second_known = KnownCategory(second_category);
  if (!first_known && !second_known) return;
  const size_t first_size = first_known ? TextSize(first) : 0;
  const size_t second_size = second_known ? TextSize(second) : 0;
  bool writer_was_idle;
  {
    MutexLock queue_hold(&queue_lock_);
    // Both or neither: an Error line is not queued without its cause.
    if (!Admit(first_size + second_size, size_t{first_known} + size_t{second_known})) return;
    const LocalDateTime at = LocalNow();
    bool queued = false;
    if (first_known) queued = Enqueue(first, first_size, first_category, at);
    if (second_known) queued = Enqueue(second, second_size, second_category, at) || queued;
    if (!queued) return;
    writer_was_idle = writer_idle_;
    writer_idle_ = false;
  }
  if (writer_was_idle) queue_event_.Set();
}

void CLogInfo::WriterLoop() {
  Batch batch;
  std::string lines;
  for (;;) {
    // Read before the queue is taken: once the stop is seen, a queue found
    // empty holds every line logged before the destructor began.
    const bool stopping = stop_requested_.load();
    uint64_t dropped = 0;
    const bool took = TakeBatch(&batch, &dropped);
    // Said at once, so that it comes right after the lines before the drop.
    if (dropped != 0) ReportDropped(dropped);
    if (took) WriteBatch(batch, &lines);
    DeliverFileEvents();
    if (!took) {
      if (stopping) break;
      queue_event_.Wait();  // the first record queued to an idle writer, or the destructor
      continue;
    }
    // Spare chunks are kept up to kKeptBytes, the rest given back.
    const size_t kept_chunks = std::min(batch.chunks.size(), kKeptBytes / kChunkBytes);
    batch.chunks.resize(kept_chunks);
    for (std::string& chunk : batch.chunks) chunk.clear();
    batch.used = 0;
    batch.records = 0;
    batch.text_bytes = 0;
    if (lines.capacity() > kKeptBytes) std::string().swap(lines);
    // Lets the next lines gather: callers do not wake a writer that is not
    // idle, so a steady stream costs them no wake-up per line, and the file
    // one write per pause rather than per line.
    if (!stopping) queue_event_.WaitFor(kGatherPause);
  }
  exited_.store(true);
}

bool CLogInfo::TakeBatch(Batch* batch, uint64_t* dropped) {
  MutexLock queue_hold(&queue_lock_);
  *dropped = dropped_;
  dropped_ = 0;
  if (queue_.records == 0) {
    writer_idle_ = true;  // the next WriteLog wakes it
    return false;
  }
  std::swap(queue_.chunks, batch->chunks);
  std::swap(queue_.used, batch->used);
  std::swap(queue_.records, batch->records);
  std::swap(queue_.text_bytes, batch->text_bytes);
  return true;
}

void CLogInfo::ReportDropped(uint64_t dropped) {
  uint64_t total;
  {
    MutexLock queue_hold(&queue_lock_);
    total = dropped_total_;
  }
  MutexLock sink_hold(&sink_mu_);
  if (!sink_) return;  // counted all the same
  LogFileEvent event;
  event.queue_dropped = dropped;
  event.queue_dropped_total = total;
  sink_(event);
}

void CLogInfo::WriteBatch(const Batch& batch, std::string* lines) {
  {
    // Besides this thread only the destructor, once this thread has ended,
    // and the short reads of the path and the failure take file_lock.
    MutexLock file_hold(&file_lock_);
    lines->clear();
    size_t count = 0;  // records in `lines`
    // A file that could not be opened is tried again once per batch.
    LogRecord first;
    if (batch.records != 0) std::memcpy(&first, batch.chunks[0].data(), sizeof first);
    if (!file_.is_open() && !current_path_.empty() && batch.records != 0 &&
        (!rolling_ || first.at.date == open_date_)) {
      OpenCurrent();
    }
    for (size_t c = 0; c < batch.used; ++c) {
      const std::string& chunk = batch.chunks[c];
      for (size_t at = 0; at < chunk.size();) {
        LogRecord record;
        std::memcpy(&record, chunk.data() + at, sizeof record);
        const char* const text = chunk.data() + at + sizeof record;
        at += sizeof record + record.text_size;
        if (rolling_ && record.at.date != open_date_) {
          Flush(lines, &count);
          SwitchTo(record.at.date);
        }
        char line[kMaxLine + 2];
        BoundedWriter out(line, kMaxLine);
        if (record.category != 0) {
          // The stamp as a 16-byte field would hold it: HH:MM:SS.mmm.
          char time_text[16] = {};
          BoundedWriter time(time_text, sizeof(time_text) - 1);
          time.Decimal(record.at.hour, 2);
          time.Byte(':');
          time.Decimal(record.at.minute, 2);
          time.Byte(':');
          time.Decimal(record.at.second, 2);
          time.Byte('.');
          time.Decimal(record.at.millisecond, 3);
          out.Byte('[');
          out.Decimal(record.at.date, 0);
          out.Byte(' ');
          out.Text(time_text);
          out.Text("][");
          out.Text(kLabels[record.category - 1]);
          out.Text("] ");
        }
        out.Bytes(text, record.text_size);
        size_t size = out.size();
        line[size++] = '\r';
        line[size++] = '\n';
        try {
          lines->append(line, size);
          ++count;
        } catch (...) {
          // Out of memory: what is gathered goes out now, in order, and this
          // line after it; lines the disk does not take are dropped, the log
          // never stops the plug-in.
          Flush(lines, &count);
          std::string_view alone(line, size);
          int error = 0;
          if (!file_.is_open()) {
            if (failure_.failing) {
              ++failure_.lost_lines;
              ++failure_.lost_lines_total;
            }
          } else if (AppendToFile(alone.data(), alone.size(), &error)) {
            NoteSuccess();
          } else {
            NoteFailure(false, error, 1);
            file_.Close();  // opened anew with the next batch, as in Flush
          }
        }
      }
    }
    Flush(lines, &count);
    // The lines lost while failing.
    if (failure_.failing) PublishFailure();
  }
  SignalProgress();
}

void CLogInfo::OpenCurrent() {
  // The folder may have been removed under a running plug-in.
  if (rolling_) MakeFolders(folder_.c_str());
  int error = 0;
  if (!file_.Open(current_path_.c_str(), &error)) NoteFailure(true, error, 0);
}

void CLogInfo::SwitchTo(int date) {
  file_.Close();
  open_date_ = date;
  try {
    current_path_ = DailyName(folder_, date, tail_);
  } catch (...) {
    // Out of memory: the lines go on to the file named before.
    current_path_ = path_;
  }
  (void)DeleteOldLogFiles(folder_.c_str(), tail_, date, keep_days_);
  OpenCurrent();
}

void CLogInfo::Flush(std::string* lines, size_t* count) {
  if (*count != 0) {
    int error = 0;
    if (!file_.is_open()) {
      if (failure_.failing) {
        failure_.lost_lines += *count;
        failure_.lost_lines_total += *count;
      }
    } else if (AppendToFile(lines->data(), lines->size(), &error)) {
      NoteSuccess();
    } else {
      NoteFailure(false, error, *count);
      // Its handle may have gone bad for good (a network volume back after an
      // outage) while the name opens again: the next batch opens it anew.
      file_.Close();
    }
  }
  lines->clear();
  *count = 0;
}

bool CLogInfo::AppendToFile(const char* data, size_t size, int* error) {
  if (write_gate_) write_gate_();
  return file_.Write(data, size, error);
}

void CLogInfo::NoteFailure(bool opening, int error, uint64_t lost) {
  const bool same_path = failure_.failing && failure_.path == current_path_;
  if (!failure_.failing) {
    failure_.since = NowSeconds();
    failure_.lost_lines = 0;
  }
  failure_.failing = true;
  failure_.lost_lines += lost;
  failure_.lost_lines_total += lost;
  failure_.error = error;
  failure_.error_name = OsErrorName(error);
  if (same_path) {
    PublishFailure();
    return;  // one report per episode and path
  }
  try {
    failure_.path = current_path_;
    events_.push_back(LogFileEvent{false, opening, current_path_, error, failure_.error_name, 0});
  } catch (...) {
    // Out of memory: the report is lost, the writer goes on.
  }
  PublishFailure();
}

void CLogInfo::NoteSuccess() {
  if (!failure_.failing) return;
  try {
    events_.push_back(LogFileEvent{true, false, current_path_, failure_.error, failure_.error_name,
                                   failure_.lost_lines});
  } catch (...) {
  }
  const uint64_t total = failure_.lost_lines_total;
  failure_ = LogFileFailure{};
  failure_.lost_lines_total = total;
  PublishFailure();
}

void CLogInfo::PublishFailure() {
  try {
    LogFileFailure copy = failure_;
    MutexLock failure_hold(&failure_mu_);
    failure_seen_ = std::move(copy);
  } catch (...) {
    // Out of memory: the reader sees the last one published.
  }
}

void CLogInfo::DeliverFileEvents() {
  {
    MutexLock sink_hold(&sink_mu_);
    if (!sink_) return;  // kept until there is one
  }
  std::vector<LogFileEvent> events;
  {
    MutexLock file_hold(&file_lock_);
    events.swap(events_);
  }
  if (events.empty()) return;
  MutexLock sink_hold(&sink_mu_);
  if (!sink_) return;  // cleared at the stop: the reports go with it
  for (const LogFileEvent& event : events) sink_(event);
}

}  // namespace velmora
