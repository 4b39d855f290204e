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

// A child process running a function of this program, which writes records
// to a pipe that only the parent reads. Used by one thread of the parent.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // Appends what the child wrote, waiting at most `wait_ms` for something;
  // sets `ended` once the child's end of the pipe is closed.
  virtual void Read(std::string* out, int wait_ms, bool* ended) = 0;
  // Ends the child at once, wherever it is (SIGKILL, TerminateProcess).
  virtual void Kill() = 0;
  // Waits for the child to end: its exit status, or -1 when it was killed.
  virtual int Wait() = 0;
};

// Whether StartChild works on this platform.
bool CanStartChildren();

// Starts `body` in a child process (its standard output goes nowhere) and
// gives it the pipe's write end; the child exits with what `body` returns.
// nullptr with `error` set where this platform cannot.
std::unique_ptr<ChildProcess> StartChild(const std::function<int(int pipe)>& body,
                                         std::string* error);

// Writes the record with one write() call, so a kill can never leave half of
// it in the pipe (records stay below PIPE_BUF). False when it failed.
bool WriteRecord(int pipe, const void* data, size_t size);

}  // namespace velmora::sim

#endif  // VELMORA_SIM_PLATFORM_H_
