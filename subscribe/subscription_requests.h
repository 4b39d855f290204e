// What Send does with a client's request: subscribe (620001) and unsubscribe
// (620002) requests are taken over, recorded in the context's entry and turned
// into tasks; malformed subscribe requests get an error reply; everything else,
// and the plug-in's own upstream requests (they carry a plus_send column), is
// left to the host. May be called on several host threads at once.
//
// The caller looks the context's entry up (attaching it) and hands it in: a
// null entry (a context that cannot be attached) leaves the request to the
// host.
#ifndef VELMORA_SUBSCRIBE_SUBSCRIPTION_REQUESTS_H_
#define VELMORA_SUBSCRIBE_SUBSCRIPTION_REQUESTS_H_

#include <memory>

#include "plugin/host_call_parts.h"
#include "plugin/host_entry.h"
#include "plugin/host_interfaces.h"

namespace velmora {

enum class SendOutcome {
  kLeftToHost,  // not a request the plug-in takes over: Send returns false
  kTaken,       // a task queued or an error reply posted: Send returns true
};

SendOutcome HandleSend(const HostCallParts& parts, const std::shared_ptr<CHostEntry>& entry,
                       IHostContext* context, IHostMessage* message);

}  // namespace velmora

#endif  // VELMORA_SUBSCRIBE_SUBSCRIPTION_REQUESTS_H_
