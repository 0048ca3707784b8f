#pragma once
// Lockdown of one simulated device on one multiplexer connection: QueryType and the public
// values in plain text, StartSession with the pair record's HostID, then TLS on the same socket
// for GetValue, SetValue and StartService; StopSession returns to plain text; Goodbye closes.
// Errors are answered as {Request, Error} without a Result member, as the host expects.

#include <string>

#include "devsim/usb/conn.hpp"
#include "devsim/usb/device_table.hpp"
#include "devsim/usb/services.hpp"

namespace morvane::devsim {

inline constexpr const char* kWirelessDomain = "com.apple.mobile.wireless_lockdown";
inline constexpr const char* kAmfiDomain = "com.apple.security.mac.amfi";
inline constexpr const char* kBatteryDomain = "com.apple.mobile.battery";
inline constexpr const char* kDiskUsageDomain = "com.apple.disk_usage";

void serveLockdown(const std::string& udid, Conn& conn, DeviceTable& table, ServiceRegistry& services,
                   const ServerTimings& timings);

}  // namespace morvane::devsim
