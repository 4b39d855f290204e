// HostRef: the one holder of an object got from the host. It takes the object
// with AddRef at once and gives it back with Release on every path; a packer's
// buffer is freed with FreePackBuf just before its Release. Movable, never
// copied, and held by value (no allocation of its own). Not thread-safe: one
// owner at a time.
#ifndef VELMORA_PLUGIN_HOST_REF_H_
#define VELMORA_PLUGIN_HOST_REF_H_

#include <utility>

#include "plugin/host_interfaces.h"

namespace velmora {

template <typename T>
void GiveBackHostObject(T* object) {
  object->Release();
}
inline void GiveBackHostObject(IPacker* packer) {
  packer->FreePackBuf(packer->GetPackBuf());
  packer->Release();
}

template <typename T>
class HostRef {
 public:
  HostRef() = default;
  // Takes a reference to `object` (which may be null).
  explicit HostRef(T* object) { reset(object); }
  ~HostRef() { reset(); }
  HostRef(HostRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  HostRef& operator=(HostRef&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  HostRef(const HostRef&) = delete;
  HostRef& operator=(const HostRef&) = delete;

  // Gives back the object held, if any, and takes `object`.
  void reset(T* object = nullptr) {
    if (object != nullptr) object->AddRef();
    if (object_ != nullptr) GiveBackHostObject(object_);
    object_ = object;
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

}  // namespace velmora

#endif  // VELMORA_PLUGIN_HOST_REF_H_
