/*
 * Runs the escaping functions over tables of byte strings. The first table checks which bytes are
 * escaped and that NeedsEscaping agrees with Escaped; the second checks how AppendEscaped behaves
 * at a size limit.
 */
#include "util/escaped_text.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

// Prints bytes so that a failing case shows what it held.
std::string Shown(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    // Where char is signed, 0xD5 is -43 and c >> 4 would be -3, an index before kHex; as unsigned
    // it gives 13 and 5, shown as <D5>.
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) {
      out += c;
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      out += "<";
      out += kHex[u >> 4];
      out += kHex[u & 15];
      out += ">";
    }
  }
  return out;
}

TEST(EscapedTextTest, ControlBytesAreEscapedAndGbkPassesAsItIs) {
  static const struct {
    const char* name;
    std::string text;
    std::string escaped;
  } cases[] = {
      {"plain", "1600 abc", "1600 abc"},
      {"empty", "", ""},
      {"CR LF", "16\r\n00", "16\\r\\n00"},
      {"tab", "a\tb", "a\\tb"},
      {"other control bytes", std::string("\x01\x1f\x1b", 3), "\\x01\\x1f\\x1b"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"backslash", "a\\r", "a\\\\r"},
      {"0x80 alone passes", "\x80", "\x80"},
      // 张三
      {"GBK", "\xd5\xc5\xc8\xfd", "\xd5\xc5\xc8\xfd"},
      // 誠 is 0x95 0x5C: its trail byte is no backslash.
      {"GBK trail 0x5C", "\x95\x5c", "\x95\x5c"},
      {"GBK trail 0x40 and 0xFE", "\x81\x40\xfe\xfe", "\x81\x40\xfe\xfe"},
      {"a lead byte before a CR is no pair", "\xd5\r", "\xd5\\r"},
      {"a lead byte before DEL is no pair", "\xd5\x7f", "\xd5\\x7f"},
      {"a lead byte at the end", "ab\xd5", "ab\xd5"},
      {"GBK then LF", "\xd5\xc5\n", "\xd5\xc5\\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + Shown(c.text));
    EXPECT_EQ(Shown(Escaped(c.text)), Shown(c.escaped));
    // NeedsEscaping must be true exactly when escaping changes the text, so the GBK cases also
    // require it to be false.
    EXPECT_EQ(NeedsEscaping(c.text), c.escaped != c.text);
  }
}

TEST(EscapedTextTest, AppendsAfterWhatIsThereAndNeverCutsAnEscapeInTwo) {
  static const struct {
    const char* name;
    std::string text;
    size_t max_size;  // of the whole string, which starts as "ab"
    std::string result;
  } cases[] = {
      {"no limit", "c\rd", std::string::npos, "abc\\rd"},
      {"plain text cut", "cdef", 4, "abcd"},
      {"room for the whole escape", "c\r", 5, "abc\\r"},
      {"no room for a whole \\r", "c\r", 4, "abc"},
      {"no room for a whole \\x01", "\x01", 5, "ab"},
      {"full already", "c", 2, "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "ab";
    // An escape goes in whole or not at all. With "ab" there and a limit of 4, "c" makes three
    // bytes and the two of \r no longer fit, so the result is "abc"; a limit of 5 takes them.
    AppendEscaped(&out, c.text, c.max_size);
    EXPECT_EQ(out, c.result);
  }
}

}  // namespace
}  // namespace velmora
