#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <mutex>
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

namespace {

// Far more than the parent lets pile up between two reads, so that a write
// never waits for room and a kill never cuts one.
constexpr DWORD kPipeBytes = 1 << 20;

HANDLE PipeHandle(int pipe) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(pipe)); }

class WindowsChild final : public ChildProcess {
 public:
  WindowsChild(HANDLE process, HANDLE read_end) : process_(process), read_end_(read_end) {}
  ~WindowsChild() override {
    if (!waited_) {
      Kill();
      Wait();
    }
    CloseHandle(read_end_);
    CloseHandle(process_);
  }

  // Polls rather than blocking in ReadFile: a read blocked on a handle holds
  // it against every other call on it. Once the process has ended nothing
  // more comes, even if some other process still held the write end.
  void Read(std::string* out, int wait_ms, bool* ended) override {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(wait_ms);
    for (;;) {
      const bool gone = WaitForSingleObject(process_, 0) == WAIT_OBJECT_0;
      DWORD available = 0;
      if (!PeekNamedPipe(read_end_, nullptr, 0, nullptr, &available, nullptr)) {
        *ended = true;  // every write end closed and nothing left
        return;
      }
      if (available > 0) {
        char buffer[65536];
        DWORD n = 0;
        const DWORD want = available < sizeof buffer ? available : DWORD{sizeof buffer};
        if (!ReadFile(read_end_, buffer, want, &n, nullptr)) {
          *ended = true;
          return;
        }
        out->append(buffer, n);
        if (n == sizeof buffer) continue;
        return;
      }
      if (gone) {
        *ended = true;
        return;
      }
      if (GetTickCount64() >= deadline) return;
      WaitForSingleObject(process_, 1);  // a short step, cut short when the child ends
    }
  }

  void Kill() override {
    if (!waited_ && TerminateProcess(process_, 1)) killed_ = true;
  }

  int Wait() override {
    if (waited_) return status_;
    WaitForSingleObject(process_, INFINITE);
    DWORD code = 0;
    waited_ = true;
    status_ = !killed_ && GetExitCodeProcess(process_, &code) ? static_cast<int>(code) : -1;
    return status_;
  }

 private:
  HANDLE process_;
  HANDLE read_end_;
  bool killed_ = false;
  bool waited_ = false;
  int status_ = -1;
};

// Closes what it holds unless released.
class HandleHolder {
 public:
  explicit HandleHolder(HANDLE h = nullptr) : h_(h) {}
  ~HandleHolder() {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  HandleHolder(const HandleHolder&) = delete;
  HandleHolder& operator=(const HandleHolder&) = delete;
  HANDLE* Out() { return &h_; }
  HANDLE get() const { return h_; }
  HANDLE Release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }

 private:
  HANDLE h_;
};

std::string Failed(const char* call) {
  return std::string(call) + " failed with error " + std::to_string(GetLastError());
}

std::wstring OwnPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (n == 0) return L"";
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

bool ChildIsFork() { return false; }

std::unique_ptr<ChildProcess> StartChild(const std::function<int(int pipe)>& /*body*/,
                                         const std::string& relaunch_flag, std::string* error) {
  // Only the handles the child must have are inheritable, and only until it
  // has started: the parent starts no other process meanwhile.
  SECURITY_ATTRIBUTES inherit{};
  inherit.nLength = sizeof inherit;
  inherit.bInheritHandle = TRUE;
  HandleHolder read_end;
  HandleHolder write_end;
  if (!CreatePipe(read_end.Out(), write_end.Out(), &inherit, kPipeBytes)) {
    *error = Failed("CreatePipe");
    return nullptr;
  }
  if (!SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0)) {
    *error = Failed("SetHandleInformation");
    return nullptr;
  }
  HandleHolder nowhere(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                   nullptr));
  if (nowhere.get() == INVALID_HANDLE_VALUE) {
    *error = Failed("opening NUL");
    return nullptr;
  }
  // The child's errors go where the parent's go.
  HandleHolder errors;
  const HANDLE own_errors = GetStdHandle(STD_ERROR_HANDLE);
  if (own_errors == nullptr || own_errors == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), own_errors, GetCurrentProcess(), errors.Out(), 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    *errors.Out() = nullptr;
  }
  const std::wstring program = OwnPath();
  if (program.empty()) {
    *error = Failed("GetModuleFileName");
    return nullptr;
  }
  const std::string number = std::to_string(reinterpret_cast<intptr_t>(write_end.get()));
  std::wstring command = GetCommandLineW();
  command += L" ";
  command.append(relaunch_flag.begin(), relaunch_flag.end());  // ASCII
  command += L" ";
  command.append(number.begin(), number.end());

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nowhere.get();
  startup.hStdOutput = nowhere.get();
  startup.hStdError = errors.get() != nullptr ? errors.get() : nowhere.get();
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &started)) {
    *error = Failed("CreateProcess");
    return nullptr;
  }
  CloseHandle(started.hThread);
  return std::make_unique<WindowsChild>(started.hProcess, read_end.Release());
}

bool WriteRecord(int pipe, const void* data, size_t size) {
  // One WriteFile at a time, whatever the pipe would do with writes of
  // several threads at once.
  static std::mutex one_at_a_time;
  std::lock_guard<std::mutex> hold(one_at_a_time);
  DWORD written = 0;
  return WriteFile(PipeHandle(pipe), data, static_cast<DWORD>(size), &written, nullptr) &&
         written == size;
}

}  // namespace velmora::sim
