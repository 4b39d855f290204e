#include "subscribe/cut_accounts.h"

#include <map>
#include <vector>

#include "log/log_lines.h"
#include "port/mutex.h"

namespace velmora {
namespace {

// What a log line can show of a whole text; texts that differ only after it
// count as one.
constexpr size_t kKeptTextBytes = 255;

class CutAccounts {
 public:
  // Remembers `whole` under its cut text. Returns whether it was new, and
  // in *other a different whole text with the same cut text, if any.
  bool Remember(const std::string& cut, const std::string& whole, std::string* other)
      EXCLUDES(mu_) {
    MutexLock l(&mu_);
    std::vector<std::string>& texts = by_cut_[cut];
    for (const std::string& t : texts) {
      if (t == whole) return false;
    }
    if (count_ >= kMaxRememberedAccounts) return false;
    if (!texts.empty()) *other = texts.front();
    texts.push_back(whole);
    ++count_;
    return true;
  }

  void Clear() EXCLUDES(mu_) {
    MutexLock l(&mu_);
    by_cut_.clear();
    count_ = 0;
  }

 private:
  Mutex mu_;
  std::map<std::string, std::vector<std::string>> by_cut_ GUARDED_BY(mu_);
  size_t count_ GUARDED_BY(mu_) = 0;
};

// At namespace scope: a function's static would take the runtime's guard
// lock, which on Windows makes a semaphore per load that nothing closes.
CutAccounts g_registry;

CutAccounts& Registry() { return g_registry; }

}  // namespace

void NoteAccountCut(PluginLogs& logs, const std::string& account) {
  if (account.size() < kKeptAccountBytes) return;
  const std::string cut = account.substr(0, kKeptAccountBytes);
  const std::string whole = account.substr(0, kKeptTextBytes);
  std::string other;
  if (!Registry().Remember(cut, whole, &other)) return;
  if (account.size() > kKeptAccountBytes) {
    WriteShortLine(logs, LineId::kRequestAccountCut, {{"fund_account", cut}, {"whole", whole}});
  }
  if (!other.empty()) {
    WriteShortLine(logs, LineId::kRequestAccountsShareCut,
                   {{"fund_account", cut}, {"first", other}, {"second", whole}});
  }
}

void ResetCutAccounts() { Registry().Clear(); }

}  // namespace velmora
