/*
 * Runs a pass about once a second that checks each account's record under its own lock and queues
 * a query for those that are due.
 */
#include "subscribe/timed_query_thread.h"

#include <memory>

#include "plugin/host_entry.h"
#include "port/clock.h"
#include "subscribe/subscription.h"
#include "util/bounded_copy.h"

namespace velmora {
namespace {

constexpr int64_t kPassMillis = 1000;

}  // namespace

int TimedQueryPass(EntryRegistry& registry, TaskChannel& tasks, const SettingsInForce& settings) {
  int queued = 0;
  const int64_t interval = settings.query_seconds();
  registry.ForEachEntry([&](const std::shared_ptr<CHostEntry>& entry) {
    entry->ForEachAccount([&](CSubscription& sub) {
      const int64_t now = NowSeconds();
      MutexLock l(&sub.mu);
      const bool due =
          now - sub.last_time.load() >= interval && sub.has_password && !sub.query_blocked;
      // Leaves only this account's callback; the pass goes on with the next account.
      if (!due) return;
      // Without this, delivery that is ahead of query_position would make the dispatcher drop the
      // query. With both at 3 it asks from 4.
      CopyBounded(sub.query_position, sub.position_str);
      tasks.Submit(TaskKind::kQuery, entry, &sub, [](PushTask& task) { task.timed_query = true; });
      ++queued;
    });
  });
  return queued;
}

void TimedQueryThread(EntryRegistry& registry, TaskChannel& tasks, const SettingsInForce& settings,
                      const StopRequest& stop) {
  const auto stopped = [&stop] { return stop.requested(); };
  while (WaitMillis(kPassMillis, stopped)) TimedQueryPass(registry, tasks, settings);
}

}  // namespace velmora
