// What the process holds now, read from the system: for tests that load and
// free the library again and again and look for what a cycle leaves behind.
#ifndef VELMORA_TESTS_SUPPORT_PROCESS_PROBE_H_
#define VELMORA_TESTS_SUPPORT_PROCESS_PROBE_H_

#include <cstdint>

namespace velmora::testing {

struct ProcessFigures {
  // The index a new thread-local slot gets (TlsAlloc, pthread_key_create),
  // given back at once: it climbs when slots are taken and never freed.
  int64_t tls_slot = -1;
  // Open handles (Windows: the values GetHandleInformation accepts, as
  // GetProcessHandleCount gives 0 under wine) or descriptors.
  int64_t handles = -1;
  int64_t threads = -1;  // Toolhelp's threads of the process, or /proc/self/task
  // Private bytes (PrivateUsage, or PagefileUsage where that is 0), or VmRSS.
  int64_t memory_bytes = -1;
};

ProcessFigures ReadProcessFigures();
int64_t ProcessThreadCount();

}  // namespace velmora::testing

#endif  // VELMORA_TESTS_SUPPORT_PROCESS_PROBE_H_
