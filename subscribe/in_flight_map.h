// InFlightMap: serial -> task, the owner of every task from its submission
// until its answer arrives or the dispatcher ends it. Thread-safe; its lock is
// a leaf and never held together with the task queue's.
#ifndef VELMORA_SUBSCRIBE_IN_FLIGHT_MAP_H_
#define VELMORA_SUBSCRIBE_IN_FLIGHT_MAP_H_

#include <cstdint>
#include <map>
#include <memory>

#include "port/mutex.h"
#include "subscribe/push_task.h"

namespace velmora {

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
  // claim the task.
  std::shared_ptr<PushTask> Take(int32_t serial) EXCLUDES(mu_);
  // Removes the task if it is the one stored under its serial.
  void Remove(const PushTask* task) EXCLUDES(mu_);
  // Whether this very task is still stored (not answered, replaced or ended).
  bool Holds(const PushTask* task) EXCLUDES(mu_);
  size_t Size() EXCLUDES(mu_);
  void Clear() EXCLUDES(mu_);

 private:
  Mutex mu_;  // guards tasks_
  std::map<int32_t, std::shared_ptr<PushTask>> tasks_ GUARDED_BY(mu_);
};

}  // namespace velmora

#endif  // VELMORA_SUBSCRIBE_IN_FLIGHT_MAP_H_
