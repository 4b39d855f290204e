#include "subscribe/heartbeat_thread.h"

#include <memory>

#include "dispatch/position_file.h"
#include "plugin/host_entry.h"
#include "port/clock.h"
#include "subscribe/gap_life.h"
#include "subscribe/subscription.h"
#include "subscribe/timer_phase.h"

namespace velmora {
namespace {

constexpr int64_t kPassMillis = 3000;

}  // namespace

int HeartbeatPass(EntryRegistry& registry, TaskChannel& tasks, const SettingsInForce& settings) {
  int queued = 0;
  const int64_t heart = settings.heart_seconds() < 1 ? 1 : settings.heart_seconds();
  registry.ForEachEntry([&](const std::shared_ptr<CHostEntry>& entry) {
    const int64_t now = NowSeconds();
    const int64_t last_activity = entry->last_activity.load();
    if (now - last_activity <= heart) return;
    entry->ForEachAccount([&](CSubscription& sub) {
      const int64_t phase = TimerPhase(sub.timer_index, heart);
      // Its first mark once the entry is idle, and a period after the last one
      // it fired on while idle; a mark ahead of now means the wall clock went back.
      int64_t due = FirstMarkFrom(last_activity + heart + 1, phase, heart);
      const int64_t mark = sub.heartbeat_mark.load(std::memory_order_relaxed);
      if (mark != CSubscription::kNoMark && mark <= now && mark + heart > due) due = mark + heart;
      if (now < due) return;
      tasks.Submit(TaskKind::kResubscribe, entry, &sub,
                   [](PushTask& task) { task.unsubscribe_done = true; });
      // The latest mark, not `due`: after a long stall one task, not a catch-up burst.
      sub.heartbeat_mark.store(LastMarkUpTo(now, phase, heart), std::memory_order_relaxed);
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
