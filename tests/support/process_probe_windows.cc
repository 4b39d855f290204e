#include <windows.h>
// After windows.h:
#include <psapi.h>
#include <tlhelp32.h>

#include "tests/support/process_probe.h"

namespace velmora::testing {
namespace {

// This process's open handles, found by asking after every handle value a
// table of that size can hold. GetProcessHandleCount gives 0 under wine, and
// the system-wide table (NtQuerySystemInformation's SystemHandleInformation)
// crashes wine 8.0's server when other processes start and end meanwhile,
// which hangs every program of the prefix that runs at that moment.
int64_t HandleCount() {
  // Handle values are multiples of 4; 1 << 14 of them is far past any count a
  // reload test sees (a leak of 2 a cycle reached 2,416 after 1,200 cycles),
  // and a larger leak still shows as growth up to there.
  constexpr uintptr_t kValues = uintptr_t{1} << 14;
  int64_t n = 0;
  for (uintptr_t value = 4; value < 4 * kValues; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++n;
  }
  return n;
}

}  // namespace

int64_t ProcessThreadCount() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  const DWORD self = GetCurrentProcessId();
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  int64_t n = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == self) ++n;
  }
  CloseHandle(snapshot);
  return n;
}

ProcessFigures ReadProcessFigures() {
  ProcessFigures f;
  const DWORD slot = TlsAlloc();
  if (slot != TLS_OUT_OF_INDEXES) {
    f.tls_slot = slot;
    TlsFree(slot);
  }
  f.handles = HandleCount();
  f.threads = ProcessThreadCount();
  PROCESS_MEMORY_COUNTERS_EX counters;
  counters.cb = sizeof counters;
  if (K32GetProcessMemoryInfo(GetCurrentProcess(),
                              reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof counters)) {
    f.memory_bytes = static_cast<int64_t>(counters.PrivateUsage != 0 ? counters.PrivateUsage
                                                                     : counters.PagefileUsage);
  }
  return f;
}

}  // namespace velmora::testing
