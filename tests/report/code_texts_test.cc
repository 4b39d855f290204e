/*
 * Runs a table of column and code pairs through CodeText and compares each result with the
 * expected GBK bytes, including pairs that must give the blank text.
 */
#include "report/code_texts.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/report/code_texts_gbk.h"

namespace velmora {
namespace {

namespace gbk = report_test::gbk_texts;

TEST(CodeTexts, EachCodeGivesItsGbkTextAndAnyOtherABlank) {
  static const struct {
    const char* column;
    // The column decides as well: '1' gives kBuy under entrust_bs, kOpen under futures_direction
    // and kHedge under hedge_type.
    char code;
    const char* text;
  } cases[] = {
      {"entrust_bs", '1', gbk::kBuy},
      {"entrust_bs", '2', gbk::kSell},
      {"futures_direction", '1', gbk::kOpen},
      {"futures_direction", '2', gbk::kClose},
      {"futures_direction", '4', gbk::kCloseToday},
      {"hedge_type", '0', gbk::kSpeculation},
      {"hedge_type", '1', gbk::kHedge},
      {"hedge_type", '2', gbk::kArbitrage},
      {"entrust_bs", '3', gbk::kBlank},
      {"entrust_bs", '0', gbk::kBlank},
      {"entrust_bs", '\0', gbk::kBlank},
      {"futures_direction", '3', gbk::kBlank},
      {"hedge_type", '3', gbk::kBlank},
      // A code belongs to its column only.
      {"entrust_bs", '4', gbk::kBlank},
      {"futures_direction", '0', gbk::kBlank},
      {"entrust_status", '1', gbk::kBlank},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.column << " '" << c.code << "'");
    const char* text = CodeText(c.column, c.code);
    // Stops here on null, since strlen below must not be given one.
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.text);
    // The limit is in bytes, not characters: a Chinese character takes two in GBK.
    EXPECT_LE(std::strlen(text), static_cast<size_t>(kCodeTextMaxBytes));
  }
}

}  // namespace
}  // namespace velmora
