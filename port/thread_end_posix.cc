#include "port/thread_end.h"

namespace velmora {

// dlclose runs the statics' destructors with no lock that a thread's exit
// needs: a join is always possible.
void ReleaseEndedThread(Thread& thread) { thread.Join(); }

void NoteLibraryUnloading() {}
void EndThreadHereIfUnloading() {}

}  // namespace velmora
