// A shared library opened by path and closed again, as a host does with the
// plug-in (dlopen/dlclose, LoadLibrary/FreeLibrary), for tests of what a
// load and an unload of the library itself leave behind.
#ifndef VELMORA_TESTS_SUPPORT_DYNAMIC_LIBRARY_H_
#define VELMORA_TESTS_SUPPORT_DYNAMIC_LIBRARY_H_

#include <cstring>
#include <string>

namespace velmora::testing {

class DynamicLibrary {
 public:
  // Opens `path`; check opened() and error().
  explicit DynamicLibrary(const std::string& path);
  ~DynamicLibrary();  // closes it when still open
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  bool opened() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }
  // The address of an exported function, or null.
  void* Find(const char* name) const;
  // Sets `*out` to the exported function `name`; false when there is none.
  template <typename Function>
  bool Bind(const char* name, Function* out) const {
    void* address = Find(name);
    static_assert(sizeof(Function) == sizeof address, "function and data addresses differ in size");
    std::memcpy(out, &address, sizeof address);
    return address != nullptr;
  }
  // Closes it; false (and error() says why) when the system refused.
  bool Close();
  // Whether the library at `path` is mapped in the process now.
  static bool IsLoaded(const std::string& path);

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace velmora::testing

#endif  // VELMORA_TESTS_SUPPORT_DYNAMIC_LIBRARY_H_
