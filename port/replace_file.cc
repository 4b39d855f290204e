#include "port/replace_file.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "port/file_sync.h"
#include "port/regular_file.h"

namespace velmora {
namespace {

// Keeps the first failure; always false. To be called at once after the
// failed call, as LastOsError must be.
bool Failed(const char* call, ReplaceFailure* failure) {
  const OsError error = LastOsError();
  if (failure->call == nullptr) *failure = {call, error};
  return false;
}

// The folder part of `path` with its separator ("./flow/"), or ".".
std::string FolderOf(const char* path) {
  const char* end = nullptr;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') end = p + 1;
  }
  return end != nullptr ? std::string(path, end) : std::string(".");
}

bool WriteTemporary(const char* temp, const char* bytes, size_t size, bool durable,
                    ReplaceFailure* failure) {
  std::FILE* file = CreateRegularFile(temp);
  if (file == nullptr) return Failed("CreateRegularFile", failure);
  bool ok = std::fwrite(bytes, 1, size, file) == size || Failed("fwrite", failure);
  if (durable && ok) ok = FlushFileToDisk(file) || Failed("FlushFileToDisk", failure);
  ok = (std::fclose(file) == 0 || Failed("fclose", failure)) && ok;
  return ok;
}

}  // namespace

ReplaceFailure WriteFileReplacing(const char* path, const char* temp, const char* bytes,
                                  size_t size, const ReplaceSteps& steps) {
  ReplaceFailure failure;
  if (path == nullptr || temp == nullptr || (bytes == nullptr && size != 0)) {
    failure.call = "CreateRegularFile";
    return failure;
  }
  if (!WriteTemporary(temp, bytes != nullptr ? bytes : "", size, steps.durable, &failure) ||
      !(RenameReplacing(temp, path, steps.holder_wait) || Failed("RenameReplacing", &failure))) {
    (void)std::remove(temp);  // best effort: the next write makes it anew anyway
    return failure;
  }
  // The folder too: a power cut after a rename that is not on disk brings
  // back the file as it was before, maybe several writes ago.
  if (steps.durable && steps.flush_folder && !FlushFolderToDisk(FolderOf(path).c_str())) {
    Failed("FlushFolderToDisk", &failure);
  }
  return failure;
}

}  // namespace velmora
