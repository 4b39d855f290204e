// HostCallParts: the parts that Send and Receive work with on a host thread.
// References only; the parts belong to CPushManager and outlive every call.
#ifndef VELMORA_PLUGIN_HOST_CALL_PARTS_H_
#define VELMORA_PLUGIN_HOST_CALL_PARTS_H_

#include "log/plugin_logs.h"
#include "plugin/entry_registry.h"
#include "subscribe/task_channel.h"

namespace velmora {

struct HostCallParts {
  EntryRegistry& registry;
  TaskChannel& tasks;
  PluginLogs& logs;
};

}  // namespace velmora

#endif  // VELMORA_PLUGIN_HOST_CALL_PARTS_H_
