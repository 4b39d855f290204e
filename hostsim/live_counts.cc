#include "hostsim/live_counts.h"

#include "hostsim/sim_host.h"
#include "hostsim/thread_slots.h"
#include "port/progress_signal.h"

namespace velmora::hostsim {
namespace {

constexpr size_t kKinds = 4;

// Zeroed before any code runs and trivially destroyed: objects may be made
// during static initialisation and freed while the program ends.
ThreadSlotCounters<kKinds> g_live;

ThreadSlotCounters<kKinds>& Live() { return g_live; }

size_t Index(LiveKind kind) { return static_cast<size_t>(kind); }

}  // namespace

void CountCreated(LiveKind kind) { Live().Add(Index(kind), 1); }

void CountDestroyed(LiveKind kind) {
  Live().Add(Index(kind), -1);
  SignalProgress();
}

LiveCounts LiveObjects() {
  const ThreadSlotCounters<kKinds>& live = Live();
  LiveCounts c;
  c.messages = static_cast<long>(live.Sum(Index(LiveKind::kMessage)));
  c.packers = static_cast<long>(live.Sum(Index(LiveKind::kPacker)));
  c.unpackers = static_cast<long>(live.Sum(Index(LiveKind::kUnpacker)));
  c.pack_buffers = static_cast<long>(live.Sum(Index(LiveKind::kPackBuffer)));
  return c;
}

}  // namespace velmora::hostsim
