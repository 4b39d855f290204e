#include "report/text_field.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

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

// Field n of `reader`'s text, read from a copy by SkipTo(n) and Next.
std::string FieldAt(const FieldReader& reader, int n) {
  FieldReader copy = reader;
  copy.SkipTo(n);
  const FieldView field = copy.Next();
  return std::string(field.begin, field.size);
}

TEST(FieldReader, CopyGivesWhatTextFieldGives) {
  for (const auto& c : kFieldCases) {
    if (c.n < 0) continue;
    SCOPED_TRACE(::testing::Message()
                 << "field " << c.n << " limit " << c.limit << " of \"" << c.text << "\"");
    const std::string text = report_test::Bars(c.text);
    FieldReader reader = FieldReader::Of(text.c_str());
    reader.SkipTo(c.n);
    EXPECT_EQ(reader.index(), c.n);
    const FieldView field = reader.Next();
    const size_t size = static_cast<size_t>(c.limit) + 1;
    std::string destination(size + 8, '\x7f');
    EXPECT_EQ(field.Copy(&destination[0], static_cast<size_t>(c.limit)), std::strlen(c.field));
    EXPECT_STREQ(destination.c_str(), c.field);
    EXPECT_EQ(destination.substr(size), std::string(8, '\x7f'));
    if (c.limit > 0) {
      EXPECT_EQ(field.First(), c.field[0]);
    }
  }
}

TEST(FieldReader, ReadsEveryFieldOfALongTextInOrder) {
  std::vector<std::string> all;
  for (int i = 0; i < 45; ++i) all.push_back("f" + std::to_string(i));
  const std::string text = report_test::JoinFields(all);
  FieldReader reader = FieldReader::Of(text.c_str());
  EXPECT_EQ(reader.length(), text.size());
  for (int i = 0; i < 48; ++i) {
    SCOPED_TRACE(i);
    const FieldView field = reader.Next();
    EXPECT_EQ(std::string(field.begin, field.size), i < 45 ? all[i] : "");
    EXPECT_EQ(static_cast<size_t>(field.begin - text.c_str()),
              i < 45 ? text.find(all[i] + '\x01') : text.size());
  }
}

// Texts of every length to 300 bytes with separators at random places, each
// field found as TextField finds it, read one after another and by SkipTo
// from the start: separators in every byte of a window, windows without
// any, in the bytes after the last whole window, and many fields.
TEST(FieldReader, FindsWhatTextFieldFindsInRandomTexts) {
  static const char kBytes[] = "\x01\x01\x01a\x02\x81\xff\x7f\x80\x11xxxxxxxxxxxxxxxxxxxx";
  std::mt19937 random(35);
  std::uniform_int_distribution<size_t> pick(0, sizeof kBytes - 2);
  for (int round = 0; round < 600; ++round) {
    std::string text(static_cast<size_t>(round % 301), 'x');
    // Some texts dense with separators, some with long runs between them.
    const bool dense = round % 2 == 0;
    for (char& c : text) c = dense ? kBytes[pick(random) % 10] : kBytes[pick(random)];
    const FieldReader start = FieldReader::Of(text.c_str());
    FieldReader reader = start;
    for (int n = 0; n < 320; ++n) {
      std::string expected(400, '\0');
      TextField(text.c_str(), n, &expected[0], 399);
      expected.resize(std::strlen(expected.c_str()));
      ASSERT_EQ(reader.index(), n);
      const FieldView field = reader.Next();
      ASSERT_EQ(std::string(field.begin, field.size), expected) << round << " " << n;
      if (n % 7 == 0) {
        ASSERT_EQ(FieldAt(start, n), expected) << round << " skip to " << n;
      }
    }
  }
}

// Routing passes over fields, reads one, and passes over more: any mix of
// SkipTo and Next gives the fields TextField gives, and SkipTo to a field
// already passed leaves the reader where it is.
TEST(FieldReader, SkipsAndReadsInAnyMix) {
  static const char kBytes[] =
      "\x01\x01\x01"
      "abcdefgh";
  std::mt19937 random(36);
  std::uniform_int_distribution<size_t> pick(0, sizeof kBytes - 2);
  std::uniform_int_distribution<int> step(0, 9);
  for (int round = 0; round < 400; ++round) {
    std::string text(static_cast<size_t>(round % 211), 'x');
    for (char& c : text) c = kBytes[pick(random)];
    FieldReader reader = FieldReader::Of(text.c_str());
    for (int moves = 0; moves < 30; ++moves) {
      const int to = reader.index() + step(random) - 2;
      reader.SkipTo(to);
      const int n = reader.index();
      ASSERT_EQ(n, to > n ? to : n);
      ASSERT_GE(n, to);
      char expected[256];
      TextField(text.c_str(), n, expected, 255);
      const FieldView field = reader.Next();
      ASSERT_EQ(std::string(field.begin, field.size), expected) << round << " " << n;
    }
  }
}

TEST(FieldReader, WorkTextIsThePushedTextWithoutItsLastByteAndAtMost1023Bytes) {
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
      {"64 bytes, separator last kept", text(65, {63}), 64, {{0, 63}, {64, 0}, {64, 0}}},
      {"a field across the tail", text(100, {10, 70}), 99, {{0, 10}, {11, 59}, {71, 28}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FieldReader reader = FieldReader::OfWorkText(c.text.c_str());
    EXPECT_EQ(reader.text(), c.text.c_str()) << "read where it stands";
    EXPECT_EQ(reader.length(), c.length);
    for (size_t n = 0; n < c.fields.size(); ++n) {
      SCOPED_TRACE(n);
      const FieldView field = reader.Next();
      EXPECT_EQ(static_cast<size_t>(field.begin - c.text.c_str()), c.fields[n].first);
      EXPECT_EQ(field.size, c.fields[n].second);
    }
  }
  FieldReader none = FieldReader::OfWorkText(nullptr);
  EXPECT_EQ(none.length(), 0u);
  const FieldView field = none.Next();
  EXPECT_EQ(field.size, 0u);
  EXPECT_EQ(field.First(), '\0');
}

TEST(TextField, NullTextGivesTheEmptyText) {
  char destination[8] = "stale";
  TextField(nullptr, 0, destination, 7);
  EXPECT_STREQ(destination, "");
}

}  // namespace
}  // namespace velmora
