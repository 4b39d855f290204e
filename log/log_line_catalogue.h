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
VELMORA_LINE(kGapStuck, "gap.stuck", kRecv, kWarning,
             "gap open longer than {limit} s: fund_account:[{account}] delivered {position}, "
             "open {seconds} s, held {held}, asked {queries} times",
             nullptr)
// --- the life of a gap: end

// --- position files: begin
// --- position files: end

// --- log files: begin
// --- log files: end

// --- status files: begin
VELMORA_LINE(kStatusWriteFailed, "status.write_failed", kRecv, kError,
             "status file {path} not written: {call} failed, error {error} {error_name}",
             "status writer: {call} of {path} failed with error {error}; the file keeps its last "
             "content and is written again every {seconds} s until that succeeds")
VELMORA_LINE(kStatusWriteRecovered, "status.write_recovered", kRecv, kEvent,
             "status file {path} written again after {failures} failed writes", nullptr)
// --- status files: end
