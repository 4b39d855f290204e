// The task dispatcher: the one thread that serves the task queue, turning
// tasks into upstream subscribe, re-subscribe, query and unsubscribe requests
// through the task's own host context, and into position files. It builds
// every request with one message and one packer (DispatcherHostObjects), made
// from a task's context and given back at that context's UnLoad; their lock
// is the only lock of the plug-in it holds while it calls into the host.
#ifndef VELMORA_DISPATCH_DISPATCHER_H_
#define VELMORA_DISPATCH_DISPATCHER_H_

namespace velmora {

class CPushManager;

// The thread body; returns after a stop request, setting dispatcher_exited last.
void DispatcherThread(CPushManager* manager);

// True on the dispatcher thread while it is inside SendRequest: a request the
// host hands back to Send then is one of the dispatcher's own.
bool OnDispatcherSendPath();

// The dispatcher does not send the same query start again within this time.
constexpr long long kRepeatQueryMillis = 1000;

}  // namespace velmora

#endif  // VELMORA_DISPATCH_DISPATCHER_H_
