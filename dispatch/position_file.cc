#include "dispatch/position_file.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "log/log_lines.h"
#include "port/clock.h"
#include "port/file_sync.h"
#include "port/mutex.h"
#include "port/os_error.h"
#include "port/progress_signal.h"
#include "port/replace_file.h"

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

// Most programs that hold a position file open (a reader copying it, a
// scanner) let go within this; one that holds it longer fails the save.
constexpr std::chrono::milliseconds kHolderWait{500};
// After a wait that did not help, no save waits for this long: a program
// holding many files (a backup) costs the dispatcher at most one wait per
// period, not one per file.
constexpr int64_t kNoWaitAfterFailedWaitMillis = 10000;

// What a save changed in the path's failure episode, for its log line.
struct SaveOutcome {
  bool saved = false;
  bool episode_began = false;  // the first failure since the last success
  bool episode_ended = false;  // the first success since a failure
  uint64_t failures = 0;       // failed saves of the episode that ended
  ReplaceFailure failure;
  char path[kPathBuffer] = "";
};

// A failed save, kept to be tried again.
struct Unsaved {
  std::string account;
  std::string position;
};

// A file a batch renamed, its folder not yet on disk.
struct Renamed {
  std::string account;
  std::string path;
  std::string position;
};

void CopyPath(const std::string& from, char (&to)[kPathBuffer]) {
  const size_t n = from.size() < kPathBuffer ? from.size() : kPathBuffer - 1;
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

class WrittenPositions {
 public:
  // With `retry`, saves only while `position` is still the path's failed
  // save: one saved or failed since is newer. With `batched`, the folder is
  // left to FinishBatch and a renamed file sets `renamed`: its episode ends,
  // or fails, there.
  SaveOutcome Save(const char* account, const char* position, bool retry, bool batched,
                   bool* renamed) EXCLUDES(mu_) {
    SaveOutcome out;
    char temp[kPathBuffer];
    if (!FormPath(account, kFileSuffix, out.path) || !FormPath(account, kTempSuffix, temp)) {
      return out;
    }
    MutexLock l(&mu_);
    if (retry) {
      auto unsaved = unsaved_.find(out.path);
      if (unsaved == unsaved_.end() || unsaved->second.position != position) return out;
    }
    auto it = written_.find(out.path);
    if (it != written_.end() && it->second == position) {
      out.saved = true;
      return out;
    }
    // Only the first failed save of a path waits for a program holding it:
    // the dispatcher serves every account, and a path failing already would
    // cost each of its saves the whole wait.
    ReplaceSteps steps;
    steps.durable = true;
    steps.flush_folder = !batched;
    const int64_t now = MonotonicMillis();
    if (failing_.count(out.path) == 0 && now >= no_wait_until_) steps.holder_wait = kHolderWait;
    out.failure = WriteFileReplacing(out.path, temp, position, std::strlen(position), steps);
    if (steps.holder_wait.count() != 0 && out.failure.call != nullptr &&
        std::strcmp(out.failure.call, "RenameReplacing") == 0) {
      no_wait_until_ = now + kNoWaitAfterFailedWaitMillis;
    }
    if (out.failure.call == nullptr) {
      // Known as written at once, so that a retry of an older failed save
      // never goes over it.
      written_[out.path] = position;
      unsaved_.erase(out.path);
      out.saved = true;
      if (batched) {
        *renamed = true;
        return out;
      }
      auto failing = failing_.find(out.path);
      if (failing != failing_.end()) {
        out.episode_ended = true;
        out.failures = failing->second;
        failing_.erase(failing);
      }
      return out;
    }
    // The rename may have happened after all, so the next save writes again.
    if (it != written_.end()) written_.erase(it);
    unsaved_[out.path] = Unsaved{account, position};
    uint64_t& failures = failing_[out.path];
    out.episode_began = failures == 0;
    ++failures;
    return out;
  }

  // Puts the folder on disk once for the files the batch renamed. When that
  // fails each of them is a failed save of its own, as a single save whose
  // folder flush fails: its Error line, kept for the retry, written again by
  // the next save. A file a later save has gone over already is left to it.
  void FinishBatch(const std::vector<Renamed>& renamed,
                   std::vector<std::pair<const Renamed*, SaveOutcome>>* outcomes) EXCLUDES(mu_) {
    MutexLock l(&mu_);
    ReplaceFailure failure;
    if (!FlushFolderToDisk(kFolder)) failure = {"FlushFolderToDisk", LastOsError()};
    for (const Renamed& r : renamed) {
      SaveOutcome out;
      out.saved = failure.call == nullptr;
      CopyPath(r.path, out.path);
      if (failure.call == nullptr) {
        auto failing = failing_.find(r.path);
        if (failing == failing_.end()) continue;
        out.episode_ended = true;
        out.failures = failing->second;
        failing_.erase(failing);
      } else {
        auto it = written_.find(r.path);
        if (it == written_.end() || it->second != r.position) continue;
        written_.erase(it);
        unsaved_[r.path] = Unsaved{r.account, r.position};
        uint64_t& failures = failing_[r.path];
        out.episode_began = failures == 0;
        ++failures;
        out.failure = failure;
      }
      outcomes->emplace_back(&r, out);
    }
  }

  void SetFailures(const char* account, uint64_t failures) EXCLUDES(mu_) {
    char path[kPathBuffer];
    if (!FormPath(account, kFileSuffix, path)) return;
    MutexLock l(&mu_);
    auto it = failing_.find(path);
    if (it != failing_.end()) it->second = failures;
  }

  std::vector<Unsaved> TakeUnsaved() EXCLUDES(mu_) {
    MutexLock l(&mu_);
    std::vector<Unsaved> out;
    out.reserve(unsaved_.size());
    for (const auto& [path, unsaved] : unsaved_) out.push_back(unsaved);
    return out;
  }

  void Clear() EXCLUDES(mu_) {
    MutexLock l(&mu_);
    written_.clear();
    failing_.clear();
    unsaved_.clear();
    no_wait_until_ = 0;
  }

 private:
  Mutex mu_;  // guards the members below and serialises the file calls; a leaf
  std::map<std::string, std::string> written_ GUARDED_BY(mu_);  // path -> position
  // path -> failed saves since its last success: a refused disk may fail
  // every save for months, past what 32 bits count.
  std::map<std::string, uint64_t> failing_ GUARDED_BY(mu_);
  int64_t no_wait_until_ GUARDED_BY(mu_) = 0;               // MonotonicMillis
  std::map<std::string, Unsaved> unsaved_ GUARDED_BY(mu_);  // path -> its last failed save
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

// Logged after the save's lock is let go: that lock stays a leaf.
void LogOutcome(PluginLogs& logs, const char* fund_account, const SaveOutcome& out) {
  if (out.episode_began) {
    const ReplaceFailure& f = out.failure;
    WriteLine(logs, LineId::kPositionFileFailed,
              {{"path", out.path},
               {"function", f.call},
               {"error_no", f.error.number},
               {"error_name", f.error.name},
               {"fund_account", fund_account}});
  } else if (out.episode_ended) {
    WriteLine(logs, LineId::kPositionFileRecovered,
              {{"path", out.path}, {"failures", static_cast<int64_t>(out.failures)}});
  }
}

bool Write(PluginLogs& logs, const char* fund_account, const char* position, bool retry) {
  if (fund_account == nullptr || position == nullptr || NamesNoFile(fund_account)) return false;
  const SaveOutcome out = Cache().Save(fund_account, position, retry, false, nullptr);
  LogOutcome(logs, fund_account, out);
  SignalProgress();
  return out.saved;
}

}  // namespace

bool WritePositionFile(PluginLogs& logs, const char* fund_account, const char* position) {
  return Write(logs, fund_account, position, false);
}

void RetryFailedPositionFiles(PluginLogs& logs) {
  std::vector<Unsaved> unsaved;
  try {
    unsaved = Cache().TakeUnsaved();
  } catch (...) {
    return;  // out of memory: tried again at the next pass
  }
  for (const Unsaved& u : unsaved) (void)Write(logs, u.account.c_str(), u.position.c_str(), true);
}

bool WritePositionFile(const char* fund_account, const char* position) {
  PluginLogs none;  // never opened: nothing is written
  return WritePositionFile(none, fund_account, position);
}

struct PositionFileBatch::Files {
  std::vector<Renamed> renamed;
};

PositionFileBatch::PositionFileBatch(PluginLogs& logs)
    : logs_(logs), files_(std::make_unique<Files>()) {}

PositionFileBatch::~PositionFileBatch() { Finish(); }

bool PositionFileBatch::Add(const char* fund_account, const char* position) {
  if (fund_account == nullptr || position == nullptr || NamesNoFile(fund_account)) return false;
  bool renamed = false;
  const SaveOutcome out = Cache().Save(fund_account, position, false, true, &renamed);
  if (renamed) files_->renamed.push_back(Renamed{fund_account, out.path, position});
  LogOutcome(logs_, fund_account, out);
  SignalProgress();
  return out.saved;
}

void PositionFileBatch::Finish() {
  if (files_->renamed.empty()) return;
  std::vector<std::pair<const Renamed*, SaveOutcome>> outcomes;
  outcomes.reserve(files_->renamed.size());
  Cache().FinishBatch(files_->renamed, &outcomes);
  for (const auto& [renamed, out] : outcomes) LogOutcome(logs_, renamed->account.c_str(), out);
  files_->renamed.clear();
  SignalProgress();
}

void ResetPositionFileCache() { Cache().Clear(); }

void SetFailedSavesForTesting(const char* fund_account, uint64_t failed_saves) {
  Cache().SetFailures(fund_account, failed_saves);
}

void ReleasePositionFileCache() { delete g_cache.exchange(nullptr, std::memory_order_acq_rel); }

}  // namespace velmora
