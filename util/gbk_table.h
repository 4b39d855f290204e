// The code points of the two-byte GBK characters, indexed by lead byte
// (0x81 to 0xFE) and trail byte (0x40 to 0xFE); 0 where a pair is no
// character. Generated data: util/gbk_table.cc.
#ifndef VELMORA_UTIL_GBK_TABLE_H_
#define VELMORA_UTIL_GBK_TABLE_H_

#include <cstddef>
#include <cstdint>

namespace velmora {

constexpr unsigned kGbkFirstLead = 0x81;
constexpr unsigned kGbkFirstTrail = 0x40;
constexpr size_t kGbkLeadCount = 0xFE - kGbkFirstLead + 1;
constexpr size_t kGbkTrailCount = 0xFE - kGbkFirstTrail + 1;

extern const uint16_t kGbkCodePoints[kGbkLeadCount][kGbkTrailCount];

}  // namespace velmora

#endif  // VELMORA_UTIL_GBK_TABLE_H_
