#include "subscribe/status_writer.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "log/log_lines.h"
#include "log/make_folders.h"
#include "port/replace_file.h"
#include "util/escaped_text.h"
#include "util/gbk_to_utf8.h"
#include "velmora_version.h"

namespace velmora {
namespace {

// One overload per width in use; a type that matches none exactly, such as uint32_t, makes the
// call ambiguous and needs a cast.
std::string Num(int64_t n) { return std::to_string(n); }
std::string Num(uint64_t n) { return std::to_string(n); }
std::string Num(int32_t n) { return std::to_string(n); }

// Pads to two digits: 7 gives "07", 12 stays "12". Meant for values of zero and up.
std::string Two(int n) { return n < 10 ? "0" + std::to_string(n) : std::to_string(n); }

// "2026-12-24 01:02:03", local time.
std::string LocalText(const LocalDateTime& t) {
  // The date is one decimal number: 20261224 / 10000 is 2026, 20261224 / 100 % 100 is 12 and
  // 20261224 % 100 is 24.
  return std::to_string(t.date / 10000) + "-" + Two(t.date / 100 % 100) + "-" + Two(t.date % 100) +
         " " + Two(t.hour) + ":" + Two(t.minute) + ":" + Two(t.second);
}

std::string SettingsText(const StatusHeader& h, const StatusSnapshot& s, const char* between) {
  const std::string b = between;
  return "query=" + Num(h.query_seconds) + b + "heart=" + Num(h.heart_seconds) + b +
         "log=" + (h.log_on ? "1" : "0") + b + "timedquery=" + (h.timed_query_on ? "1" : "0") + b +
         "status=" + Num(h.status_seconds) + b + "holewarn=" + Num(h.hole_warn_seconds) + b +
         "logdays=" + Num(h.log_keep_days) + b + "logqmb=" + Num(h.log_queue_mib) + b +
         "qrate=" + Num(h.query_rate) + b + "qburst=" + Num(h.query_burst) + b +
         "hold_bytes=" + Num(s.totals.hold_budget_bytes);
}

// A negative age means there is nothing to measure; 0 is a real age and prints as "0".
std::string AgeText(int64_t seconds) { return seconds < 0 ? "-" : Num(seconds); }

// Appends `utf8` as a quoted JSON string. Bytes from 0x80 up pass through unchanged, so the caller
// must convert GBK text first or the document is not valid UTF-8.
void AddJsonString(std::string* out, const std::string& utf8) {
  out->push_back('"');
  for (const char c : utf8) {
    // Compared as unsigned: where char is signed, a byte such as 0xE4 is negative and would be
    // taken for a control character below.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(c);
    } else if (u < 0x20) {
      static const char kHex[] = "0123456789abcdef";
      out->append("\\u00");
      out->push_back(kHex[u >> 4]);
      out->push_back(kHex[u & 15]);
    } else {
      out->push_back(c);
    }
  }
  out->push_back('"');
}

// null rather than -1, so that a reader of the JSON cannot take a missing age for a number.
std::string JsonAge(int64_t seconds) { return seconds < 0 ? "null" : Num(seconds); }

// Tokens in the bucket; `none` without a limit (qrate=0).
std::string BudgetTokens(const QueryBudgetStatus& b, const char* none) {
  return b.tokens < 0 ? none : Num(b.tokens);
}

// The two log files as the status files name them, each with its state.
struct NamedLogFile {
  const char* which;
  const LogFileFailure& failure;
};
// The entries refer into `h`, so the header must outlive the array; the order here is the order in
// both files.
std::array<NamedLogFile, 2> LogFiles(const StatusHeader& h) {
  return {{{"recv", h.recv_log}, {"push", h.push_log}}};
}

uint64_t LogLinesDropped(const StatusHeader& h) {
  return h.recv_log.lost_lines_total + h.push_log.lost_lines_total + h.log_queue_dropped;
}

}  // namespace

std::string StatusText(const StatusHeader& h, const StatusSnapshot& s) {
  const StatusTotals& t = s.totals;
  std::string out;
  out += "velmora " + std::string(kVersion) + " status, written " + LocalText(h.written_local) +
         "\r\n";
  out += "started " + LocalText(h.start_local) + "\r\n";
  out += "settings: " + SettingsText(h, s, " ") + "\r\n";
  out += "contexts " + Num(t.contexts) + ", subscriptions " + Num(t.subscriptions) +
         ", held reports " + Num(t.held_reports) + " (" + Num(t.held_bytes) + " of " +
         Num(t.hold_budget_bytes) + " bytes), reports delivered " + Num(t.reports_delivered) +
         ", queries sent " + Num(t.queries_sent) + ", left to the host " + Num(t.left_to_host) +
         ", blocked " + Num(t.blocked) + ", stale " + Num(t.stale) + "\r\n";
  out += "query budget: tokens " + BudgetTokens(t.query_budget, "-") + ", waiting " +
         Num(t.query_budget.waiting) + ", oldest wait " + Num(t.query_budget.oldest_wait_ms) +
         " ms\r\n";
  out += "requests in flight " + Num(t.requests_in_flight) + ", ended unanswered " +
         Num(t.requests_unanswered) + "\r\n";
  out += "log lines dropped " + Num(LogLinesDropped(h)) + "\r\n";
  for (const auto& [which, f] : LogFiles(h)) {
    if (!f.failing) continue;
    out += std::string(which) + " log failing since " + Num(f.since) + ": " + Escaped(f.path) +
           ", error " + Num(static_cast<int64_t>(f.error)) + " " + f.error_name + ", " +
           Num(f.lost_lines) + " lines lost\r\n";
  }
  out += "\r\n";

  std::vector<std::vector<std::string>> cells;
  cells.push_back({"context", "fund_account", "issue", "state", "position", "held", "gap_s",
                   "last_report_s", "queries", "flag"});
  for (const StatusRow& r : s.rows) {
    // A CR or LF in an account would start a row of its own: shown escaped.
    cells.push_back({Num(static_cast<int64_t>(r.context)), Escaped(r.account), Num(r.issue_type),
                     StatusName(r.status), r.position.empty() ? "-" : Escaped(r.position),
                     Num(r.held), AgeText(r.gap_age_seconds), AgeText(r.since_last_report_seconds),
                     Num(r.queries_sent), r.stale ? "STALE" : ""});
  }
  std::vector<size_t> width(cells[0].size(), 0);
  for (const auto& row : cells) {
    for (size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
  }
  for (const auto& row : cells) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line += std::string(width[i] - row[i].size() + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\r\n";
  }
  return out;
}

std::string StatusJson(const StatusHeader& h, const StatusSnapshot& s) {
  const StatusTotals& t = s.totals;
  std::string out = "{\"version\":";
  AddJsonString(&out, kVersion);
  out += ",\"started\":{\"epoch\":" + Num(h.start_seconds) + ",\"local\":";
  AddJsonString(&out, LocalText(h.start_local));
  out += "},\"written\":{\"epoch\":" + Num(s.written_seconds) + ",\"local\":";
  AddJsonString(&out, LocalText(h.written_local));
  out += "},\"settings\":{\"query\":" + Num(h.query_seconds) +
         ",\"heart\":" + Num(h.heart_seconds) + ",\"log\":" + (h.log_on ? "1" : "0") +
         ",\"timedquery\":" + (h.timed_query_on ? "1" : "0") +
         ",\"status\":" + Num(h.status_seconds) + ",\"holewarn\":" + Num(h.hole_warn_seconds) +
         ",\"logdays\":" + Num(h.log_keep_days) + ",\"logqmb\":" + Num(h.log_queue_mib) +
         ",\"qrate\":" + Num(h.query_rate) + ",\"qburst\":" + Num(h.query_burst) +
         ",\"hold_bytes\":" + Num(t.hold_budget_bytes) + "}";
  out += ",\"totals\":{\"contexts\":" + Num(t.contexts) +
         ",\"subscriptions\":" + Num(t.subscriptions) +
         ",\"subscriptions_ended\":" + Num(t.subscriptions_ended) +
         ",\"held_reports\":" + Num(t.held_reports) + ",\"held_bytes\":" + Num(t.held_bytes) +
         ",\"reports_delivered\":" + Num(t.reports_delivered) +
         ",\"queries_sent\":" + Num(t.queries_sent) + ",\"left_to_host\":" + Num(t.left_to_host) +
         ",\"blocked\":" + Num(t.blocked) + ",\"stale\":" + Num(t.stale) +
         ",\"log_lines_dropped\":" + Num(LogLinesDropped(h)) +
         ",\"query_budget\":{\"tokens\":" + BudgetTokens(t.query_budget, "null") +
         ",\"waiting\":" + Num(t.query_budget.waiting) +
         ",\"oldest_wait_ms\":" + Num(t.query_budget.oldest_wait_ms) +
         "},\"requests_in_flight\":" + Num(t.requests_in_flight) +
         ",\"requests_unanswered\":" + Num(t.requests_unanswered) + "}";
  out += ",\"log_files\":{";
  bool first = true;
  for (const auto& [which, f] : LogFiles(h)) {
    if (!first) out += ",";
    first = false;
    out += "\"" + std::string(which) + "\":{\"failing\":" + (f.failing ? "true" : "false");
    if (f.failing) {
      out += ",\"path\":";
      AddJsonString(&out, GbkToUtf8(f.path));
      out += ",\"error\":" + Num(static_cast<int64_t>(f.error)) + ",\"error_name\":";
      AddJsonString(&out, f.error_name);
      out += ",\"since\":" + Num(f.since) + ",\"lines_lost\":" + Num(f.lost_lines);
    }
    out += "}";
  }
  out += "}";
  out += ",\"subscriptions\":[";
  for (size_t i = 0; i < s.rows.size(); ++i) {
    const StatusRow& r = s.rows[i];
    if (i != 0) out += ",";
    out += "{\"context\":" + Num(static_cast<int64_t>(r.context)) + ",\"fund_account\":";
    AddJsonString(&out, GbkToUtf8(r.account));
    out += ",\"issue_type\":" + Num(r.issue_type) + ",\"state\":";
    AddJsonString(&out, StatusName(r.status));
    out += ",\"position\":";
    AddJsonString(&out, GbkToUtf8(r.position));
    out += ",\"held\":" + Num(r.held) + ",\"gap_age_seconds\":" + JsonAge(r.gap_age_seconds) +
           ",\"since_last_report_seconds\":" + JsonAge(r.since_last_report_seconds) +
           ",\"queries_sent\":" + Num(r.queries_sent) +
           ",\"stale\":" + (r.stale ? "true" : "false") + "}";
  }
  out += "]}\n";
  return out;
}

void StatusWriter::Begin(QueryBudget* budget, InFlightMap* in_flight) {
  budget_ = budget;
  in_flight_ = in_flight;
  start_seconds_.store(NowSeconds());
  start_local_ = LocalNow();
  text_state_ = FileState{};
  json_state_ = FileState{};
}

bool StatusWriter::WriteNow(EntryRegistry& registry, const SettingsInForce& settings,
                            PluginLogs& logs) {
  StatusHeader h;
  h.start_seconds = start_seconds_.load();
  h.start_local = start_local_;
  h.log_on = logs.on();
  h.query_seconds = settings.query_seconds();
  h.heart_seconds = settings.heart_seconds();
  h.timed_query_on = settings.timed_query_on();
  h.status_seconds = settings.status_seconds();
  h.hole_warn_seconds = settings.hole_warn_seconds();
  h.log_keep_days = settings.log_keep_days();
  h.log_queue_mib = settings.log_queue_mib();
  h.query_rate = settings.query_rate();
  h.query_burst = settings.query_burst();
  h.recv_log = logs.RecvFileFailure();
  h.push_log = logs.PushFileFailure();
  h.log_queue_dropped = logs.QueueDroppedLines();
  StatusSnapshot snapshot = TakeStatusSnapshot(registry, settings);
  if (budget_ != nullptr) snapshot.totals.query_budget = budget_->Status(MonotonicMillis());
  if (in_flight_ != nullptr) {
    snapshot.totals.requests_in_flight = in_flight_->Size();
    snapshot.totals.requests_unanswered = in_flight_->UnansweredEnded();
  }
  h.written_local = LocalNow();
  // Made again each time: an operator may have removed it.
  MakeFolders("./Log");
  bool ok = true;
  Write(kStatusTextFile, StatusText(h, snapshot), &text_state_, settings, logs, &ok);
  Write(kStatusJsonFile, StatusJson(h, snapshot), &json_state_, settings, logs, &ok);
  return ok;
}

void StatusWriter::Write(const char* path, const std::string& content, FileState* state,
                         const SettingsInForce& settings, PluginLogs& logs, bool* ok) {
  // Neither on disk nor waited for: the file is rewritten whole every period,
  // and a replace refused now (a reader holding it on Windows) is made then.
  const std::string temp = std::string(path) + ".tmp";
  const ReplaceFailure failure =
      WriteFileReplacing(path, temp.c_str(), content.data(), content.size(), ReplaceSteps{});
  if (failure.call == nullptr) {
    if (state->failures != 0) {
      WriteLine(logs, LineId::kStatusWriteRecovered,
                {{"path", path}, {"failures", static_cast<int64_t>(state->failures)}});
    }
    state->failures = 0;
    return;
  }
  *ok = false;
  if (state->failures++ != 0) return;
  WriteLine(logs, LineId::kStatusWriteFailed,
            {{"path", path},
             {"call", failure.call},
             {"error", failure.error.number},
             {"error_name", failure.error.name},
             {"seconds", settings.status_seconds()}});
}

void StatusThread(StatusWriter& writer, EntryRegistry& registry, const SettingsInForce& settings,
                  PluginLogs& logs, const StopRequest& stop) {
  const auto stopped = [&stop] { return stop.requested(); };
  // Read once, so a later change of the setting does not alter the period of a running thread.
  // Widened before multiplying, as 32 bits would overflow above 2147483 seconds.
  const int64_t period = static_cast<int64_t>(settings.status_seconds()) * 1000;
  // A period of zero or less turns the thread off: it ends without writing.
  if (period <= 0) return;
  // Each period runs from the start of a write, not its end: a slow write
  // does not stretch the period, and a clock that moves on during a write is
  // not missed.
  for (;;) {
    const int64_t began = MonotonicMillis();
    writer.WriteNow(registry, settings, logs);
    // With a period of 5000 ms, a write of 300 ms leaves 4700 to wait. One of 6000 ms leaves
    // -1000, which is raised to 0: the next write follows at once, and the lost time is not made
    // up.
    const int64_t left = began + period - MonotonicMillis();
    if (!WaitMillis(std::max<int64_t>(left, 0), stopped)) break;
  }
}

}  // namespace velmora
