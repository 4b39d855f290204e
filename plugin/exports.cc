// The six functions the host calls. No exception crosses them: a failure
// inside (such as memory running out) leaves the message to the host.
#include "dispatch/dispatcher.h"
#include "plugin/error_messages.h"
#include "plugin/host_interfaces.h"
#include "plugin/push_manager.h"
#include "report/receive_routing.h"
#include "subscribe/subscription_requests.h"

using velmora::Manager;

extern "C" {

VELMORA_EXPORT bool VELMORA_CALL Load(IHostContext* context, int /*reserved*/) {
  try {
    return Manager().StartAndAttach(context);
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
    // Attached here, under the start, so that HandleSend finds the entry and
    // no stop comes between; an attached context of a started plug-in keeps
    // it started and takes no lock for that.
    if (!Manager().AttachedAndStarted(context)) Manager().StartAndAttach(context);
    return velmora::HandleSend(Manager(), context, message) != 0;
  } catch (...) {
    return false;
  }
}

VELMORA_EXPORT bool VELMORA_CALL Receive(IHostContext* context, IHostMessage* message,
                                         int /*reserved*/) {
  try {
    unsigned char pass_on = 1;
    if (velmora::RouteReceived(Manager(), context, message, &pass_on)) return true;
    if (pass_on != 1) return false;
    std::shared_ptr<velmora::CHostEntry> entry = Manager().Lookup(context);
    // Detached meanwhile by another thread: not passed on.
    return entry && entry->Post(message);
  } catch (...) {
    return false;
  }
}

VELMORA_EXPORT int VELMORA_CALL GetErrorMsgStartNo() { return velmora::kFirstErrorNumber; }

VELMORA_EXPORT const char* VELMORA_CALL GetErrorMsg(int number) {
  return velmora::ErrorMessageText(number);
}

VELMORA_EXPORT void VELMORA_CALL UnLoad(IHostContext* context) {
  try {
    Manager().DetachAndClose(context);
    Manager().StopIfLast();
  } catch (...) {
  }
}

}  // extern "C"
