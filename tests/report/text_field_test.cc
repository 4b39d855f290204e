#include "report/text_field.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "report/report_layouts.h"
#include "tests/report/report_samples.h"

namespace velmora {
namespace {

const struct FieldCase {
  const char* text;  // '|' stands for 0x01
  int n;
  int limit;
  const char* field;
} kFieldCases[] = {
    {"A||C", 0, 31, "A"},
    {"A||C", 1, 31, ""},
    {"A||C", 2, 31, "C"},
    {"A||C", 3, 31, ""},  // fewer fields than asked for
    {"A|B|", 1, 31, "B"},
    {"A|B|", 2, 31, ""},  // after the last separator
    {"|X", 0, 31, ""},
    {"|X", 1, 31, "X"},
    {"", 0, 31, ""},
    {"ABCDEF|G", 0, 3, "ABC"},
    {"ABCDEF|G", 0, 6, "ABCDEF"},  // exactly at the limit
    {"ABCDEF|G", 0, 7, "ABCDEF"},
    {"ABCDEF|G", 0, 0, ""},
    {"ABCDEF|G", 1, 1, "G"},
    {"ABCDEF|G", -1, 31, ""},
    {"ABCDEF|GHIJ", 1, 2, "GH"},                        // a cut last field
    {"\xC2\xF4\xB3\xF6|z", 0, 31, "\xC2\xF4\xB3\xF6"},  // GBK bytes pass as they are
};

TEST(TextField, CopiesFieldNUpToItsLimit) {
  for (const auto& c : kFieldCases) {
    SCOPED_TRACE(::testing::Message()
                 << "field " << c.n << " limit " << c.limit << " of \"" << c.text << "\"");
    // The destination holds limit + 1 bytes; the guard bytes after it must stay.
    const int size = c.limit + 1;
    std::string destination(size + 8, '\x7f');
    TextField(report_test::Bars(c.text).c_str(), c.n, &destination[0], c.limit);
    EXPECT_STREQ(destination.c_str(), c.field);
    EXPECT_EQ(destination.substr(size), std::string(8, '\x7f'));
  }
}

TEST(TextFields, CopyGivesWhatTextFieldGives) {
  for (const auto& c : kFieldCases) {
    SCOPED_TRACE(::testing::Message()
                 << "field " << c.n << " limit " << c.limit << " of \"" << c.text << "\"");
    const std::string text = report_test::Bars(c.text);
    const TextFields fields = TextFields::Of(text.c_str());
    const size_t size = static_cast<size_t>(c.limit) + 1;
    std::string destination(size + 8, '\x7f');
    EXPECT_EQ(fields.Copy(c.n, &destination[0], static_cast<size_t>(c.limit)),
              std::strlen(c.field));
    EXPECT_STREQ(destination.c_str(), c.field);
    EXPECT_EQ(destination.substr(size), std::string(8, '\x7f'));
    if (c.limit > 0) {
      EXPECT_EQ(fields.First(c.n), c.field[0]);
    }
  }
}

TEST(TextFields, FindsTheFirstKMaxFieldsOfALongText) {
  std::vector<std::string> all;
  for (int i = 0; i < 45; ++i) all.push_back("f" + std::to_string(i));
  const std::string text = report_test::JoinFields(all);
  const TextFields fields = TextFields::Of(text.c_str());
  EXPECT_EQ(fields.length(), text.size());
  for (int i = 0; i < 45; ++i) {
    SCOPED_TRACE(i);
    const std::string expected = i < TextFields::kMax ? all[i] : "";
    EXPECT_EQ(std::string(fields.begin(i), fields.size(i)), expected);
  }
}

// Texts of every length to 80 bytes with separators at random places, each
// field found as TextField finds it: separators in every byte of a word, in
// the bytes after the last whole word, and more of them than kMax.
TEST(TextFields, FindsWhatTextFieldFindsInRandomTexts) {
  static const char kBytes[] = "\x01\x01\x01a\x02\x81\xff\x7f\x80\x11";
  std::mt19937 random(35);
  std::uniform_int_distribution<size_t> pick(0, sizeof kBytes - 2);
  for (int round = 0; round < 400; ++round) {
    std::string text(static_cast<size_t>(round % 81), 'x');
    for (char& c : text) c = kBytes[pick(random)];
    const TextFields fields = TextFields::Of(text.c_str());
    for (int n = 0; n < TextFields::kMax; ++n) {
      char expected[96];
      TextField(text.c_str(), n, expected, 95);
      ASSERT_EQ(std::string(fields.begin(n), fields.size(n)), expected) << round << " " << n;
    }
  }
}

// The walk stops at kMax fields: no layout may read a field beyond them, nor
// beyond the fields routing looks for in a text of its kind.
TEST(TextFields, HoldsEveryFieldTheLayoutsRead) {
  static_assert(kDealTextFields <= TextFields::kMax && kEntrustTextFields <= TextFields::kMax);
  for (int issue_type : {17, 23}) {
    for (char kind : {'B', '0'}) {
      const int looked_for = kind == 'B' ? kDealTextFields : kEntrustTextFields;
      for (const RecordField& field : *FindRecordLayout(issue_type, kind)) {
        EXPECT_LT(field.text_field, looked_for) << issue_type << kind << field.column;
      }
    }
  }
}

// A walk for fewer fields stops once it has them, wherever in a word the last
// separator lies: those fields as TextField finds them, every later one empty.
TEST(TextFields, WalkForFewerFieldsFindsThoseAndNoMore) {
  static const char kBytes[] =
      "\x01\x01\x01"
      "ab";
  std::mt19937 random(34);
  std::uniform_int_distribution<size_t> pick(0, sizeof kBytes - 2);
  for (int round = 0; round < 400; ++round) {
    // Built with a last byte, which the work text drops.
    std::string text(static_cast<size_t>(round % 97), 'x');
    for (char& c : text) c = kBytes[pick(random)];
    const std::string work = text;
    text += '\x01';
    for (int count : {0, 1, 7, 8, 9, kDealTextFields, TextFields::kMax}) {
      const TextFields fields = TextFields::OfWorkText(text.c_str(), count);
      for (int n = 0; n < TextFields::kMax + 2; ++n) {
        char expected[128];
        TextField(work.c_str(), n, expected, 127);
        const std::string want = n < count ? expected : "";
        ASSERT_EQ(std::string(fields.begin(n), fields.size(n)), want)
            << round << " " << count << " " << n;
      }
    }
  }
}

TEST(TextFields, WorkTextIsThePushedTextWithoutItsLastByteAndAtMost1023Bytes) {
  // A text of `bytes` bytes: 'x' but for separators at the given bytes.
  auto text = [](size_t bytes, std::vector<size_t> separators) {
    std::string t(bytes, 'x');
    for (size_t at : separators) t[at] = '\x01';
    return t;
  };
  static const struct {
    const char* name;
    std::string text;
    size_t length;
    std::vector<std::pair<size_t, size_t>> fields;  // start, size of fields 0, 1, ...
  } cases[] = {
      {"empty", "", 0, {{0, 0}, {0, 0}}},
      {"one byte", "x", 0, {{0, 0}}},
      {"last separator", text(4, {1, 3}), 3, {{0, 1}, {2, 1}, {3, 0}}},
      {"last byte a letter", text(4, {1}), 3, {{0, 1}, {2, 1}, {3, 0}}},
      {"1,024 bytes", text(1024, {1022, 1023}), 1023, {{0, 1022}, {1023, 0}, {1023, 0}}},
      {"1,100 bytes", text(1100, {1021, 1023, 1030}), 1023, {{0, 1021}, {1022, 1}, {1023, 0}}},
      {"1,100 bytes, separator last kept", text(1100, {1022}), 1023, {{0, 1022}, {1023, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TextFields fields = TextFields::OfWorkText(c.text.c_str());
    EXPECT_EQ(fields.text(), c.text.c_str()) << "read where it stands";
    EXPECT_EQ(fields.length(), c.length);
    for (size_t n = 0; n < c.fields.size(); ++n) {
      SCOPED_TRACE(n);
      EXPECT_EQ(static_cast<size_t>(fields.begin(static_cast<int>(n)) - fields.text()),
                c.fields[n].first);
      EXPECT_EQ(fields.size(static_cast<int>(n)), c.fields[n].second);
    }
  }
  const TextFields none = TextFields::OfWorkText(nullptr);
  EXPECT_EQ(none.length(), 0u);
  EXPECT_EQ(none.size(0), 0u);
  EXPECT_EQ(none.First(0), '\0');
}

TEST(TextField, NullTextGivesTheEmptyText) {
  char destination[8] = "stale";
  TextField(nullptr, 0, destination, 7);
  EXPECT_STREQ(destination, "");
}

}  // namespace
}  // namespace velmora
