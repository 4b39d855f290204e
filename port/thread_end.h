// Letting go of a thread that has signalled that its own code is done (a
// flag it set, under a lock, as its last step in the plug-in's code), also
// while the library itself is being unloaded.
#ifndef VELMORA_PORT_THREAD_END_H_
#define VELMORA_PORT_THREAD_END_H_

#include <thread>

namespace velmora {

// POSIX: joins (the rest of the thread's exit is short). Windows: during a
// library unload the loader lock is held and a thread cannot finish exiting
// until it is released, so a join would deadlock; the thread is detached
// instead, and what remains of its exit runs outside the plug-in's code.
void ReleaseEndedThread(std::thread& thread);

// Says that the library is being unloaded now (its statics are destroyed).
void NoteLibraryUnloading();
// A thread's very last step in the plug-in's code, after it has signalled
// its end. Windows, during an unload: ends the thread at once, so nothing
// more of it runs in code about to be unmapped (the C runtime's and the
// thread library's own cleanups are skipped: a handle and a few bytes per
// thread, at an unload only). Otherwise returns.
void EndThreadHereIfUnloading();

}  // namespace velmora

#endif  // VELMORA_PORT_THREAD_END_H_
