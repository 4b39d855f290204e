// The task dispatcher: the one thread that serves the task queue, turning
// tasks into upstream subscribe, re-subscribe, query and unsubscribe requests
// through the task's own host context, and into position files. It builds
// every request with one message and one packer (DispatcherHostObjects), made
// from a task's context and given back at that context's UnLoad; their lock
// is the only lock of the plug-in it holds while it calls into the host.
#ifndef VELMORA_DISPATCH_DISPATCHER_H_
#define VELMORA_DISPATCH_DISPATCHER_H_

#include "dispatch/dispatcher_host_objects.h"
#include "log/plugin_logs.h"
#include "plugin/entry_registry.h"
#include "plugin/stop_request.h"
#include "subscribe/query_budget.h"
#include "subscribe/task_channel.h"

namespace velmora {

// What the dispatcher works with; all outlive its thread.
struct DispatcherParts {
  EntryRegistry& registry;
  TaskChannel& tasks;
  DispatcherHostObjects& objects;
  PluginLogs& logs;
  StopRequest& stop;
  QueryBudget& budget;
};

// The thread body; returns after a stop request (the caller wakes the queue's
// consumer after requesting it).
void DispatcherThread(const DispatcherParts& parts);

// True on the dispatcher thread while it is inside SendRequest: a request the
// host hands back to Send then is one of the dispatcher's own.
bool OnDispatcherSendPath();

// The dispatcher does not send the same query start again within this time.
constexpr long long kRepeatQueryMillis = 1000;

}  // namespace velmora

#endif  // VELMORA_DISPATCH_DISPATCHER_H_
