// The few operating-system calls the simulator needs, one source file per
// platform (platform_posix.cc, platform_windows.cc) chosen by CMake.
#ifndef VELMORA_SIM_PLATFORM_H_
#define VELMORA_SIM_PLATFORM_H_

#include <cstdio>
#include <memory>
#include <string>

namespace velmora::sim {

// A loaded dynamic library, unloaded when destroyed.
class DynamicLibrary {
 public:
  virtual ~DynamicLibrary() = default;
  // The address of an exported function; nullptr when it is not exported.
  virtual void* Find(const char* name) = 0;
};

// nullptr with `error` set when the library cannot be loaded.
std::unique_ptr<DynamicLibrary> OpenLibrary(const std::string& path, std::string* error);

// The file name a library has on this platform ("libvelmora.so", "velmora.dll").
std::string LibraryFileName(const std::string& stem);

// The folder of the running executable; empty when unknown.
std::string ExecutableFolder();

bool IsTerminal(std::FILE* stream);

}  // namespace velmora::sim

#endif  // VELMORA_SIM_PLATFORM_H_
