#include "report/text_field.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/report/report_samples.h"

namespace velmora {
namespace {

TEST(TextField, CopiesFieldNUpToItsLimit) {
  static const struct {
    const char* text;  // '|' stands for 0x01
    int n;
    int limit;
    const char* field;
  } cases[] = {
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
  for (const auto& c : cases) {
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

TEST(TextField, NullTextGivesTheEmptyText) {
  char destination[8] = "stale";
  TextField(nullptr, 0, destination, 7);
  EXPECT_STREQ(destination, "");
}

}  // namespace
}  // namespace velmora
