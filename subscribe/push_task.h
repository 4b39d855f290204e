// PushTask: one unit of work for the dispatcher. Shared by the in-flight map
// (which owns it until its answer arrives or the dispatcher ends it) and the
// task queue, so a task replaced or removed from the map while still queued is
// never freed under the dispatcher. A task names its host entry weakly: once
// the entry is gone the task is stale and its subscription is never touched.
#ifndef VELMORA_SUBSCRIBE_PUSH_TASK_H_
#define VELMORA_SUBSCRIBE_PUSH_TASK_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace velmora {

class CHostEntry;
class CSubscription;

// What the dispatcher does with a task. Never leaves the plug-in.
enum class TaskKind : char {
  kSubscribe = '1',
  kResubscribe = '2',
  kSavePosition = '3',
  kQuery = '4',
  kUnsubscribe = '5',
};

struct PushTask {
  // Takes the next serial and sets the subscription's last_time to now.
  PushTask(TaskKind kind, const std::shared_ptr<CHostEntry>& entry, CSubscription* subscription);

  std::weak_ptr<CHostEntry> entry;
  CSubscription* subscription;  // valid while `entry` is alive
  TaskKind kind;
  bool unsubscribe_done = false;
  bool resubscribe_done = false;
  int32_t branch_no = 0;
  std::string fund_account;
  int32_t request_tag11 = 0;
  bool timed_query = false;
  int32_t serial;
  // The clock seam's monotonic time the request went upstream; -1 while
  // unsent. Set by the dispatcher, read by the in-flight map's sweep.
  std::atomic<int64_t> sent_millis{-1};
};

// The serial counter: -1 at library load, never reset; the first task gets -2,
// and the one after the lowest, INT32_MIN, gets -2 again.
int32_t NextSerial();
int32_t PeekSerialCounterForTesting();
void SetSerialCounterForTesting(int32_t value);  // the last serial given

}  // namespace velmora

#endif  // VELMORA_SUBSCRIBE_PUSH_TASK_H_
