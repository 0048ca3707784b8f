#pragma once
// The one-line details a connection attempt records at each step, from what the step saw.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "device/usb/lockdown.hpp"
#include "device/usb/tunnel/tunnel_manager.hpp"
#include "device/usb/usbmux.hpp"

namespace morvane {

// "2 dispositivos; se usa <udid> (USB)"
std::string listingDetail(const std::vector<device::DeviceEntry>& list);
// The device's values or why they could not be read, and the tunnel manager's last start failure.
std::string lockdownDetail(const Result<device::DeviceValues>& values, const std::optional<Error>& tunnelFailure);
// Which tunnel, where, and why the pairing daemon's was not used.
std::string cableTunnelDetail(const device::TunnelInfo& tunnel, const Error& nativeErr);
// The services' names only, in the device's order.
std::string serviceNames(const std::map<std::string, int>& services);

}  // namespace morvane
