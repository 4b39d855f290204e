// Ending a worker thread while the library itself is being unloaded (the host
// freed it without UnLoad of its last context). The caller has already seen
// the thread set its exited flag, so only its return path remains.
#ifndef VELMORA_PORT_THREAD_END_H_
#define VELMORA_PORT_THREAD_END_H_

#include <thread>

namespace velmora {

// POSIX: joins. Windows: the loader lock is held during unload and a thread
// cannot finish exiting until it is released, so joining would deadlock; the
// thread is detached instead.
void EndThreadAtUnload(std::thread& thread);

}  // namespace velmora

#endif  // VELMORA_PORT_THREAD_END_H_
