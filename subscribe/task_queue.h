// TaskQueue: first in, first out from the producers (host threads, heartbeat
// and timed query threads) to the one dispatcher. Its auto-reset event is
// signalled only when a push makes the queue non-empty, so the consumer pops
// until empty before it waits. Thread-safe; its lock is a leaf.
#ifndef VELMORA_SUBSCRIBE_TASK_QUEUE_H_
#define VELMORA_SUBSCRIBE_TASK_QUEUE_H_

#include <deque>
#include <memory>

#include "port/auto_reset_event.h"
#include "port/mutex.h"
#include "subscribe/push_task.h"

namespace velmora {

class TaskQueue {
 public:
  void Push(std::shared_ptr<PushTask> task) EXCLUDES(mu_);
  // The front task, or null when empty. Never waits.
  std::shared_ptr<PushTask> Pop() EXCLUDES(mu_);
  // Waits for a push into the empty queue, or for WakeConsumer.
  void WaitForWork() { wake_.Wait(); }
  // Ends the consumer's wait (or its next one) without a task: a stop.
  void WakeConsumer() { wake_.Set(); }
  size_t Size() EXCLUDES(mu_);
  AutoResetEvent& wake_event() { return wake_; }

 private:
  AutoResetEvent wake_;
  Mutex mu_;  // guards tasks_
  std::deque<std::shared_ptr<PushTask>> tasks_ GUARDED_BY(mu_);
};

}  // namespace velmora

#endif  // VELMORA_SUBSCRIBE_TASK_QUEUE_H_
