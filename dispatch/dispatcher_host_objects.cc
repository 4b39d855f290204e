#include "dispatch/dispatcher_host_objects.h"

namespace velmora {

bool DispatcherHostObjects::Ensure(IHostContext* context) {
  if (message_ == nullptr) {
    message_ = context->CreateMessage();
    if (message_ != nullptr) {
      message_->AddRef();
      message_maker_ = context;
    }
  }
  if (packer_ == nullptr) {
    packer_ = context->CreatePacker(32);
    if (packer_ != nullptr) {
      packer_->AddRef();
      packer_maker_ = context;
    }
  }
  return message_ != nullptr && packer_ != nullptr;
}

void DispatcherHostObjects::GiveBackIfMadeBy(IHostContext* context) {
  MutexLock l(&mu_);
  if (message_ != nullptr && message_maker_ == context) GiveBackMessage();
  if (packer_ != nullptr && packer_maker_ == context) GiveBackPacker();
}

void DispatcherHostObjects::GiveBack() {
  if (message_ != nullptr) GiveBackMessage();
  if (packer_ != nullptr) GiveBackPacker();
}

void DispatcherHostObjects::GiveBackMessage() {
  message_->Release();
  message_ = nullptr;
  message_maker_ = nullptr;
}

void DispatcherHostObjects::GiveBackPacker() {
  packer_->FreePackBuf(packer_->GetPackBuf());
  packer_->Release();
  packer_ = nullptr;
  packer_maker_ = nullptr;
}

}  // namespace velmora
