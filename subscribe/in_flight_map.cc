#include "subscribe/in_flight_map.h"

#include <utility>

#include "port/progress_signal.h"

namespace velmora {

void InFlightMap::Put(std::shared_ptr<PushTask> task) {
  std::shared_ptr<PushTask> replaced;  // destroyed after the lock is released
  MutexLock l(&mu_);
  std::shared_ptr<PushTask>& slot = tasks_[task->serial];
  replaced = std::move(slot);
  slot = std::move(task);
  SignalProgress();
}

void InFlightMap::PutNew(std::shared_ptr<PushTask> task) {
  MutexLock l(&mu_);
  while (tasks_.count(task->serial) != 0) task->serial = NextSerial();
  tasks_[task->serial] = std::move(task);
  SignalProgress();
}

std::shared_ptr<PushTask> InFlightMap::Find(int32_t serial) {
  MutexLock l(&mu_);
  auto it = tasks_.find(serial);
  return it == tasks_.end() ? nullptr : it->second;
}

std::shared_ptr<PushTask> InFlightMap::Take(int32_t serial) {
  MutexLock l(&mu_);
  auto it = tasks_.find(serial);
  if (it == tasks_.end()) return nullptr;
  std::shared_ptr<PushTask> task = std::move(it->second);
  tasks_.erase(it);
  SignalProgress();
  return task;
}

void InFlightMap::Remove(const PushTask* task) {
  std::shared_ptr<PushTask> removed;
  MutexLock l(&mu_);
  auto it = tasks_.find(task->serial);
  if (it != tasks_.end() && it->second.get() == task) {
    removed = std::move(it->second);
    tasks_.erase(it);
    SignalProgress();
  }
}

bool InFlightMap::Holds(const PushTask* task) {
  MutexLock l(&mu_);
  auto it = tasks_.find(task->serial);
  return it != tasks_.end() && it->second.get() == task;
}

size_t InFlightMap::Size() {
  MutexLock l(&mu_);
  return tasks_.size();
}

void InFlightMap::Clear() {
  std::map<int32_t, std::shared_ptr<PushTask>> old;
  MutexLock l(&mu_);
  old.swap(tasks_);
  SignalProgress();
}

}  // namespace velmora
