#include "dispatch/position_file.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "port/file_sync.h"
#include "port/mutex.h"
#include "port/progress_signal.h"

namespace velmora {
namespace {

constexpr size_t kPathBuffer = 128;
constexpr char kFolder[] = "./flow/";
constexpr char kFileSuffix[] = "_position.con";
// Never ends in kFileSuffix, so nothing that lists position files sees it.
constexpr char kTempSuffix[] = "_position.tmp";
static_assert(sizeof(kFileSuffix) == sizeof(kTempSuffix), "both names fit the same buffer");

bool NamesNoFile(const char* account) { return std::strpbrk(account, "/\\:") != nullptr; }

// False when `folder + account + suffix` does not fit kPathBuffer bytes.
bool FormPath(const char* account, const char* suffix, char (&path)[kPathBuffer]) {
  const size_t folder = sizeof(kFolder) - 1;
  const size_t length = std::strlen(account);
  const size_t tail = std::strlen(suffix);
  if (folder + length + tail >= kPathBuffer) return false;
  std::memcpy(path, kFolder, folder);
  std::memcpy(path + folder, account, length);
  std::memcpy(path + folder + length, suffix, tail + 1);
  return true;
}

bool WriteWhole(const char* path, const char* bytes, size_t length) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  bool ok = std::fwrite(bytes, 1, length, file) == length;
  ok = FlushFileToDisk(file) && ok;
  ok = std::fclose(file) == 0 && ok;
  return ok;
}

class WrittenPositions {
 public:
  bool Save(const char* account, const char* position) EXCLUDES(mu_) {
    char path[kPathBuffer];
    char temp[kPathBuffer];
    if (!FormPath(account, kFileSuffix, path) || !FormPath(account, kTempSuffix, temp)) {
      return false;
    }
    MutexLock l(&mu_);
    auto it = written_.find(path);
    if (it != written_.end() && it->second == position) return true;
    // The folder too: a power cut after a rename that is not on disk brings
    // back the file as it was before, maybe several saves ago.
    if (WriteWhole(temp, position, std::strlen(position)) && RenameReplacing(temp, path) &&
        FlushFolderToDisk(kFolder)) {
      written_[path] = position;
      return true;
    }
    (void)std::remove(temp);  // best effort: the account's next save overwrites it
    // The rename may have happened after all, so the next save writes again.
    if (it != written_.end()) written_.erase(it);
    return false;
  }

  void Clear() EXCLUDES(mu_) {
    MutexLock l(&mu_);
    written_.clear();
  }

 private:
  Mutex mu_;  // guards written_ and serialises the file calls; a leaf
  std::map<std::string, std::string> written_ GUARDED_BY(mu_);  // path -> position
};

// Destroyed with the library's statics. The manager makes it first (so it
// goes after the manager, whose destructor ends the dispatcher that saves
// through it).
WrittenPositions& Cache() {
  static WrittenPositions cache;
  return cache;
}

}  // namespace

bool WritePositionFile(const char* fund_account, const char* position) {
  if (fund_account == nullptr || position == nullptr || NamesNoFile(fund_account)) return false;
  const bool saved = Cache().Save(fund_account, position);
  SignalProgress();
  return saved;
}

void ResetPositionFileCache() { Cache().Clear(); }

}  // namespace velmora
