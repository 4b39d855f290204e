// main() of the test programs in the Windows build.
//
// GoogleTest on Windows starts a helper thread for each thread that first uses
// its per-thread state (SCOPED_TRACE does). wine crashes the whole process
// (SIGSEGV, after all tests passed) when the process ends while such a thread
// is still starting, so a program whose last test traced failed now and then.
// The main thread's helper is started here and waited for, long before the end.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>

namespace {

std::atomic<int> g_threads_started{0};

// Runs in each new thread once the loader has set it up, before its own code.
void NTAPI OnThreadEvent(PVOID /*module*/, DWORD reason, PVOID /*reserved*/) {
  if (reason == DLL_THREAD_ATTACH) g_threads_started.fetch_add(1);
}

}  // namespace

// The loader calls the callbacks listed in the .CRT$XL* sections.
extern "C" __attribute__((section(".CRT$XLV"), used))
const PIMAGE_TLS_CALLBACK velmora_thread_event_callback = OnThreadEvent;

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int before = g_threads_started.load();
  { SCOPED_TRACE("starts this thread's helper"); }
  for (int waited_ms = 0; g_threads_started.load() == before && waited_ms < 10000; ++waited_ms) {
    Sleep(1);
  }
  return RUN_ALL_TESTS();
}
