/*
 * Opens a plug-in library and fills the table of its six entry points by name, all or nothing.
 * LoadPlugin keeps the library in the object it returns because the addresses hold only while it
 * is loaded. DefaultPluginPath proposes a path to load.
 */
#include "sim/plugin_binding.h"

#include <cstring>
#include <filesystem>

namespace velmora::sim {
namespace {

template <typename Function>
bool Bind(DynamicLibrary& library, const char* name, Function* out, std::string* missing) {
  void* address = library.Find(name);
  if (address == nullptr) {
    if (!missing->empty()) *missing += ", ";
    *missing += name;
    return false;
  }
  static_assert(sizeof(Function) == sizeof address, "function and data addresses differ in size");
  // Copies the bits, as C++ supports a cast from void* to a function pointer only conditionally.
  std::memcpy(out, &address, sizeof address);
  return true;
}

}  // namespace

std::unique_ptr<LoadedPlugin> LoadPlugin(const std::string& path, std::string* error) {
  auto plugin = std::make_unique<LoadedPlugin>();
  plugin->path = path;
  plugin->library = OpenLibrary(path, error);
  if (!plugin->library) return nullptr;
  DynamicLibrary& lib = *plugin->library;
  hostsim::PluginExports& e = plugin->exports;
  std::string missing;
  bool ok = Bind(lib, "Load", &e.Load, &missing);
  // Bind stands left of && so that it runs even after a failure, and the error names every export
  // not found, such as "Send, UnLoad".
  ok = Bind(lib, "Send", &e.Send, &missing) && ok;
  ok = Bind(lib, "Receive", &e.Receive, &missing) && ok;
  ok = Bind(lib, "GetErrorMsgStartNo", &e.GetErrorMsgStartNo, &missing) && ok;
  ok = Bind(lib, "GetErrorMsg", &e.GetErrorMsg, &missing) && ok;
  ok = Bind(lib, "UnLoad", &e.UnLoad, &missing) && ok;
  if (!ok) {
    *error = "the library does not export " + missing;
    return nullptr;
  }
  return plugin;
}

std::string DefaultPluginPath() {
#ifdef VELMORA_SIM_BUILT_PLUGIN
  std::error_code ec;
  if (std::filesystem::exists(VELMORA_SIM_BUILT_PLUGIN, ec)) return VELMORA_SIM_BUILT_PLUGIN;
#endif
  const std::string folder = ExecutableFolder();
  const std::string name = LibraryFileName("velmora");
  return folder.empty() ? name : (std::filesystem::path(folder) / name).string();
}

}  // namespace velmora::sim
