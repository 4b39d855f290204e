/*
 * Collects the addresses of the plug-in's linked global functions into one table for the simulated
 * host.
 */
#include "hostsim/linked_plugin.h"

namespace velmora::hostsim {

PluginExports LinkedPlugin() {
  PluginExports e;
  e.Load = &::Load;
  e.Send = &::Send;
  e.Receive = &::Receive;
  e.GetErrorMsgStartNo = &::GetErrorMsgStartNo;
  e.GetErrorMsg = &::GetErrorMsg;
  e.UnLoad = &::UnLoad;
  return e;
}

}  // namespace velmora::hostsim
