// Routing of every message the host hands to Receive: answers to the
// plug-in's own subscribe, unsubscribe and query requests, activity
// messages, and reports pushed upstream. Reports are converted into what each
// subscriber asked for (records for issue types 17 and 23, texts for 33101)
// and go to in-order delivery, or straight to the client when they carry no
// usable position. Runs on host threads, several at once; takes no lock of
// its own.
#ifndef VELMORA_REPORT_RECEIVE_ROUTING_H_
#define VELMORA_REPORT_RECEIVE_ROUTING_H_

#include <memory>

#include "plugin/host_call_parts.h"
#include "plugin/host_entry.h"
#include "plugin/host_interfaces.h"

namespace velmora {

enum class ReceiveOutcome {
  kTaken,    // delivered, held, dropped or lost here: Receive returns true
  kPassOn,   // not the plug-in's: Receive posts it to the client unchanged
  kNoEntry,  // no entry for the context (or no message): Receive returns false
};

// Looks the context's entry up once (attaching it when need be) and hands it
// back in `entry` for every outcome but kNoEntry: a message passed on is
// posted through that entry, which posts nothing once it is closed.
ReceiveOutcome RouteReceived(const HostCallParts& parts, IHostContext* context,
                             IHostMessage* message, std::shared_ptr<CHostEntry>* entry);

}  // namespace velmora

#endif  // VELMORA_REPORT_RECEIVE_ROUTING_H_
