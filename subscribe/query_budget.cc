#include "subscribe/query_budget.h"

#include <utility>

namespace velmora {
namespace {

bool SameOwner(const std::weak_ptr<CHostEntry>& a, const std::weak_ptr<CHostEntry>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

void QueryBudget::Configure(int32_t rate, int32_t burst, int64_t now_millis) {
  MutexLock l(&mu_);
  rate_ = rate > 0 ? rate : 0;
  capacity_ = static_cast<int64_t>(burst > 0 ? burst : 1) * kUnit;
  credit_ = capacity_;
  refilled_at_ = now_millis;
  line_.clear();
  in_line_.clear();
}

bool QueryBudget::limited() const {
  MutexLock l(&mu_);
  return rate_ > 0;
}

void QueryBudget::Refill(int64_t now_millis) {
  const int64_t elapsed = now_millis - refilled_at_;
  // A clock that went back (a swapped clock) gives nothing and starts again
  // from its own now.
  refilled_at_ = now_millis;
  if (elapsed <= 0) return;
  const int64_t room = capacity_ - credit_;
  // Compared before multiplying: a long idle fills the bucket without
  // overflowing the product.
  if (elapsed >= room / rate_ + 1) {
    credit_ = capacity_;
  } else {
    credit_ += elapsed * rate_;
    if (credit_ > capacity_) credit_ = capacity_;
  }
}

bool QueryBudget::TryTake(int64_t now_millis) {
  MutexLock l(&mu_);
  if (rate_ == 0) return true;
  Refill(now_millis);
  if (credit_ < kUnit) return false;
  credit_ -= kUnit;
  return true;
}

int64_t QueryBudget::MillisUntilToken(int64_t now_millis) {
  MutexLock l(&mu_);
  if (rate_ == 0) return -1;
  Refill(now_millis);
  if (credit_ >= kUnit) return 0;
  return (kUnit - credit_ + rate_ - 1) / rate_;
}

bool QueryBudget::Park(const std::shared_ptr<PushTask>& task, int64_t now_millis) {
  MutexLock l(&mu_);
  auto it = in_line_.find(task->subscription);
  if (it != in_line_.end() && SameOwner(it->second, task->entry)) return false;
  // Another entry's (a gone one's) at that address: that query is stale and
  // the dispatcher drops it when it comes to it.
  in_line_[task->subscription] = task->entry;
  line_.push_back(Waiting{task, now_millis});
  return true;
}

std::shared_ptr<PushTask> QueryBudget::TakeWaiting() {
  MutexLock l(&mu_);
  if (line_.empty()) return nullptr;
  std::shared_ptr<PushTask> task = std::move(line_.front().task);
  line_.pop_front();
  auto it = in_line_.find(task->subscription);
  if (it != in_line_.end() && SameOwner(it->second, task->entry)) in_line_.erase(it);
  return task;
}

bool QueryBudget::HasWaiting() {
  MutexLock l(&mu_);
  return !line_.empty();
}

void QueryBudget::ClearWaiting() {
  MutexLock l(&mu_);
  line_.clear();
  in_line_.clear();
}

QueryBudgetStatus QueryBudget::Status(int64_t now_millis) {
  MutexLock l(&mu_);
  QueryBudgetStatus s;
  if (rate_ > 0) {
    Refill(now_millis);
    s.tokens = credit_ / kUnit;
  }
  s.waiting = static_cast<int64_t>(line_.size());
  if (!line_.empty()) {
    const int64_t age = now_millis - line_.front().since_millis;
    s.oldest_wait_ms = age > 0 ? age : 0;
  }
  return s;
}

}  // namespace velmora
