// QueryBudget: how many queries the whole process may send upstream. A token
// bucket fills at `rate` tokens a second up to `burst`; each query sent takes
// one. A query that finds no token waits in the budget's line, at most one per
// subscription (a query reads its start from the subscription when it goes, so
// a second one would ask the same), and the line is served in turn: one
// account with many holes cannot starve the others. A rate of 0 is no limit.
//
// Time is the caller's "now" from the clock seam. Thread-safety: every
// function may be called from any thread; mu_ is a leaf.
#ifndef VELMORA_SUBSCRIBE_QUERY_BUDGET_H_
#define VELMORA_SUBSCRIBE_QUERY_BUDGET_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>

#include "port/mutex.h"
#include "subscribe/push_task.h"

namespace velmora {

// What the status files show of the budget.
struct QueryBudgetStatus {
  int64_t tokens = -1;         // whole tokens now; -1 without a limit
  int64_t waiting = 0;         // queries in the line
  int64_t oldest_wait_ms = 0;  // how long the first of them has waited
};

class QueryBudget {
 public:
  // Sets the limit (rate 0: none; burst at least 1) with a full bucket at
  // `now_millis`, and empties the line.
  void Configure(int32_t rate, int32_t burst, int64_t now_millis) EXCLUDES(mu_);
  bool limited() const EXCLUDES(mu_);

  // Takes a token; false when there is none at `now_millis`. Always true
  // without a limit.
  bool TryTake(int64_t now_millis) EXCLUDES(mu_);
  // Milliseconds until a token is there: 0 when one is, -1 without a limit.
  int64_t MillisUntilToken(int64_t now_millis) EXCLUDES(mu_);

  // Puts `task` at the end of the line; false (and left out) when its
  // subscription already has a query waiting there.
  bool Park(const std::shared_ptr<PushTask>& task, int64_t now_millis) EXCLUDES(mu_);
  // Takes the first query of the line, or null.
  std::shared_ptr<PushTask> TakeWaiting() EXCLUDES(mu_);
  bool HasWaiting() EXCLUDES(mu_);
  // Empties the line (the stop: its tasks are ended with the in-flight map).
  void ClearWaiting() EXCLUDES(mu_);

  QueryBudgetStatus Status(int64_t now_millis) EXCLUDES(mu_);

 private:
  // Credit is kept in thousandths of a token, so a rate of r tokens a second
  // adds exactly r to it each millisecond.
  static constexpr int64_t kUnit = 1000;
  void Refill(int64_t now_millis) REQUIRES(mu_);

  struct Waiting {
    std::shared_ptr<PushTask> task;
    int64_t since_millis;
  };

  mutable Mutex mu_;  // guards everything below
  int64_t rate_ GUARDED_BY(mu_) = 0;
  int64_t capacity_ GUARDED_BY(mu_) = 0;  // burst * kUnit
  int64_t credit_ GUARDED_BY(mu_) = 0;
  int64_t refilled_at_ GUARDED_BY(mu_) = 0;
  std::deque<Waiting> line_ GUARDED_BY(mu_);
  // The entry of each subscription's query in the line. Subscriptions live
  // as long as their entry, so the same pointer of the same entry is the same
  // subscription.
  std::unordered_map<const CSubscription*, std::weak_ptr<CHostEntry>> in_line_ GUARDED_BY(mu_);
};

}  // namespace velmora

#endif  // VELMORA_SUBSCRIBE_QUERY_BUDGET_H_
