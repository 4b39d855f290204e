#include <windows.h>

#include <atomic>

#include "port/thread_end.h"

namespace velmora {
namespace {

std::atomic<bool> g_unloading{false};

}  // namespace

void ReleaseEndedThread(Thread& thread) {
  if (g_unloading.load()) {
    thread.Detach();
  } else {
    thread.Join();
  }
}

void NoteLibraryUnloading() { g_unloading.store(true); }

void EndThreadHereIfUnloading() {
  // Blocks on the loader lock until the unload is done, then the thread ends
  // without returning into the library. Its handle is closed already; the
  // runtime's per-thread data goes with the thread's detach from msvcrt.dll.
  if (g_unloading.load()) ExitThread(0);
}

}  // namespace velmora
