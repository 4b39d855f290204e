/*
 * Makes and gives back a message and a packer independently, pairing each with its maker, so the
 * two may come from different contexts after a partial failure.
 */
#include "dispatch/dispatcher_host_objects.h"

namespace velmora {

bool DispatcherHostObjects::Ensure(IHostContext* context) {
  if (!message_) {
    message_.reset(context->CreateMessage());
    // A failed create leaves the maker null too, so the next Ensure tries again.
    message_maker_ = message_ ? context : nullptr;
  }
  if (!packer_) {
    packer_.reset(context->CreatePacker(32));
    packer_maker_ = packer_ ? context : nullptr;
  }
  return message_ && packer_;
}

void DispatcherHostObjects::GiveBackIfMadeBy(IHostContext* context) {
  MutexLock l(&mu_);
  if (message_ && message_maker_ == context) {
    message_.reset();
    message_maker_ = nullptr;
  }
  if (packer_ && packer_maker_ == context) {
    packer_.reset();
    packer_maker_ = nullptr;
  }
}

void DispatcherHostObjects::GiveBack() {
  message_.reset();
  message_maker_ = nullptr;
  packer_.reset();
  packer_maker_ = nullptr;
}

}  // namespace velmora
