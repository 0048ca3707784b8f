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
// "Mi iPhone, iPhone15,2, iOS 17.4.1"
std::string deviceValuesDetail(const device::DeviceValues& values);
// Which tunnel, where, and why the pairing daemon's was not used.
std::string cableTunnelDetail(const device::TunnelInfo& tunnel, const Error& nativeErr);
// Why there is no cable tunnel: the tunnel manager's last start failure, or none yet.
std::string missingTunnelDetail(const std::optional<Error>& startFailure, const Error& nativeErr);
// The services' names only, in the device's order.
std::string serviceNames(const std::map<std::string, int>& services);

}  // namespace morvane
