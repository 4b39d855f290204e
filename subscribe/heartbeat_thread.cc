#include "subscribe/heartbeat_thread.h"

#include <algorithm>
#include <memory>

#include "dispatch/position_file.h"
#include "plugin/host_entry.h"
#include "port/clock.h"
#include "subscribe/gap_life.h"
#include "subscribe/subscription.h"
#include "subscribe/timer_phase.h"
#include "subscribe/unanswered_sweep.h"

namespace velmora {
namespace {

constexpr int64_t kTickMillis = 1000;
// The gap warning and the retry of failed saves keep their 3 s.
constexpr int kTicksPerSlowPass = 3;

// An answer to a subscribe comes within a second or two. One not come after
// this long, while upstream has sent an activity message since (in a later
// second than the request), was lost upstream (an outage); nothing else would
// ask again, as those messages keep the context from ever being idle. A
// silent upstream is the idle context's case.
constexpr int64_t kSubscribeAnswerSeconds = 10;

// The first second from which the record wants a re-subscribe, kNoMark when
// it wants none: its entry idle, or its subscribe's answer lost.
int64_t WantedFrom(const CSubscription& sub, int64_t now, int64_t last_activity, int64_t heart)
    REQUIRES(sub.mu) {
  if (now - last_activity > heart) return last_activity + heart + 1;
  const int64_t sent = sub.subscribe_sent_seconds;
  if (sent != 0 && now - sent > kSubscribeAnswerSeconds && last_activity > sent) {
    return sent + kSubscribeAnswerSeconds + 1;
  }
  return CSubscription::kNoMark;
}

}  // namespace

int HeartbeatPass(EntryRegistry& registry, TaskChannel& tasks, const SettingsInForce& settings) {
  int queued = 0;
  const int64_t heart = settings.heart_seconds();
  registry.ForEachEntry([&](const std::shared_ptr<CHostEntry>& entry) {
    const int64_t now = NowSeconds();
    const int64_t last_activity = entry->last_activity.load();
    entry->ForEachAccount([&](CSubscription& sub) {
      MutexLock l(&sub.mu);
      const int64_t from = WantedFrom(sub, now, last_activity, heart);
      if (from == CSubscription::kNoMark) return;
      const int64_t phase = TimerPhase(sub.timer_index, kHeartbeatCycleSeconds);
      int64_t& next = sub.heartbeat_next;
      // Farther ahead than a cycle: the wall clock went back. Its own mark a
      // cycle on, not at once: it may have been sent just before.
      if (next != CSubscription::kNoMark && next - now > kHeartbeatCycleSeconds) {
        next = FirstMarkFrom(now + kHeartbeatCycleSeconds, phase, kHeartbeatCycleSeconds);
      }
      int64_t due = FirstMarkFrom(from, phase, kHeartbeatCycleSeconds);
      if (next != CSubscription::kNoMark) due = std::max(due, next);
      if (now < due) return;
      tasks.Submit(TaskKind::kResubscribe, entry, &sub,
                   [](PushTask& task) { task.unsubscribe_done = true; });
      // From the latest own mark, not from `due`: a pass that comes late
      // (a stall, a jump of the clock) gives one task, and the record is back
      // on its own seconds.
      next = LastMarkUpTo(now, phase, kHeartbeatCycleSeconds) + kHeartbeatCycleSeconds;
      ++queued;
    });
  });
  return queued;
}

void HeartbeatThread(EntryRegistry& registry, TaskChannel& tasks, const SettingsInForce& settings,
                     PluginLogs& logs, const StopRequest& stop) {
  const auto stopped = [&stop] { return stop.requested(); };
  UnansweredSweep unanswered;
  // Each wait begins after the pass before it: passes are 1 s apart at least.
  for (int tick = 1; WaitMillis(kTickMillis, stopped); ++tick) {
    HeartbeatPass(registry, tasks, settings);
    if (tick < kTicksPerSlowPass) continue;
    tick = 0;
    unanswered.Run(tasks.in_flight(), logs);
    GapWarnPass(registry, settings, logs);
    RetryFailedPositionFiles(logs);
  }
}

}  // namespace velmora
