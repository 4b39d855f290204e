// The counters behind LiveObjects(): every host object counts itself alive
// from construction to destruction, on the thread that made or freed it, so
// that threads making and freeing objects at once never share a cache line
// for it (thread_slots.h); LiveObjects() sums the threads' counts.
// Thread-safety: from any thread. A sum is exact when no other thread makes
// or frees objects while it is taken (or after they ended).
#ifndef VELMORA_HOSTSIM_LIVE_COUNTS_H_
#define VELMORA_HOSTSIM_LIVE_COUNTS_H_

namespace velmora::hostsim {

enum class LiveKind { kMessage, kPacker, kUnpacker, kPackBuffer };

void CountCreated(LiveKind kind);
void CountDestroyed(LiveKind kind);

}  // namespace velmora::hostsim

#endif  // VELMORA_HOSTSIM_LIVE_COUNTS_H_
