// Letting go of a thread that has signalled that its own code is done (a
// flag it set, under a lock, as its last step in the plug-in's code), also
// while the library itself is being unloaded.
#ifndef VELMORA_PORT_THREAD_END_H_
#define VELMORA_PORT_THREAD_END_H_

#include "port/thread.h"

namespace velmora {

// Joins the thread (the rest of its exit is short), so that no code of the
// library runs on it any more. On Windows during a library unload the loader
// lock is held and a thread cannot finish exiting until it is released, so a
// join would deadlock: only its handle is closed then, and the thread ends in
// EndThreadHereIfUnloading without running any more of the library's code.
void ReleaseEndedThread(Thread& thread);

// Says that the library is being unloaded now (its statics are destroyed).
void NoteLibraryUnloading();
// A thread's very last step in the plug-in's code, after it has signalled
// its end. Windows, during an unload: ends the thread at once, so nothing
// more of it runs in code about to be unmapped. Otherwise returns.
void EndThreadHereIfUnloading();

}  // namespace velmora

#endif  // VELMORA_PORT_THREAD_END_H_
