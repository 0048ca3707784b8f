#include "devsim/usb/lockdown_values.hpp"

#include <chrono>
#include <map>
#include <set>

#include "devsim/usb/lockdown_server.hpp"

namespace morvane::devsim {

namespace {

// Builds as released for the versions tests use; another version goes without one.
const std::map<std::string, std::string> kBuildOfVersion = {
    {"9.3.5", "13G36"}, {"16.7", "20H19"}, {"17.0", "21A329"}, {"17.4.1", "21E236"}, {"17.5", "21F79"}};
const std::map<std::string, std::string> kHardwareModelOfProduct = {
    {"iPhone14,5", "D17AP"}, {"iPhone15,2", "D73AP"}, {"iPhone15,3", "D74AP"}, {"iPhone16,1", "D83AP"}};

constexpr uint64_t kGigabyte = 1000ull * 1000 * 1000;

// The values of one domain as the device fills them in.
class DomainDictionary {
 public:
  DomainDictionary() : dict_(plist_new_dict()) {}
  void text(const char* key, const std::string& v) { set(key, plist_new_string(v.c_str())); }
  void flag(const char* key, bool v) { set(key, plist_new_bool(v ? 1 : 0)); }
  void flag(const char* key, const std::optional<bool>& v) {
    if (v) flag(key, *v);
  }
  void count(const char* key, uint64_t v) { set(key, plist_new_uint(v)); }
  void lookedUp(const char* key, const std::map<std::string, std::string>& table, const std::string& of) {
    if (auto found = table.find(of); found != table.end()) text(key, found->second);
  }
  void set(const char* key, plist_t value) { plist_dict_set_item(dict_.get(), key, value); }
  device::PlistPtr take() { return std::move(dict_); }

 private:
  device::PlistPtr dict_;
};

void fillDefaultDomain(const SimDeviceView& device, DomainDictionary& d) {
  const SimDeviceConfig& c = device.config;
  d.text("DeviceName", c.deviceName);
  d.text("ProductType", c.productType);
  d.text("ProductVersion", c.productVersion);
  d.text("ProductName", "iPhone OS");
  d.lookedUp("BuildVersion", kBuildOfVersion, c.productVersion);
  d.lookedUp("HardwareModel", kHardwareModelOfProduct, c.productType);
  d.text("DeviceClass", "iPhone");
  d.text("CPUArchitecture", "arm64e");
  d.text("UniqueDeviceID", c.udid);
  // A serial number's length and alphabet, fixed for the device by its UDID's last digits.
  d.text("SerialNumber", "F" + c.udid.substr(c.udid.size() > 11 ? c.udid.size() - 11 : 0));
  d.text("WiFiAddress", c.wifiAddress);
  d.text("ActivationState", "Activated");
  d.text("TimeZone", "Europe/Madrid");
  const std::chrono::duration<double> now = std::chrono::system_clock::now().time_since_epoch();
  d.set("TimeIntervalSince1970", plist_new_real(now.count()));
  const std::string& pem = device.material->devicePublicKeyPem;
  d.set("DevicePublicKey", plist_new_data(pem.data(), pem.size()));
}

// A device on a cable charges from it; one reached over the network only runs on its battery.
void fillBattery(const SimDeviceView& device, DomainDictionary& d) {
  const bool cable = device.config.link != Link::network;
  d.count("BatteryCurrentCapacity", 80);
  d.flag("BatteryIsCharging", cable);
  d.flag("ExternalChargeCapable", cable);
  d.flag("ExternalConnected", cable);
  d.flag("FullyCharged", false);
  d.flag("HasBattery", true);
}

// A 128 GB phone, about half full.
void fillDiskUsage(DomainDictionary& d) {
  d.count("TotalDiskCapacity", 128 * kGigabyte);
  d.count("TotalSystemCapacity", 10 * kGigabyte);
  d.count("TotalSystemAvailable", 2 * kGigabyte);
  d.count("TotalDataCapacity", 118 * kGigabyte);
  d.count("TotalDataAvailable", 60 * kGigabyte);
  d.count("AmountDataAvailable", 60 * kGigabyte);
  d.count("AmountDataReserved", kGigabyte);
}

}  // namespace

std::optional<device::PlistPtr> domainValues(const SimDeviceView& device, const std::string& domain) {
  DomainDictionary d;
  if (domain.empty()) {
    fillDefaultDomain(device, d);
  } else if (domain == kBatteryDomain) {
    fillBattery(device, d);
  } else if (domain == kDiskUsageDomain) {
    fillDiskUsage(d);
  } else if (domain == kAmfiDomain) {
    d.flag("DeveloperModeStatus", device.config.developerMode);
  } else if (domain == kWirelessDomain) {
    d.flag("EnableWifiConnections", device.config.wifiConnections);
  } else {
    return std::nullopt;
  }
  return d.take();
}

bool isPublicValue(const std::string& domain, const std::string& key) {
  static const std::set<std::string> keys = {"ProductVersion", "ProductType", "DeviceClass", "UniqueDeviceID",
                                             "WiFiAddress", "DevicePublicKey"};
  return domain.empty() && keys.contains(key);
}

}  // namespace morvane::devsim
