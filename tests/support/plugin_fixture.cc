#include "tests/support/plugin_fixture.h"

#include <cstdio>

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

MessageRef SubscribeRequest(const std::string& account, int issue_type,
                            const std::string& position, bool with_password, char noreport,
                            int branch_no) {
  MessageRef m = NewMessage(kSubscribeFn, issue_type);
  std::vector<Col> cols = {Col("fund_account", account), Col("branch_no", branch_no)};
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
  std::snprintf(text, sizeof text, "20261222%010u", sequence);
  return text;
}

namespace {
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
  for (const auto& [n, v] : fields) f[n] = v;
  return JoinFields(f);
}

MessageRef PushMessage(char kind, const std::string& text) {
  MessageRef m = NewMessage(kPushFn, 33101);
  SetBody(m, {Col::Char("LY", kind), Col("QH", text)}, 8);
  return m;
}

PluginTest::PluginTest() { SetClockForTesting(&clock_); }

PluginTest::~PluginTest() {
  for (auto& c : contexts_) ::UnLoad(c.get());
  // A test that never loaded a context may still have started the threads.
  Manager().StopIfLast();
  SetClockForTesting(nullptr);
}

SimContext& PluginTest::AddContext(bool load) {
  contexts_.push_back(std::make_unique<SimContext>(hostsim::LinkedPlugin()));
  SimContext& c = *contexts_.back();
  if (load) {
    EXPECT_TRUE(::Load(&c, 0));
  }
  return c;
}

void PluginTest::WriteIni(const std::string& content) { WriteFile("velmora.ini", content); }

void PluginTest::Unload(SimContext& c) { ::UnLoad(&c); }

bool PluginTest::WaitForRequests(SimContext& c, size_t n) {
  return WaitUntil([&] { return c.sender().RequestCount() >= n; });
}

bool PluginTest::WaitForPosts(SimContext& c, size_t n) {
  return WaitUntil([&] { return c.PostedCount() >= n; });
}

bool PluginTest::WaitForIdleQueue() {
  return WaitUntil([&] { return Manager().task_queue().Size() == 0; });
}

}  // namespace velmora::testing
