/*
 * Loads shared libraries through dlopen and runs the child host as a forked copy joined to the
 * parent by a pipe. StartChild makes the pipe and forks; the child runs the given body, which can
 * send records with WriteRecord, while the parent gets a PosixChild to drain, kill and reap it.
 * Wait reaps the process, and after it the pid is no longer used.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "sim/platform.h"

namespace velmora::sim {
namespace {

class PosixLibrary final : public DynamicLibrary {
 public:
  explicit PosixLibrary(void* handle) : handle_(handle) {}
  ~PosixLibrary() override { dlclose(handle_); }
  void* Find(const char* name) override { return dlsym(handle_, name); }

 private:
  void* handle_;
};

}  // namespace

std::unique_ptr<DynamicLibrary> OpenLibrary(const std::string& path, std::string* error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    *error = why != nullptr ? why : "dlopen failed";
    return nullptr;
  }
  return std::make_unique<PosixLibrary>(handle);
}

std::string LibraryFileName(const std::string& stem) {
#if defined(__APPLE__)
  return "lib" + stem + ".dylib";
#else
  return "lib" + stem + ".so";
#endif
}

std::string ExecutableFolder() {
  char path[PATH_MAX];
  // readlink adds no NUL and returns the length, hence the string built from n. Where /proc is not
  // there the call fails and the folder counts as unknown.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  std::string p(path, static_cast<size_t>(n));
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? "" : p.substr(0, slash);
}

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

namespace {

class PosixChild final : public ChildProcess {
 public:
  PosixChild(pid_t pid, int read_end) : pid_(pid), read_end_(read_end) {}
  ~PosixChild() override {
    if (!waited_) {
      Kill();
      Wait();
    }
    close(read_end_);
  }

  void Read(std::string* out, int wait_ms, bool* ended) override {
    pollfd p{read_end_, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0) return;
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(read_end_, buffer, sizeof buffer);
      if (n > 0) {
        out->append(buffer, static_cast<size_t>(n));
        // A full buffer may have more behind it, so the loop reads again; the read end is
        // non-blocking, so an empty pipe then gives EAGAIN and returns instead of waiting past
        // wait_ms.
        if (static_cast<size_t>(n) < sizeof buffer) return;
        continue;
      }
      if (n == 0) {
        *ended = true;
      } else if (errno == EINTR) {
        continue;
      }
      return;
    }
  }

  void Kill() override {
    // Once the child is reaped its pid may belong to another process, so no signal is sent.
    if (!waited_) kill(pid_, SIGKILL);
  }

  int Wait() override {
    if (waited_) return status_;
    int raw = 0;
    while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return status_;
  }

 private:
  pid_t pid_;
  int read_end_;
  bool waited_ = false;
  int status_ = -1;
};

}  // namespace

bool ChildIsFork() { return true; }

std::unique_ptr<ChildProcess> StartChild(const std::function<int(int pipe)>& body,
                                         const std::string& /*relaunch_flag*/, std::string* error) {
  int ends[2];
  if (pipe(ends) != 0) {
    *error = "pipe failed";
    return nullptr;
  }
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t pid = fork();
  if (pid < 0) {
    close(ends[0]);
    close(ends[1]);
    *error = "fork failed";
    return nullptr;
  }
  if (pid == 0) {
    close(ends[0]);
    const int nowhere = open("/dev/null", O_WRONLY);
    if (nowhere >= 0) dup2(nowhere, STDOUT_FILENO);
    const int status = body(ends[1]);
    std::fflush(nullptr);
    // _exit skips the atexit handlers and static destructors copied from the parent, and with them
    // the stdio flush, which is why that is done by hand first.
    _exit(status);
  }
  // While the parent held a write end, read would never return 0 and Read would never set `ended`.
  close(ends[1]);
  fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  return std::make_unique<PosixChild>(pid, ends[0]);
}

bool WriteRecord(int pipe, const void* data, size_t size) {
  for (;;) {
    const ssize_t n = write(pipe, data, size);
    if (n == static_cast<ssize_t>(size)) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace velmora::sim
