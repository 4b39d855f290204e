// Small helpers every test program shares: a fresh working folder per test
// (the plug-in reads "velmora.ini" and writes "./flow" and "./Log" relative
// to it) and waiting with a deadline for what the worker threads do.
#ifndef VELMORA_TESTS_SUPPORT_TEST_ENV_H_
#define VELMORA_TESTS_SUPPORT_TEST_ENV_H_

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace velmora::testing {

// Makes a fresh folder and changes into it; changes back and removes it when destroyed.
class ScopedWorkDir {
 public:
  ScopedWorkDir();
  ~ScopedWorkDir();
  ScopedWorkDir(const ScopedWorkDir&) = delete;
  ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

// Waits until `done` returns true or `timeout` passes; returns its last
// answer. `done` is asked first, then after each progress signal
// (port/progress_signal.h) and once at the deadline: it must read only what a
// signalled step of the plug-in or the simulated host changes. A wait that
// comes true at its deadline with no signal since it was last false fails the
// test: a signal is missing, or the wait belongs to PollUntil.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Asks `done` every 2 ms until it returns true or `timeout` passes; for what
// no signal reports (a file written by a child process, a flag of the test's
// own thread...).
bool PollUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

std::string ReadFile(const std::filesystem::path& path);  // "" when missing
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace velmora::testing

#endif  // VELMORA_TESTS_SUPPORT_TEST_ENV_H_
