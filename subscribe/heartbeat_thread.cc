#include "subscribe/heartbeat_thread.h"

#include <chrono>
#include <memory>

#include "plugin/push_manager.h"
#include "port/clock.h"

namespace velmora {

int HeartbeatPass(CPushManager& m) {
  int queued = 0;
  const int64_t heart = m.heart_seconds.load();
  m.ForEachEntry([&](const std::shared_ptr<CHostEntry>& entry) {
    const int64_t now = NowSeconds();
    if (now - entry->last_activity.load() <= heart) return;
    entry->ForEachAccount([&](CSubscription& sub) {
      auto task = std::make_shared<PushTask>(entry, &sub);
      task->kind = task_kind::kResubscribe;
      task->unsubscribe_done = true;
      m.Submit(std::move(task));
      ++queued;
    });
  });
  return queued;
}

void HeartbeatThread(CPushManager* m) {
  for (;;) {
    bool stop = false;
    for (int step = 0; step < 30 && !stop; ++step) {
      stop = !m->PauseUnlessStopped(std::chrono::milliseconds(100));
    }
    if (stop) break;
    HeartbeatPass(*m);
    if (m->stop_requested.load()) break;
  }
  m->heartbeat_exited.store(true);
}

}  // namespace velmora
