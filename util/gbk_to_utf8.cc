/*
 * Converts GBK in one forward pass, taking one or two bytes a step and looking pairs up in the
 * table, and separately checks UTF-8 by decoding it back to code points. The two public functions
 * share no state.
 */
#include "util/gbk_to_utf8.h"

#include <cstdint>

#include "util/gbk_table.h"

namespace velmora {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;
constexpr uint32_t kEuro = 0x20AC;

// `cp` must fit 16 bits, or its top bits would spoil the first byte. The euro, 0x20AC, becomes E2
// 82 AC.
void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    // GBK holds only characters of the basic plane.
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string GbkToUtf8(std::string_view gbk) {
  std::string out;
  // A pair grows from two bytes to at most three; single bytes that become three can still force a
  // reallocation.
  out.reserve(gbk.size() + gbk.size() / 2);
  for (size_t i = 0; i < gbk.size(); ++i) {
    const auto lead = static_cast<unsigned char>(gbk[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      continue;
    }
    if (lead == 0x80) {
      AppendUtf8(kEuro, &out);
      continue;
    }
    // 0xFF would index past the table's last row, and a lead at the very end has no trail to read.
    if (lead == 0xFF || i + 1 == gbk.size()) {
      AppendUtf8(kReplacement, &out);
      continue;
    }
    const auto trail = static_cast<unsigned char>(gbk[i + 1]);
    const uint16_t cp = trail >= kGbkFirstTrail && trail <= 0xFE
                            ? kGbkCodePoints[lead - kGbkFirstLead][trail - kGbkFirstTrail]
                            : 0;
    if (cp == 0) {
      // The lead alone is lost; the next byte is read afresh, so an ASCII
      // byte after a stray lead survives.
      AppendUtf8(kReplacement, &out);
      continue;
    }
    AppendUtf8(cp, &out);
    // Steps over the trail; the loop's own increment passes the lead.
    ++i;
  }
  return out;
}

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    size_t n;
    uint32_t cp;
    if (b < 0x80) {
      ++i;
      // Leads C0 and C1 could only start overlong forms, so they fall through to the refusal. `n`
      // counts the bytes after the lead.
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      n = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 2;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 3;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (i + n >= text.size()) return false;  // cut short
    for (size_t k = 1; k <= n; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Catches what the lead alone cannot show: E0 80 80 decodes to 0, F4 90 80 80 to 0x110000.
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

}  // namespace velmora
