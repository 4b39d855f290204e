#include "subscribe/heartbeat_thread.h"

#include <memory>

#include "dispatch/position_file.h"
#include "plugin/host_entry.h"
#include "port/clock.h"
#include "subscribe/gap_life.h"
#include "subscribe/subscription.h"
#include "subscribe/unanswered_sweep.h"

namespace velmora {
namespace {

constexpr int64_t kPassMillis = 3000;

// An answer to a subscribe comes within a second or two. One not come after
// this long, while upstream has sent an activity message since (in a later
// second than the request),
// was lost upstream (an outage); nothing else would ask again, as those
// messages keep the context from ever being idle. A silent upstream is the
// idle context's case.
constexpr int64_t kSubscribeAnswerSeconds = 10;

bool SubscribeAnswerLost(CSubscription& sub, int64_t now, int64_t last_activity) {
  MutexLock l(&sub.mu);
  const int64_t sent = sub.subscribe_sent_seconds;
  return sent != 0 && now - sent > kSubscribeAnswerSeconds && last_activity > sent;
}

}  // namespace

int HeartbeatPass(EntryRegistry& registry, TaskChannel& tasks, const SettingsInForce& settings) {
  int queued = 0;
  const int64_t heart = settings.heart_seconds();
  registry.ForEachEntry([&](const std::shared_ptr<CHostEntry>& entry) {
    const int64_t now = NowSeconds();
    const int64_t last_activity = entry->last_activity.load();
    const bool idle = now - last_activity > heart;
    entry->ForEachAccount([&](CSubscription& sub) {
      if (!idle && !SubscribeAnswerLost(sub, now, last_activity)) return;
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
  UnansweredSweep unanswered;
  // Each wait begins after the pass before it: passes are 3 s apart at least.
  while (WaitMillis(kPassMillis, stopped)) {
    HeartbeatPass(registry, tasks, settings);
    unanswered.Run(tasks.in_flight(), logs);
    GapWarnPass(registry, settings, logs);
    RetryFailedPositionFiles(logs);
  }
}

}  // namespace velmora
