#include "subscribe/timed_query_thread.h"

#include <chrono>
#include <memory>

#include "plugin/push_manager.h"
#include "port/clock.h"
#include "util/bounded_copy.h"

namespace velmora {

int TimedQueryPass(CPushManager& m) {
  int queued = 0;
  const int64_t interval = m.query_seconds.load();
  m.ForEachEntry([&](const std::shared_ptr<CHostEntry>& entry) {
    entry->ForEachAccount([&](CSubscription& sub) {
      const int64_t now = NowSeconds();
      MutexLock l(&sub.mu);
      const bool due =
          now - sub.last_time.load() >= interval && sub.has_password && !sub.query_blocked;
      if (!due) return;
      CopyBounded(sub.query_position, sub.position_str);
      auto task = std::make_shared<PushTask>(entry, &sub);
      task->kind = task_kind::kQuery;
      task->timed_query = true;
      m.Submit(std::move(task));
      ++queued;
    });
  });
  return queued;
}

void TimedQueryThread(CPushManager* m) {
  bool stop = m->stop_requested.load();
  while (!stop) {
    for (int step = 0; step < 10 && !stop; ++step) {
      stop = !m->PauseUnlessStopped(std::chrono::milliseconds(100));
    }
    if (stop) break;
    TimedQueryPass(*m);
    stop = m->stop_requested.load();
  }
  m->timed_query_exited.store(true);
}

}  // namespace velmora
