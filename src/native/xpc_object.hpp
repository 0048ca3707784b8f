#pragma once
// One owned reference to an XPC object, given back when the holder goes away, so every way out of
// a function releases what it received.

#include <utility>

#include "native/xpc_bridge.h"

namespace morvane::native {

class XpcObject {
 public:
  XpcObject() = default;
  explicit XpcObject(qz_obj owned) : obj_(owned) {}
  XpcObject(XpcObject&& o) noexcept : obj_(std::exchange(o.obj_, nullptr)) {}
  XpcObject& operator=(XpcObject&& o) noexcept {
    if (this != &o) reset(std::exchange(o.obj_, nullptr));
    return *this;
  }
  XpcObject(const XpcObject&) = delete;
  XpcObject& operator=(const XpcObject&) = delete;
  ~XpcObject() { qz_release(obj_); }

  qz_obj get() const { return obj_; }
  explicit operator bool() const { return obj_ != nullptr; }
  void reset(qz_obj owned = nullptr) { qz_release(std::exchange(obj_, owned)); }

 private:
  qz_obj obj_ = nullptr;
};

}  // namespace morvane::native
