// Small helpers every test program shares: a fresh working folder per test
// (the plug-in reads "velmora.ini" and writes "./flow" and "./Log" relative
// to it) and polling with a deadline instead of sleeping.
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

// Polls `done` until it returns true or `timeout` passes; returns its last answer.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

std::string ReadFile(const std::filesystem::path& path);  // "" when missing
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace velmora::testing

#endif  // VELMORA_TESTS_SUPPORT_TEST_ENV_H_
