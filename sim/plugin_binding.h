// The plug-in as the host sees it: its library loaded by path and its six
// exports found by name.
#ifndef VELMORA_SIM_PLUGIN_BINDING_H_
#define VELMORA_SIM_PLUGIN_BINDING_H_

#include <memory>
#include <string>

#include "hostsim/sim_host.h"
#include "sim/platform.h"

namespace velmora::sim {

struct LoadedPlugin {
  std::string path;
  std::unique_ptr<DynamicLibrary> library;
  hostsim::PluginExports exports;
};

// nullptr with `error` set when the library cannot be loaded or lacks an export.
std::unique_ptr<LoadedPlugin> LoadPlugin(const std::string& path, std::string* error);

// The library built together with the simulator, else the one next to the
// executable.
std::string DefaultPluginPath();

}  // namespace velmora::sim

#endif  // VELMORA_SIM_PLUGIN_BINDING_H_
