/*
 * Keeps both lanes under one lock, so that testing for empty, pushing and taking are atomic with
 * one another, and signals progress whenever a lane has changed.
 */
#include "subscribe/task_queue.h"

#include <utility>

#include "port/progress_signal.h"

namespace velmora {

void TaskQueue::Push(std::shared_ptr<PushTask> task) {
  const bool save = task != nullptr && task->kind == TaskKind::kSavePosition;
  bool became_non_empty;
  {
    MutexLock l(&mu_);
    // Both lanes are tested before the push: a request that joins a waiting save sets no event, as
    // the push of that save did.
    became_non_empty = requests_.empty() && saves_.empty();
    (save ? saves_ : requests_).push_back(std::move(task));
  }
  if (became_non_empty) wake_.Set();
  SignalProgress();
}

std::shared_ptr<PushTask> TaskQueue::Pop() {
  MutexLock l(&mu_);
  Lane& lane = !requests_.empty() ? requests_ : saves_;
  if (lane.empty()) return nullptr;
  std::shared_ptr<PushTask> task = std::move(lane.front());
  lane.pop_front();
  SignalProgress();
  return task;
}

std::shared_ptr<PushTask> TaskQueue::PopRequest() {
  MutexLock l(&mu_);
  if (requests_.empty()) return nullptr;
  std::shared_ptr<PushTask> task = std::move(requests_.front());
  requests_.pop_front();
  SignalProgress();
  return task;
}

TaskQueue::Lane TaskQueue::TakeSaves() {
  Lane out;
  {
    MutexLock l(&mu_);
    // Emptied in one swap, so saves pushed from now on form a later batch.
    out.swap(saves_);
  }
  if (!out.empty()) SignalProgress();
  return out;
}

bool TaskQueue::HasSaves() {
  MutexLock l(&mu_);
  return !saves_.empty();
}

size_t TaskQueue::Size() {
  MutexLock l(&mu_);
  return requests_.size() + saves_.size();
}

}  // namespace velmora
