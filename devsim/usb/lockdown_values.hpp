#pragma once
// The lockdown values a simulated device answers, by domain ("" for none).

#include <optional>
#include <string>

#include "device/usb/plist.hpp"
#include "devsim/usb/device_table.hpp"

namespace morvane::devsim {

// All values of the domain as a dictionary; nothing for a domain the device does not hold.
std::optional<device::PlistPtr> domainValues(const SimDeviceView& device, const std::string& domain);
// Values a device gives before a session: what the host needs to start one or to pair.
bool isPublicValue(const std::string& domain, const std::string& key);

}  // namespace morvane::devsim
