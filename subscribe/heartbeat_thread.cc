#include "subscribe/heartbeat_thread.h"

#include <memory>

#include "dispatch/position_file.h"
#include "plugin/host_entry.h"
#include "port/clock.h"
#include "subscribe/gap_life.h"
#include "subscribe/subscription.h"

namespace velmora {
namespace {

constexpr int64_t kPassMillis = 3000;

}  // namespace

int HeartbeatPass(EntryRegistry& registry, TaskChannel& tasks, const SettingsInForce& settings) {
  int queued = 0;
  const int64_t heart = settings.heart_seconds();
  registry.ForEachEntry([&](const std::shared_ptr<CHostEntry>& entry) {
    const int64_t now = NowSeconds();
    if (now - entry->last_activity.load() <= heart) return;
    entry->ForEachAccount([&](CSubscription& sub) {
      tasks.Submit(TaskKind::kResubscribe, entry, &sub,
                   [](PushTask& task) { task.unsubscribe_done = true; });
      ++queued;
    });
  });
  return queued;
}

void HeartbeatThread(EntryRegistry& registry, TaskChannel& tasks, const SettingsInForce& settings,
                     PluginLogs& logs, const StopRequest& stop) {
  const auto stopped = [&stop] { return stop.requested(); };
  // Each wait begins after the pass before it: passes are 3 s apart at least.
  while (WaitMillis(kPassMillis, stopped)) {
    HeartbeatPass(registry, tasks, settings);
    GapWarnPass(registry, settings, logs);
    RetryFailedPositionFiles(logs);
  }
}

}  // namespace velmora
