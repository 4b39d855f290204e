// The exports of the plug-in's static library, for programs that link it.
#ifndef VELMORA_HOSTSIM_LINKED_PLUGIN_H_
#define VELMORA_HOSTSIM_LINKED_PLUGIN_H_

#include "hostsim/sim_host.h"

namespace velmora::hostsim {
PluginExports LinkedPlugin();
}

#endif  // VELMORA_HOSTSIM_LINKED_PLUGIN_H_
