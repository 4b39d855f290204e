#include "log/log_lines.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace velmora {
namespace {

constexpr LineSpec kLines[] = {
#define VELMORA_LINE(id, name, log, category, text, cause) \
  {LineId::id, name, LineLog::log, log_category::category, text, cause},
#include "log/log_line_catalogue.h"
#undef VELMORA_LINE
};

constexpr size_t kMaxText = 1023;

// Appends `bytes`, stopping at kMaxText.
void Append(std::string* out, std::string_view bytes) {
  if (out->size() >= kMaxText) return;
  out->append(bytes.data(), std::min(bytes.size(), kMaxText - out->size()));
}

const LineArg* Find(std::string_view name, std::initializer_list<LineArg> args) {
  for (const LineArg& arg : args) {
    if (name == arg.name()) return &arg;
  }
  return nullptr;
}

// A pattern that is one placeholder alone, such as "{report}", whose argument
// is already a C string, needs no copy.
const char* WholeArgument(const char* pattern, std::initializer_list<LineArg> args) {
  const size_t size = std::strlen(pattern);
  if (size < 2 || pattern[0] != '{' || pattern[size - 1] != '}') return nullptr;
  if (std::memchr(pattern + 1, '{', size - 1) != nullptr) return nullptr;
  const LineArg* arg = Find(std::string_view(pattern + 1, size - 2), args);
  return arg != nullptr && !arg->is_number() ? arg->c_text() : nullptr;
}

}  // namespace

const LineSpec& SpecOf(LineId id) { return kLines[static_cast<size_t>(id)]; }

const LineSpec* AllLines(size_t* count) {
  *count = sizeof(kLines) / sizeof(kLines[0]);
  return kLines;
}

std::string FormatLine(const char* pattern, std::initializer_list<LineArg> args) {
  std::string out;
  const char* p = pattern;
  while (*p != '\0' && out.size() < kMaxText) {
    const char* open = std::strchr(p, '{');
    const char* close = open != nullptr ? std::strchr(open, '}') : nullptr;
    if (close == nullptr) {
      Append(&out, p);
      break;
    }
    Append(&out, std::string_view(p, static_cast<size_t>(open - p)));
    const LineArg* arg =
        Find(std::string_view(open + 1, static_cast<size_t>(close - open - 1)), args);
    if (arg != nullptr && arg->is_number()) {
      char digits[24];
      const char* const end = std::to_chars(digits, digits + sizeof(digits), arg->number()).ptr;
      Append(&out, std::string_view(digits, static_cast<size_t>(end - digits)));
    } else if (arg != nullptr) {
      Append(&out, arg->text());
    }
    p = close + 1;
  }
  return out;
}

void WriteLine(PluginLogs& logs, LineId id, std::initializer_list<LineArg> args) {
  if (!logs.on()) return;
  const LineSpec& spec = SpecOf(id);
  const std::shared_ptr<CLogInfo> log = spec.log == LineLog::kRecv ? logs.recv() : logs.push();
  if (log) WriteLine(*log, id, args);
}

void WriteLine(CLogInfo& log, LineId id, std::initializer_list<LineArg> args) {
  const LineSpec& spec = SpecOf(id);
  if (spec.cause == nullptr) {
    if (const char* whole = WholeArgument(spec.text, args)) {
      log.WriteLog(whole, spec.category);
      return;
    }
  }
  try {
    const std::string text = FormatLine(spec.text, args);
    if (spec.cause == nullptr) {
      log.WriteLog(text.c_str(), spec.category);
      return;
    }
    const std::string cause = kCausePrefix + FormatLine(spec.cause, args);
    log.WriteLogPair(text.c_str(), spec.category, cause.c_str(), log_category::kWarning);
  } catch (...) {
    // Out of memory: the line is lost, the caller goes on.
  }
}

}  // namespace velmora
