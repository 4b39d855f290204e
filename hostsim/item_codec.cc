/*
 * Appends integers, byte strings and items to a string and reads the same layout back. Each read
 * ends in Take, which alone moves the cursor and checks the bounds; ReadBytes and ReadItem are
 * built from the smaller reads, so a short part fails the whole item.
 */
#include "hostsim/item_codec.h"

#include <cstring>

namespace velmora::hostsim {

void PutFixed8(std::string* out, uint8_t value) { out->push_back(static_cast<char>(value)); }

// Shifting fixes the byte order whatever the machine's own: 0x01020304 is written as 04 03 02 01.
void PutFixed32(std::string* out, uint32_t value) {
  char bytes[4];
  bytes[0] = static_cast<char>(value & 0xFF);
  bytes[1] = static_cast<char>((value >> 8) & 0xFF);
  bytes[2] = static_cast<char>((value >> 16) & 0xFF);
  bytes[3] = static_cast<char>((value >> 24) & 0xFF);
  out->append(bytes, sizeof bytes);
}

void PutBytes(std::string* out, const std::string& bytes) {
  PutFixed32(out, static_cast<uint32_t>(bytes.size()));
  out->append(bytes);
}

// The text "AB" becomes its kind byte, 02 00 00 00, then 41 42.
void PutItem(std::string* out, const Item& item) {
  PutFixed8(out, item.kind);
  switch (item.kind) {
    case Item::kInt:
      PutFixed32(out, static_cast<uint32_t>(item.number));
      break;
    case Item::kText:
    case Item::kRaw:
      PutBytes(out, item.bytes);
      break;
    case Item::kNone:
      break;
  }
}

bool ByteReader::Take(size_t n, const unsigned char** at) {
  // Compares n with what is left before touching the pointer, so a huge length cannot carry it
  // past the buffer.
  if (failed_ || n > left_) {
    failed_ = true;
    return false;
  }
  *at = p_;
  p_ += n;
  left_ -= n;
  return true;
}

bool ByteReader::ReadFixed8(uint8_t* value) {
  const unsigned char* at;
  if (!Take(1, &at)) return false;
  *value = at[0];
  return true;
}

bool ByteReader::ReadFixed32(uint32_t* value) {
  const unsigned char* at;
  if (!Take(4, &at)) return false;
  *value = static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
           (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
  return true;
}

bool ByteReader::ReadSigned32(int32_t* value) {
  uint32_t u;
  if (!ReadFixed32(&u)) return false;
  std::memcpy(value, &u, sizeof u);  // two's complement, without an out-of-range cast
  return true;
}

bool ByteReader::ReadBytes(std::string* bytes) {
  uint32_t n;
  const unsigned char* at;
  // Take checks the length before assign allocates, so a length of 4294967295 in a short input
  // reserves nothing.
  if (!ReadFixed32(&n) || !Take(n, &at)) return false;
  bytes->assign(reinterpret_cast<const char*>(at), n);
  return true;
}

// The item is reset first, so a reused one keeps no old number or bytes. After a failure it may be
// half filled and must be dropped.
bool ByteReader::ReadItem(Item* item) {
  uint8_t kind;
  if (!ReadFixed8(&kind)) return false;
  *item = Item();
  switch (kind) {
    case Item::kNone:
      return true;
    case Item::kInt:
      item->kind = Item::kInt;
      return ReadSigned32(&item->number);
    case Item::kText:
    case Item::kRaw:
      item->kind = static_cast<Item::Kind>(kind);
      return ReadBytes(&item->bytes);
    default:
      // The kind byte itself was read successfully, so the failure has to be recorded here to stop
      // later reads.
      failed_ = true;
      return false;
  }
}

bool ByteReader::ReadMagic(const char* magic, size_t n) {
  const unsigned char* at;
  if (!Take(n, &at)) return false;
  if (std::memcmp(at, magic, n) != 0) failed_ = true;
  return !failed_;
}

}  // namespace velmora::hostsim
