#pragma once
// The one door through which the engine and the readiness checks reach the device: the USB
// multiplexer, lockdown, AMFI, the tunnels and service discovery. Their tests substitute a
// version that fails, hangs or answers what the test needs.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "device/remote/rsd.hpp"
#include "device/usb/device_events.hpp"
#include "device/usb/lockdown.hpp"
#include "device/usb/plist.hpp"
#include "device/usb/tunnel/lockdown_tunnel.hpp"
#include "device/usb/tunnel/tunnel_manager.hpp"
#include "device/usb/usbmux.hpp"

namespace morvane::device {

// A lockdown session, open until the object goes.
class LockdownValues {
 public:
  virtual ~LockdownValues() = default;
  virtual Result<std::string> productVersion() = 0;
  virtual Result<PlistPtr> getValue(const std::string& domain, const std::string& key) = 0;
  virtual Status setValue(const std::string& domain, const std::string& key, bool value) = 0;
};

extern const Error& kErrAmfiUnavailable;  // "amfi: service unavailable"

class DeviceServices {
 public:
  virtual ~DeviceServices() = default;

  // The multiplexer's entries in its order.
  virtual Result<std::vector<DeviceEntry>> listDevices() = 0;
  // Whether the host holds a pair record for the device (the record itself is not needed).
  virtual Status readPairRecord(const std::string& udid) = 0;
  // A session over the entry's own link: the cable, or the network for a network entry.
  virtual Result<std::unique_ptr<LockdownValues>> openLockdown(const DeviceEntry& entry) = 0;
  // DeviceName, ProductType and ProductVersion over one lockdown session.
  virtual Result<DeviceValues> deviceValues(const std::string& udid) = 0;
  // Asks the device to show the Developer Mode option in its settings. When the AMFI service
  // cannot be opened at all the error is (or wraps) kErrAmfiUnavailable.
  virtual Status revealDeveloperMode(const DeviceEntry& entry) = 0;

  // One refresh of the tunnels to cable devices; fails when the device list cannot be read.
  virtual Status updateTunnels() = 0;
  virtual std::optional<TunnelInfo> lookupTunnel(const std::string& udid) = 0;
  // Calls `onChange` (on a task of the library's, which it must not block) until the services go,
  // whenever a refresh has something to do: at each of the multiplexer's device events and when
  // a running tunnel dies. Before a device event's call, the tunnel of a detached device is
  // closed and an attached or newly paired one is tried again at the next refresh without
  // waiting. Fails, and reports nothing, when the multiplexer offers no events: refreshing on a
  // period is then the only way to learn.
  virtual Status watchDevices(std::function<void()> onChange) {
    (void)onChange;
    return fail("device events unavailable");
  }
  // The other time a refresh has something to do: when the earliest wait after a failed tunnel
  // start ends (steady clock); none while no device waits. Read it after each refresh.
  virtual std::optional<SteadyTime> nextTunnelRetry() { return std::nullopt; }
  // Why the device's last tunnel start failed, while it waits to be tried again.
  virtual std::optional<Error> tunnelFailure(const std::string& udid) {
    (void)udid;
    return std::nullopt;
  }
  // The next refresh tries every device at once, whatever its wait after failed starts.
  virtual void retryTunnels() {}
  // The device's identifier and service map from its service-discovery endpoint; through the
  // tunnel's local proxy on 127.0.0.1 when proxyPort is not 0.
  virtual Result<rsd::RsdInfo> rsdHandshake(const std::string& address, int port, Millis limit, uint16_t proxyPort) = 0;
};

// The real libraries. Tunnels live as long as the returned object.
std::unique_ptr<DeviceServices> realDeviceServices(TunnelManagerOptions tunnels = {});

}  // namespace morvane::device
