#include <io.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "sim/platform.h"

namespace velmora::sim {
namespace {

class WindowsLibrary final : public DynamicLibrary {
 public:
  explicit WindowsLibrary(HMODULE module) : module_(module) {}
  ~WindowsLibrary() override { FreeLibrary(module_); }
  void* Find(const char* name) override {
    FARPROC address = GetProcAddress(module_, name);
    void* plain = nullptr;
    static_assert(sizeof plain == sizeof address, "function and data addresses differ in size");
    std::memcpy(&plain, &address, sizeof plain);
    return plain;
  }

 private:
  HMODULE module_;
};

}  // namespace

std::unique_ptr<DynamicLibrary> OpenLibrary(const std::string& path, std::string* error) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    *error = "LoadLibrary failed with error " + std::to_string(GetLastError());
    return nullptr;
  }
  return std::make_unique<WindowsLibrary>(module);
}

std::string LibraryFileName(const std::string& stem) { return stem + ".dll"; }

std::string ExecutableFolder() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return "";
  std::string p(path, n);
  const size_t slash = p.find_last_of("\\/");
  return slash == std::string::npos ? "" : p.substr(0, slash);
}

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

// A child of this program would be started with CreateProcess and a hidden
// flag, and ended with TerminateProcess; not built yet.
bool CanStartChildren() { return false; }

std::unique_ptr<ChildProcess> StartChild(const std::function<int(int pipe)>& /*body*/,
                                         std::string* error) {
  *error = "crash rounds run on POSIX systems only: this build cannot start and kill a child host";
  return nullptr;
}

bool WriteRecord(int pipe, const void* data, size_t size) {
  return _write(pipe, data, static_cast<unsigned>(size)) == static_cast<int>(size);
}

}  // namespace velmora::sim
