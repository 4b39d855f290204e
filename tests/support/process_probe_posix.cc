/*
 * Takes its figures from /proc and from a briefly created pthread key. A figure that cannot be
 * read is -1, so one failed source leaves the others usable.
 */
#include <pthread.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "tests/support/process_probe.h"

namespace velmora::testing {
namespace {

// The error_code overloads keep a failure from throwing, and a walk that breaks off gives -1, not
// a partial count.
int64_t EntriesOf(const char* folder) {
  std::error_code ec;
  int64_t n = 0;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    ++n;
  }
  return ec ? -1 : n;
}

// A "Name:   <number> kB" line of /proc/self/status, in bytes.
int64_t StatusKiB(const std::string& name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, name.size() + 1, name + ":") == 0) {
      // strtoll skips the blanks and stops at the unit: "VmRSS:  2048 kB" gives 2097152.
      return std::strtoll(line.c_str() + name.size() + 1, nullptr, 10) * 1024;
    }
  }
  return -1;
}

}  // namespace

int64_t ProcessThreadCount() { return EntriesOf("/proc/self/task"); }

ProcessFigures ReadProcessFigures() {
  ProcessFigures f;
  pthread_key_t key;
  if (pthread_key_create(&key, nullptr) == 0) {
    f.tls_slot = static_cast<int64_t>(key);
    pthread_key_delete(key);
  }
  f.handles = EntriesOf("/proc/self/fd");  // the folder's own descriptor is counted each time
  f.threads = ProcessThreadCount();
  f.memory_bytes = StatusKiB("VmRSS");
  return f;
}

}  // namespace velmora::testing
