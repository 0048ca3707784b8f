#include "devsim/usb/tunnel_service.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "device/usb/tunnel/cdtunnel.hpp"
#include "device/usb/tunnel/lockdown_tunnel.hpp"

namespace morvane::devsim {

namespace {
// How long the device waits for the host's request, and then for the host to close the tunnel.
constexpr Millis kHandshakeWait{5000};
constexpr auto kTunnelLifetime = std::chrono::hours(24);
// The MTU granted: what the host asks, within what IPv6 and one packet's length field allow.
constexpr uint64_t kMinMtu = 1280;
constexpr uint64_t kMaxMtu = 0xffff;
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

  const JsonValue* asked = jsonMember(*request, "mtu");
  const uint32_t mtu = asked && asked->is_number_unsigned()
                           ? static_cast<uint32_t>(std::clamp<uint64_t>(asked->get<uint64_t>(), kMinMtu, kMaxMtu))
                           : kMinMtu;
  std::string deviceAddress = setup.serverAddress, hostAddress = "fd00::2";
  if (setup.packets) {
    // Every tunnel its own /64, so two tunnels never share an address on devsim's one stack.
    std::lock_guard lock(mu_);
    const std::string prefix = fmt::format("fd00:0:0:{:x}::", nextPrefix_++ & 0xffff);
    deviceAddress = prefix + "1";
    hostAddress = prefix + "2";
  }
  // In packet mode the device's end is ready, and takes the control API's faults, before the host
  // learns of the tunnel. The connection outlives the packets: this task owns both and ends them
  // in that order.
  std::unique_ptr<TunnelPackets> packets;
  if (setup.packets) {
    std::shared_ptr<device::TlsSocket> stream(&conn, [](device::TlsSocket*) {});
    auto made = TunnelPackets::create(stream, deviceAddress, mtu, setup.services);
    if (!made) return;
    packets = std::move(*made);
  }
  Carrying carrying(*this, udid, packets.get());

  JsonValue answer{{"clientParameters", {{"address", hostAddress}, {"mtu", mtu}, {"netmask", "ffff:ffff:ffff:ffff::"}}},
                   {"serverAddress", deviceAddress},
                   {"serverRSDPort", setup.rsdPort},
                   {"type", device::kHandshakeResponseType}};
  auto framed = device::encodeCdTunnel(answer);
  if (!framed || !conn.writeAll(*framed, deadline)) return;

  // The tunnel lasts until the host closes it (or the simulator stops).
  addOpen(udid, 1);
  if (packets) {
    packets->run(conn.cancelFd());
  } else {
    // Packets the host sends are dropped: the service-discovery endpoint is reached directly.
    char packetByte = 0;
    auto until = std::chrono::steady_clock::now() + kTunnelLifetime;
    while (conn.readExact(&packetByte, 1, until)) {
    }
  }
  addOpen(udid, -1);
}

TunnelService::Carrying::Carrying(TunnelService& service, const std::string& udid, TunnelPackets* packets)
    : service_(service) {
  if (!packets) return;
  std::lock_guard lock(service_.mu_);
  entry_ = service_.carrying_.emplace(udid, packets);
}

TunnelService::Carrying::~Carrying() {
  if (!entry_) return;
  std::lock_guard lock(service_.mu_);
  service_.carrying_.erase(*entry_);
}

void TunnelService::applyPacketFault(const std::string& udid, PacketFault fault) {
  std::lock_guard lock(mu_);
  auto [from, to] = carrying_.equal_range(udid);
  for (auto it = from; it != to; ++it) it->second->apply(fault);
}

}  // namespace morvane::devsim
