#pragma once
// The two lockdown values the readiness checks read, and how they read a value as a flag.

#include <optional>

#include "device/usb/plist.hpp"

namespace morvane {

inline constexpr const char* kAmfiDomain = "com.apple.security.mac.amfi";
inline constexpr const char* kDeveloperModeKey = "DeveloperModeStatus";
inline constexpr const char* kWirelessDomain = "com.apple.mobile.wireless_lockdown";
inline constexpr const char* kWifiConnectionsKey = "EnableWifiConnections";

// The value of a boolean node; nullopt for a node of any other type, since only a real boolean
// tells us what the device thinks.
inline std::optional<bool> flagValue(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_BOOLEAN) return std::nullopt;
  uint8_t on = 0;
  plist_get_bool_val(node, &on);
  return on != 0;
}

}  // namespace morvane
