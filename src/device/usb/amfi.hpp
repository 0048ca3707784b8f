#pragma once
// The device's AMFI service, which can show the Developer Mode switch in the device's Settings.

#include <string>

#include "base/error.hpp"
#include "base/timing.hpp"
#include "device/usb/lockdown.hpp"
#include "device/usb/service_client.hpp"
#include "device/usb/usbmux.hpp"

namespace morvane::device {

inline constexpr const char* kAmfiService = "com.apple.amfi.lockdown";

class AmfiConnection {
 public:
  // A lockdown session just long enough to start the service, then the service connection.
  static Result<AmfiConnection> open(const DeviceEntry& entry, Millis limit = kLockdownCallLimit);

  // Asks the device to reveal the Developer Mode option (action 0). An answer with Error, or
  // without a true `success`, is a failure.
  Status revealDeveloperMode() const;

 private:
  explicit AmfiConnection(PlistServiceClient client) : client_(std::move(client)) {}
  PlistServiceClient client_;
};

}  // namespace morvane::device
