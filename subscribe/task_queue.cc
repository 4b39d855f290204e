/*
 * Hands tasks from producers to the consumer in push order: mu_ covers only the deque, and the
 * event and progress signal tell waiters that it changed.
 */
#include "subscribe/task_queue.h"

#include <utility>

#include "port/progress_signal.h"

namespace velmora {

void TaskQueue::Push(std::shared_ptr<PushTask> task) {
  bool became_non_empty;
  {
    MutexLock l(&mu_);
    tasks_.push_back(std::move(task));
    became_non_empty = tasks_.size() == 1;
  }
  // Set after mu_ is released, so the woken consumer does not run straight into the lock.
  if (became_non_empty) wake_.Set();
  SignalProgress();
}

std::shared_ptr<PushTask> TaskQueue::Pop() {
  MutexLock l(&mu_);
  if (tasks_.empty()) return nullptr;
  std::shared_ptr<PushTask> task = std::move(tasks_.front());
  tasks_.pop_front();
  SignalProgress();
  return task;
}

size_t TaskQueue::Size() {
  MutexLock l(&mu_);
  return tasks_.size();
}

}  // namespace velmora
