// Routing of every message the host hands to Receive: answers to the
// plug-in's own subscribe, unsubscribe and query requests, activity
// messages, and reports pushed upstream. Reports are converted into what each
// subscriber asked for (records for issue types 17 and 23, texts for 33101)
// and go to in-order delivery, or straight to the client when they carry no
// usable position. Runs on host threads, several at once; takes no lock of
// its own.
#ifndef VELMORA_REPORT_RECEIVE_ROUTING_H_
#define VELMORA_REPORT_RECEIVE_ROUTING_H_

#include "plugin/host_interfaces.h"

namespace velmora {

class CPushManager;

// true: dealt with. false with *pass_on still 1: Receive posts the message
// unchanged. false with *pass_on 0: no entry for the context.
bool RouteReceived(CPushManager& manager, IHostContext* context, IHostMessage* message,
                   unsigned char* pass_on);

}  // namespace velmora

#endif  // VELMORA_REPORT_RECEIVE_ROUTING_H_
