#include "tests/support/test_env.h"

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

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
    if (fs::create_directory(path_, ec)) break;
  }
  fs::current_path(path_);
}

ScopedWorkDir::~ScopedWorkDir() {
  std::error_code ec;
  std::filesystem::current_path(previous_, ec);
  std::filesystem::remove_all(path_, ec);
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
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
