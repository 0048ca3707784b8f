#include "device/usb/device_ref.hpp"

#include "device/usb/lockdown_error.hpp"

namespace morvane::device {

Result<std::shared_ptr<DeviceRef>> openDevice(const std::string& udid) {
  auto ref = std::make_shared<DeviceRef>();
  idevice_error_t rc = idevice_new_with_options(&ref->dev, udid.c_str(), IDEVICE_LOOKUP_USBMUX);
  if (rc != IDEVICE_E_SUCCESS) return fail("device " + udid + ": " + ideviceErrorText(rc));
  return ref;
}

}  // namespace morvane::device
