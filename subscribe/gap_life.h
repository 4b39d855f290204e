// The life of a gap, told in the receive log: a subscription's gap opens with
// the first report held (or refused) behind a missing one, and closes when
// delivery has caught up and nothing is held any more; the reports posted
// meanwhile are what it released; one given up with what it held is dropped.
// Queries sent while it is open after the first are logged as asked again,
// and the heartbeat warns of a gap open longer than the `holewarn` setting,
// at most every 10 minutes per subscription. Times come from the clock seam's
// monotonic milliseconds.
//
// Thread-safety: the functions that take a subscription run under its lock;
// GapWarnPass takes the locks of the entries it visits in their order.
#ifndef VELMORA_SUBSCRIBE_GAP_LIFE_H_
#define VELMORA_SUBSCRIBE_GAP_LIFE_H_

#include <cstdint>

#include "log/plugin_logs.h"
#include "plugin/entry_registry.h"
#include "plugin/settings_in_force.h"
#include "subscribe/subscription.h"

namespace velmora {

// The shortest time between two warnings of one subscription's gap.
constexpr int64_t kGapWarnRepeatMillis = int64_t{10} * 60 * 1000;

// After a report was delivered, held or refused: opens or closes the gap as
// the buffer and the position say.
inline void NoteGapAfterReport(PluginLogs& logs, CSubscription& sub) REQUIRES(sub.mu);
void OpenOrCloseGap(PluginLogs& logs, CSubscription& sub) REQUIRES(sub.mu);

// The gap, if one is open, ends without closing: what is held is about to be
// given back (a new subscribe of the account, an UnLoad of its context).
// `why` completes the line.
void NoteGapDropped(PluginLogs& logs, CSubscription& sub, const char* why) REQUIRES(sub.mu);

// The dispatcher is sending a query from `start`.
void NoteQuerySent(PluginLogs& logs, CSubscription& sub, const char* start) REQUIRES(sub.mu);

// How long the gap has been open, in ms; -1 when none is.
int64_t GapAgeMillis(const CSubscription& sub, int64_t now_millis) REQUIRES(sub.mu);

// Warns of every gap open longer than `holewarn` seconds (none when that is
// 0 or less) and not warned of in the last 10 minutes. Returns the warnings.
int GapWarnPass(EntryRegistry& registry, const SettingsInForce& settings, PluginLogs& logs);

inline void NoteGapAfterReport(PluginLogs& logs, CSubscription& sub) {
  // The common case, a report in turn with nothing held, costs two tests.
  if (!sub.gap_open && sub.pending_reports.empty() && sub.refused_beyond == 0) return;
  OpenOrCloseGap(logs, sub);
}

}  // namespace velmora

#endif  // VELMORA_SUBSCRIBE_GAP_LIFE_H_
