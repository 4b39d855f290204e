// The status files: their content against a known scenario (subscriptions in
// every state, a gap, held reports, a GBK account), read back through a small
// JSON reader; when they are written and when not; the last write at the
// stop; a replace that fails is made at the next period.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "log/log_lines.h"
#include "log/plugin_logs.h"
#include "port/clock.h"
#include "subscribe/status_snapshot.h"
#include "subscribe/status_writer.h"
#include "tests/log/log_text.h"
#include "tests/log/stalled_writer.h"
#include "tests/support/plugin_fixture.h"
#include "util/gbk_to_utf8.h"
#include "velmora_version.h"

namespace velmora::testing {
namespace {

// ---- A small JSON reader: enough to check the files' structure strictly.

struct Json {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> fields;

  const Json& operator[](const std::string& key) const {
    static const Json missing;
    auto it = fields.find(key);
    return it == fields.end() ? missing : it->second;
  }
  bool Has(const std::string& key) const { return fields.count(key) != 0; }
  int64_t Int() const { return static_cast<int64_t>(number); }
};

class JsonReader {
 public:
  explicit JsonReader(const std::string& in) : in_(in) {}

  // False unless the whole input is one well-formed value.
  bool Read(Json* out) {
    if (!Value(out)) return false;
    Space();
    return at_ == in_.size();
  }

 private:
  void Space() {
    while (at_ < in_.size() &&
           (in_[at_] == ' ' || in_[at_] == '\n' || in_[at_] == '\r' || in_[at_] == '\t')) {
      ++at_;
    }
  }
  bool Word(const char* w) {
    const std::string word = w;
    if (in_.compare(at_, word.size(), word) != 0) return false;
    at_ += word.size();
    return true;
  }
  bool String(std::string* out) {
    if (at_ >= in_.size() || in_[at_] != '"') return false;
    ++at_;
    while (at_ < in_.size() && in_[at_] != '"') {
      char c = in_[at_++];
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c == '\\') {
        if (at_ >= in_.size()) return false;
        c = in_[at_++];
        if (c == 'u') {
          if (at_ + 4 > in_.size()) return false;
          const long code = std::strtol(in_.substr(at_, 4).c_str(), nullptr, 16);
          at_ += 4;
          if (code >= 0x80) return false;  // the files escape control bytes only
          c = static_cast<char>(code);
        } else if (c != '"' && c != '\\' && c != '/') {
          return false;
        }
      }
      out->push_back(c);
    }
    if (at_ >= in_.size()) return false;
    ++at_;
    return true;
  }
  bool Value(Json* out) {
    Space();
    if (at_ >= in_.size()) return false;
    const char c = in_[at_];
    if (c == '{') {
      out->kind = Json::kObject;
      ++at_;
      Space();
      if (at_ < in_.size() && in_[at_] == '}') return ++at_, true;
      for (;;) {
        Space();
        std::string key;
        if (!String(&key) || out->fields.count(key) != 0) return false;
        Space();
        if (!Word(":") || !Value(&out->fields[key])) return false;
        Space();
        if (Word("}")) return true;
        if (!Word(",")) return false;
      }
    }
    if (c == '[') {
      out->kind = Json::kArray;
      ++at_;
      Space();
      if (at_ < in_.size() && in_[at_] == ']') return ++at_, true;
      for (;;) {
        out->items.emplace_back();
        if (!Value(&out->items.back())) return false;
        Space();
        if (Word("]")) return true;
        if (!Word(",")) return false;
      }
    }
    if (c == '"') {
      out->kind = Json::kString;
      return String(&out->text);
    }
    if (Word("true")) return out->kind = Json::kBool, out->boolean = true, true;
    if (Word("false")) return out->kind = Json::kBool, true;
    if (Word("null")) return true;
    const size_t start = at_;
    if (in_[at_] == '-') ++at_;
    while (at_ < in_.size() && in_[at_] >= '0' && in_[at_] <= '9') ++at_;
    if (at_ == start || (at_ == start + 1 && in_[start] == '-')) return false;
    out->kind = Json::kNumber;
    out->number = std::strtod(in_.substr(start, at_ - start).c_str(), nullptr);
    return true;
  }

  const std::string& in_;
  size_t at_ = 0;
};

const char kJsonFile[] = "Log/velmora-status.json";
const char kTextFile[] = "Log/velmora-status.txt";

// The status JSON as it is now; kind kNull when missing or not well formed.
Json ReadStatus() {
  Json j;
  const std::string text = ReadFile(kJsonFile);
  if (text.empty() || !JsonReader(text).Read(&j)) return Json{};
  return j;
}

// Waits until both clock-driven threads (the heartbeat and the status
// writer) wait on `clock` again: no write is under way, and an advance from
// now on is seen by both.
bool TimersWait(ManualClock& clock) {
  return WaitUntil([&] { return clock.SettledWaiters() == 2; });
}

// The status file once the timers wait, so no write is under way; its write
// time must be the clock's present second.
Json StatusOnceSettled(ManualClock& clock) {
  EXPECT_TRUE(TimersWait(clock));
  const Json j = ReadStatus();
  EXPECT_EQ(j["written"]["epoch"].Int(), clock.NowSeconds()) << ReadFile(kJsonFile);
  return j;
}

class StatusFilesTest : public PluginTest {
 protected:
  void Subscribe(SimContext& c, const std::string& account, int issue_type,
                 const std::string& position = Position(41), bool password = true) {
    auto sent = [&] {
      size_t n = 0;
      for (auto& r : RequestsFor(c, kSubscribeFn)) n += CellText(r, 54, "fund_account") == account;
      return n;
    };
    const size_t before = sent();
    const bool taken = DoSend(c, SubscribeRequest(account, issue_type, position, password));
    // One without a password is left to the host: nothing goes upstream.
    if (password) {
      ASSERT_TRUE(taken);
      ASSERT_TRUE(WaitUntil([&] { return sent() > before; }));
    }
  }
  void Push(SimContext& c, const std::string& account, uint32_t sequence) {
    ASSERT_TRUE(DoReceive(c, PushMessage('B', DealText(account, Position(sequence)))));
  }
  // Waits until `n` queries have been sent for `account`; returns the last.
  MessageData QueryOf(SimContext& c, const std::string& account, size_t n) {
    std::vector<MessageData> mine;
    WaitUntil([&] {
      mine.clear();
      for (auto& r : RequestsFor(c, kQueryFn)) {
        if (CellText(r, 8, "fund_account") == account) mine.push_back(r);
      }
      return mine.size() >= n;
    });
    EXPECT_EQ(mine.size(), n) << account;
    return mine.empty() ? MessageData{} : mine.back();
  }
  // Advances the clock once the heartbeat and the status writer both wait on
  // it: a write still in hand would begin its next wait from the new time
  // and miss the advance.
  void AdvanceSecondsWhenWaiting(int64_t seconds) {
    ASSERT_TRUE(TimersWait(clock_));
    clock_.AdvanceSeconds(seconds);
  }
  // The status file of the write at the manual clock's present second, read
  // once the writer waits again: a reader polling the file meanwhile would
  // hold off the writer's replace on Windows, for good under a loaded machine.
  Json StatusWrittenNow() { return StatusOnceSettled(clock_); }
};

// A Chinese account: 张三.
const char kGbkAccount[] = "\xd5\xc5\xc8\xfd";

TEST_F(StatusFilesTest, BothFilesShowEverySubscriptionInItsStateWithTotalsAndNoPassword) {
  WriteIni("log=1\nstatus=5\nholewarn=30\n");
  SimContext& c1 = AddContext();
  SimContext& c2 = AddContext();
  Subscribe(c1, "1600", 23);
  Push(c1, "1600", 42);
  Push(c1, "1600", 44);  // held behind 43
  QueryOf(c1, "1600", 1);
  Subscribe(c1, kGbkAccount, 33101);
  Push(c1, kGbkAccount, 42);
  Subscribe(c1, "1602", 23, Position(41), false);  // left to the host
  Subscribe(c1, "1603", 23);
  Push(c1, "1603", 44);
  MessageRef refusal = AnswerTo(QueryOf(c1, "1603", 1), kQueryFn, 0);
  refusal->GetField(19)->SetInt(-5, 0);
  ASSERT_TRUE(DoReceive(c1, refusal));  // blocks its queries
  Subscribe(c1, "1604", 17);
  ASSERT_TRUE(DoSend(c1, UnsubscribeRequest("1604", 8, 17)));
  Subscribe(c2, "1600", 33101, "0");
  ASSERT_TRUE(WaitForIdleQueue());
  AdvanceSecondsWhenWaiting(31);

  const Json j = StatusWrittenNow();
  ASSERT_EQ(j.kind, Json::kObject) << ReadFile(kJsonFile);
  EXPECT_EQ(j["version"].text, kVersion);
  EXPECT_EQ(j["started"]["epoch"].Int(), clock_.NowSeconds() - 31);
  EXPECT_EQ(j["settings"]["status"].Int(), 5);
  EXPECT_EQ(j["settings"]["holewarn"].Int(), 30);
  EXPECT_EQ(j["settings"]["log"].Int(), 1);
  const Json& t = j["totals"];
  EXPECT_EQ(t["contexts"].Int(), 2);
  EXPECT_EQ(t["subscriptions"].Int(), 6);
  EXPECT_EQ(t["subscriptions_ended"].Int(), 0);
  EXPECT_EQ(t["held_reports"].Int(), 2);
  EXPECT_GT(t["held_bytes"].Int(), 0);
  EXPECT_EQ(t["reports_delivered"].Int(), 2);
  EXPECT_EQ(t["queries_sent"].Int(), 2);
  EXPECT_EQ(t["left_to_host"].Int(), 1);
  EXPECT_EQ(t["blocked"].Int(), 1);
  EXPECT_EQ(t["stale"].Int(), 2);
  // Two queries, 31 s ago: the bucket is full again and nothing waits.
  EXPECT_EQ(j["settings"]["qrate"].Int(), kDefaultQueryRate);
  EXPECT_EQ(j["settings"]["qburst"].Int(), kDefaultQueryBurst);
  EXPECT_EQ(t["query_budget"]["tokens"].Int(), kDefaultQueryBurst);
  EXPECT_EQ(t["query_budget"]["waiting"].Int(), 0);
  EXPECT_EQ(t["query_budget"]["oldest_wait_ms"].Int(), 0);
  EXPECT_EQ(t["requests_unanswered"].Int(), 0) << "none has waited a minute";

  struct Row {
    int64_t context;
    std::string account;  // UTF-8
    int64_t issue_type;
    std::string state;
    std::string position;
    int64_t held;
    int64_t gap_age;  // -1: null
    int64_t since_last_report;
    int64_t queries;
    bool stale;
  };
  const std::vector<Row> expected = {
      {1, "1600", 23, "active", Position(42), 1, 31, 31, 1, true},
      // Left to the host before anything of its request was kept.
      {1, "1602", 0, "host", "", 0, -1, -1, 0, false},
      {1, "1603", 23, "blocked", Position(41), 1, 31, 31, 1, true},
      {1, "1604", 17, "inactive", Position(41), 0, -1, -1, 0, false},
      {1, "\xe5\xbc\xa0\xe4\xb8\x89", 33101, "active", Position(42), 0, -1, 31, 0, false},
      {2, "1600", 33101, "active", "0", 0, -1, -1, 0, false},
  };
  const Json& rows = j["subscriptions"];
  ASSERT_EQ(rows.items.size(), expected.size());
  auto age = [](const Json& v) { return v.kind == Json::kNull ? int64_t{-1} : v.Int(); };
  for (size_t i = 0; i < expected.size(); ++i) {
    const Row& e = expected[i];
    const Json& r = rows.items[i];
    SCOPED_TRACE(e.account);
    EXPECT_EQ(r["context"].Int(), e.context);
    EXPECT_EQ(r["fund_account"].text, e.account);
    EXPECT_EQ(r["issue_type"].Int(), e.issue_type);
    EXPECT_EQ(r["state"].text, e.state);
    EXPECT_EQ(r["position"].text, e.position);
    EXPECT_EQ(r["held"].Int(), e.held);
    EXPECT_EQ(age(r["gap_age_seconds"]), e.gap_age);
    EXPECT_EQ(age(r["since_last_report_seconds"]), e.since_last_report);
    EXPECT_EQ(r["queries_sent"].Int(), e.queries);
    EXPECT_EQ(r["stale"].boolean, e.stale);
    EXPECT_EQ(r.fields.size(), 10u);
  }

  // The text file: the same rows for people, the account as GBK.
  const std::string text = ReadFile(kTextFile);
  EXPECT_NE(text.find("velmora " + std::string(kVersion) + " status"), std::string::npos);
  EXPECT_NE(text.find("contexts 2, subscriptions 6, held reports 2"), std::string::npos) << text;
  EXPECT_NE(
      text.find("reports delivered 2, queries sent 2, left to the host 1, blocked 1, stale 2"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("1600          23     active    " + Position(42) +
                      "  1     31     31             1        STALE\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(std::string(kGbkAccount) + "          33101  active"), std::string::npos);
  EXPECT_NE(text.find("1602          0      host      -  "), std::string::npos);

  for (const char* file : {kJsonFile, kTextFile}) {
    EXPECT_EQ(ReadFile(file).find("secret-pw"), std::string::npos) << file;
  }
  EXPECT_TRUE(IsValidUtf8(ReadFile(kJsonFile)));
}

TEST_F(StatusFilesTest, TheStopWritesTheLastStatusWithTheTotalsOfSubscriptionsGone) {
  WriteIni("log=1\nstatus=3600\n");
  SimContext& c = AddContext();
  Subscribe(c, "1700", 23);
  const Json first = StatusWrittenNow();  // at the start
  ASSERT_EQ(first.kind, Json::kObject);
  Push(c, "1700", 42);
  Push(c, "1700", 43);
  Unload(c);  // the last context: the stop
  const Json last = ReadStatus();
  ASSERT_EQ(last.kind, Json::kObject);
  EXPECT_EQ(last["totals"]["contexts"].Int(), 0);
  EXPECT_EQ(last["totals"]["subscriptions"].Int(), 0);
  EXPECT_EQ(last["totals"]["subscriptions_ended"].Int(), 1);
  EXPECT_EQ(last["totals"]["reports_delivered"].Int(), 2);
  EXPECT_EQ(last["subscriptions"].items.size(), 0u);
}

TEST_F(StatusFilesTest, AContextKeepsItsNumberWhenAnEarlierOneGoes) {
  WriteIni("log=1\nstatus=5\n");
  SimContext& first = AddContext();
  SimContext& second = AddContext();
  Subscribe(second, "2100", 23);
  Unload(first);
  // The first write after the UnLoad.
  Json j;
  for (int period = 0; period < 5 && j["totals"]["contexts"].Int() != 1; ++period) {
    AdvanceSecondsWhenWaiting(5);
    j = StatusWrittenNow();
  }
  ASSERT_EQ(j["subscriptions"].items.size(), 1u) << ReadFile(kJsonFile);
  EXPECT_EQ(j["subscriptions"].items[0]["context"].Int(), 2);
  EXPECT_EQ(j["totals"]["contexts"].Int(), 1);
  // The log lines name it by the same number (the log writer writes them a
  // moment later).
  const auto logged = [&](const std::string& line) {
    return WaitUntil([&] {
      const std::vector<std::string> events = LoggedTexts("recvlog", "  Event");
      return std::find(events.begin(), events.end(), line) != events.end();
    });
  };
  EXPECT_TRUE(logged("Load: context 2 is attached; 2 live"));
  EXPECT_TRUE(logged("UnLoad: context 1 is detached; 1 live"));
}

// A clock whose time moves on by four seconds whenever the local time is read
// while it is armed: a status write (which reads it once, after its snapshot)
// then takes four seconds.
class SlowWriteClock : public ManualClock {
 public:
  LocalDateTime LocalNow() override {
    if (armed.load()) AdvanceSeconds(4);
    return ManualClock::LocalNow();
  }
  std::atomic<bool> armed{true};
};

TEST_F(StatusFilesTest, APeriodRunsFromTheStartOfAWriteNotItsEnd) {
  SlowWriteClock slow;
  SetClockForTesting(&slow);
  WriteIni("log=0\nstatus=5\n");
  SimContext& c = AddContext();
  // The first write, its snapshot taken at `first`; the clock is four
  // seconds on once it is done.
  ASSERT_TRUE(TimersWait(slow));
  const int64_t first = ReadStatus()["written"]["epoch"].Int();
  ASSERT_EQ(slow.NowSeconds(), first + 4) << ReadFile(kJsonFile);
  slow.armed.store(false);
  // One more second makes the period from the write's start.
  slow.AdvanceSeconds(1);
  EXPECT_EQ(StatusOnceSettled(slow)["written"]["epoch"].Int(), first + 5);
  Unload(c);  // every wait on `slow` has ended
  SetClockForTesting(&clock_);
}

TEST_F(StatusFilesTest, WhetherFilesAndTheLogFolderAppear) {
  static const struct {
    const char* name;
    const char* ini;
    bool log_folder;
    bool status_files;
  } cases[] = {
      {"logging on, status by default", "log=1\n", true, true},
      {"logging on, status 0", "log=1\nstatus=0\n", true, false},
      {"logging off, no status key", "log=0\n", false, false},
      {"logging off, status asked for", "log=0\nstatus=2\n", true, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::filesystem::remove_all("Log");
    WriteIni(k.ini);
    SimContext& c = AddContext();
    Subscribe(c, "1800", 23);
    Unload(c);  // the stop: the last write, if any, is done
    EXPECT_EQ(std::filesystem::exists("Log"), k.log_folder);
    EXPECT_EQ(std::filesystem::exists(kJsonFile), k.status_files);
    EXPECT_EQ(std::filesystem::exists(kTextFile), k.status_files);
    if (k.status_files) {
      EXPECT_EQ(ReadStatus()["totals"]["reports_delivered"].Int(), 0);
    }
  }
}

TEST_F(StatusFilesTest, ALogFileThatCannotBeOpenedShowsWithTheLinesItDropped) {
  // A folder in the push log's place: its file cannot be opened.
  std::filesystem::create_directories(LogFileName(LocalNow().date, "pushlog"));
  WriteIni("log=1\nstatus=5\n");
  SimContext& c = AddContext();
  Subscribe(c, "2000", 23);
  Push(c, "2000", 42);
  Push(c, "2000", 43);
  // The two delivered reports' push-log lines are dropped as the log writer
  // reaches them; a later period's write shows them.
  Json j;
  for (int period = 0; period < 20 && j["totals"]["log_lines_dropped"].Int() < 2; ++period) {
    AdvanceSecondsWhenWaiting(5);
    j = StatusWrittenNow();
  }
  ASSERT_EQ(j.kind, Json::kObject) << ReadFile(kJsonFile);
  EXPECT_EQ(j["totals"]["log_lines_dropped"].Int(), 2);
  EXPECT_TRUE(j["log_files"]["push"]["failing"].boolean);
  EXPECT_NE(j["log_files"]["push"]["path"].text.find("-pushlog.log"), std::string::npos);
  EXPECT_FALSE(j["log_files"]["push"]["error_name"].text.empty());
  EXPECT_FALSE(j["log_files"]["recv"]["failing"].boolean);
  EXPECT_NE(ReadFile(kTextFile).find("push log failing since "), std::string::npos);
}

TEST_F(StatusFilesTest, ControlBytesOfAnAccountAreEscapedInTheTextFileAndAddNoRow) {
  static const struct {
    const char* name;
    std::string account;
    std::string shown;  // in the text file
  } cases[] = {
      {"CR LF", "16\r\n00", "16\\r\\n00"},
      {"a forged row", "17\r\n1  9", "17\\r\\n1  9"},
      {"other control bytes", "18\x01\x1f", "18\\x01\\x1f"},
      {"DEL", "19\x7f", "19\\x7f"},
      {"backslash", "20\\n", "20\\\\n"},
      // 張三 with a trail byte 0x5C: 誠
      {"GBK", std::string(kGbkAccount) + "\x95\x5c", std::string(kGbkAccount) + "\x95\x5c"},
  };
  WriteIni("log=1\nstatus=5\n");
  SimContext& c = AddContext();
  for (const auto& k : cases) Subscribe(c, k.account, 23);
  ASSERT_TRUE(WaitForIdleQueue());
  AdvanceSecondsWhenWaiting(5);
  const Json j = StatusWrittenNow();

  const std::vector<std::string> lines = Lines(ReadFile(kTextFile));
  const auto header = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("context  ", 0) == 0;
  });
  ASSERT_NE(header, lines.end()) << ReadFile(kTextFile);
  const std::vector<std::string> rows(header + 1, lines.end());
  EXPECT_EQ(rows.size(), std::size(cases)) << ReadFile(kTextFile);
  const Json& json_rows = j["subscriptions"];
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Between the cells' blanks: the forged row's account is found whole.
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const std::string& r) {
      return r.find("  " + k.shown + "  ") != std::string::npos;
    });
    EXPECT_NE(row, rows.end()) << ReadFile(kTextFile);
    const auto in_json =
        std::find_if(json_rows.items.begin(), json_rows.items.end(),
                     [&](const Json& r) { return r["fund_account"].text == GbkToUtf8(k.account); });
    EXPECT_NE(in_json, json_rows.items.end()) << "the JSON file keeps its own escapes";
  }
}

// The status files count the lines a full log queue dropped with those a
// failing file lost.
TEST_F(StatusFilesTest, LinesAFullLogQueueDroppedAreCounted) {
  WriteIni("log=1\nstatus=5\nlogqmb=1\n");
  SimContext& c = AddContext();
  PluginLogs& logs = manager().logs();
  const std::shared_ptr<CLogInfo> push = logs.push();
  ASSERT_TRUE(push);
  const std::string report(1000, 'r');
  uint64_t dropped = 0;
  {
    testing::StalledWriter stall(*push);
    WriteLine(logs, LineId::kDeliveryDelivered, {LineArg::Verbatim("report", report)});
    ASSERT_TRUE(stall.WaitUntilHeld());
    // 1 MiB holds about a thousand such lines.
    for (int n = 0; n < 1200; ++n) {
      WriteLine(logs, LineId::kDeliveryDelivered, {LineArg::Verbatim("report", report)});
    }
    dropped = push->queue_dropped_lines();
    ASSERT_GT(dropped, 0u);
    AdvanceSecondsWhenWaiting(5);
    const Json j = StatusWrittenNow();
    EXPECT_EQ(j["settings"]["logqmb"].Int(), 1);
    EXPECT_EQ(j["totals"]["log_lines_dropped"].Int(), static_cast<int64_t>(dropped));
    EXPECT_NE(ReadFile(kTextFile).find("log lines dropped " + std::to_string(dropped) + "\r\n"),
              std::string::npos)
        << ReadFile(kTextFile);
  }
  Unload(c);
}

TEST_F(StatusFilesTest, AReplaceThatFailsIsMadeAtTheNextPeriodAndLoggedOncePerEpisode) {
  // A folder in the file's place refuses the replace, as a reader holding
  // the file does on Windows.
  std::filesystem::create_directories(std::string(kJsonFile) + "/held");
  WriteIni("log=1\nstatus=5\n");
  SimContext& c = AddContext();
  Subscribe(c, "1900", 23);
  const std::string failed =
      std::string("status file ./") + kJsonFile + " not written: RenameReplacing failed";
  auto errors = [&] {
    std::vector<std::string> mine;
    for (const auto& t : LoggedTexts("recvlog", "  Error")) {
      if (t.rfind(failed, 0) == 0) mine.push_back(t);
    }
    return mine;
  };
  ASSERT_TRUE(WaitUntil([&] { return errors().size() == 1; }));
  EXPECT_TRUE(std::filesystem::exists(kTextFile)) << "the other file is written";
  // Still refused at the next period: no second line.
  AdvanceSecondsWhenWaiting(5);
  ASSERT_TRUE(TimersWait(clock_));
  std::filesystem::remove_all(kJsonFile);
  clock_.AdvanceSeconds(5);
  const Json j = StatusWrittenNow();
  ASSERT_EQ(j.kind, Json::kObject) << ReadFile(kJsonFile);
  EXPECT_EQ(j["totals"]["subscriptions"].Int(), 1);
  EXPECT_FALSE(std::filesystem::exists(std::string(kJsonFile) + ".tmp"));

  const std::string recovered = std::string("status file ./") + kJsonFile + " written again after ";
  std::vector<std::string> events;
  ASSERT_TRUE(WaitUntil([&] {
    events.clear();
    for (const auto& t : LoggedTexts("recvlog", "  Event")) {
      if (t.rfind(recovered, 0) == 0) events.push_back(t);
    }
    return !events.empty();
  }));
  EXPECT_EQ(events.size(), 1u);
  const std::vector<std::string> lines = LogLines("recvlog");
  size_t error_at = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(failed) != std::string::npos) error_at = i;
  }
  ASSERT_LT(error_at + 1, lines.size());
  EXPECT_NE(lines[error_at + 1].find(
                std::string("][Warning]   cause: status writer: RenameReplacing of ./") +
                kJsonFile + " failed with error "),
            std::string::npos)
      << lines[error_at + 1];
  EXPECT_EQ(errors().size(), 1u) << "one line per episode";
}

// Counts a host reaches in months, and times past 2038, are printed whole in
// both files, also where long and size_t are 32 bits.
TEST(StatusTextTest, CountsAndTimesPastThirtyTwoBitsArePrintedWhole) {
  StatusHeader h;
  h.start_seconds = 4102444800;  // 2100-01-01
  h.recv_log.failing = true;
  h.recv_log.path = "./Log/x.log";
  h.recv_log.since = 4102444801;
  h.recv_log.lost_lines = 4294967299;
  h.recv_log.lost_lines_total = 4294967299;
  h.push_log.lost_lines_total = 1;
  StatusSnapshot s;
  s.written_seconds = 4102444802;
  s.totals.held_bytes = 3221225472;          // 3 GiB: past INT32_MAX
  s.totals.hold_budget_bytes = 17179869184;  // 16 GiB
  s.totals.reports_delivered = 4294967297;
  s.totals.queries_sent = 18446744073709551615u;
  s.totals.query_budget.tokens = 3000000000;
  s.totals.query_budget.waiting = 2500000000;
  s.totals.query_budget.oldest_wait_ms = 4294967301;
  s.totals.requests_in_flight = 4294967302;
  s.totals.requests_unanswered = 4294967303;
  StatusRow row;
  row.context = 4294967298;
  row.account = "7001";
  row.held = 2147483648;
  row.gap_age_seconds = 2147483649;
  row.since_last_report_seconds = 4294967356;
  row.queries_sent = 5000000000;
  s.rows.push_back(row);

  const std::string text = StatusText(h, s);
  const std::string json = StatusJson(h, s);
  static const struct {
    const char* in_text;
    const char* in_json;
  } cases[] = {
      {"(3221225472 of 17179869184 bytes)", "\"held_bytes\":3221225472"},
      {"hold_bytes=17179869184", "\"hold_bytes\":17179869184"},
      {"reports delivered 4294967297,", "\"reports_delivered\":4294967297,"},
      {"queries sent 18446744073709551615,", "\"queries_sent\":18446744073709551615,"},
      {"log lines dropped 4294967300", "\"log_lines_dropped\":4294967300,"},
      {"query budget: tokens 3000000000, waiting 2500000000, oldest wait 4294967301 ms",
       "\"query_budget\":{\"tokens\":3000000000,\"waiting\":2500000000,"
       "\"oldest_wait_ms\":4294967301},"},
      {"requests in flight 4294967302, ended unanswered 4294967303\r\n",
       "\"requests_in_flight\":4294967302,\"requests_unanswered\":4294967303}"},
      {"failing since 4102444801:", "\"since\":4102444801,"},
      {"4294967299 lines lost", "\"lines_lost\":4294967299}"},
      {"4294967298  7001", "{\"context\":4294967298,"},
      {" 2147483648 ", "\"held\":2147483648,"},
      {" 2147483649 ", "\"gap_age_seconds\":2147483649,"},
      {" 4294967356 ", "\"since_last_report_seconds\":4294967356,"},
      {" 5000000000\r\n", "\"queries_sent\":5000000000,"},
      {"", "\"started\":{\"epoch\":4102444800,"},
      {"", "\"written\":{\"epoch\":4102444802,"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(text.find(c.in_text), std::string::npos) << c.in_text << " in\n" << text;
    EXPECT_NE(json.find(c.in_json), std::string::npos) << c.in_json << " in\n" << json;
  }
}

}  // namespace
}  // namespace velmora::testing
