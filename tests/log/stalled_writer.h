// A stalled disk for the log tests: installed as a log writer's write gate,
// it holds the writer inside its file write until the test lets it go.
#ifndef VELMORA_TESTS_LOG_STALLED_WRITER_H_
#define VELMORA_TESTS_LOG_STALLED_WRITER_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "log/log_info.h"

namespace velmora::testing {

class StalledWriter {
 public:
  // Holds `log`'s writer at its next write; Release lets it go, and the
  // destructor does, so a failed test does not hang in the log's destructor.
  explicit StalledWriter(CLogInfo& log) : log_(log) {
    log_.SetWriteGateForTesting([this] {
      std::unique_lock<std::mutex> hold(mu_);
      ++held_;
      cv_.notify_all();
      cv_.wait(hold, [this] { return released_; });
    });
  }
  ~StalledWriter() {
    Release();
    log_.SetWriteGateForTesting(nullptr);
  }
  StalledWriter(const StalledWriter&) = delete;
  StalledWriter& operator=(const StalledWriter&) = delete;

  // True once the writer waits inside a write.
  bool WaitUntilHeld() {
    std::unique_lock<std::mutex> hold(mu_);
    return cv_.wait_for(hold, std::chrono::seconds(30), [this] { return held_ > 0; });
  }
  void Release() {
    std::lock_guard<std::mutex> hold(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  CLogInfo& log_;
  std::mutex mu_;
  std::condition_variable cv_;
  int held_ = 0;
  bool released_ = false;
};

}  // namespace velmora::testing

#endif  // VELMORA_TESTS_LOG_STALLED_WRITER_H_
