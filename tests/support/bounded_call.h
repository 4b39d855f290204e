// Runs a call that might hang on a FIFO, bounded: the call runs on a thread
// of its own, and when it has not returned in time the FIFOs it may be
// opening for writing are opened for reading, which lets such an open go on,
// so a faulty plug-in fails the test instead of hanging it. POSIX only.
#ifndef VELMORA_TESTS_SUPPORT_BOUNDED_CALL_H_
#define VELMORA_TESTS_SUPPORT_BOUNDED_CALL_H_

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {

class BoundedCall {
 public:
  // `fifos`: the FIFOs to open for reading if the call does not return.
  explicit BoundedCall(std::vector<std::string> fifos) : fifos_(std::move(fifos)) {}
  ~BoundedCall() {
    for (const int fd : readers_) (void)::close(fd);
  }
  BoundedCall(const BoundedCall&) = delete;
  BoundedCall& operator=(const BoundedCall&) = delete;

  // Whether `call` returned within `limit`. It has returned either way when
  // this returns (or the test's own timeout ends the process).
  bool Within(const std::function<void()>& call,
              std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    bool done = false;
    std::thread runner([&] {
      call();
      std::lock_guard<std::mutex> l(mu_);
      done = true;
      cv_.notify_all();
    });
    bool in_time;
    {
      std::unique_lock<std::mutex> l(mu_);
      in_time = cv_.wait_for(l, limit, [&] { return done; });
    }
    if (!in_time) {
      // Writes into a FIFO whose reader is gone would end the process.
      (void)std::signal(SIGPIPE, SIG_IGN);
      for (const std::string& fifo : fifos_) {
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) readers_.push_back(fd);
      }
    }
    runner.join();
    return in_time;
  }

 private:
  const std::vector<std::string> fifos_;
  std::vector<int> readers_;  // kept open: the released writer may still write
  std::mutex mu_;
  std::condition_variable cv_;
};

}  // namespace velmora::testing

#endif  // VELMORA_TESTS_SUPPORT_BOUNDED_CALL_H_
