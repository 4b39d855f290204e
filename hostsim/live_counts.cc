#include "hostsim/live_counts.h"

#include <atomic>

#include "hostsim/sim_host.h"
#include "port/progress_signal.h"

namespace velmora::hostsim {
namespace {

std::atomic<long> g_live[4];

std::atomic<long>& Counter(LiveKind kind) { return g_live[static_cast<int>(kind)]; }

}  // namespace

void CountCreated(LiveKind kind) { Counter(kind).fetch_add(1); }
void CountDestroyed(LiveKind kind) {
  Counter(kind).fetch_sub(1);
  SignalProgress();
}

LiveCounts LiveObjects() {
  LiveCounts c;
  c.messages = Counter(LiveKind::kMessage).load();
  c.packers = Counter(LiveKind::kPacker).load();
  c.unpackers = Counter(LiveKind::kUnpacker).load();
  c.pack_buffers = Counter(LiveKind::kPackBuffer).load();
  return c;
}

}  // namespace velmora::hostsim
