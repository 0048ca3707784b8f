#include "devsim/usb/tunnel_service.hpp"

#include <chrono>
#include <cstdio>

#include "device/usb/tunnel/cdtunnel.hpp"
#include "device/usb/tunnel/lockdown_tunnel.hpp"

namespace morvane::devsim {

namespace {
// How long the device waits for the host's request, and then for the host to close the tunnel.
constexpr Millis kHandshakeWait{5000};
constexpr auto kTunnelLifetime = std::chrono::hours(24);
}  // namespace

bool offersCoreDeviceProxy(const std::string& productVersion) {
  int major = 0, minor = 0;
  if (std::sscanf(productVersion.c_str(), "%d.%d", &major, &minor) < 1) return false;
  return major > 17 || (major == 17 && minor >= 4);
}

TunnelService::TunnelService(UsbSim& sim) {
  sim.services().add(device::kCoreDeviceProxyService, [this](const SimDeviceView& device) -> std::optional<ServiceOffer> {
    if (!offersCoreDeviceProxy(device.config.productVersion)) return std::nullopt;
    return ServiceOffer{.tls = true, .serve = [this](const SimDeviceView& d, Conn& conn) { serve(d, conn); }};
  });
}

void TunnelService::configure(const std::string& udid, TunnelSetup setup) {
  std::lock_guard lock(mu_);
  setups_[udid] = std::move(setup);
}

int TunnelService::openTunnels(const std::string& udid) const {
  std::lock_guard lock(mu_);
  auto it = open_.find(udid);
  return it == open_.end() ? 0 : it->second;
}

bool TunnelService::waitOpenTunnels(const std::string& udid, int count, Millis limit) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] {
    auto it = open_.find(udid);
    return (it == open_.end() ? 0 : it->second) == count;
  });
}

void TunnelService::addOpen(const std::string& udid, int delta) {
  std::lock_guard lock(mu_);
  open_[udid] += delta;
  changed_.notify_all();
}

void TunnelService::serve(const SimDeviceView& device, Conn& conn) {
  const std::string& udid = device.config.udid;
  TunnelSetup setup;
  {
    std::lock_guard lock(mu_);
    if (auto it = setups_.find(udid); it != setups_.end()) setup = it->second;
  }
  auto deadline = std::chrono::steady_clock::now() + kHandshakeWait;
  auto request = device::readCdTunnel([&](char* buf, size_t size) { return conn.readExact(buf, size, deadline); });
  if (!request) return;
  const JsonValue* type = jsonMember(*request, "type");
  if (!type || *type != device::kHandshakeRequestType || setup.fault == TunnelFault::refuse) return;
  if (setup.fault == TunnelFault::hang) return conn.hangUntilClosed();

  const JsonValue* mtu = jsonMember(*request, "mtu");
  JsonValue answer{
      {"clientParameters", {{"address", "fd00::2"}, {"mtu", mtu && mtu->is_number_unsigned() ? *mtu : JsonValue(1280)},
                            {"netmask", "ffff:ffff:ffff:ffff::"}}},
      {"serverAddress", setup.serverAddress},
      {"serverRSDPort", setup.rsdPort},
      {"type", device::kHandshakeResponseType}};
  auto framed = device::encodeCdTunnel(answer);
  if (!framed || !conn.writeAll(*framed, deadline)) return;

  // The tunnel lasts until the host closes it (or the simulator stops). Packets the host sends
  // are dropped: the service-discovery endpoint is reached directly.
  addOpen(udid, 1);
  char packetByte = 0;
  auto until = std::chrono::steady_clock::now() + kTunnelLifetime;
  while (conn.readExact(&packetByte, 1, until)) {
  }
  addOpen(udid, -1);
}

}  // namespace morvane::devsim
