/*
 * Turns a line id and named arguments into log text and hands it to the recv or push writer.
 * WriteLine and WriteShortLine differ in the byte limit and in whether the log is looked up or
 * given; both end in the inner Write, which fetches the constant entry and then either passes one
 * argument through uncopied or builds the text with Format. An entry with a cause yields two
 * texts, queued as a pair. Nothing is kept between calls.
 */
#include "log/log_lines.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "util/escaped_text.h"

namespace velmora {
namespace {

// The enum LineId is expanded from the same catalogue, so an entry's index equals its id's value.
// EntryOf indexes by that without a range check.
constexpr LineEntry kLines[] = {
#define VELMORA_LINE(id, name, log, category, text, cause) \
  {LineId::id, name, LineLog::log, log_category::category, text, cause},
#include "log/log_line_catalogue.h"
#undef VELMORA_LINE
};

constexpr size_t kMaxText = 1023;

// Appends `bytes`, stopping at `max`.
void Append(std::string* out, std::string_view bytes, size_t max) {
  // Sizes are unsigned: without this return, max - out->size() could wrap to a huge count.
  if (out->size() >= max) return;
  out->append(bytes.data(), std::min(bytes.size(), max - out->size()));
}

// The first match wins. The pointer refers into the caller's list, so it must not outlive the
// call.
const LineArg* Find(std::string_view name, std::initializer_list<LineArg> args) {
  for (const LineArg& arg : args) {
    if (name == arg.name()) return &arg;
  }
  return nullptr;
}

// A pattern that is one placeholder alone, such as "{report}", whose argument
// is already a C string and verbatim or free of bytes to escape, needs no copy.
const char* WholeArgument(const char* pattern, std::initializer_list<LineArg> args) {
  const size_t size = std::strlen(pattern);
  if (size < 2 || pattern[0] != '{' || pattern[size - 1] != '}') return nullptr;
  // "{a}{b}" also starts and ends with braces; its second "{" rejects it here.
  if (std::memchr(pattern + 1, '{', size - 1) != nullptr) return nullptr;
  const LineArg* arg = Find(std::string_view(pattern + 1, size - 2), args);
  // An argument made from a string_view has no c_text, as it may lack the ending NUL, and goes
  // through Format.
  if (arg == nullptr || arg->is_number() || arg->c_text() == nullptr) return nullptr;
  return arg->verbatim() || !NeedsEscaping(arg->text()) ? arg->c_text() : nullptr;
}

// Copies up to "{", appends the argument, resumes after "}": "held {held}," with 3 gives "held
// 3,". An unclosed "{" is copied as it stands with the rest.
std::string Format(const char* pattern, std::initializer_list<LineArg> args, size_t max) {
  std::string out;
  const char* p = pattern;
  while (*p != '\0' && out.size() < max) {
    const char* open = std::strchr(p, '{');
    const char* close = open != nullptr ? std::strchr(open, '}') : nullptr;
    if (close == nullptr) {
      Append(&out, p, max);
      break;
    }
    Append(&out, std::string_view(p, static_cast<size_t>(open - p)), max);
    const LineArg* arg =
        Find(std::string_view(open + 1, static_cast<size_t>(close - open - 1)), args);
    if (arg != nullptr && arg->is_number()) {
      // The longest int64_t takes 20 characters with its sign, so to_chars cannot run out of room.
      char digits[24];
      const char* const end = std::to_chars(digits, digits + sizeof(digits), arg->number()).ptr;
      Append(&out, std::string_view(digits, static_cast<size_t>(end - digits)), max);
    } else if (arg != nullptr && arg->verbatim()) {
      Append(&out, arg->text(), max);
    } else if (arg != nullptr) {
      AppendEscaped(&out, arg->text(), max);
    }
    p = close + 1;
  }
  return out;
}

void Write(CLogInfo& log, LineId id, std::initializer_list<LineArg> args, size_t max) {
  const LineEntry& line = EntryOf(id);
  // The long lines only: a short line must be cut.
  if (line.cause == nullptr && max >= kMaxText) {
    if (const char* whole = WholeArgument(line.text, args)) {
      log.WriteLog(whole, line.category);
      return;
    }
  }
  try {
    const std::string text = Format(line.text, args, max);
    if (line.cause == nullptr) {
      log.WriteLog(text.c_str(), line.category);
      return;
    }
    // Both texts exist before either is queued, so running out of memory here loses the pair, not
    // just the cause. The limit excludes the 9-byte prefix.
    const std::string cause = kCausePrefix + Format(line.cause, args, kMaxText);
    log.WriteLogPair(text.c_str(), line.category, cause.c_str(), log_category::kWarning);
  } catch (...) {
    // Out of memory: the line is lost, the caller goes on.
  }
}

void Write(PluginLogs& logs, LineId id, std::initializer_list<LineArg> args, size_t max) {
  if (!logs.on()) return;
  // This shared_ptr holds the writer until the line is handed over.
  const std::shared_ptr<CLogInfo> log =
      EntryOf(id).log == LineLog::kRecv ? logs.recv() : logs.push();
  if (log) Write(*log, id, args, max);
}

}  // namespace

const LineEntry& EntryOf(LineId id) { return kLines[static_cast<size_t>(id)]; }

const LineEntry* AllLines(size_t* count) {
  *count = sizeof(kLines) / sizeof(kLines[0]);
  return kLines;
}

std::string FormatLine(const char* pattern, std::initializer_list<LineArg> args) {
  return Format(pattern, args, kMaxText);
}

void WriteLine(PluginLogs& logs, LineId id, std::initializer_list<LineArg> args) {
  Write(logs, id, args, kMaxText);
}

// Uses the given writer whatever the entry's log field says, and does not ask PluginLogs::on().
void WriteLine(CLogInfo& log, LineId id, std::initializer_list<LineArg> args) {
  Write(log, id, args, kMaxText);
}

void WriteShortLine(PluginLogs& logs, LineId id, std::initializer_list<LineArg> args) {
  Write(logs, id, args, kShortLineBytes);
}

}  // namespace velmora
