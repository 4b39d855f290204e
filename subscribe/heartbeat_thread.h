// The heartbeat thread: every 3 seconds it gives each subscription of every
// host entry idle longer than heart_seconds a re-subscribe task, which keeps
// the upstream link of a quiet context alive.
#ifndef VELMORA_SUBSCRIBE_HEARTBEAT_THREAD_H_
#define VELMORA_SUBSCRIBE_HEARTBEAT_THREAD_H_

namespace velmora {

class CPushManager;

// The thread body: a pass after every 3,000 ms of the clock seam's monotonic
// time, counted from the end of the pass before. Returns after a stop request
// (seen within 100 ms, or at once after WakeClockWaiters), setting
// heartbeat_exited last.
void HeartbeatThread(CPushManager* manager);

// One pass over the entries, holding entries_lock for all of it. Returns the
// number of tasks queued.
int HeartbeatPass(CPushManager& manager);

}  // namespace velmora

#endif  // VELMORA_SUBSCRIBE_HEARTBEAT_THREAD_H_
