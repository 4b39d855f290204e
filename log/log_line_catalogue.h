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
             "Load: context {context} gives no sender and is not attached; {contexts} live",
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
// --- requests, timers and the dispatcher: end

// --- routing and in-order delivery: begin
// --- routing and in-order delivery: end

// --- the life of a gap: begin
// --- the life of a gap: end

// --- position files: begin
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
// --- log files: end

// --- status files: begin
// --- status files: end
