#include "hostsim/object_mark.h"

#include <cstdio>
#include <string>
#include <utility>

#include "hostsim/strict_checks.h"
#include "hostsim/thread_slots.h"

namespace velmora::hostsim {
namespace {

std::string ContextName(const void* context) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", context);
  return text;
}

}  // namespace

// The flag first: a mark added after its shard is walked here sees it.
void ContextObjects::Poison() {
  poisoned_.store(true);
  for (Shard& shard : shards_) {
    MutexLock l(&shard.mu);
    for (ObjectMark* mark : shard.live) mark->poisoned_.store(true);
  }
}

size_t ContextObjects::LiveCount() const {
  size_t n = 0;
  for (const Shard& shard : shards_) {
    MutexLock l(&shard.mu);
    n += shard.live.size();
  }
  return n;
}

// The flag is read under the shard's lock, so that a mark added while Poison
// runs is either flagged by it or sees the flag here.
void ContextObjects::Add(ObjectMark* mark) {
  Shard& shard = shards_[mark->shard_];
  MutexLock l(&shard.mu);
  shard.live.insert(mark);
  if (poisoned_.load()) mark->poisoned_.store(true);
}

void ContextObjects::Remove(ObjectMark* mark) {
  Shard& shard = shards_[mark->shard_];
  MutexLock l(&shard.mu);
  shard.live.erase(mark);
}

void ContextObjects::Count(const char* method, bool on_sender) const {
  CountPoisonedCall(std::string(method) +
                    (on_sender ? " on the sender of context " : " on context ") +
                    ContextName(context_));
}

ObjectMark::ObjectMark(const char* kind, std::shared_ptr<ContextObjects> maker)
    : kind_(kind), maker_(std::move(maker)), shard_(ThisThreadSlot() % ContextObjects::kShards) {
  if (maker_) maker_->Add(this);
}

ObjectMark::~ObjectMark() {
  if (maker_) maker_->Remove(this);
}

void ObjectMark::Count(const char* method, const char* through) const {
  std::string description(method);
  description += through != nullptr ? std::string(" through ") + through + " of " : " on ";
  description += kind_;
  description += " of context " + ContextName(maker_ ? maker_->context() : nullptr);
  CountPoisonedCall(description);
}

}  // namespace velmora::hostsim
