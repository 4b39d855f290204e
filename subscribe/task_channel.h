// TaskChannel: the way from the producers (host threads, the heartbeat and
// timed query threads) to the one dispatcher. A task is put into the
// in-flight map first, which owns it, then into the queue, which only refers
// to it; Submit is the one place that makes and queues a task.
//
// Thread-safety: every function may be called from any thread; the map's and
// the queue's locks are leaves and never held together.
#ifndef VELMORA_SUBSCRIBE_TASK_CHANNEL_H_
#define VELMORA_SUBSCRIBE_TASK_CHANNEL_H_

#include <memory>
#include <utility>

#include "subscribe/in_flight_map.h"
#include "subscribe/push_task.h"
#include "subscribe/task_queue.h"

namespace velmora {

class TaskChannel {
 public:
  TaskChannel() = default;
  TaskChannel(const TaskChannel&) = delete;
  TaskChannel& operator=(const TaskChannel&) = delete;

  // Makes a task of `kind` for `subscription` of `entry` (taking the next
  // serial that no task in flight holds), lets `fill` set its other fields,
  // and queues it. Returns the task, which the dispatcher may already have
  // ended.
  template <typename Fill>
  std::shared_ptr<PushTask> Submit(TaskKind kind, const std::shared_ptr<CHostEntry>& entry,
                                   CSubscription* subscription, Fill&& fill) {
    auto task = std::make_shared<PushTask>(kind, entry, subscription);
    std::forward<Fill>(fill)(*task);
    in_flight_.PutNew(task);
    queue_.Push(task);
    return task;
  }
  std::shared_ptr<PushTask> Submit(TaskKind kind, const std::shared_ptr<CHostEntry>& entry,
                                   CSubscription* subscription) {
    return Submit(kind, entry, subscription, [](PushTask&) {});
  }

  InFlightMap& in_flight() { return in_flight_; }
  TaskQueue& queue() { return queue_; }

  // Ends every task (the library is being unloaded).
  void Clear() {
    in_flight_.Clear();
    while (queue_.Pop() != nullptr) {
    }
  }

 private:
  InFlightMap in_flight_;
  TaskQueue queue_;
};

}  // namespace velmora

#endif  // VELMORA_SUBSCRIBE_TASK_CHANNEL_H_
