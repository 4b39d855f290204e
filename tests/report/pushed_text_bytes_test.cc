// Pushed report texts through Receive, byte for byte: the record each
// subscriber of 17 or 23 gets, the push a 33101 subscriber gets, the
// position taken and the receipt-log line, for texts at the edges of the
// work text (the QH text without its last byte, at most 1,023 bytes). The
// expected records come from a reference reading of the work text written
// here with the C library, not from the plug-in's converter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "tests/report/report_samples.h"
#include "tests/support/plugin_fixture.h"

namespace velmora::testing {
namespace {

using report_test::ExpectedField;
using report_test::ExpectedLayout;
using report_test::ExpectedLayouts;

constexpr size_t kWorkTextBytes = 1023;

std::string WorkText(const std::string& qh) {
  return qh.empty() ? std::string() : qh.substr(0, std::min(qh.size() - 1, kWorkTextBytes));
}

std::string Field(const std::string& work, int n) {
  std::vector<std::string> fields = report_test::SplitFields(work + '\x01');
  return n < static_cast<int>(fields.size()) ? fields[n] : std::string();
}

void Put(std::vector<uint8_t>& image, int offset, const std::string& bytes) {
  std::copy(bytes.begin(), bytes.end(), image.begin() + offset);
}

// The record a work text gives, read the way the layouts say: numbers from
// the first 15 bytes of their field (the C library's strtoll and strtod, in
// the C locale the tests run in), texts cut at their limit, characters and
// codes from the first byte.
std::vector<uint8_t> ReferenceRecord(const ExpectedLayout& layout, const std::string& work) {
  std::vector<uint8_t> image(layout.size, 0);
  for (const ExpectedField& f : layout.fields) {
    if (f.text_field < 0) continue;
    const std::string field = Field(work, f.text_field);
    const std::string number = field.substr(0, 15);
    const char first = field.empty() ? '\0' : field[0];
    switch (f.type) {
      case 'i': {
        const long long v = std::strtoll(number.c_str(), nullptr, 10);
        const long long clamped = std::clamp<long long>(v, std::numeric_limits<int32_t>::min(),
                                                        std::numeric_limits<int32_t>::max());
        Put(image, f.offset, report_test::LittleEndian32(static_cast<int32_t>(clamped)));
        break;
      }
      case 'd':
        Put(image, f.offset, report_test::LittleEndianDouble(std::strtod(number.c_str(), nullptr)));
        break;
      case 'c':
        image[f.offset] = static_cast<uint8_t>(first);
        break;
      case 'k':
        Put(image, f.offset, report_test::ExpectedCodeText(f.column, first));
        break;
      default:
        Put(image, f.offset, field.substr(0, f.kept));
        break;
    }
  }
  return image;
}

// The receipt lines in the receive log holding the work text, cut where
// the line reaches the 1,023 bytes a log line keeps.
size_t ReceiptLines(const std::string& work) {
  constexpr size_t kLineBytes = 1023;
  const std::string mark = "][  Event] ";
  size_t n = 0;
  for (const std::string& line : LogLines("recvlog")) {
    const size_t at = line.find(mark);
    if (at == std::string::npos) continue;
    const size_t text_at = at + mark.size();
    const std::string expected = work.substr(0, kLineBytes > text_at ? kLineBytes - text_at : 0);
    n += line.compare(text_at, std::string::npos, expected) == 0 ? 1 : 0;
  }
  return n;
}

int AccountField(char kind) { return kind == 'B' ? 10 : 7; }
int PositionField(char kind) { return kind == 'B' ? 33 : 31; }
int FieldCount(char kind) { return kind == 'B' ? 43 : 38; }

// Fields joined, each ended by the separator; `last_separator` false leaves
// it off the last one.
std::string Join(const std::vector<std::string>& fields, bool last_separator = true) {
  std::string text = report_test::JoinFields(fields);
  if (!last_separator) text.pop_back();
  return text;
}

// Pads field `pad` so that field `target` starts at byte `at` of the text.
void PadSoThatFieldStartsAt(std::vector<std::string>& fields, int pad, int target, size_t at) {
  fields[pad].clear();
  size_t start = 0;
  for (int i = 0; i < target; ++i) start += fields[i].size() + 1;
  ASSERT_LE(start, at);
  fields[pad].assign(at - start, 'p');
}

// Every number field of the layout but the account set to a number of 19
// digits, some with a sign or a fraction.
void NineteenDigitNumbers(std::vector<std::string>& fields, const ExpectedLayout& layout) {
  static const char* const kNumbers[] = {"1234567890123456789", "-9223372036854775808",
                                         "0.000000000012345678", "9999999999999999999"};
  int i = 0;
  for (const ExpectedField& f : layout.fields) {
    if ((f.type == 'i' || f.type == 'd') && f.text_field != AccountField(layout.kind)) {
      fields[f.text_field] = kNumbers[i++ % 4];
    }
  }
}

struct TextCase {
  const char* name;
  // Changes the sample fields (account and position set) of the layout's text.
  void (*build)(std::vector<std::string>& fields, const ExpectedLayout& layout, bool* last_sep);
};

const TextCase kTextCases[] = {
    {"every field its own value", [](std::vector<std::string>&, const ExpectedLayout&, bool*) {}},
    {"19-digit numbers", [](std::vector<std::string>& f, const ExpectedLayout& l,
                            bool*) { NineteenDigitNumbers(f, l); }},
    {"QH of 1,100 bytes whose last field runs past byte 1,023",
     [](std::vector<std::string>& f, const ExpectedLayout& l, bool*) {
       const int last = FieldCount(l.kind) - 1;
       PadSoThatFieldStartsAt(f, last - 1, last, 900);
       f[last].assign(1100 - 900 - 1, 'q');
     }},
    {"fields after the account past byte 1,023",
     [](std::vector<std::string>& f, const ExpectedLayout& l, bool*) {
       const int pad = AccountField(l.kind) + 1;
       PadSoThatFieldStartsAt(f, pad, pad + 1, 1030);
     }},
    {"number cut at byte 1,023",
     [](std::vector<std::string>& f, const ExpectedLayout& l, bool*) {
       // init_date: field 25 of a deal text, 22 of an entrust text.
       const int date = l.kind == 'B' ? 25 : 22;
       f[date] = "20240517";
       PadSoThatFieldStartsAt(f, date - 1, date, kWorkTextBytes - 4);
     }},
    {"text cut at byte 1,023",
     [](std::vector<std::string>& f, const ExpectedLayout& l, bool*) {
       // confirm_id: field 27 of a deal text, 24 of an entrust text.
       const int confirm = l.kind == 'B' ? 27 : 24;
       f[confirm] = "CI34567890123456789012";
       PadSoThatFieldStartsAt(f, confirm - 1, confirm, kWorkTextBytes - 6);
     }},
    {"position cut at byte 1,023 to 14 bytes",
     [](std::vector<std::string>& f, const ExpectedLayout& l, bool*) {
       // Sequence 0 in its first 14 bytes: behind the subscriber, so dropped.
       const int position = PositionField(l.kind);
       f[position] = "2026122200000000000000042";
       PadSoThatFieldStartsAt(f, position - 1, position, kWorkTextBytes - 14);
     }},
    {"QH whose last byte is no separator",
     [](std::vector<std::string>& f, const ExpectedLayout& l, bool* last_sep) {
       // The position is the last field and loses its last byte.
       f.resize(PositionField(l.kind) + 1);
       f.back() += '9';
       *last_sep = false;
     }},
};

class PushedTextBytesTest : public PluginTest {
 protected:
  void SubscribeFor(SimContext& c, const std::string& account, int issue_type,
                    const std::string& position) {
    const auto requests = [&] {
      size_t n = 0;
      for (auto& r : RequestsFor(c, kSubscribeFn)) n += CellText(r, 54, "fund_account") == account;
      return n;
    };
    const size_t before = requests();
    ASSERT_TRUE(DoSend(c, SubscribeRequest(account, issue_type, position, true, '1')));
    ASSERT_TRUE(WaitUntil([&] { return requests() > before; }));
  }
};

TEST_F(PushedTextBytesTest, RecordsTextsPositionsAndLogLinesOfEdgeTexts) {
  WriteIni("log=1\n");
  SimContext& c = AddContext();
  const std::string start = Position(41);
  struct Subscriber {
    const ExpectedLayout* layout;  // the text layout and, but for 33101, the record
    int issue_type;
  };
  std::vector<Subscriber> subscribers;
  for (const ExpectedLayout& l : ExpectedLayouts()) subscribers.push_back({&l, l.issue_type});
  for (const ExpectedLayout& l : ExpectedLayouts()) {
    if (l.issue_type == 23) subscribers.push_back({&l, 33101});
  }
  int n = 0;
  for (const TextCase& k : kTextCases) {
    for (const Subscriber& s : subscribers) {
      const ExpectedLayout& layout = *s.layout;
      SCOPED_TRACE(::testing::Message()
                   << k.name << ", " << (layout.kind == 'B' ? "deal" : "entrust") << " for "
                   << s.issue_type);
      const std::string account = std::to_string(6000 + n++);
      SubscribeFor(c, account, s.issue_type, start);

      std::vector<std::string> fields = report_test::SplitFields(report_test::SampleText(layout));
      fields[AccountField(layout.kind)] = account;
      fields[PositionField(layout.kind)] = Position(42);
      bool last_separator = true;
      k.build(fields, layout, &last_separator);
      const std::string qh = Join(fields, last_separator);
      const std::string work = WorkText(qh);
      ASSERT_EQ(Field(work, AccountField(layout.kind)), account) << "the case keeps the account";
      const std::string position = Field(work, PositionField(layout.kind)).substr(0, 31);
      const bool in_order = position.size() >= 12;

      MessageRef m = PushMessage(layout.kind, qh);
      const MessageData before = m->Snapshot();
      ASSERT_TRUE(DoReceive(c, m));
      auto posted = c.TakePosted();
      const bool dropped = in_order && position != Position(42);
      ASSERT_EQ(posted.size(), dropped ? 0u : 1u);
      if (!dropped) {
        const MessageData& out = posted[0].message;
        EXPECT_EQ(posted[0].original != m.get(), in_order);
        if (s.issue_type == 33101) {
          EXPECT_EQ(out.fields, before.fields);
        } else {
          EXPECT_EQ(out.Int(53), s.issue_type);
          const hostsim::ResultSet set = BodyOf(out, 54);
          ASSERT_EQ(set.rows.size(), 1u);
          ASSERT_EQ(set.rows[0].size(), 2u);
          const std::string& raw = set.rows[0][1].bytes;
          const std::vector<uint8_t> record(raw.begin(), raw.end());
          EXPECT_EQ(report_test::DescribeDifference(layout, record, ReferenceRecord(layout, work)),
                    "");
        }
      }
      EXPECT_EQ(StateOf(c, account).position_str, in_order && !dropped ? Position(42) : start);
      if (in_order) {
        EXPECT_TRUE(WaitUntil([&] { return ReceiptLines(work) == 1; }))
            << "the receipt line holds the work text";
      }
    }
  }
}

}  // namespace
}  // namespace velmora::testing
