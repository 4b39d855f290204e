// Which context made a host object, and whether calls through the object are
// poisoned. A SimContext owns a ContextObjects, shared with every ObjectMark
// of an object it made, so either may outlive the other. An object's mark
// registers with its maker on construction and leaves on destruction.
// Thread-safety: ContextObjects may be used from many threads at once; an
// ObjectMark's Check from any thread while the maker poisons it.
#ifndef VELMORA_HOSTSIM_OBJECT_MARK_H_
#define VELMORA_HOSTSIM_OBJECT_MARK_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>

#include "port/mutex.h"

namespace velmora::hostsim {

class ObjectMark;

class ContextObjects {
 public:
  explicit ContextObjects(const void* context) : context_(context) {}
  ContextObjects(const ContextObjects&) = delete;
  ContextObjects& operator=(const ContextObjects&) = delete;

  // Flags the context and every object of it alive now or made from now on.
  void Poison();
  // Un-flags the context; the objects flagged so far stay flagged.
  void Revive() { poisoned_.store(false); }
  // Counts `method` (a call on the context, or on its sender when
  // `on_sender`) when the context is flagged.
  void Check(const char* method, bool on_sender = false) const {
    if (poisoned_.load(std::memory_order_acquire)) Count(method, on_sender);
  }
  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  size_t LiveCount() const;
  const void* context() const { return context_; }

 private:
  friend class ObjectMark;
  void Add(ObjectMark* mark);
  void Remove(ObjectMark* mark);
  void Count(const char* method, bool on_sender) const;

  // The live marks, spread by the making thread's slot so that threads
  // making objects of one context at once meet on no lock; a mark freed on
  // another thread leaves the shard it joined.
  struct alignas(64) Shard {
    mutable Mutex mu;
    std::unordered_set<ObjectMark*> live GUARDED_BY(mu);
  };
  static constexpr size_t kShards = 16;

  const void* const context_;  // for the descriptions only
  // Read on every call: kept off the line of the shared count beside it.
  alignas(64) std::atomic<bool> poisoned_{false};
  Shard shards_[kShards];
};

class ObjectMark {
 public:
  // `kind` names the object in descriptions ("a message"); `maker` null:
  // an object no context made, never poisoned.
  ObjectMark(const char* kind, std::shared_ptr<ContextObjects> maker);
  ~ObjectMark();
  ObjectMark(const ObjectMark&) = delete;
  ObjectMark& operator=(const ObjectMark&) = delete;

  // Counts `method` when the object is poisoned; `through` names a part of
  // the object the call went through ("a field").
  void Check(const char* method, const char* through = nullptr) const {
    if (poisoned_.load(std::memory_order_acquire)) Count(method, through);
  }

 private:
  friend class ContextObjects;
  void Count(const char* method, const char* through) const;

  const char* const kind_;
  const std::shared_ptr<ContextObjects> maker_;
  const size_t shard_;  // of maker_->shards_
  std::atomic<bool> poisoned_{false};
};

}  // namespace velmora::hostsim

#endif  // VELMORA_HOSTSIM_OBJECT_MARK_H_
