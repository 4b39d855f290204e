#include <windows.h>

#include <atomic>

#include "port/thread_end.h"

namespace velmora {
namespace {

std::atomic<bool> g_unloading{false};

}  // namespace

void ReleaseEndedThread(std::thread& thread) {
  if (thread.joinable()) thread.detach();
}

void NoteLibraryUnloading() { g_unloading.store(true); }

void EndThreadHereIfUnloading() {
  // Blocks on the loader lock until the unload is done, then the thread ends
  // without returning into the library.
  if (g_unloading.load()) ExitThread(0);
}

}  // namespace velmora
