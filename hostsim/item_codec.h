// Little-endian fixed-width integers and items, written into a string and read
// back through a bounded cursor: the building blocks of the host's message
// image and packed-set encodings. An item is a kind byte (Item::Kind) then, for
// kInt, a 32-bit value and, for kText and kRaw, a 32-bit length and the bytes.
// A ByteReader never reads past its end; once a read fails, every later read
// fails too. Not thread-safe; each encoding or decoding uses its own.
#ifndef VELMORA_HOSTSIM_ITEM_CODEC_H_
#define VELMORA_HOSTSIM_ITEM_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "hostsim/sim_host.h"

namespace velmora::hostsim {

void PutFixed8(std::string* out, uint8_t value);
void PutFixed32(std::string* out, uint32_t value);
void PutBytes(std::string* out, const std::string& bytes);  // 32-bit length, then the bytes
void PutItem(std::string* out, const Item& item);

class ByteReader {
 public:
  ByteReader(const void* data, size_t length)
      : p_(static_cast<const unsigned char*>(data)), left_(data == nullptr ? 0 : length) {}

  bool ReadFixed8(uint8_t* value);
  bool ReadFixed32(uint32_t* value);
  bool ReadSigned32(int32_t* value);
  // A 32-bit length, then that many bytes; fails when fewer bytes are left.
  bool ReadBytes(std::string* bytes);
  bool ReadItem(Item* item);
  // Requires `n` bytes to follow and gives them as they are.
  bool ReadMagic(const char* magic, size_t n);

  size_t remaining() const { return left_; }
  bool failed() const { return failed_; }

 private:
  bool Take(size_t n, const unsigned char** at);
  const unsigned char* p_;
  size_t left_;
  bool failed_ = false;
};

}  // namespace velmora::hostsim

#endif  // VELMORA_HOSTSIM_ITEM_CODEC_H_
