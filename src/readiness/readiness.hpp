#pragma once
// The readiness checks as the engine holds them: one object, created once at start-up, whose
// memory (devices already revealed, devices whose Wi-Fi is on, the running Wi-Fi task) lasts as
// long as the process. Tests create their own over a substitute DeviceServices.

#include <optional>
#include <string>

#include "readiness/setup.hpp"
#include "readiness/wifi.hpp"

namespace morvane {

class Readiness {
 public:
  explicit Readiness(device::DeviceServices& devices) : setup_(devices), wifi_(devices) {}

  std::optional<Setup> diagnose() { return setup_.diagnose(); }
  void revealDevMode(const device::DeviceEntry& entry) { setup_.revealDevMode(entry); }
  void ensureWifiConnections(const std::string& udid) { wifi_.ensureWifiConnections(udid); }
  bool enableWifi(const std::string& udid) { return wifi_.enableWifi(udid); }
  bool waitWifiIdle(Millis limit) { return wifi_.waitWifiIdle(limit); }

 private:
  SetupCheck setup_;
  WifiEnabler wifi_;
};

}  // namespace morvane
