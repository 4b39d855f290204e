// The few operating-system calls the simulator needs, one source file per
// platform (platform_posix.cc, platform_windows.cc) chosen by CMake.
#ifndef VELMORA_SIM_PLATFORM_H_
#define VELMORA_SIM_PLATFORM_H_

#include <cstddef>
#include <cstdio>
#include <functional>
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

// A child process running this program's child host, which writes records
// to a pipe that only the parent reads. Used by one thread of the parent.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // Appends what the child wrote, waiting at most `wait_ms` for something;
  // sets `ended` once the child is gone and everything it wrote was given.
  virtual void Read(std::string* out, int wait_ms, bool* ended) = 0;
  // Ends the child at once, wherever it is (SIGKILL, TerminateProcess).
  virtual void Kill() = 0;
  // Waits for the child to end: its exit status, or -1 when it was killed.
  virtual int Wait() = 0;
};

// Whether a child is a copy of this process (fork), which shares what the
// parent made before it started. Where it is not (Windows), the child is
// this program started anew and learns everything from its command line
// and the work folder.
bool ChildIsFork();

// Starts a child host whose standard output goes nowhere and gives it the
// pipe's write end. A fork runs `body` and exits with what it returns. A
// child started anew (Windows) runs this program with the parent's own
// command line and then `relaunch_flag` and the pipe's number as one more
// option, in the parent's current folder; its main must run the child
// host. nullptr with `error` set when the child cannot be started.
std::unique_ptr<ChildProcess> StartChild(const std::function<int(int pipe)>& body,
                                         const std::string& relaunch_flag, std::string* error);

// A pipe's number is a file descriptor on POSIX and the value of the
// handle on Windows (handles are significant in their low 32 bits).
// Writes the record with one write() or WriteFile() call, so a kill can
// never leave half of it in the pipe (records stay below PIPE_BUF and far
// below the pipe's buffer), and records from different threads never
// interleave. False when it failed.
bool WriteRecord(int pipe, const void* data, size_t size);

}  // namespace velmora::sim

#endif  // VELMORA_SIM_PLATFORM_H_
