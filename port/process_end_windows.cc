#include <windows.h>

#include <atomic>

#include "port/process_end.h"

namespace {

std::atomic<bool> g_process_ending{false};

}  // namespace

// Called by the C runtime's entry point before it destroys the library's
// statics. At DLL_PROCESS_DETACH `reserved` is null for a FreeLibrary and
// non-null when the process ends. In a program that links the plug-in
// statically nothing calls it, which is right: its exit() leaves the threads
// running.
extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH) g_process_ending.store(reserved != nullptr);
  return TRUE;
}

namespace velmora {

bool ProcessIsEnding() { return g_process_ending.load(); }

}  // namespace velmora
