#pragma once
// The multiplexer's device events over one listening connection (libusbmuxd's own monitor task):
// a device attached, detached or newly paired. When the multiplexer goes away every device it
// had listed is reported detached and the connection is retried about once a second; once the
// multiplexer is back its devices are reported attached again.

#include <functional>
#include <memory>
#include <string>

#include "base/error.hpp"

namespace morvane::device {

struct DeviceEvent {
  enum class Kind { attached, detached, paired };
  Kind kind;
  std::string udid;
  std::string connectionType;  // kConnectionUsb or kConnectionNetwork
};

// Delivers events to `onEvent` on libusbmuxd's task until the object goes. `onEvent` must not
// block for long: it holds up every later event.
class DeviceEvents {
 public:
  static Result<std::unique_ptr<DeviceEvents>> subscribe(std::function<void(const DeviceEvent&)> onEvent);
  ~DeviceEvents();
  DeviceEvents(const DeviceEvents&) = delete;
  DeviceEvents& operator=(const DeviceEvents&) = delete;

 private:
  struct Subscription;
  explicit DeviceEvents(std::unique_ptr<Subscription> s);
  std::unique_ptr<Subscription> sub_;
};

}  // namespace morvane::device
