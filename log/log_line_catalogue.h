// The entries of the line catalogue (log/log_lines.h), one VELMORA_LINE per
// line the plug-in can write: VELMORA_LINE(id, name, log, category, text,
// cause). `cause` is nullptr except for Error lines. Texts are GBK bytes; a
// Chinese text is written as escapes with the text in a comment above it.
// Included only by log/log_lines.h and log/log_lines.cc, with VELMORA_LINE
// defined; no include guard, on purpose.

// --- start-up, settings and lifecycle: begin
VELMORA_LINE(kStartSettings, "start.settings", kRecv, kEvent,
             "velmora {version} started; settings in force: {settings}", nullptr)
VELMORA_LINE(kSettingUnknownKey, "settings.unknown_key", kRecv, kWarning,
             "{file} line {line}: unknown key \"{key}\"; the line is ignored", nullptr)
VELMORA_LINE(kSettingNoEquals, "settings.no_equals", kRecv, kWarning,
             "{file} line {line}: no \"=\" in \"{key}\"; the line is ignored", nullptr)
VELMORA_LINE(kSettingUnreadable, "settings.unreadable", kRecv, kWarning,
             "{file} line {line}: {key}={value} is not a whole number; it reads as {read}, so "
             "{key} is {to}",
             nullptr)
VELMORA_LINE(kSettingLongValue, "settings.long_value", kRecv, kWarning,
             "{file} line {line}: the value of {key} is longer than 63 bytes and only they count; "
             "{key} is {to}",
             nullptr)
VELMORA_LINE(kSettingIgnored, "settings.ignored", kRecv, kWarning,
             "{file} line {line}: {key}={value} is neither 0 nor 1; the line is ignored and {key} "
             "is {to}",
             nullptr)
VELMORA_LINE(kSettingClamped, "settings.clamped", kRecv, kWarning,
             "{file} line {line}: {key}={value} is out of range; {key} is clamped to {to}", nullptr)
VELMORA_LINE(kSettingByteOrderMark, "settings.byte_order_mark", kRecv, kWarning,
             "{file} starts with a byte-order mark; its line 1 is not applied", nullptr)
VELMORA_LINE(kSettingBlanksInKey, "settings.blanks_in_key", kRecv, kWarning,
             "{file} line {line}: blanks around the key \"{key}\"; the line is not applied",
             nullptr)
VELMORA_LINE(kSettingDuplicate, "settings.duplicate", kRecv, kWarning,
             "{file} line {line}: {key} again (first on line {earlier}); the later line wins",
             nullptr)
VELMORA_LINE(kSettingNotRegularFile, "settings.not_regular_file", kRecv, kWarning,
             "{file} is not a regular file that can be read; the defaults are in force", nullptr)
VELMORA_LINE(kSettingCutAt64KiB, "settings.cut_at_64kib", kRecv, kWarning,
             "{file} line {line}: the line does not end within the first 64 KiB; it and the "
             "lines after it are not applied",
             nullptr)
VELMORA_LINE(kSettingOverLongLine, "settings.over_long_line", kRecv, kWarning,
             "{file} line {line}: the line is longer than 511 bytes; it and the lines after it "
             "are not applied",
             nullptr)
VELMORA_LINE(kLoad, "lifecycle.load", kRecv, kEvent,
             "Load: context {context} is attached; {contexts} live", nullptr)
VELMORA_LINE(kLoadRefused, "lifecycle.load_refused", kRecv, kWarning,
             "Load: the context at {address} gives no sender and is not attached; {contexts} live",
             nullptr)
VELMORA_LINE(kUnLoad, "lifecycle.unload", kRecv, kEvent,
             "UnLoad: context {context} is detached; {contexts} live", nullptr)
VELMORA_LINE(kStop, "lifecycle.stop", kRecv, kEvent,
             "stop: the worker threads ended in {ms} ms; the logs close now", nullptr)
// --- start-up, settings and lifecycle: end

// --- requests, timers and the dispatcher: begin
// 定时查询开启，查询时间为:{seconds}
VELMORA_LINE(kTimedQueryOn, "timedquery.on", kRecv, kQuery,
             "\xb6\xa8\xca\xb1\xb2\xe9\xd1\xaf\xbf\xaa\xc6\xf4\xa3\xac\xb2\xe9\xd1\xaf\xca\xb1"
             "\xbc\xe4\xce\xaa:{seconds}",
             nullptr)
VELMORA_LINE(kRequestSubscribe, "request.subscribe", kRecv, kSub,
             "RECV SUBINFO:branch_no:[{branch_no}],fund_account:[{fund_account}]", nullptr)
VELMORA_LINE(kRequestUnsubscribe, "request.unsubscribe", kRecv, kUnSub,
             "RECV UNSUBINFO:branch_no:[{branch_no}],fund_account:[{fund_account}]", nullptr)
// {fund_account} 订阅请求无法获取password字段，不支持断点续传
VELMORA_LINE(kRequestNoPassword, "request.nopassword", kRecv, kError,
             "{fund_account} \xb6\xa9\xd4\xc4\xc7\xeb\xc7\xf3\xce\xde\xb7\xa8\xbb\xf1\xc8\xa1"
             "password\xd7\xd6\xb6\xce\xa3\xac\xb2\xbb\xd6\xa7\xb3\xd6\xb6\xcf\xb5\xe3\xd0"
             "\xf8\xb4\xab",
             "fund_account:[{fund_account}] function:[620001 subscribe] error_no:[none]: the "
             "request has no password column, so the plug-in cannot resume it from a position; "
             "the subscription is left to the host: its reports and its unsubscribe pass on "
             "unchanged until its client subscribes again with a password")
VELMORA_LINE(kRequestAccountCut, "request.accountcut", kRecv, kWarning,
             "fund_account:[{fund_account}] cut to 17 bytes from [{whole}]: requests, the position "
             "file and log lines use the cut text",
             nullptr)
VELMORA_LINE(
    kRequestAccountsShareCut, "request.accountsharecut", kRecv, kWarning,
    "fund_account:[{fund_account}] cut from two accounts, which share one upstream account "
    "and one position file: [{first}] and [{second}]",
    nullptr)
VELMORA_LINE(kReplyWithoutBody, "reply.nobody", kRecv, kError,
             "error reply without a body: the host gave no packer",
             "fund_account:[{fund_account}] function:[CreatePacker] error_no:[{error_no}]: the "
             "client's request is refused with answer code {error_no} but without the error set "
             "that says why; the request is not taken, so the client must send it again, corrected")
VELMORA_LINE(
    kDispatcherNoHostObjects, "dispatcher.nohostobjects", kRecv, kError,
    "dispatcher: the host gave no message or packer; the task waits",
    "fund_account:[{fund_account}] function:[CreateMessage, CreatePacker] error_no:[none]: "
    "no request goes upstream and no position file is written while the host gives none; "
    "the dispatcher asks again every 100 ms and then serves the waiting tasks in order")
VELMORA_LINE(kDispatcherSubscribe, "dispatcher.subscribe", kRecv, kSub,
             "PLUGIN SEND: branch_no:[{branch_no}],fund_account:[{fund_account}],position_str:["
             "{position_str}]",
             nullptr)
VELMORA_LINE(kDispatcherResubscribe, "dispatcher.resubscribe", kRecv, kHttp,
             "branch_no:[{branch_no}],fund_account:[{fund_account}],position_str:[{position_str}]",
             nullptr)
VELMORA_LINE(kDispatcherQuery, "dispatcher.query", kRecv, kQuery,
             "branch_no:[{branch_no}],fund_account:[{fund_account}],position_str:[{position_str}]",
             nullptr)
VELMORA_LINE(kDispatcherUnsubscribe, "dispatcher.unsubscribe", kRecv, kUnSub,
             "PLUGIN SEND:branch_no:[{branch_no}],fund_account:[{fund_account}],position_str:["
             "{position_str}]",
             nullptr)
VELMORA_LINE(kRequestsUnanswered, "requests.unanswered", kRecv, kWarning,
             "{requests} requests sent upstream got no answer within {seconds} s and are ended; "
             "re-subscribes and gap queries ask again",
             nullptr)
// --- requests, timers and the dispatcher: end

// --- routing and in-order delivery: begin
VELMORA_LINE(kRoutingQueryRefused, "routing.queryrefused", kRecv, kError, "{error_info}",
             "fund_account:[{fund_account}] function:[338330 query] error_no:[{error_no}]: queries "
             "for this account are blocked until its client unsubscribes and subscribes again; "
             "pushes pass on unchanged")
VELMORA_LINE(kRoutingQueryNoRows, "routing.querynorows", kRecv, kError, "{error_info}",
             "fund_account:[{fund_account}] function:[338330 query] error_no:[0]: the answer held "
             "no rows; queries for this account are blocked until its client unsubscribes and "
             "subscribes again; pushes pass on unchanged")
VELMORA_LINE(kRoutingQueryFailed, "routing.queryfailed", kRecv, kError, "{error_text}",
             "fund_account:[{fund_account}] function:[338330 query] error_no:[{error_no}]: the "
             "query failed upstream; queries for this account are blocked until its client "
             "unsubscribes and subscribes again; pushes pass on unchanged")
VELMORA_LINE(kDeliveryReceived, "delivery.received", kRecv, kEvent, "{report}", nullptr)
VELMORA_LINE(kDeliveryDelivered, "delivery.delivered", kPush, kEvent, "{report}", nullptr)
VELMORA_LINE(kDeliveryNotHeld, "delivery.notheld", kRecv, kWarning,
             "reorder buffer full: report {sequence} of fund_account:[{fund_account}] not held",
             nullptr)
VELMORA_LINE(kDeliveryOverBudget, "delivery.overbudget", kRecv, kWarning,
             "held reports reached the budget of {bytes} bytes: reports behind a hole are not held "
             "until they are asked for again",
             nullptr)
VELMORA_LINE(kDeliveryFailed, "delivery.failed", kRecv, kError,
             "{function} failed: report {sequence} of fund_account:[{fund_account}] not delivered",
             "fund_account:[{fund_account}] function:[{function}] error_no:[none]: the report is "
             "neither posted nor held; the delivered position stays before it, so a query asks for "
             "it again")
VELMORA_LINE(kDeliveryFailedBeforePosition, "delivery.failedbeforeposition", kRecv, kError,
             "{function} failed: report {sequence} of fund_account:[{fund_account}] not delivered",
             "fund_account:[{fund_account}] function:[{function}] error_no:[none]: the report is "
             "neither posted nor held; the subscription has no delivered position yet, so a later "
             "report may be delivered past it and it is then not asked for again")
VELMORA_LINE(kDeliveryFailedNoPosition, "delivery.failednoposition", kRecv, kError,
             "{function} failed: report without position of fund_account:[{fund_account}] not "
             "delivered",
             "fund_account:[{fund_account}] function:[{function}] error_no:[none]: the report "
             "carries no position, so nothing asks for it again: this subscriber does not get it")
// --- routing and in-order delivery: end

// --- the life of a gap: begin
VELMORA_LINE(kGapOpened, "gap.opened", kRecv, kQuery,
             "gap opened: fund_account:[{account}] delivered {position}, first held {first}, "
             "held {held}",
             nullptr)
VELMORA_LINE(kGapAskedAgain, "gap.asked_again", kRecv, kQuery,
             "gap asked again: fund_account:[{account}] from {start}, query {queries} of this gap, "
             "open {seconds} s",
             nullptr)
VELMORA_LINE(kGapClosed, "gap.closed", kRecv, kQuery,
             "gap closed: fund_account:[{account}] delivered {position} after {seconds} s, "
             "{released} reports released",
             nullptr)
VELMORA_LINE(kGapDropped, "gap.dropped", kRecv, kQuery,
             "gap dropped: fund_account:[{account}] delivered {position} after {seconds} s, "
             "{held} held reports given back: {why}",
             nullptr)
VELMORA_LINE(kGapStuck, "gap.stuck", kRecv, kWarning,
             "gap open longer than {limit} s: fund_account:[{account}] delivered {position}, "
             "open {seconds} s, held {held}, asked {queries} times",
             nullptr)
// --- the life of a gap: end

// --- position files: begin
VELMORA_LINE(kPositionFileFailed, "position.failed", kRecv, kError,
             "position file [{path}] cannot be written: {function} failed with error {error_no} "
             "{error_name}",
             "fund_account:[{fund_account}] function:[{function}] error_no:[{error_no}]: the file "
             "may hold an earlier position than the one delivered; delivery goes on, the save "
             "is tried again every 3 s and at the next delivery to this account, and the first "
             "save that succeeds writes one recovery line")
VELMORA_LINE(kPositionFileRecovered, "position.recovered", kRecv, kEvent,
             "position file [{path}] written again after {failures} failed saves", nullptr)
VELMORA_LINE(
    kPositionFileCaseClash, "position.caseclash", kRecv, kWarning,
    "position file of fund_account:[{fund_account}] is the one of fund_account:[{earlier}] "
    "where file names ignore letter case",
    nullptr)
// --- position files: end

// --- log files: begin
VELMORA_LINE(kPushLogFileFailed, "logfile.push.failed", kRecv, kError,
             "push log file {path} cannot be {action}: error {error} {error_name}",
             "no account: the push log's writer, {action} of {path}, error {error}; the push log's "
             "lines are lost until its file takes them again (tried with each new batch of lines); "
             "reports are delivered as before")
VELMORA_LINE(kPushLogFileRecovered, "logfile.push.recovered", kRecv, kEvent,
             "push log file {path} is written again; {lost} lines were lost", nullptr)
VELMORA_LINE(kRecvLogFileFailed, "logfile.recv.failed", kPush, kError,
             "recv log file {path} cannot be {action}: error {error} {error_name}",
             "no account: the recv log's writer, {action} of {path}, error {error}; the recv log's "
             "lines are lost until its file takes them again (tried with each new batch of lines); "
             "reports are delivered as before")
VELMORA_LINE(kRecvLogFileRecovered, "logfile.recv.recovered", kPush, kEvent,
             "recv log file {path} is written again; {lost} lines were lost", nullptr)
VELMORA_LINE(kPushLogQueueDropped, "logfile.push.dropped", kPush, kWarning,
             "push log queue full: {lines} lines were dropped before this line, {total} since "
             "the start (logqmb)",
             nullptr)
VELMORA_LINE(kRecvLogQueueDropped, "logfile.recv.dropped", kRecv, kWarning,
             "recv log queue full: {lines} lines were dropped before this line, {total} since "
             "the start (logqmb)",
             nullptr)
// --- log files: end

// --- status files: begin
VELMORA_LINE(kStatusWriteFailed, "status.write_failed", kRecv, kError,
             "status file {path} not written: {call} failed, error {error} {error_name}",
             "status writer: {call} of {path} failed with error {error}; the file keeps its last "
             "content and is written again every {seconds} s until that succeeds")
VELMORA_LINE(kStatusWriteRecovered, "status.write_recovered", kRecv, kEvent,
             "status file {path} written again after {failures} failed writes", nullptr)
// --- status files: end
