#include "devsim/usb/lockdown_values.hpp"

#include <set>

#include "devsim/usb/lockdown_server.hpp"

namespace morvane::devsim {

device::PlistPtr domainValues(const SimDeviceView& device, const std::string& domain) {
  const SimDeviceConfig& c = device.config;
  device::PlistPtr dict(plist_new_dict());
  auto text = [&](const char* key, const std::string& v) { plist_dict_set_item(dict.get(), key, plist_new_string(v.c_str())); };
  auto flag = [&](const char* key, const std::optional<bool>& v) {
    if (v) plist_dict_set_item(dict.get(), key, plist_new_bool(*v ? 1 : 0));
  };
  if (domain.empty()) {
    text("DeviceName", c.deviceName);
    text("ProductType", c.productType);
    text("ProductVersion", c.productVersion);
    text("DeviceClass", "iPhone");
    text("UniqueDeviceID", c.udid);
    text("WiFiAddress", c.wifiAddress);
    const std::string& pem = device.material->devicePublicKeyPem;
    plist_dict_set_item(dict.get(), "DevicePublicKey", plist_new_data(pem.data(), pem.size()));
  } else if (domain == kAmfiDomain) {
    flag("DeveloperModeStatus", c.developerMode);
  } else if (domain == kWirelessDomain) {
    flag("EnableWifiConnections", c.wifiConnections);
  }
  return dict;
}

bool isPublicValue(const std::string& domain, const std::string& key) {
  static const std::set<std::string> keys = {"ProductVersion", "ProductType", "DeviceClass", "UniqueDeviceID",
                                             "WiFiAddress", "DevicePublicKey"};
  return domain.empty() && keys.contains(key);
}

}  // namespace morvane::devsim
