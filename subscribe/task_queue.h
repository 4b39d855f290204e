// TaskQueue: from the producers (host threads, heartbeat and timed query
// threads) to the one dispatcher, in two lanes: the requests (every kind but
// a position save) and the saves, each first in, first out, so that no
// request waits behind the saves. Its auto-reset event is signalled only when
// a push makes the queue non-empty, so the consumer pops until both lanes are
// empty before it waits. Thread-safe; its lock is a leaf.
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
  using Lane = std::deque<std::shared_ptr<PushTask>>;

  void Push(std::shared_ptr<PushTask> task) EXCLUDES(mu_);
  // The front request, else the front save; null when empty. Never waits.
  std::shared_ptr<PushTask> Pop() EXCLUDES(mu_);
  // The front request, or null when none waits. Never waits.
  std::shared_ptr<PushTask> PopRequest() EXCLUDES(mu_);
  // Every save waiting now, in order; the lane is left empty.
  Lane TakeSaves() EXCLUDES(mu_);
  bool HasSaves() EXCLUDES(mu_);
  // Waits for a push into the empty queue, or for WakeConsumer.
  void WaitForWork() { wake_.Wait(); }
  // Ends the consumer's wait (or its next one) without a task: a stop.
  void WakeConsumer() { wake_.Set(); }
  size_t Size() EXCLUDES(mu_);
  AutoResetEvent& wake_event() { return wake_; }

 private:
  AutoResetEvent wake_;
  Mutex mu_;  // guards requests_ and saves_
  Lane requests_ GUARDED_BY(mu_);
  Lane saves_ GUARDED_BY(mu_);
};

}  // namespace velmora

#endif  // VELMORA_SUBSCRIBE_TASK_QUEUE_H_
