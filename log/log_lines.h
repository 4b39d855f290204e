// The catalogue of every line the plug-in writes to its logs, and the one way
// to write them. Each line has a stable id (docs/operations.md lists them), the
// log it goes to, its category and its text: fixed parts with {placeholders}
// filled by name from the caller's arguments; a text argument comes with its
// control bytes escaped (util/escaped_text.h), unless it is made Verbatim (a
// report text, whose 0x01 separators are its format). An Error line carries the text of
// the cause line that follows it at once (after kCausePrefix): who, what and
// what happens next, queued with it in one hold of the writer's queue lock.
//
// Thread-safety: WriteLine may be called from any thread; the catalogue is
// constant.
#ifndef VELMORA_LOG_LOG_LINES_H_
#define VELMORA_LOG_LOG_LINES_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "log/log_info.h"
#include "log/plugin_logs.h"

namespace velmora {

enum class LineLog : uint8_t { kRecv, kPush };

enum class LineId : uint16_t {
#define VELMORA_LINE(id, name, log, category, text, cause) id,
#include "log/log_line_catalogue.h"
#undef VELMORA_LINE
};

struct LineEntry {
  LineId id;
  const char* name;
  LineLog log;
  int category;
  const char* text;
  const char* cause;  // nullptr: no cause line
};

// The fixed start of every cause line.
constexpr const char kCausePrefix[] = "  cause: ";

const LineEntry& EntryOf(LineId id);
// Every line, in catalogue order.
const LineEntry* AllLines(size_t* count);

// One named argument of a line: a text or a number.
class LineArg {
 public:
  LineArg(const char* name, const char* text)
      : name_(name), text_(text != nullptr ? text : ""), c_text_(text != nullptr ? text : "") {}
  LineArg(const char* name, std::string_view text) : name_(name), text_(text) {}
  LineArg(const char* name, const std::string& text)
      : name_(name), text_(text), c_text_(text.c_str()) {}
  LineArg(const char* name, int64_t number) : name_(name), number_(number), is_number_(true) {}
  LineArg(const char* name, int32_t number) : LineArg(name, static_cast<int64_t>(number)) {}
  LineArg(const char* name, uint32_t number) : LineArg(name, static_cast<int64_t>(number)) {}
  // A text written as it is, not escaped.
  static LineArg Verbatim(const char* name, const char* text) {
    LineArg arg(name, text);
    arg.verbatim_ = true;
    return arg;
  }
  static LineArg Verbatim(const char* name, const std::string& text) {
    LineArg arg(name, text);
    arg.verbatim_ = true;
    return arg;
  }

  const char* name() const { return name_; }
  std::string_view text() const { return text_; }
  // The text as a NUL-ended string when it was given as one, else nullptr.
  const char* c_text() const { return c_text_; }
  int64_t number() const { return number_; }
  bool is_number() const { return is_number_; }
  bool verbatim() const { return verbatim_; }

 private:
  const char* name_;
  std::string_view text_;
  const char* c_text_ = nullptr;
  int64_t number_ = 0;
  bool is_number_ = false;
  bool verbatim_ = false;
};

// The text of `pattern` with each {name} replaced by the argument of that
// name (numbers in decimal, without the locale; texts escaped unless
// Verbatim); a placeholder without an argument becomes empty. Cut to 1023
// bytes.
std::string FormatLine(const char* pattern, std::initializer_list<LineArg> args);

// Writes the line `id` (and its cause line, for an Error line) to its log;
// nothing while logging is off.
void WriteLine(PluginLogs& logs, LineId id, std::initializer_list<LineArg> args = {});
// The same to `log`, the line's own log that the caller holds already (a log
// writer's report of the other one's file).
void WriteLine(CLogInfo& log, LineId id, std::initializer_list<LineArg> args = {});

// The length of the lines formatted into a 256-byte buffer.
constexpr size_t kShortLineBytes = 255;
// WriteLine with the line (not its cause) cut to kShortLineBytes.
void WriteShortLine(PluginLogs& logs, LineId id, std::initializer_list<LineArg> args);

}  // namespace velmora

#endif  // VELMORA_LOG_LOG_LINES_H_
