/*
 * Connects DeviceServices to the real device libraries. Most calls are forwarded, while the tunnel
 * calls share one TunnelManager that lives as long as the object. Once watchDevices has
 * subscribed, device events update that manager before the caller is told that there is something
 * to refresh.
 */
#include "device/services.hpp"

#include "device/usb/amfi.hpp"
#include "device/usb/tunnel/lockdown_tunnel.hpp"

namespace morvane::device {

const Error& kErrAmfiUnavailable = Error::lasting("amfi: service unavailable");

namespace {

// Owns the session moved into it, so the session lasts as long as this adapter does.
class RealLockdown final : public LockdownValues {
 public:
  explicit RealLockdown(LockdownSession s) : session_(std::move(s)) {}
  Result<std::string> productVersion() override { return session_.productVersion(); }
  Result<PlistPtr> getValue(const std::string& domain, const std::string& key) override {
    return session_.getValue(domain, key);
  }
  Status setValue(const std::string& domain, const std::string& key, bool value) override {
    return session_.setValue(domain, key, value);
  }

 private:
  LockdownSession session_;
};

class RealServices final : public DeviceServices {
 public:
  explicit RealServices(TunnelManagerOptions options)
      : tunnels_(std::make_shared<LockdownTunnelStarter>(), std::move(options)) {}

  Result<std::vector<DeviceEntry>> listDevices() override { return device::listDevices(); }
  Status readPairRecord(const std::string& udid) override {
    auto record = device::readPairRecord(udid);
    if (!record) return fail(record.error());
    return {};
  }
  Result<std::unique_ptr<LockdownValues>> openLockdown(const DeviceEntry& entry) override {
    auto s = LockdownSession::open(entry);
    if (!s) return fail(s.error());
    return std::make_unique<RealLockdown>(std::move(*s));
  }
  Result<DeviceValues> deviceValues(const std::string& udid) override { return readDeviceValues(udid); }
  Status revealDeveloperMode(const DeviceEntry& entry) override {
    auto amfi = AmfiConnection::open(entry);
    // Only a failed open is wrapped as unavailable, keeping its cause as text. An error from the
    // request itself is returned unchanged, so a caller can tell the two apart.
    if (!amfi) return fail(Error::wrapping(kErrAmfiUnavailable, amfi.error().text()));
    return amfi->revealDeveloperMode();
  }
  Status updateTunnels() override { return tunnels_.update(); }
  std::optional<TunnelInfo> lookupTunnel(const std::string& udid) override { return tunnels_.lookup(udid); }
  Status watchDevices(std::function<void()> onChange) override {
    // The callback keeps its own copy of onChange, because the original is moved into the tunnel
    // manager below; device events and tunnel changes thus report to the same function.
    auto events = DeviceEvents::subscribe([this, onChange](const DeviceEvent& e) {
      // A device on both links is listed once per link; only the cable entry carries a tunnel.
      if (e.kind != DeviceEvent::Kind::detached)
        tunnels_.retryNow(e.udid);
      else if (e.connectionType == kConnectionUsb)
        tunnels_.forget(e.udid);
      // Comes last, so a refresh it triggers already finds the wait lifted or the tunnel
      // forgotten. A network detach is reported too, though it changes no tunnel.
      onChange();
    });
    if (!events) return fail(events.error());
    // Reached only after a successful subscription: on failure the tunnels are not watched either,
    // so onChange is never called.
    events_ = std::move(*events);
    tunnels_.watchTunnels(std::move(onChange));
    return {};
  }
  std::optional<SteadyTime> nextTunnelRetry() override { return tunnels_.nextRetry(); }
  void retryTunnels() override { tunnels_.retryNow(); }
  std::optional<Error> tunnelFailure(const std::string& udid) override { return tunnels_.lastFailure(udid); }
  Result<rsd::RsdInfo> rsdHandshake(const std::string& address, int port, Millis limit, uint16_t proxyPort) override {
    rsd::Options options;
    options.limit = limit;
    options.proxyPort = proxyPort;
    return rsd::handshake(address, port, options);
  }

 private:
  TunnelManager tunnels_;
  std::unique_ptr<DeviceEvents> events_;  // after tunnels_: unsubscribed before the tunnels go
};

}  // namespace

std::unique_ptr<DeviceServices> realDeviceServices(TunnelManagerOptions tunnels) {
  return std::make_unique<RealServices>(std::move(tunnels));
}

}  // namespace morvane::device
