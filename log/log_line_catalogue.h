// The entries of the line catalogue (log/log_lines.h), one VELMORA_LINE per
// line the plug-in can write: VELMORA_LINE(id, name, log, category, text,
// cause). `cause` is nullptr except for Error lines. Texts are GBK bytes; a
// Chinese text is written as escapes with the text in a comment above it.
// Included only by log/log_lines.h and log/log_lines.cc, with VELMORA_LINE
// defined; no include guard, on purpose.

// --- start-up, settings and lifecycle: begin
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
