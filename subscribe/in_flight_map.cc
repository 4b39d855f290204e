#include "subscribe/in_flight_map.h"

#include <algorithm>
#include <utility>
#include <vector>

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
  if (it == tasks_.end()) {
    for (auto e = ended_.begin(); e != ended_.end(); ++e) {
      if ((*e)->serial != serial) continue;
      std::shared_ptr<PushTask> task = std::move(*e);
      ended_.erase(e);
      return task;
    }
    return nullptr;
  }
  std::shared_ptr<PushTask> task = std::move(it->second);
  tasks_.erase(it);
  SignalProgress();
  return task;
}

void InFlightMap::Remove(const PushTask* task) {
  // Declared before the lock, so it is destroyed after the unlock and no task's destructor runs
  // under mu_.
  std::shared_ptr<PushTask> removed;
  MutexLock l(&mu_);
  auto it = tasks_.find(task->serial);
  // The serial alone is not enough: Put may have stored another task under it, and that one must
  // stay.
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

size_t InFlightMap::EndUnanswered(int64_t now_millis) {
  std::vector<std::shared_ptr<PushTask>> dropped;  // destroyed after the lock is released
  MutexLock l(&mu_);
  std::vector<std::shared_ptr<PushTask>> ended;
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    const int64_t sent = it->second->sent_millis.load();
    if (sent < 0 || now_millis - sent < kUnansweredMillis) {
      ++it;
      continue;
    }
    ended.push_back(std::move(it->second));
    it = tasks_.erase(it);
  }
  // The latest sent stand first and are kept longest, whatever their serials.
  std::stable_sort(ended.begin(), ended.end(), [](const auto& a, const auto& b) {
    return a->sent_millis.load() < b->sent_millis.load();
  });
  for (auto& task : ended) ended_.push_front(std::move(task));
  while (ended_.size() > kEndedTasksKept) {
    dropped.push_back(std::move(ended_.back()));
    ended_.pop_back();
  }
  unanswered_ += ended.size();
  if (!ended.empty()) SignalProgress();
  return ended.size();
}

uint64_t InFlightMap::UnansweredEnded() {
  MutexLock l(&mu_);
  return unanswered_;
}

void InFlightMap::ResetUnansweredCount() {
  MutexLock l(&mu_);
  unanswered_ = 0;
}

size_t InFlightMap::Size() {
  MutexLock l(&mu_);
  return tasks_.size();
}

void InFlightMap::Clear() {
  std::map<int32_t, std::shared_ptr<PushTask>> old;
  std::deque<std::shared_ptr<PushTask>> old_ended;
  MutexLock l(&mu_);
  old.swap(tasks_);
  old_ended.swap(ended_);
  SignalProgress();
}

}  // namespace velmora
