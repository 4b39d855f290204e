#include "hostsim/object_mark.h"

#include <cstdio>
#include <string>
#include <utility>

#include "hostsim/strict_checks.h"

namespace velmora::hostsim {
namespace {

std::string ContextName(const void* context) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", context);
  return text;
}

}  // namespace

void ContextObjects::Poison() {
  MutexLock l(&mu_);
  poisoned_.store(true);
  for (ObjectMark* mark : live_) mark->poisoned_.store(true);
}

size_t ContextObjects::LiveCount() const {
  MutexLock l(&mu_);
  return live_.size();
}

// Under the lock, so that an object made while Poison runs is either flagged
// by it or sees the flag here.
void ContextObjects::Add(ObjectMark* mark) {
  MutexLock l(&mu_);
  live_.insert(mark);
  if (poisoned_.load()) mark->poisoned_.store(true);
}

void ContextObjects::Remove(ObjectMark* mark) {
  MutexLock l(&mu_);
  live_.erase(mark);
}

void ContextObjects::Count(const char* method, bool on_sender) const {
  CountPoisonedCall(std::string(method) +
                    (on_sender ? " on the sender of context " : " on context ") +
                    ContextName(context_));
}

ObjectMark::ObjectMark(const char* kind, std::shared_ptr<ContextObjects> maker)
    : kind_(kind), maker_(std::move(maker)) {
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
