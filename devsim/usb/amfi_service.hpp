#pragma once
// The simulated AMFI service: action 0 (reveal the Developer Mode option) is recorded in the
// device table and answered {success: true}, or {Error} when the device is set to refuse.

#include "devsim/usb/device_table.hpp"
#include "devsim/usb/services.hpp"

namespace morvane::devsim {

inline constexpr const char* kAmfiServiceName = "com.apple.amfi.lockdown";

ServiceFactory amfiService(DeviceTable& table, const ServerTimings& timings);

}  // namespace morvane::devsim
