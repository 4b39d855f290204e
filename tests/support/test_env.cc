/*
 * Gives tests a private working folder, whole-file reads and writes, and two ways to wait for
 * other threads. WaitUntil sleeps on a condition variable fed by a process-wide progress observer
 * and asks its condition again after a signal, while PollUntil asks at short intervals. The
 * current directory belongs to the whole process, so folders that are alive together must be
 * nested.
 */
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "port/mutex.h"
#include "port/progress_signal.h"

namespace velmora::testing {

ScopedWorkDir::ScopedWorkDir() {
  namespace fs = std::filesystem;
  previous_ = fs::current_path();
  static std::atomic<int> counter{0};
  std::random_device rd;
  for (;;) {
    std::ostringstream name;
    name << "velmora-test-" << rd() << "-" << counter++;
    path_ = fs::temp_directory_path() / name.str();
    std::error_code ec;
    // create_directory gives false for a folder that already exists, so a name in use is not
    // shared but replaced by a new one.
    if (fs::create_directory(path_, ec)) break;
  }
  fs::current_path(path_);
}

ScopedWorkDir::~ScopedWorkDir() {
  std::error_code ec;
  // The folder is left before it is removed, since some systems refuse to delete a current
  // directory. The error codes keep the destructor from throwing.
  std::filesystem::current_path(previous_, ec);
  std::filesystem::remove_all(path_, ec);
}

namespace {

// The observer of progress signals. Never destroyed: a worker may signal
// while the program ends.
struct ProgressWatch {
  Mutex mu;  // a leaf; `done` is never asked under it
  CondVar signalled;
  uint64_t count GUARDED_BY(mu) = 0;
};

ProgressWatch& Watch() {
  static ProgressWatch* const watch = new ProgressWatch;
  return *watch;
}

void OnProgress() {
  ProgressWatch& w = Watch();
  {
    MutexLock l(&w.mu);
    ++w.count;
  }
  w.signalled.NotifyAll();
}

uint64_t SignalCount(ProgressWatch& w) EXCLUDES(w.mu) {
  MutexLock l(&w.mu);
  return w.count;
}

}  // namespace

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  using Steady = std::chrono::steady_clock;
  const auto deadline = Steady::now() + timeout;
  ProgressWatch& w = Watch();
  // Installed once, before this wait reads its first count, so later signals are counted.
  static const bool installed = (SetProgressObserverForTesting(&OnProgress), true);
  (void)installed;
  for (;;) {
    // The count is read before `done` is asked: a step done after the
    // answer signals after the read, and the wait below does not block.
    const uint64_t seen = SignalCount(w);
    if (done()) return true;
    bool timed_out = false;
    {
      MutexLock l(&w.mu);
      while (w.count == seen && !timed_out) {
        const auto now = Steady::now();
        if (now >= deadline) {
          timed_out = true;
        } else {
          // The cast cuts off fractions: with 0.4 ms left it gives 0, and the added millisecond
          // prevents a busy loop of empty waits.
          w.signalled.WaitFor(
              &w.mu, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                         std::chrono::milliseconds(1));
        }
      }
    }
    if (!timed_out) continue;
    const bool answer = done();
    // If the count has moved, a signal did arrive around the deadline and the late answer is in
    // order.
    if (answer && SignalCount(w) == seen) {
      ADD_FAILURE() << "WaitUntil came true only at its deadline, with no progress signal since "
                       "it was last false: a signal is missing, or the wait is for PollUntil";
    }
    return answer;
  }
}

bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // Asked once more, as the condition may have come true since the loop's last check.
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace velmora::testing
