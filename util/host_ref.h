// Scoped holders of host objects: a created object is taken with AddRef at
// once and given back with Release on every path; a packer's buffer is freed
// with FreePackBuf just before its Release.
#ifndef VELMORA_UTIL_HOST_REF_H_
#define VELMORA_UTIL_HOST_REF_H_

#include "plugin/host_interfaces.h"

namespace velmora {

template <typename T>
class HostRef {
 public:
  HostRef() = default;
  explicit HostRef(T* object) : object_(object) {
    if (object_ != nullptr) object_->AddRef();
  }
  ~HostRef() { reset(); }
  HostRef(const HostRef&) = delete;
  HostRef& operator=(const HostRef&) = delete;

  void reset() {
    if (object_ != nullptr) object_->Release();
    object_ = nullptr;
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

class PackerRef {
 public:
  explicit PackerRef(IPacker* packer) : packer_(packer) {
    if (packer_ != nullptr) packer_->AddRef();
  }
  ~PackerRef() {
    if (packer_ != nullptr) {
      packer_->FreePackBuf(packer_->GetPackBuf());
      packer_->Release();
    }
  }
  PackerRef(const PackerRef&) = delete;
  PackerRef& operator=(const PackerRef&) = delete;
  IPacker* get() const { return packer_; }
  IPacker* operator->() const { return packer_; }
  explicit operator bool() const { return packer_ != nullptr; }

 private:
  IPacker* packer_;
};

}  // namespace velmora

#endif  // VELMORA_UTIL_HOST_REF_H_
