// DispatcherHostObjects: the one message and the one packer the dispatcher
// builds its requests with, and the contexts that made them. The host frees
// what a context made once that context's UnLoad has returned, so UnLoad
// gives them back first (GiveBackIfMadeBy) and the dispatcher makes new ones
// from the context of its next task.
//
// Thread-safety: mu() is held by the dispatcher from Ensure through building
// and sending one request with the objects, and by UnLoad across
// GiveBackIfMadeBy, so the objects are never freed under a request. Its place
// in the lock order is in docs/architecture.md.
#ifndef VELMORA_DISPATCH_DISPATCHER_HOST_OBJECTS_H_
#define VELMORA_DISPATCH_DISPATCHER_HOST_OBJECTS_H_

#include "plugin/host_interfaces.h"
#include "plugin/host_ref.h"
#include "port/mutex.h"

namespace velmora {

class DispatcherHostObjects {
 public:
  DispatcherHostObjects() = default;
  DispatcherHostObjects(const DispatcherHostObjects&) = delete;
  DispatcherHostObjects& operator=(const DispatcherHostObjects&) = delete;

  Mutex* mu() RETURN_CAPABILITY(mu_) { return &mu_; }

  // Makes whichever object is missing from `context`. True when both exist.
  bool Ensure(IHostContext* context) REQUIRES(mu_);
  IHostMessage* message() REQUIRES(mu_) { return message_.get(); }
  IPacker* packer() REQUIRES(mu_) { return packer_.get(); }

  // Gives back each object that `context` made.
  void GiveBackIfMadeBy(IHostContext* context) EXCLUDES(mu_);
  // Gives back both (the dispatcher, as it ends).
  void GiveBack() REQUIRES(mu_);

 private:
  Mutex mu_;
  HostRef<IHostMessage> message_ GUARDED_BY(mu_);
  IHostContext* message_maker_ GUARDED_BY(mu_) = nullptr;
  HostRef<IPacker> packer_ GUARDED_BY(mu_);
  IHostContext* packer_maker_ GUARDED_BY(mu_) = nullptr;
};

}  // namespace velmora

#endif  // VELMORA_DISPATCH_DISPATCHER_HOST_OBJECTS_H_
