#include "subscribe/timed_query_thread.h"

#include <memory>

#include "plugin/host_entry.h"
#include "port/clock.h"
#include "subscribe/subscription.h"
#include "subscribe/timer_phase.h"
#include "util/bounded_copy.h"

namespace velmora {
namespace {

constexpr int64_t kPassMillis = 1000;

}  // namespace

int TimedQueryPass(EntryRegistry& registry, TaskChannel& tasks, const SettingsInForce& settings) {
  int queued = 0;
  const int64_t interval = settings.query_seconds() < 1 ? 1 : settings.query_seconds();
  registry.ForEachEntry([&](const std::shared_ptr<CHostEntry>& entry) {
    entry->ForEachAccount([&](CSubscription& sub) {
      const int64_t now = NowSeconds();
      MutexLock l(&sub.mu);
      if (!sub.has_password || sub.query_blocked) return;
      const int64_t quiet_from = sub.last_time.load();
      const int64_t phase = TimerPhase(sub.timer_index, interval);
      // Quiet since its own last timed query: a period after the mark that
      // one fired on, however late in its tick it came. Otherwise its first
      // mark once quiet for the whole interval. A mark ahead of now means the
      // wall clock went back.
      const bool own = quiet_from == sub.timed_query_quiet_from &&
                       sub.timed_query_mark != CSubscription::kNoMark &&
                       sub.timed_query_mark <= now;
      const int64_t due = own ? sub.timed_query_mark + interval
                              : FirstMarkFrom(quiet_from + interval, phase, interval);
      if (now < due) return;
      CopyBounded(sub.query_position, sub.position_str);
      tasks.Submit(TaskKind::kQuery, entry, &sub, [](PushTask& task) { task.timed_query = true; });
      sub.timed_query_mark = LastMarkUpTo(now, phase, interval);
      sub.timed_query_quiet_from = sub.last_time.load();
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
