#pragma once
// Switching on a cable-connected device's Wi-Fi connections, so later sessions can open without
// the cable. The work runs in the background, one task at a time in the whole process, and
// succeeds at most once per device.

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "base/timing.hpp"
#include "device/services.hpp"

namespace morvane {

class WifiEnabler {
 public:
  explicit WifiEnabler(device::DeviceServices& devices) : devices_(devices) {}
  // Waits for a running task, which uses this object.
  ~WifiEnabler();
  WifiEnabler(const WifiEnabler&) = delete;
  WifiEnabler& operator=(const WifiEnabler&) = delete;

  // Returns at once. Nothing happens for a device already done, nor while any task runs: such a
  // request is dropped, and the next successful cable connection asks again.
  void ensureWifiConnections(const std::string& udid);
  // Whether the device's Wi-Fi connections are now known to be on. Needs the device's cable entry.
  bool enableWifi(const std::string& udid);
  // True once no task runs, waiting up to `limit`.
  bool waitWifiIdle(Millis limit);

 private:
  void finish(const std::string& udid, bool on);

  device::DeviceServices& devices_;
  std::mutex mu_;  // guards the fields below; never held across a device call
  std::condition_variable idle_;
  std::set<std::string> done_;
  bool busy_ = false;
  std::thread worker_;
};

}  // namespace morvane
