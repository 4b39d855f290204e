#include "dispatch/position_file.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "log/log_lines.h"
#include "port/file_sync.h"
#include "port/mutex.h"
#include "port/os_error.h"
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

// The first call of a save that failed, and the OS error it gave.
struct Failure {
  const char* function = nullptr;
  OsError error;
};

// Keeps the first failure of a save; always false.
bool Failed(const char* function, Failure* failure) {
  const OsError error = LastOsError();  // before anything else can change it
  if (failure->function == nullptr) {
    failure->function = function;
    failure->error = error;
  }
  return false;
}

bool WriteWhole(const char* path, const char* bytes, size_t length, Failure* failure) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return Failed("fopen", failure);
  bool ok = std::fwrite(bytes, 1, length, file) == length || Failed("fwrite", failure);
  ok = (FlushFileToDisk(file) || Failed("FlushFileToDisk", failure)) && ok;
  ok = (std::fclose(file) == 0 || Failed("fclose", failure)) && ok;
  return ok;
}

// What a save changed in the path's failure episode, for its log line.
struct SaveOutcome {
  bool saved = false;
  bool episode_began = false;  // the first failure since the last success
  bool episode_ended = false;  // the first success since a failure
  int failures = 0;            // failed saves of the episode that ended
  Failure failure;
  char path[kPathBuffer] = "";
};

class WrittenPositions {
 public:
  SaveOutcome Save(const char* account, const char* position) EXCLUDES(mu_) {
    SaveOutcome out;
    char temp[kPathBuffer];
    if (!FormPath(account, kFileSuffix, out.path) || !FormPath(account, kTempSuffix, temp)) {
      return out;
    }
    MutexLock l(&mu_);
    auto it = written_.find(out.path);
    if (it != written_.end() && it->second == position) {
      out.saved = true;
      return out;
    }
    // The folder too: a power cut after a rename that is not on disk brings
    // back the file as it was before, maybe several saves ago.
    Failure& failure = out.failure;
    if (WriteWhole(temp, position, std::strlen(position), &failure) &&
        (RenameReplacing(temp, out.path) || Failed("RenameReplacing", &failure)) &&
        (FlushFolderToDisk(kFolder) || Failed("FlushFolderToDisk", &failure))) {
      written_[out.path] = position;
      out.saved = true;
      auto failing = failing_.find(out.path);
      if (failing != failing_.end()) {
        out.episode_ended = true;
        out.failures = failing->second;
        failing_.erase(failing);
      }
      return out;
    }
    (void)std::remove(temp);  // best effort: the account's next save overwrites it
    // The rename may have happened after all, so the next save writes again.
    if (it != written_.end()) written_.erase(it);
    int& failures = failing_[out.path];
    out.episode_began = failures == 0;
    ++failures;
    return out;
  }

  void Clear() EXCLUDES(mu_) {
    MutexLock l(&mu_);
    written_.clear();
    failing_.clear();
  }

 private:
  Mutex mu_;  // guards written_ and failing_ and serialises the file calls; a leaf
  std::map<std::string, std::string> written_ GUARDED_BY(mu_);  // path -> position
  std::map<std::string, int> failing_
      GUARDED_BY(mu_);  // path -> failed saves since its last success
};

// Made by the first start or save and given back by the library's unload
// after the manager, whose destructor ends the dispatcher that saves through
// it. Not a function's static: that would take the runtime's guard lock,
// which on Windows makes a semaphore per load that nothing closes.
std::atomic<WrittenPositions*> g_cache{nullptr};

WrittenPositions& Cache() {
  WrittenPositions* cache = g_cache.load(std::memory_order_acquire);
  if (cache != nullptr) return *cache;
  auto* made = new WrittenPositions;
  if (g_cache.compare_exchange_strong(cache, made, std::memory_order_acq_rel)) return *made;
  delete made;  // another thread's came first
  return *cache;
}

}  // namespace

bool WritePositionFile(PluginLogs& logs, const char* fund_account, const char* position) {
  if (fund_account == nullptr || position == nullptr || NamesNoFile(fund_account)) return false;
  const SaveOutcome out = Cache().Save(fund_account, position);
  // Logged after the save's lock is let go: that lock stays a leaf.
  if (out.episode_began) {
    const Failure& f = out.failure;
    WriteLine(logs, LineId::kPositionFileFailed,
              {{"path", out.path},
               {"function", f.function != nullptr ? f.function : ""},
               {"error_no", f.error.number},
               {"error_name", f.error.name},
               {"fund_account", fund_account}});
  } else if (out.episode_ended) {
    WriteLine(logs, LineId::kPositionFileRecovered,
              {{"path", out.path}, {"failures", out.failures}});
  }
  SignalProgress();
  return out.saved;
}

bool WritePositionFile(const char* fund_account, const char* position) {
  PluginLogs none;  // never opened: nothing is written
  return WritePositionFile(none, fund_account, position);
}

void ResetPositionFileCache() { Cache().Clear(); }

void ReleasePositionFileCache() { delete g_cache.exchange(nullptr, std::memory_order_acq_rel); }

}  // namespace velmora
