#include "plugin/worker_threads.h"

#include "port/steady_clock.h"

namespace velmora {

bool WorkerThreads::Start(Worker worker, Procedure procedure, void* argument) {
  Slot& s = slot(worker);
  if (s.record.running()) return false;
  s.procedure = procedure;
  s.argument = argument;
  // Cleared before the thread exists, as a quick procedure may set it before Start returns; a
  // failed start sets it again, or WaitForEnd would wait forever.
  s.exited.store(false);
  if (s.record.Start(&WorkerThreads::Run, &s)) return true;
  s.exited.store(true);
  return false;
}

void WorkerThreads::Run(void* p) {
  Slot* s = static_cast<Slot*>(p);
  s->procedure(s->argument);
  s->exited.store(true);
}

bool WorkerThreads::AnyHandle() const {
  for (const Slot& s : slots_) {
    if (s.record.has_handle()) return true;
  }
  return false;
}

bool WorkerThreads::Ended() const {
  for (const Slot& s : slots_) {
    if (!s.exited.load() || s.record.running()) return false;
  }
  return true;
}

void WorkerThreads::WaitForEnd() {
  {
    MutexLock l(&end_.mu);
    while (!Ended()) end_.changed.Wait(&end_.mu);
  }
  for (Slot& s : slots_) s.record.Join();
}

void WorkerThreads::FinishAtUnload(std::chrono::milliseconds bound) {
  // Waits for the running flags, never for a thread handle: on Windows a
  // thread cannot finish exiting while the loader lock is held.
  {
    const auto deadline = SteadyClock::now() + bound;
    MutexLock l(&end_.mu);
    while (!Ended() && SteadyClock::now() < deadline) {
      end_.changed.WaitFor(&end_.mu, std::chrono::duration_cast<std::chrono::milliseconds>(
                                         deadline - SteadyClock::now()) +
                                         std::chrono::milliseconds(1));
    }
  }
  for (Slot& s : slots_) s.record.FinishAtUnload();
}

}  // namespace velmora
