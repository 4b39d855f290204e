#include "dispatch/position_file_names.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace velmora {
namespace {

// Folds ASCII letters to lower case, as a file system that ignores case
// does. A GBK character (a lead byte 0x81 to 0xFE and one more byte) is kept
// whole: its second byte may be an ASCII letter and is no letter there.
void FoldCase(const char* text, size_t length, char* out) {
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x81 && c <= 0xFE && i + 1 < length) {
      out[i] = text[i];
      ++i;
      out[i] = text[i];
    } else {
      out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : text[i];
    }
  }
}

// Room for a fund_account as the record keeps it (17 bytes) with room to spare.
constexpr size_t kFoldBuffer = 64;

}  // namespace

bool PositionFileNames::FirstCaseClash(const char* account, std::string* earlier) {
  if (account == nullptr) return false;
  const size_t length = std::strlen(account);
  char buffer[kFoldBuffer];
  std::string long_text;
  char* out = buffer;
  if (length > sizeof buffer) {
    long_text.resize(length);
    out = &long_text[0];
  }
  FoldCase(account, length, out);
  const std::string_view folded(out, length);

  auto it = texts_.find(folded);
  if (it == texts_.end()) {
    texts_.emplace(std::string(folded), std::vector<std::string>{account});
    return false;
  }
  std::vector<std::string>& seen = it->second;
  if (std::find(seen.begin(), seen.end(), account) != seen.end()) return false;
  seen.emplace_back(account);
  if (earlier != nullptr) *earlier = seen.front();
  return true;
}

}  // namespace velmora
