#include "subscribe/heartbeat_thread.h"

#include <memory>

#include "plugin/push_manager.h"
#include "port/clock.h"

namespace velmora {
namespace {

constexpr int64_t kPassMillis = 3000;

}  // namespace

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
  const auto stop = [m] { return m->stop_requested.load(); };
  // Each wait begins after the pass before it: passes are 3 s apart at least.
  while (WaitMillis(kPassMillis, stop)) HeartbeatPass(*m);
  m->heartbeat_exited.store(true);
}

}  // namespace velmora
