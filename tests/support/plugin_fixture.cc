/*
 * Builds protocol messages, drives the plug-in's exports on simulated contexts and reads back what
 * it sent, posted, logged and stored. The builders share NewMessage for the header tags and
 * SetBody for the packed row, and the readers decode the same tags. The fixture sets up the manual
 * clock and strict host before any context is added. Its destructor unloads contexts, stops the
 * threads, checks for late calls and then removes the clock, an order each step relies on.
 * DrainDispatcher lets a test look at results once earlier work has been served.
 */
#include "tests/support/plugin_fixture.h"

#include <cstdio>
#include <memory>

namespace velmora::testing {

MessageRef NewMessage(int function_id, int issue_type) {
  MessageRef m = hostsim::SimMessage::New();
  m->GetField(5)->SetInt(function_id, 0);
  m->GetField(53)->SetInt(issue_type, 0);
  return m;
}

void SetBody(const MessageRef& m, const std::vector<Col>& columns, int tag) {
  const std::string bytes = hostsim::PackOneRow(columns);
  m->GetField(tag)->SetRaw(bytes.data(), static_cast<int>(bytes.size()));
}

MessageRef SubscribeRequest(const std::string& account, int issue_type, const std::string& position,
                            bool with_password, char noreport, int branch_no) {
  MessageRef m = NewMessage(kSubscribeFn, issue_type);
  std::vector<Col> cols = {Col("fund_account", account), Col("branch_no", branch_no)};
  // Without a password the column is left out of the row altogether, not sent empty.
  if (with_password) cols.push_back(Col("password", "secret-pw"));
  cols.push_back(Col("position_str", position));
  cols.push_back(Col::Char("noreport_flag", noreport));
  SetBody(m, cols);
  return m;
}

MessageRef UnsubscribeRequest(const std::string& account, int branch_no, int issue_type) {
  MessageRef m = NewMessage(kUnsubscribeFn, issue_type);
  SetBody(m, {Col("fund_account", account), Col("branch_no", branch_no)});
  return m;
}

// A missing or unreadable body is recorded as a failure but does not stop the test: the caller
// goes on with an empty set.
hostsim::ResultSet BodyOf(const MessageData& m, int tag) {
  const auto raw = m.Raw(tag);
  EXPECT_TRUE(raw.has_value()) << "tag " << tag << " holds no body";
  if (!raw) return {};
  auto set = hostsim::DecodeResultSet(raw->data(), raw->size());
  EXPECT_TRUE(set.has_value()) << "tag " << tag << " holds no readable set";
  return set ? *set : hostsim::ResultSet{};
}

std::string Position(uint32_t sequence) {
  char text[32];
  // Zero padding keeps the width fixed, as the largest uint32_t has ten digits: 7 gives
  // "202612220000000007". Texts of two sequences therefore compare in the order of their numbers.
  std::snprintf(text, sizeof text, "20261222%010u", sequence);
  return text;
}

namespace {
// The last field gets its 0x01 too, so the byte ends a field and does not merely separate two.
std::string JoinFields(std::vector<std::string> f) {
  std::string text;
  for (const auto& x : f) text += x + '\x01';
  return text;
}
}  // namespace

std::string DealText(const std::string& account, const std::string& position,
                     const std::vector<std::pair<int, std::string>>& fields) {
  std::vector<std::string> f(43);
  f[0] = "7001";
  f[4] = "IF2612";
  f[10] = account;
  f[33] = position;
  // Applied last, so an entry can replace a default, the account or the position. Numbers count
  // from 0 and are not checked: they must stay below 43.
  for (const auto& [n, v] : fields) f[n] = v;
  return JoinFields(f);
}

std::string EntrustText(const std::string& account, const std::string& position, char status,
                        const std::vector<std::pair<int, std::string>>& fields) {
  std::vector<std::string> f(38);
  f[0] = "8001";
  f[3] = "IF2612";
  f[7] = account;
  f[16] = std::string(1, status);
  f[31] = position;
  // As in DealText, these override what was set above; here the numbers must stay below 38.
  for (const auto& [n, v] : fields) f[n] = v;
  return JoinFields(f);
}

MessageRef PushMessage(char kind, const std::string& text) {
  MessageRef m = NewMessage(kPushFn, 33101);
  SetBody(m, {Col::Char("LY", kind), Col("QH", text)}, 8);
  return m;
}

PluginTest::PluginTest() {
  SetClockForTesting(&clock_);
  // As unkind as a real host unless a test says otherwise.
  UseStrictHost();
}

// Every context still in the list gets UnLoad, including one never loaded or one the test has
// already unloaded.
PluginTest::~PluginTest() {
  for (auto& c : contexts_) {
    ::UnLoad(c.get());
    c->MarkUnloaded();
  }
  // A test that never loaded a context may still have started the threads.
  manager_.StopIfLast();
  // Empty after UseKindHost, in which case late calls are not checked.
  if (strict_) {
    // Every worker has ended: nothing can call into a context any more.
    EXPECT_EQ(hostsim::PoisonedCalls(), 0u) << "calls into a context after its UnLoad:\n"
                                            << hostsim::PoisonedCallReport();
    strict_.reset();
  }
  // clock_ is destroyed with the fixture, so the pointer to it must be withdrawn first, and only
  // after the threads that may read the time have stopped.
  SetClockForTesting(nullptr);
}

void PluginTest::UseStrictHost() {
  // Starts from the settings in force, so those not named below keep their values.
  hostsim::HostStrictness strict = hostsim::CurrentHostStrictness();
  strict.keep_tags_on_prepare = true;
  strict.poison_after_unload = true;
  strict_.reset();
  strict_.emplace(strict);
  // Calls counted before this point, such as those of an earlier test, must not fail this one.
  hostsim::ResetHostCounters();
}

SimContext& PluginTest::AddContext(bool load) {
  // Held by pointer, so references returned earlier stay valid when the vector grows.
  contexts_.push_back(std::make_unique<SimContext>(hostsim::LinkedPlugin()));
  SimContext& c = *contexts_.back();
  if (load) {
    EXPECT_TRUE(::Load(&c, 0));
  }
  return c;
}

void PluginTest::WriteIni(const std::string& content) { WriteFile("velmora.ini", content); }

void PluginTest::Unload(SimContext& c) {
  ::UnLoad(&c);
  c.MarkUnloaded();
}

bool PluginTest::Reload(SimContext& c) {
  // Must come before Load: the context is still marked unloaded, and calls the plug-in makes into
  // it would count as late ones.
  c.Revive();
  return ::Load(&c, 0);
}

bool PluginTest::WaitForRequests(SimContext& c, size_t n) {
  // `n` is compared with the sender's whole count, not with requests made since this call; more
  // than `n` also passes.
  return WaitUntil([&] { return c.sender().RequestCount() >= n; });
}

bool PluginTest::WaitForPosts(SimContext& c, size_t n) {
  return WaitUntil([&] { return c.PostedCount() >= n; });
}

bool PluginTest::WaitForIdleQueue() {
  return WaitUntil([&] { return manager_.tasks().queue().Size() == 0; });
}

}  // namespace velmora::testing

// ---- Helpers of the routing, delivery and timer tests ------------------------
#include <atomic>
#include <string>
#include <utility>

namespace velmora::testing {

std::vector<MessageData> RequestsFor(SimContext& c, int function_id) {
  std::vector<MessageData> out;
  for (auto& r : c.sender().Requests()) {
    if (r.message.Int(5) == function_id) out.push_back(std::move(r.message));
  }
  return out;
}

// An absent tag, an unreadable set, a missing column and an empty value all give "", so a test
// cannot tell them apart. Integers become decimal text.
std::string CellText(const MessageData& m, int tag, const std::string& column) {
  const auto raw = m.Raw(tag);
  if (!raw) return "";
  const auto set = hostsim::DecodeResultSet(raw->data(), raw->size());
  if (!set) return "";
  const hostsim::Item* cell = set->Cell(column);
  if (cell == nullptr) return "";
  if (cell->kind == hostsim::Item::kInt) return std::to_string(cell->number);
  return cell->bytes;
}

std::vector<std::string> QueryStarts(SimContext& c, const std::string& account) {
  std::vector<std::string> out;
  for (const auto& r : RequestsFor(c, kQueryFn)) {
    if (CellText(r, 8, "fund_account") == account) out.push_back(CellText(r, 8, "position_str"));
  }
  return out;
}

bool DrainDispatcher(SimContext& marker) {
  // Each call takes a new number, the first 900001, so a request left in the marker's sender by an
  // earlier drain is not mistaken for this one.
  static std::atomic<int> tokens{900000};
  const int token = ++tokens;
  MessageRef request = SubscribeRequest("drain", 23);
  request->GetField(11)->SetInt(token, 0);
  if (!::Send(&marker, request.get(), 0)) return false;
  const bool requests_served = WaitUntil([&] {
    for (const auto& r : marker.sender().Requests()) {
      if (r.message.Int(5) == kSubscribeFn && r.message.Int(11) == token) return true;
    }
    return false;
  });
  if (!requests_served) return false;
  // Saves have a lane of their own: a save of no entry, queued behind them,
  // ends once every save before it is written (a request runs ahead of them).
  TaskChannel& tasks = Manager().tasks();
  // Submitted only after the marker request came through, so saves queued while earlier requests
  // were served stand ahead of it. Holding the shared pointer keeps the address compared below
  // from being reused by another task.
  std::shared_ptr<PushTask> save = tasks.Submit(TaskKind::kSavePosition, nullptr, nullptr);
  return WaitUntil([&] { return !tasks.in_flight().Holds(save.get()); });
}

MessageRef AnswerTo(const MessageData& request, int function_id, int issue_type) {
  MessageRef m = NewMessage(function_id, issue_type);
  m->GetField(12)->SetInt(request.Int(12), 0);
  return m;
}

SubscriptionState PluginTest::StateOf(SimContext& c, const std::string& account) {
  SubscriptionState s;
  // The shared pointer keeps the entry alive while `sub` is read; the lock, declared later, is
  // released before it.
  std::shared_ptr<CHostEntry> entry = manager_.registry().Lookup(&c);
  if (!entry) return s;
  CSubscription* sub = entry->FindAccount(account);
  if (sub == nullptr) return s;
  MutexLock l(&sub->mu);
  s.found = true;
  s.issue_type = sub->issue_type;
  s.has_password = sub->has_password;
  s.query_blocked = sub->query_blocked;
  s.noreport = sub->noreport;
  s.active = sub->active;
  s.position_str = sub->position_str;
  s.query_position = sub->query_position;
  s.held = sub->pending_reports.size();
  s.held_logs = sub->pending_reports.LogTexts();
  s.last_time = sub->last_time.load();
  return s;
}

std::vector<std::string> LogLines(const std::string& name) {
  const LocalDateTime day = LocalNow();
  const std::string text = ReadFile("Log/" + std::to_string(day.date) + "-" + name + ".log");
  std::vector<std::string> lines;
  size_t start = 0;
  // Text after the last CR LF is dropped, so a half-written line is not returned: "a\r\nb" gives
  // only "a". A missing file reads as "" and gives no lines.
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

std::vector<std::string> LoggedTexts(const std::string& name, const std::string& label) {
  // The leading "][" means the label must follow another bracketed part. The first match counts,
  // so "[x][L] a][L] b" with label "L" gives "a][L] b".
  const std::string mark = "][" + label + "] ";
  std::vector<std::string> texts;
  for (const auto& line : LogLines(name)) {
    const size_t at = line.find(mark);
    if (at != std::string::npos) texts.push_back(line.substr(at + mark.size()));
  }
  return texts;
}

size_t CountLogLines(const std::string& name, const std::string& label, const std::string& text) {
  const std::string mark = "][" + label + "] ";
  size_t n = 0;
  for (const auto& line : LogLines(name)) {
    const size_t at = line.find(mark);
    // The whole rest of the line must equal `text`; a line that merely begins with it is not
    // counted.
    if (at != std::string::npos && line.compare(at + mark.size(), std::string::npos, text) == 0) {
      ++n;
    }
  }
  return n;
}

}  // namespace velmora::testing
