/*
 * Wraps one dlopen handle: a failed open or close leaves its reason as text, and a null handle
 * marks the object as empty for lookups and closing.
 */
#include <dlfcn.h>

#include "tests/support/dynamic_library.h"

namespace velmora::testing {

DynamicLibrary::DynamicLibrary(const std::string& path)
    : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
  if (handle_ == nullptr) error_ = dlerror();
}

DynamicLibrary::~DynamicLibrary() { Close(); }

void* DynamicLibrary::Find(const char* name) const {
  return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

bool DynamicLibrary::Close() {
  if (handle_ == nullptr) return true;
  const bool ok = dlclose(handle_) == 0;
  if (!ok) error_ = dlerror();
  handle_ = nullptr;
  return ok;
}

bool DynamicLibrary::IsLoaded(const std::string& path) {
  // RTLD_NOLOAD maps nothing new, yet a hit adds a reference, which the dlclose below gives back.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

}  // namespace velmora::testing
