// Thread: one thread of the plug-in's own, started on a procedure and then
// joined (or, at a library unload, let go of) by its owner. On Windows a
// system thread with its handle, so the DLL carries no thread library of the
// runtime whose per-load state would outlive a FreeLibrary.
//
// Thread-safety: Start, Join and Detach are called by one thread at a time,
// never by the thread itself. joinable() reads what those calls left.
#ifndef VELMORA_PORT_THREAD_H_
#define VELMORA_PORT_THREAD_H_

#include <cstdint>

#include "port/mutex.h"

namespace velmora {

class Thread {
 public:
  using Procedure = void (*)(void* argument);

  Thread() = default;
  ~Thread();  // joins a thread still joinable: a handle is never lost
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts `procedure(argument)`; false when the system made no thread, or
  // one is still joinable. On Windows it returns once the thread runs: until
  // then the thread waits for the loader lock, and a library unloaded in
  // between (which holds that lock) could neither wait for it nor let it go.
  bool Start(Procedure procedure, void* argument);
  bool joinable() const { return handle_ != nullptr; }
  // Waits until the thread has ended, to its last instruction, and gives its
  // handle back.
  void Join();
  // Gives the handle back without waiting; the thread ends on its own.
  void Detach();

 private:
  void* handle_ = nullptr;  // the system's handle (Windows) or a std::thread
  Procedure procedure_ = nullptr;
  void* argument_ = nullptr;
  Mutex start_mu_;  // a leaf
  CondVar started_cv_;
  bool started_ GUARDED_BY(start_mu_) = false;

  friend struct ThreadEntry;
};

// A number of the calling thread, different from that of every other thread
// alive, and never 0.
uintptr_t CurrentThreadKey();

}  // namespace velmora

#endif  // VELMORA_PORT_THREAD_H_
