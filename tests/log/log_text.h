// Helpers of the log tests: the lines of a log file's bytes, running one
// logging body on several threads released at once, and logs that stall.
#ifndef VELMORA_TESTS_LOG_LOG_TEXT_H_
#define VELMORA_TESTS_LOG_LOG_TEXT_H_

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "port/append_file.h"

namespace velmora::testing {

// For its lifetime a log may be a FIFO or a device, standing in for a file
// whose writes stall or fail; the plug-in refuses both otherwise.
class ScopedAppendToAnyFile {
 public:
  ScopedAppendToAnyFile() { SetAppendToAnyFileForTesting(true); }
  ~ScopedAppendToAnyFile() { SetAppendToAnyFileForTesting(false); }
  ScopedAppendToAnyFile(const ScopedAppendToAnyFile&) = delete;
  ScopedAppendToAnyFile& operator=(const ScopedAppendToAnyFile&) = delete;
};

inline bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Splits at CR LF; a trailing piece without CR LF is returned as the last line.
inline std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(bytes.substr(start, end - start));
  }
  if (start < bytes.size()) lines.push_back(bytes.substr(start));
  return lines;
}

// Runs body(t) on `threads` threads that all start together; returns once
// every one has ended.
inline void OnThreadsAtOnce(int threads, const std::function<void(int)>& body) {
  std::atomic<bool> go{false};
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      body(t);
    });
  }
  go.store(true);
  for (auto& th : running) th.join();
}

}  // namespace velmora::testing

#endif  // VELMORA_TESTS_LOG_LOG_TEXT_H_
