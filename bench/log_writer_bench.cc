// The log writer against spdlog's asynchronous logger, both writing the same
// lines (a delivered report text with the stamp and label of category 1,
// ended by CR LF) to files in the same folder, in the same run.
//  - Caller: the cost of one logging call during a burst of kBurst calls
//    from one thread, the writer thread busy beside it; between bursts the
//    writer empties its queue (not timed), so no queue grows without end.
//  - Lines: the wall time from the first call of a burst of kDrainBurst lines
//    until all of them are in the file: lines written per second.
// CLogInfo flushes once per batch (whatever was queued when its writer took
// the queue); spdlog is measured flushing every line and with its default
// buffering. A CLogInfo without a file (its writer writes nothing) shows what
// the call costs with no file work beside it.
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "bench/bench_main.h"
#include "bench/sample_reports.h"
#include "log/log_info.h"

namespace velmora::bench {
namespace {

constexpr int kBurst = 1000;
constexpr int kDrainBurst = 20000;
constexpr size_t kStampAndLabel = 33;  // "[20261222 09:05:03.007][  Event] "

const std::string& LineText() {
  static const std::string text = [] {
    std::string t = ReportText(kDeal, "LOG23B", PositionText(42));
    t.pop_back();
    return t;
  }();
  return text;
}

size_t LineSize() { return kStampAndLabel + LineText().size() + 2; }

long long FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

// Waits until `path` holds `size` bytes; false after 60 s.
bool WaitForSize(const std::string& path, long long size) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (FileSize(path) < size) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return true;
}

// The two writers under test, behind one interface.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void Write(const std::string& text) = 0;
  virtual void Flush() {}
  virtual const std::string& path() const = 0;
};

class VelmoraWriter : public Writer {
 public:
  explicit VelmoraWriter(const std::string& path) : log_(path) {}
  void Write(const std::string& text) override { log_.WriteLog(text.c_str(), 1); }
  const std::string& path() const override { return log_.path(); }

 private:
  CLogInfo log_;
};

class SpdlogWriter : public Writer {
 public:
  SpdlogWriter(const std::string& path, bool flush_every_line) : path_(path) {
    pool_ = std::make_shared<spdlog::details::thread_pool>(2 * kDrainBurst, 1);
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, false);
    logger_ = std::make_shared<spdlog::async_logger>("bench", sink, pool_,
                                                     spdlog::async_overflow_policy::block);
    logger_->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "[%Y%m%d %H:%M:%S.%e][  Event] %v", spdlog::pattern_time_type::local, "\r\n"));
    if (flush_every_line) logger_->flush_on(spdlog::level::info);
  }
  void Write(const std::string& text) override { logger_->info(std::string_view(text)); }
  void Flush() override { logger_->flush(); }
  const std::string& path() const override { return path_; }

 private:
  std::string path_;
  std::shared_ptr<spdlog::details::thread_pool> pool_;
  std::shared_ptr<spdlog::async_logger> logger_;
};

std::unique_ptr<Writer> MakeWriter(int which) {
  static int serial = 0;
  const std::string path = "./Log/bench-" + std::to_string(++serial) + ".log";
  if (which == 0) return std::make_unique<VelmoraWriter>(path);
  if (which == 3) return std::make_unique<VelmoraWriter>("");
  return std::make_unique<SpdlogWriter>(path, which == 1);
}

// which: 0 CLogInfo, 1 spdlog flushing every line, 2 spdlog buffered, 3 CLogInfo
// without a file.
void BM_Caller(benchmark::State& state, int which) {
  std::unique_ptr<Writer> writer = MakeWriter(which);
  const std::string& text = LineText();
  long long expected = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) writer->Write(text);
    state.PauseTiming();
    writer->Flush();
    if (writer->path().empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the queue empties meanwhile
    } else {
      expected += static_cast<long long>(kBurst * LineSize());
      if (!WaitForSize(writer->path(), expected)) state.SkipWithError("lines missing");
    }
    state.ResumeTiming();
  }
  if (!writer->path().empty() && FileSize(writer->path()) != expected) {
    state.SkipWithError("unexpected file size");
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
}

void BM_Lines(benchmark::State& state, int which) {
  std::unique_ptr<Writer> writer = MakeWriter(which);
  const std::string& text = LineText();
  long long expected = 0;
  for (auto _ : state) {
    for (int i = 0; i < kDrainBurst; ++i) writer->Write(text);
    writer->Flush();
    expected += static_cast<long long>(kDrainBurst * LineSize());
    if (!WaitForSize(writer->path(), expected)) state.SkipWithError("lines missing");
  }
  if (FileSize(writer->path()) != expected) state.SkipWithError("unexpected file size");
  state.SetItemsProcessed(state.iterations() * kDrainBurst);
}

BENCHMARK_CAPTURE(BM_Caller, velmora_writelog, 0)->UseRealTime();
BENCHMARK_CAPTURE(BM_Caller, spdlog_async_flush_each, 1)->UseRealTime();
BENCHMARK_CAPTURE(BM_Caller, spdlog_async_buffered, 2)->UseRealTime();
BENCHMARK_CAPTURE(BM_Caller, velmora_writelog_no_file, 3)->UseRealTime();
BENCHMARK_CAPTURE(BM_Lines, velmora_writelog, 0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Lines, spdlog_async_flush_each, 1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Lines, spdlog_async_buffered, 2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) {
  return velmora::bench::BenchMain(argc, argv, [] {});
}
