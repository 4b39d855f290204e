// The six functions the host calls. No exception crosses them: a failure
// inside (such as memory running out) leaves the message to the host.
#include <cstdint>

#include "dispatch/dispatcher.h"
#include "log/log_lines.h"
#include "plugin/error_messages.h"
#include "plugin/host_interfaces.h"
#include "plugin/protocol.h"
#include "plugin/push_manager.h"
#include "report/receive_routing.h"
#include "subscribe/subscription_requests.h"

namespace {

velmora::HostCallParts CallParts(velmora::CPushManager& m) {
  return {m.registry(), m.tasks(), m.logs()};
}

// `number`: the context's number as its entry has it (the status files use
// the same); a context that was never attached has none, and is named by its
// address in decimal.
void WriteLifecycleLine(velmora::CPushManager& m, velmora::LineId id, uint64_t number,
                        const IHostContext* context) {
  if (!m.logs().on()) return;
  velmora::WriteLine(m.logs(), id,
                     {{"context", static_cast<int64_t>(number)},
                      {"address", static_cast<int64_t>(reinterpret_cast<uintptr_t>(context))},
                      {"contexts", static_cast<int64_t>(m.registry().Count())}});
}

}  // namespace

extern "C" {

VELMORA_EXPORT bool VELMORA_CALL Load(IHostContext* context, int /*reserved*/) {
  try {
    velmora::CPushManager& m = velmora::Manager();
    const std::shared_ptr<velmora::CHostEntry> entry = m.StartAndAttach(context);
    WriteLifecycleLine(m, entry ? velmora::LineId::kLoad : velmora::LineId::kLoadRefused,
                       entry ? entry->number() : 0, context);
    return entry != nullptr;
  } catch (...) {
    return false;
  }
}

VELMORA_EXPORT bool VELMORA_CALL Send(IHostContext* context, IHostMessage* message,
                                      int /*reserved*/) {
  // The dispatcher's own request handed back to us inside SendRequest: leave
  // it to the host at once, without attaching (its context may be unloading).
  if (velmora::OnDispatcherSendPath()) return false;
  try {
    velmora::CPushManager& m = velmora::Manager();
    // Attached here, under the start, so that no stop comes between; an
    // attached context of a started plug-in keeps it started and takes only
    // the registry's shared lock for that. The entry found serves the call.
    std::shared_ptr<velmora::CHostEntry> entry = m.registry().AttachedAndStarted(context);
    if (!entry) entry = m.StartAndAttach(context);
    return velmora::HandleSend(CallParts(m), entry, context, message) ==
           velmora::SendOutcome::kTaken;
  } catch (...) {
    return false;
  }
}

VELMORA_EXPORT bool VELMORA_CALL Receive(IHostContext* context, IHostMessage* message,
                                         int /*reserved*/) {
  try {
    velmora::CPushManager& m = velmora::Manager();
    std::shared_ptr<velmora::CHostEntry> entry;
    switch (velmora::RouteReceived(CallParts(m), context, message, &entry)) {
      case velmora::ReceiveOutcome::kTaken:
        return true;
      case velmora::ReceiveOutcome::kNoEntry:
        return false;
      case velmora::ReceiveOutcome::kPassOn:
        break;
    }
    // Through the entry the routing found: one detached meanwhile by another
    // thread is closed and passes nothing on.
    return entry->Post(message);
  } catch (...) {
    return false;
  }
}

VELMORA_EXPORT int VELMORA_CALL GetErrorMsgStartNo() { return velmora::error_number::kFirst; }

VELMORA_EXPORT const char* VELMORA_CALL GetErrorMsg(int number) {
  return velmora::ErrorMessageText(number);
}

VELMORA_EXPORT void VELMORA_CALL UnLoad(IHostContext* context) {
  try {
    velmora::CPushManager& m = velmora::Manager();
    // Queued before the stop lets the logs go: no stop comes while an UnLoad
    // is between its BeginUnload and its EndUnload.
    m.BeginUnload();
    try {
      if (const uint64_t number = m.DetachAndClose(context)) {
        WriteLifecycleLine(m, velmora::LineId::kUnLoad, number, context);
      }
    } catch (...) {
    }
    m.EndUnload();
  } catch (...) {
  }
}

}  // extern "C"
