// InFlightMap: serial -> task, the owner of every task from its submission
// until its answer arrives, the dispatcher ends it, or, sent upstream, it has
// waited kUnansweredMillis for an answer (an outage, an answer lost). Thread-
// safe; its lock is a leaf and never held together with the task queue's.
#ifndef VELMORA_SUBSCRIBE_IN_FLIGHT_MAP_H_
#define VELMORA_SUBSCRIBE_IN_FLIGHT_MAP_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>

#include "port/mutex.h"
#include "subscribe/push_task.h"

namespace velmora {

// A request upstream has not answered in this long never will be: its task
// is ended, so an outage's re-sends do not pile up in the map.
constexpr int64_t kUnansweredMillis = 60000;
// The ended tasks kept, latest first, for an answer that still comes: it is
// handled as one in time would be.
constexpr size_t kEndedTasksKept = 256;

class InFlightMap {
 public:
  // Stores the task under its serial; an older task with the same serial is dropped.
  void Put(std::shared_ptr<PushTask> task) EXCLUDES(mu_);
  // Stores a new task. While its serial still names a task in flight (the
  // counter has come round to it), the new task takes the next serial
  // instead: an answer on its way must find the task it was sent for.
  void PutNew(std::shared_ptr<PushTask> task) EXCLUDES(mu_);
  std::shared_ptr<PushTask> Find(int32_t serial) EXCLUDES(mu_);
  // Finds and removes in one step, so two answers with one serial cannot both
  // claim the task; a late answer finds its task among those kept as ended.
  std::shared_ptr<PushTask> Take(int32_t serial) EXCLUDES(mu_);
  // Removes the task if it is the one stored under its serial.
  void Remove(const PushTask* task) EXCLUDES(mu_);
  // Whether this very task is still stored (not answered, replaced or ended).
  bool Holds(const PushTask* task) EXCLUDES(mu_);
  // Ends every task sent at least kUnansweredMillis before `now_millis` and
  // still unanswered; returns how many.
  size_t EndUnanswered(int64_t now_millis) EXCLUDES(mu_);
  // The tasks EndUnanswered ended since the last ResetUnansweredCount.
  uint64_t UnansweredEnded() EXCLUDES(mu_);
  void ResetUnansweredCount() EXCLUDES(mu_);
  size_t Size() EXCLUDES(mu_);
  void Clear() EXCLUDES(mu_);

 private:
  Mutex mu_;  // guards tasks_, ended_ and unanswered_
  std::map<int32_t, std::shared_ptr<PushTask>> tasks_ GUARDED_BY(mu_);
  std::deque<std::shared_ptr<PushTask>> ended_ GUARDED_BY(mu_);  // at most kEndedTasksKept
  uint64_t unanswered_ GUARDED_BY(mu_) = 0;
};

}  // namespace velmora

#endif  // VELMORA_SUBSCRIBE_IN_FLIGHT_MAP_H_
