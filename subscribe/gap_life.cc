#include "subscribe/gap_life.h"

#include <memory>

#include "dispatch/position.h"
#include "log/log_lines.h"
#include "plugin/host_entry.h"
#include "port/clock.h"

namespace velmora {
namespace {

int64_t Seconds(int64_t millis) { return millis / 1000; }

}  // namespace

void OpenOrCloseGap(PluginLogs& logs, CSubscription& sub) {
  const bool behind = !sub.pending_reports.empty() || sub.refused_beyond != 0;
  const uint32_t delivered = PositionSequence(sub.position_str);
  if (behind && !sub.gap_open) {
    // Without a position there is no order to wait for yet.
    if (delivered == 0) return;
    // The warning flag and the query count start afresh, so each gap is warned of and counted on
    // its own. gap_warned_millis may keep an older time, as it is read only once gap_warned is
    // set.
    sub.gap_open = true;
    sub.gap_warned = false;
    sub.gap_since_millis = MonotonicMillis();
    sub.gap_from_sequence = delivered;
    sub.gap_queries = 0;
    const uint32_t first =
        sub.pending_reports.empty() ? sub.refused_beyond : sub.pending_reports.first_sequence();
    WriteLine(logs, LineId::kGapOpened,
              {{"account", sub.fund_account},
               {"position", sub.position_str},
               {"first", first},
               {"held", static_cast<int64_t>(sub.pending_reports.size())}});
  } else if (!behind && sub.gap_open) {
    sub.gap_open = false;
    // A report before the gap's start cannot close it; the delivered
    // sequence only moves forward from where the gap opened.
    const uint32_t from = sub.gap_from_sequence < delivered ? sub.gap_from_sequence : delivered;
    // Taking the smaller start keeps the unsigned subtraction from wrapping: opened at 40 and now
    // at 45 gives 5 released, now at 38 gives 0 instead of a number near 2^32.
    WriteLine(logs, LineId::kGapClosed,
              {{"account", sub.fund_account},
               {"position", sub.position_str},
               {"seconds", Seconds(MonotonicMillis() - sub.gap_since_millis)},
               {"released", static_cast<int64_t>(delivered - from)}});
  }
}

void NoteGapDropped(PluginLogs& logs, CSubscription& sub, const char* why) {
  // Only logs; gap_open stays set. It has to run before the buffer is emptied, or `held` would
  // read 0.
  if (!sub.gap_open) return;
  WriteLine(logs, LineId::kGapDropped,
            {{"account", sub.fund_account},
             {"position", sub.position_str},
             {"seconds", Seconds(MonotonicMillis() - sub.gap_since_millis)},
             {"held", static_cast<int64_t>(sub.pending_reports.size())},
             {"why", why}});
}

void NoteQuerySent(PluginLogs& logs, CSubscription& sub, const char* start) {
  ++sub.queries_sent;
  if (!sub.gap_open) return;
  if (++sub.gap_queries < 2) return;
  WriteLine(logs, LineId::kGapAskedAgain,
            {{"account", sub.fund_account},
             {"start", start},
             {"queries", static_cast<int64_t>(sub.gap_queries)},
             {"seconds", Seconds(MonotonicMillis() - sub.gap_since_millis)}});
}

int64_t GapAgeMillis(const CSubscription& sub, int64_t now_millis) {
  return sub.gap_open ? now_millis - sub.gap_since_millis : -1;
}

int GapWarnPass(EntryRegistry& registry, const SettingsInForce& settings, PluginLogs& logs) {
  const int64_t limit = settings.hole_warn_seconds();
  if (limit <= 0) return 0;
  int warned = 0;
  registry.ForEachEntry([&](const std::shared_ptr<CHostEntry>& entry) {
    entry->ForEachAccount([&](CSubscription& sub) {
      MutexLock l(&sub.mu);
      const int64_t now = MonotonicMillis();
      const int64_t age = GapAgeMillis(sub, now);
      if (age <= limit * 1000) return;
      if (sub.gap_warned && now - sub.gap_warned_millis < kGapWarnRepeatMillis) return;
      sub.gap_warned = true;
      sub.gap_warned_millis = now;
      WriteLine(logs, LineId::kGapStuck,
                {{"limit", limit},
                 {"account", sub.fund_account},
                 {"position", sub.position_str},
                 {"seconds", Seconds(age)},
                 {"held", static_cast<int64_t>(sub.pending_reports.size())},
                 {"queries", static_cast<int64_t>(sub.gap_queries)}});
      ++warned;
    });
  });
  return warned;
}

}  // namespace velmora
