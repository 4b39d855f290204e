// ByteIndex: byte strings to pointers, in one flat table with open addressing
// (a slot per key, the next slot on a collision), for the lookup of every
// push: one hash, and mostly one slot looked at, whatever the number of keys.
// Each slot keeps the high half of its key's hash (the low bits place it),
// so a key of another hash is mostly passed over without its bytes being
// compared. Keys are views: the caller keeps their
// bytes, unchanged, as long as the index names them. No removal (a key
// stays until Clear). Not thread-safe: its owner's lock guards it.
#ifndef VELMORA_UTIL_BYTE_INDEX_H_
#define VELMORA_UTIL_BYTE_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "util/byte_hash.h"

namespace velmora {

template <typename T>
class ByteIndex {
 public:
  ByteIndex() = default;
  ByteIndex(const ByteIndex&) = delete;
  ByteIndex& operator=(const ByteIndex&) = delete;

  // The value of `key`, null when the index has none.
  T* Find(std::string_view key) const {
    if (slots_ == nullptr) return nullptr;
    const uint64_t hash = HashBytes(key);
    const uint32_t check = static_cast<uint32_t>(hash >> 32);
    for (size_t i = static_cast<size_t>(hash) & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.value == nullptr) return nullptr;
      if (slot.check == check && slot.size == key.size() && SameBytes(slot.key, key)) {
        return slot.value;
      }
    }
  }

  // Adds `key`, which the index must not hold yet, with a non-null `value`.
  // May throw std::bad_alloc as it grows, and then holds what it held.
  void Add(std::string_view key, T* value) {
    // At most three slots of four in use, so a miss ends soon.
    if (4 * (size_ + 1) > 3 * capacity()) Grow();
    const uint64_t hash = HashBytes(key);
    Place(static_cast<size_t>(hash), Slot{static_cast<uint32_t>(hash >> 32),
                                          static_cast<uint32_t>(key.size()), key.data(), value});
    ++size_;
  }

  void Clear() {
    slots_.reset();
    mask_ = 0;
    size_ = 0;
  }
  size_t size() const { return size_; }

 private:
  // 16 bytes in the 32-bit DLL.
  struct Slot {
    uint32_t check;  // the hash's high half
    uint32_t size;
    const char* key;
    T* value;  // null in an empty slot
  };

  // An account is compared in a word or two, without a call.
  static bool SameBytes(const char* held, std::string_view key) {
    const size_t n = key.size();
    if (n <= 8) return ShortBytesWord(held, n) == ShortBytesWord(key.data(), n);
    if (n > 16) return std::memcmp(held, key.data(), n) == 0;
    uint64_t a[2], b[2];
    std::memcpy(&a[0], held, 8);
    std::memcpy(&a[1], held + n - 8, 8);
    std::memcpy(&b[0], key.data(), 8);
    std::memcpy(&b[1], key.data() + n - 8, 8);
    return a[0] == b[0] && a[1] == b[1];
  }
  size_t capacity() const { return slots_ == nullptr ? 0 : mask_ + 1; }
  void Place(size_t hash_low, const Slot& entry) {
    size_t i = hash_low & mask_;
    while (slots_[i].value != nullptr) i = (i + 1) & mask_;
    slots_[i] = entry;
  }
  void Grow() {
    const size_t old_capacity = capacity();
    const size_t new_capacity = old_capacity == 0 ? 16 : 2 * old_capacity;
    std::unique_ptr<Slot[]> old(new Slot[new_capacity]());
    old.swap(slots_);
    mask_ = new_capacity - 1;
    for (size_t i = 0; i < old_capacity; ++i) {
      if (old[i].value == nullptr) continue;
      const Slot& entry = old[i];
      Place(static_cast<size_t>(HashBytes(std::string_view(entry.key, entry.size))), entry);
    }
  }

  std::unique_ptr<Slot[]> slots_;  // a power of two of them, or none
  size_t mask_ = 0;                // their count less one
  size_t size_ = 0;
};

}  // namespace velmora

#endif  // VELMORA_UTIL_BYTE_INDEX_H_
