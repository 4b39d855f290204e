/*
 * Checks a GBK to UTF-8 converter and a UTF-8 validator against tables of input and expected
 * result. Known texts must match their UTF-8 form, while bytes that form no character must become
 * U+FFFD without swallowing an ASCII byte after them. Converted output is also passed to the
 * validator, which has its own table of malformed forms.
 */
#include "util/gbk_to_utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/util/gbk_samples.h"

namespace velmora {
namespace {

// The same texts as UTF-8 (this file) and as GBK (converted by iconv when the
// build was configured).
TEST(GbkToUtf8Test, ConvertsWhatIconvConverted) {
  static const struct {
    const char* gbk;
    std::string utf8;
  } cases[] = {
      {gbk_samples::kRequest, "订阅请求无法获取password字段，不支持断点续传"},
      {gbk_samples::kTrade, "买入卖出开仓平仓平今仓投机套保套利"},
      {gbk_samples::kPunctuation, "（中文）：、；“引号”"},
      {gbk_samples::kRare, "丂亐乥"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8);
  }
}

TEST(GbkToUtf8Test, BytesThatAreNoCharacterBecomeTheReplacementMark) {
  // Some literals are split because a hex escape takes in every hex digit that follows: "\xffb"
  // would be one escape. A lead with a bad trail gives one mark and the trail is read again, while
  // the unassigned pair gives two marks. The NUL case passes a length, as the text would otherwise
  // end after "a".
  static const struct {
    const char* name;
    std::string gbk;
    std::string utf8;
  } cases[] = {
      {"ASCII as it is", "fund_account:[123]", "fund_account:[123]"},
      {"euro sign", "\x80", "€"},
      {"0xFF",
       "a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"lead at the end", "a\xd6", "a\xef\xbf\xbd"},
      {"trail 0x7F", "\xd6\x7f", "\xef\xbf\xbd\x7f"},
      {"a byte below 0x40 after a lead survives",
       "\xd6"
       "1",
       "\xef\xbf\xbd"
       "1"},
      {"unassigned pair", "\xa2\xe3", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = GbkToUtf8(c.gbk);
    EXPECT_EQ(out, c.utf8);
    EXPECT_TRUE(IsValidUtf8(out));
  }
}

TEST(GbkToUtf8Test, EveryByteSequenceGivesValidUtf8) {
  // Holds all 65,536 byte pairs in one string of 131,072 bytes.
  std::string all;
  for (int lead = 0; lead < 256; ++lead) {
    for (int trail = 0; trail < 256; ++trail) {
      all.push_back(static_cast<char>(lead));
      all.push_back(static_cast<char>(trail));
    }
  }
  EXPECT_TRUE(IsValidUtf8(GbkToUtf8(all)));
}

TEST(IsValidUtf8Test, RejectsMalformedForms) {
  // The limits are tested just outside: the surrogate form would decode to U+D800, and the one
  // above the range to U+110000.
  static const struct {
    const char* name;
    std::string text;
    bool valid;
  } cases[] = {
      {"empty", "", true},
      {"ASCII", "abc", true},
      {"two, three and four bytes", "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", true},
      {"lone continuation", "\x80", false},
      {"overlong two bytes", "\xc0\xaf", false},
      {"overlong three bytes", "\xe0\x80\xaf", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"above U+10FFFF", "\xf4\x90\x80\x80", false},
      {"cut short", "\xe4\xb8", false},
      {"bad continuation", "\xe4\x41\xad", false},
      {"raw GBK", "\xd6\xd0\xce\xc4", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsValidUtf8(c.text), c.valid);
  }
}

}  // namespace
}  // namespace velmora
