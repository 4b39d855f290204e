/*
 * Remembers the current working folder, moves the process into a uniquely named new one, and goes
 * back on destruction before deleting it.
 */
#include "bench/work_folder.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace velmora::bench {

WorkFolder::WorkFolder(const std::string& ini) {
  previous_ = std::filesystem::current_path().string();
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/velmora-bench-XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy; path_ is
  // then read from that buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr || ::chdir(name.data()) != 0) {
    std::perror("velmora bench: work folder");
    std::exit(2);
  }
  path_ = name.data();
  std::ofstream("velmora.ini", std::ios::binary) << ini;
}

WorkFolder::~WorkFolder() {
  // With an error_code, a failed step throws no filesystem_error out of the destructor.
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace velmora::bench
