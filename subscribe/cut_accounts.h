// Account texts longer than the 17 bytes a subscription record keeps: the
// record, the upstream requests, the position file and every log line use
// the first 17 bytes. CutAccounts remembers, process-wide, the whole texts of
// 17 bytes or more seen since the start, so that a Warning line is written
// the first time an account is cut and whenever a second whole text gives a
// cut text already in use (the two then share one upstream account and one
// position file, whichever contexts they come through). Cleared at each
// start, as the log files are chosen then: each run's log tells it once.
//
// Thread-safety: one lock of its own, a leaf, held only inside these calls;
// no log line is written while it is held.
#ifndef VELMORA_SUBSCRIBE_CUT_ACCOUNTS_H_
#define VELMORA_SUBSCRIBE_CUT_ACCOUNTS_H_

#include <string>

#include "log/plugin_logs.h"
#include "subscribe/subscription.h"

namespace velmora {

// The bytes of an account a subscription record keeps.
constexpr size_t kKeptAccountBytes = sizeof(CSubscription::fund_account) - 1;
// The whole texts remembered at most, so a client that sends endless new
// long accounts cannot grow this without end; past it nothing new warns.
constexpr size_t kMaxRememberedAccounts = 10000;

// Called with the whole account text each time a subscribe refreshes a
// record; writes the Warning lines described above.
void NoteAccountCut(PluginLogs& logs, const std::string& account);
void ResetCutAccounts();  // at each start

}  // namespace velmora

#endif  // VELMORA_SUBSCRIBE_CUT_ACCOUNTS_H_
