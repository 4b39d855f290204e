// The timed query thread (only with "timedquery" on): once a second it gives
// every subscription quiet for query_seconds, that has a password and whose
// queries are not blocked, a query task from its current position.
#ifndef VELMORA_SUBSCRIBE_TIMED_QUERY_THREAD_H_
#define VELMORA_SUBSCRIBE_TIMED_QUERY_THREAD_H_

namespace velmora {

class CPushManager;

// The thread body: a pass after every 1,000 ms of the clock seam's monotonic
// time, counted from the end of the pass before. Returns after a stop request
// (seen within 100 ms, or at once after WakeClockWaiters), setting
// timed_query_exited last.
void TimedQueryThread(CPushManager* manager);

// One pass over the entries and their subscriptions. Returns the tasks queued.
int TimedQueryPass(CPushManager& manager);

}  // namespace velmora

#endif  // VELMORA_SUBSCRIBE_TIMED_QUERY_THREAD_H_
