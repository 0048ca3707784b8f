/*
 * Turns on a cabled device's Wi-Fi connections through lockdown, on a background thread that
 * ensureWifiConnections starts and finish reports for. The `busy_` flag keeps a second thread from
 * starting meanwhile, and `done_` holds the devices that succeeded, so a failed one can be tried
 * again on a later request.
 */
#include "readiness/wifi.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "device/usb/plist.hpp"
#include "readiness/lockdown_flags.hpp"

namespace morvane {

WifiEnabler::~WifiEnabler() {
  if (worker_.joinable()) worker_.join();
}

void WifiEnabler::ensureWifiConnections(const std::string& udid) {
  std::thread previous;
  {
    std::lock_guard lock(mu_);
    if (busy_ || done_.contains(udid)) return;
    busy_ = true;
    // The previous task has already cleared the flag; all that is left of it is its exit.
    previous = std::move(worker_);
    // However fast the new thread is, finish has to wait for mu_, so worker_ is assigned before
    // busy_ can clear and another call can move it.
    worker_ = std::thread([this, udid] { finish(udid, enableWifi(udid)); });
  }
  if (previous.joinable()) previous.join();
}

void WifiEnabler::finish(const std::string& udid, bool on) {
  std::lock_guard lock(mu_);
  busy_ = false;
  if (on) done_.insert(udid);
  idle_.notify_all();
}

bool WifiEnabler::waitWifiIdle(Millis limit) {
  std::unique_lock lock(mu_);
  return idle_.wait_for(lock, limit, [this] { return !busy_; });
}

bool WifiEnabler::enableWifi(const std::string& udid) {
  auto list = devices_.listDevices();
  if (!list) return false;
  // Only the cable may switch it on: over the network the device is reachable already.
  auto cable = std::ranges::find_if(*list, [&](const device::DeviceEntry& e) {
    return e.serialNumber == udid && e.connectionType == device::kConnectionUsb;
  });
  if (cable == list->end()) return false;

  auto lockdown = devices_.openLockdown(*cable);
  if (!lockdown) {
    log::debug("lockdown no disponible para activar Wi-Fi", {{"err", lockdown.error()}});
    return false;
  }
  auto current = (*lockdown)->getValue(kWirelessDomain, kWifiConnectionsKey);
  // A value that cannot be read, or is not a boolean, counts as off and leads to the write below.
  if (current && device::boolValue(current->get()).value_or(false)) return true;

  if (auto written = (*lockdown)->setValue(kWirelessDomain, kWifiConnectionsKey, true); !written) {
    log::warn("no se pudo activar el Wi-Fi en el iPhone", {{"err", written.error()}});
    return false;
  }
  log::info("conexiones por Wi-Fi activadas en el iPhone", {{"udid", udid}});
  return true;
}

}  // namespace morvane
