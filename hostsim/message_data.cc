// MessageData and its serialised image. Image: magic "VMSG", version byte 1,
// is_reply byte (0 or 1), field count (u32), then per field in ascending tag
// order its tag (i32), item count (u32) and items (item_codec.h); nothing after.
#include <utility>

#include "hostsim/decimal.h"
#include "hostsim/item_codec.h"
#include "hostsim/sim_host.h"

namespace velmora::hostsim {
namespace {

constexpr char kImageMagic[] = "VMSG";
constexpr size_t kImageMagicSize = 4;
constexpr uint8_t kImageVersion = 1;
constexpr size_t kSmallestItem = 1;  // a kind byte alone (kNone)

}  // namespace

Item Item::Int(int32_t v) {
  Item i;
  i.kind = kInt;
  i.number = v;
  return i;
}

Item Item::Text(std::string s) {
  Item i;
  i.kind = kText;
  i.bytes = std::move(s);
  return i;
}

Item Item::Raw(std::string b) {
  Item i;
  i.kind = kRaw;
  i.bytes = std::move(b);
  return i;
}

// Compares number and bytes whatever the kind, so a field the kind does not use must keep its
// default for two items to be equal.
bool Item::operator==(const Item& o) const {
  return kind == o.kind && number == o.number && bytes == o.bytes;
}

// The one lookup behind Has, Int, Str and Raw. A negative index, an absent tag, an index past the
// end and a kNone slot all give null, so callers cannot tell an empty slot from a missing one. The
// pointer leads into `fields` and holds only while that item stays in place.
const Item* MessageData::Find(int tag, int index) const {
  if (index < 0) return nullptr;
  const auto it = fields.find(tag);
  if (it == fields.end() || static_cast<size_t>(index) >= it->second.size()) return nullptr;
  const Item& item = it->second[static_cast<size_t>(index)];
  return item.kind == Item::kNone ? nullptr : &item;
}

bool MessageData::Has(int tag, int index) const { return Find(tag, index) != nullptr; }

// Text is converted leniently, so "12ab" gives 12. Raw bytes and absent items give 0; use Has to
// tell an absent item from a real zero.
int32_t MessageData::Int(int tag, int index) const {
  const Item* item = Find(tag, index);
  if (item == nullptr) return 0;
  if (item->kind == Item::kInt) return item->number;
  if (item->kind == Item::kText) return ReadDecimalInt32(item->bytes);
  return 0;
}

std::optional<std::string> MessageData::Str(int tag, int index) const {
  const Item* item = Find(tag, index);
  if (item == nullptr) return std::nullopt;
  if (item->kind == Item::kInt) return DecimalText(item->number);
  if (item->kind == Item::kText) return item->bytes;
  return std::nullopt;
}

std::optional<std::string> MessageData::Raw(int tag) const {
  const Item* item = Find(tag, 0);
  if (item == nullptr || item->kind != Item::kRaw) return std::nullopt;
  return item->bytes;
}

// Counts filled slots only, so the result is no bound for indexes: with the items kNone and 5 it
// is 1, yet the 5 sits at index 1.
int MessageData::ItemCount(int tag) const {
  const auto it = fields.find(tag);
  if (it == fields.end()) return 0;
  int n = 0;
  for (const Item& item : it->second) n += item.kind != Item::kNone ? 1 : 0;
  return n;
}

std::string MessageData::Serialize() const {
  std::string out(kImageMagic, kImageMagicSize);
  PutFixed8(&out, kImageVersion);
  PutFixed8(&out, is_reply ? 1 : 0);
  PutFixed32(&out, static_cast<uint32_t>(fields.size()));
  // Must run in ascending tag order, since Deserialize refuses any other. Empty slots are written
  // too, which keeps the indexes of the items after them.
  for (const auto& [tag, items] : fields) {
    PutFixed32(&out, static_cast<uint32_t>(tag));
    PutFixed32(&out, static_cast<uint32_t>(items.size()));
    for (const Item& item : items) PutItem(&out, item);
  }
  return out;
}

std::optional<MessageData> MessageData::Deserialize(const void* data, size_t length) {
  ByteReader in(data, length);
  uint8_t version = 0, reply = 0;
  uint32_t field_count = 0;
  if (!in.ReadMagic(kImageMagic, kImageMagicSize) || !in.ReadFixed8(&version) ||
      version != kImageVersion || !in.ReadFixed8(&reply) || reply > 1 ||
      !in.ReadFixed32(&field_count)) {
    return std::nullopt;
  }
  MessageData m;
  m.is_reply = reply == 1;
  // Tags may be zero or negative, so `previous` has no starting value that lies below every tag;
  // this flag exempts the first one from the order check.
  bool first = true;
  int32_t previous = 0;
  // A false field count needs no check of its own: each round reads at least 8 bytes, so the loop
  // ends when the input does.
  for (uint32_t f = 0; f < field_count; ++f) {
    int32_t tag = 0;
    uint32_t item_count = 0;
    if (!in.ReadSigned32(&tag) || !in.ReadFixed32(&item_count)) return std::nullopt;
    if (!first && tag <= previous) return std::nullopt;  // tags ascend, each once
    // Checked before resize, so a false count cannot force a huge allocation: with 20 bytes left,
    // 21 items are refused at once.
    if (item_count > in.remaining() / kSmallestItem) return std::nullopt;
    first = false;
    previous = tag;
    std::vector<Item>& items = m.fields[tag];
    items.resize(item_count);
    for (Item& item : items) {
      if (!in.ReadItem(&item)) return std::nullopt;
    }
  }
  // Bytes after the last field make the whole image invalid, so a field count that is too low does
  // not pass unnoticed.
  if (in.remaining() != 0) return std::nullopt;
  return m;
}

}  // namespace velmora::hostsim
