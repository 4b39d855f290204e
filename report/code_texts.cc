/*
 * Finds the GBK text of a one-byte code by scanning a small table for code and column together,
 * because a code alone is ambiguous: '1' is 买入 under entrust_bs but 开仓 under futures_direction.
 */
#include "report/code_texts.h"

#include <cstring>

namespace velmora {
namespace {

struct CodeTextEntry {
  const char* column;
  char code;
  const char* text;
};

constexpr CodeTextEntry kCodeTexts[] = {
    {"entrust_bs", '1', "\xC2\xF2\xC8\xEB"},                 // 买入
    {"entrust_bs", '2', "\xC2\xF4\xB3\xF6"},                 // 卖出
    {"futures_direction", '1', "\xBF\xAA\xB2\xD6"},          // 开仓
    {"futures_direction", '2', "\xC6\xBD\xB2\xD6"},          // 平仓
    {"futures_direction", '4', "\xC6\xBD\xBD\xF1\xB2\xD6"},  // 平今仓
    {"hedge_type", '0', "\xCD\xB6\xBB\xFA"},                 // 投机
    {"hedge_type", '1', "\xCC\xD7\xB1\xA3"},                 // 套保
    {"hedge_type", '2', "\xCC\xD7\xC0\xFB"},                 // 套利
};

// MakeCodes in fill_record_from_text.cc recognises a miss by this array's address, so both misses
// in CodeText must return this same pointer.
constexpr char kUnknownCodeText[] = " ";

}  // namespace

const char* CodeText(const char* column, char code) {
  if (column == nullptr) return kUnknownCodeText;
  for (const CodeTextEntry& entry : kCodeTexts) {
    if (entry.code == code && std::strcmp(entry.column, column) == 0) return entry.text;
  }
  return kUnknownCodeText;
}

}  // namespace velmora
