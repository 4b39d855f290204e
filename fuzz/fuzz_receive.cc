// Receive with fuzzed upstream messages on a context whose subscriptions
// cover every issue type (17, 23 and 33101 from a position, 23 from none):
// pushed reports with fuzzed LY and QH (a raw text, or fields with one of the
// subscribed accounts and a position put where routing looks for them),
// answers to query tasks with fuzzed rows, answers to subscribe and
// unsubscribe tasks, and messages of any function id.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/plugin_session.h"
#include "subscribe/push_task.h"

namespace velmora::fuzz {
namespace {

struct Subscribed {
  const char* account;
  int issue_type;
  const char* position;  // empty: the one of sequence 1000
  char noreport;
};
const Subscribed kSubscribed[] = {
    {"1017", 17, "", '0'}, {"1023", 23, "", '0'}, {"1331", 33101, "", '1'}, {"1000", 23, "0", '1'}};
constexpr int kSubscribedCount = sizeof kSubscribed / sizeof kSubscribed[0];

// Sends one subscribe request per table row. A refusal is a failure here because TaskSerial later
// expects to find each of these accounts on the context.
void Subscribe(hostsim::SimContext& context) {
  for (const Subscribed& s : kSubscribed) {
    const std::string position = s.position[0] != '\0' ? s.position : Position(1000);
    hostsim::MessageRef m = hostsim::SimMessage::New();
    m->GetField(5)->SetInt(620001, 0);
    m->GetField(53)->SetInt(s.issue_type, 0);
    SetRaw(
        m.get(), 54,
        hostsim::PackOneRow({hostsim::Col("fund_account", s.account), hostsim::Col("branch_no", 8),
                             hostsim::Col("password", "pw"), hostsim::Col("position_str", position),
                             hostsim::Col::Char("noreport_flag", s.noreport)}));
    if (!::Send(&context, m.get(), 0)) Fail("a subscribe request was not taken");
  }
}

// Built on the first call and kept for the rest of the process, so every input works on the same
// session.
PluginSession& Session() {
  static PluginSession session(&Subscribe);
  return session;
}

// One of the subscribed accounts, or (for `kSubscribedCount`) text from the input.
std::string Account(FuzzInput& in) {
  const int pick = in.Byte() % (kSubscribedCount + 1);
  return pick < kSubscribedCount ? kSubscribed[pick].account : in.Text();
}

std::string PositionText(FuzzInput& in) {
  switch (in.Byte() % 3) {
    case 0:
      return "";
    case 1:
      // Sequences 1000 to 1063 sit at or just above the 1000 that three accounts subscribe from,
      // so repeats and small gaps are likely: a drawn 130 gives 1002.
      return Position(1000 + in.U16() % 64);
    default:
      return in.Text();
  }
}

// Varies which tag carries the body. When both are set, tag 54 holds a separately fuzzed set, so
// the two may disagree.
void SetBodies(FuzzInput& in, hostsim::SimMessage* m, const std::string& body) {
  switch (in.Byte() % 3) {
    case 0:
      SetRaw(m, 8, body);
      break;
    case 1:
      SetRaw(m, 54, body);
      break;
    default:
      SetRaw(m, 8, body);
      SetRaw(m, 54, hostsim::EncodeResultSet(FuzzSet(in)));
      break;
  }
}

// Builds a report either as raw text or as fields joined by \x01, with the account and the
// position at the indexes that go with `kind`: 10 and 33 for 'B', 7 and 31 for any other byte.
std::string ReportText(FuzzInput& in, char kind) {
  if (in.Flag()) return in.Text();
  const bool deal = kind == 'B';
  std::vector<std::string> fields(in.Byte() % 48);
  for (std::string& f : fields) f = in.Text();
  const size_t account_field = deal ? 10 : 7, position_field = deal ? 33 : 31;
  // Only grows the report: for a kind other than 'B', 5 drawn fields become 32 while 40 stay 40.
  // Without it the assignments below could write past the end.
  if (fields.size() <= position_field) fields.resize(position_field + 1);
  fields[account_field] = Account(in);
  fields[position_field] = PositionText(in);
  // The byte may itself be \x01, which adds a separator and moves every later field, the position
  // included, up by one index.
  if (!deal) fields[16] = std::string(1, static_cast<char>(in.Byte()));
  std::string text;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) text += '\x01';
    text += fields[i];
  }
  if (in.Flag()) text += '\x01';
  return text;
}

void Push(FuzzInput& in, hostsim::SimContext& context) {
  hostsim::MessageRef m = hostsim::SimMessage::New();
  m->GetField(5)->SetInt(620003, 0);
  m->GetField(53)->SetInt(in.Flag() ? 33101 : in.I32(), 0);
  const char kind = static_cast<char>(in.Byte());
  std::vector<hostsim::Col> columns;
  // A column is left out when its byte is a multiple of 8, so reports lacking LY, QH or both also
  // reach Receive.
  if (in.Byte() % 8 != 0) columns.push_back(hostsim::Col::Char("LY", kind));
  if (in.Byte() % 8 != 0) columns.push_back(hostsim::Col("QH", ReportText(in, kind)));
  SetBodies(in, m.get(), hostsim::PackOneRow(columns));
  ::Receive(&context, m.get(), 0);
}

// A task in flight for one of the subscriptions, as the dispatcher leaves it
// after sending; its serial, or one that belongs to no task.
int32_t TaskSerial(FuzzInput& in, hostsim::SimContext& context, TaskKind kind) {
  const int pick = in.Byte() % (kSubscribedCount + 1);
  // Read before the pick is tested, so the input gives up this flag even when the serial belongs
  // to no task.
  const bool timed = in.Flag();
  if (pick == kSubscribedCount) return in.I32();
  CPushManager& manager = Session().manager();
  std::shared_ptr<CHostEntry> entry = manager.registry().Lookup(&context);
  if (!entry) Fail("the context is not attached");
  CSubscription* sub = entry->FindAccount(kSubscribed[pick].account);
  if (sub == nullptr) Fail("a subscription is missing");
  // Into the in-flight map only: no dispatcher sends it.
  auto task = std::make_shared<PushTask>(kind, entry, sub);
  task->timed_query = timed;
  // Copied out before the move below, which leaves `task` null.
  const int32_t serial = task->serial;
  manager.tasks().in_flight().Put(std::move(task));
  return serial;
}

// The fuzzed set with, in front, the columns routing looks for.
hostsim::ResultSet AnswerRows(FuzzInput& in) {
  hostsim::ResultSet set = FuzzSet(in);
  std::vector<hostsim::ColumnDef> front;
  std::vector<hostsim::Item> cells;
  if (in.Flag()) {
    front.push_back({"fund_account", 'S', 255, 4});
    cells.push_back(hostsim::Item::Text(Account(in)));
  }
  if (in.Flag()) {
    front.push_back({"position_str", 'S', 255, 4});
    cells.push_back(hostsim::Item::Text(PositionText(in)));
  }
  if (in.Flag()) {
    front.push_back({"LY", 'C', 255, 4});
    cells.push_back(hostsim::Item::Text(std::string(1, static_cast<char>(in.Byte()))));
  }
  if (in.Flag()) {
    front.push_back({"entrust_status", 'C', 255, 4});
    cells.push_back(hostsim::Item::Text(std::string(1, static_cast<char>(in.Byte()))));
  }
  if (front.empty()) return set;
  // The new row gets one cell per fuzzed column, before the front columns go in; the loop below
  // then widens it with the other rows. With 2 fuzzed and 3 front columns it starts at 2 cells and
  // ends at 5.
  if (set.rows.empty() && in.Flag()) set.rows.emplace_back(set.columns.size());
  set.columns.insert(set.columns.begin(), front.begin(), front.end());
  for (auto& row : set.rows) row.insert(row.begin(), cells.begin(), cells.end());
  return set;
}

void QueryAnswer(FuzzInput& in, hostsim::SimContext& context) {
  hostsim::MessageRef m = hostsim::SimMessage::New();
  m->GetField(5)->SetInt(338330, 0);
  m->GetField(53)->SetInt(in.Flag() ? 33101 : in.I32(), 0);
  m->GetField(12)->SetInt(TaskSerial(in, context, TaskKind::kQuery), 0);
  if (in.Flag()) {
    m->GetField(19)->SetInt(in.I32(), 0);
    if (in.Flag()) m->GetField(20)->SetStr(in.Text().c_str(), 0);
  }
  SetBodies(in, m.get(), hostsim::EncodeResultSet(AnswerRows(in)));
  ::Receive(&context, m.get(), 0);
}

void SubscriptionAnswer(FuzzInput& in, hostsim::SimContext& context) {
  const bool subscribe = in.Flag();
  hostsim::MessageRef m = hostsim::SimMessage::New();
  m->GetField(5)->SetInt(subscribe ? 620001 : 620002, 0);
  m->GetField(53)->SetInt(in.Flag() ? 33101 : in.I32(), 0);
  // The task kind follows the function id chosen above, so a task registered for this answer is of
  // the matching kind.
  m->GetField(12)->SetInt(
      TaskSerial(in, context, subscribe ? TaskKind::kSubscribe : TaskKind::kUnsubscribe), 0);
  hostsim::ResultSet upstream = FuzzSet(in);
  if (in.Flag()) {
    upstream.columns.insert(upstream.columns.begin(), {"position", 'S', 255, 4});
    // `position` is already among the columns here, so the blank row is made one cell short and
    // the loop fills the gap: 3 fuzzed columns give a size of 4, a row of 3, then 4 cells.
    if (upstream.rows.empty()) upstream.rows.emplace_back(upstream.columns.size() - 1);
    for (auto& row : upstream.rows) {
      row.insert(row.begin(), hostsim::Item::Text(PositionText(in)));
    }
  }
  SetRaw(m.get(), 8, hostsim::EncodeResultSet(upstream));
  SetRaw(m.get(), 54, hostsim::EncodeResultSet(AnswerRows(in)));
  ::Receive(&context, m.get(), 0);
}

// Registers no task for the serial in field 12, so this mostly tries messages that answer nothing,
// under 620000 or any other id.
void Other(FuzzInput& in, hostsim::SimContext& context) {
  hostsim::MessageRef m = hostsim::SimMessage::New();
  m->GetField(5)->SetInt(in.Flag() ? 620000 : in.I32(), 0);
  m->GetField(53)->SetInt(in.I32(), 0);
  m->GetField(12)->SetInt(in.I32(), 0);
  SetBodies(in, m.get(), hostsim::EncodeResultSet(FuzzSet(in)));
  ::Receive(&context, m.get(), 0);
}

}  // namespace
}  // namespace velmora::fuzz

// Remaining bytes are checked only between messages, so a message may begin on the last byte and
// make its later choices on an exhausted input. A zero-length input sends nothing but still runs
// AfterInput.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora::fuzz;
  PluginSession& session = Session();
  FuzzInput in(data, size);
  // Several messages per input, so one input can open a hole and fill it.
  for (int n = 0; n < 4 && in.left() > 0; ++n) {
    // Push takes two of the five values, so reports come up about twice as often as each other
    // kind.
    switch (in.Byte() % 5) {
      case 0:
      case 1:
        Push(in, session.context());
        break;
      case 2:
        QueryAnswer(in, session.context());
        break;
      case 3:
        SubscriptionAnswer(in, session.context());
        break;
      default:
        Other(in, session.context());
        break;
    }
  }
  session.AfterInput();
  return 0;
}
