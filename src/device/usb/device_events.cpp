#include "device/usb/device_events.hpp"

#include <usbmuxd.h>

#include "device/usb/usbmux.hpp"

namespace morvane::device {

struct DeviceEvents::Subscription {
  std::function<void(const DeviceEvent&)> onEvent;
  usbmuxd_subscription_context_t context = nullptr;

  static void deliver(const usbmuxd_event_t* event, void* user) {
    auto* self = static_cast<Subscription*>(user);
    DeviceEvent out;
    switch (event->event) {
      case UE_DEVICE_ADD: out.kind = DeviceEvent::Kind::attached; break;
      case UE_DEVICE_REMOVE: out.kind = DeviceEvent::Kind::detached; break;
      case UE_DEVICE_PAIRED: out.kind = DeviceEvent::Kind::paired; break;
      default: return;
    }
    out.udid = event->device.udid;
    out.connectionType = event->device.conn_type == CONNECTION_TYPE_USB ? kConnectionUsb : kConnectionNetwork;
    self->onEvent(out);
  }
};

Result<std::unique_ptr<DeviceEvents>> DeviceEvents::subscribe(std::function<void(const DeviceEvent&)> onEvent) {
  // Without this, a multiplexer that starts (or restarts) later is waited for through inotify on
  // the system socket's folder, and one at a TCP address or another path is never seen again.
  libusbmuxd_set_use_inotify(0);
  auto sub = std::make_unique<Subscription>();
  sub->onEvent = std::move(onEvent);
  if (usbmuxd_events_subscribe(&sub->context, &Subscription::deliver, sub.get()) != 0)
    return fail("usbmux: cannot listen for device events");
  return std::unique_ptr<DeviceEvents>(new DeviceEvents(std::move(sub)));
}

DeviceEvents::DeviceEvents(std::unique_ptr<Subscription> s) : sub_(std::move(s)) {}

DeviceEvents::~DeviceEvents() {
  usbmuxd_events_unsubscribe(sub_->context);
}

}  // namespace morvane::device
