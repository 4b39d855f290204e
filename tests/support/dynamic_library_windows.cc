/*
 * Wraps one module handle from LoadLibraryA; failures are kept as text with the GetLastError
 * number, and a null handle means there is nothing to search or close.
 */
#include <windows.h>

#include "tests/support/dynamic_library.h"

namespace velmora::testing {

DynamicLibrary::DynamicLibrary(const std::string& path)
    : handle_(reinterpret_cast<void*>(LoadLibraryA(path.c_str()))) {
  if (handle_ == nullptr) error_ = "LoadLibrary failed: " + std::to_string(GetLastError());
}

DynamicLibrary::~DynamicLibrary() { Close(); }

void* DynamicLibrary::Find(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  // Through void (*)(): the one function type GCC lets any other be cast from.
  return reinterpret_cast<void*>(
      reinterpret_cast<void (*)()>(GetProcAddress(static_cast<HMODULE>(handle_), name)));
}

bool DynamicLibrary::Close() {
  if (handle_ == nullptr) return true;
  const bool ok = FreeLibrary(static_cast<HMODULE>(handle_)) != 0;
  if (!ok) error_ = "FreeLibrary failed: " + std::to_string(GetLastError());
  // Cleared even when FreeLibrary refused, so the destructor does not try a second time.
  handle_ = nullptr;
  return ok;
}

bool DynamicLibrary::IsLoaded(const std::string& path) {
  // GetModuleHandleA adds no reference, so nothing is released here.
  return GetModuleHandleA(path.c_str()) != nullptr;
}

}  // namespace velmora::testing
