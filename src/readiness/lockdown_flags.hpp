#pragma once
// The two lockdown values the readiness checks read (a boolean each).

namespace morvane {

inline constexpr const char* kAmfiDomain = "com.apple.security.mac.amfi";
inline constexpr const char* kDeveloperModeKey = "DeveloperModeStatus";
inline constexpr const char* kWirelessDomain = "com.apple.mobile.wireless_lockdown";
inline constexpr const char* kWifiConnectionsKey = "EnableWifiConnections";

}  // namespace morvane
