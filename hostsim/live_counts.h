// The process-wide counters behind LiveObjects(): every host object counts
// itself alive from construction to destruction. Thread-safe (atomics).
#ifndef VELMORA_HOSTSIM_LIVE_COUNTS_H_
#define VELMORA_HOSTSIM_LIVE_COUNTS_H_

namespace velmora::hostsim {

enum class LiveKind { kMessage, kPacker, kUnpacker, kPackBuffer };

void CountCreated(LiveKind kind);
void CountDestroyed(LiveKind kind);

}  // namespace velmora::hostsim

#endif  // VELMORA_HOSTSIM_LIVE_COUNTS_H_
