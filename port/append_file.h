// AppendFile: one file opened for appending bytes as they are, the way the log
// writers keep theirs. Only a regular file is opened: a link at the name is
// not followed, and a FIFO, a device or a socket is refused at once, never
// waited on (port/regular_file.h). On POSIX it is a C stream opened "ab",
// unbuffered (the caller writes whole batches); on Windows a handle opened
// with every sharing right, so that an operator may read, copy, rename or
// delete the file while it is written, and each write goes to the end of the
// file. Its error numbers are named by port/os_error.h's OsErrorName.
//
// Thread-safety: none; the owner serialises its use.
#ifndef VELMORA_PORT_APPEND_FILE_H_
#define VELMORA_PORT_APPEND_FILE_H_

#include <cstddef>

namespace velmora {

class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile() { Close(); }
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Opens `name` (a narrow text in the encoding std::fopen takes), creating
  // it if need be, after closing any file open before. False with the
  // system's error number in *error when it cannot be opened.
  bool Open(const char* name, int* error);
  // Appends the `size` bytes at `data` and hands them to the system. False
  // with the system's error number in *error when not all of them went.
  bool Write(const char* data, size_t size, int* error);
  void Close();
  bool is_open() const { return file_ != nullptr; }

 private:
  void* file_ = nullptr;  // the platform's file
};

// For tests that need a file which stalls or fails its writes (a FIFO, a full
// device): while set, Open keeps whatever it opened, links still unfollowed
// and the open still not waiting. Set only while no Open is under way.
void SetAppendToAnyFileForTesting(bool any);

}  // namespace velmora

#endif  // VELMORA_PORT_APPEND_FILE_H_
