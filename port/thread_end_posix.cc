#include "port/thread_end.h"

namespace velmora {

void ReleaseEndedThread(std::thread& thread) {
  if (thread.joinable()) thread.join();
}

// dlclose joins every thread before the code goes: nothing to cut short.
void NoteLibraryUnloading() {}
void EndThreadHereIfUnloading() {}

}  // namespace velmora
