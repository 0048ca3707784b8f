#pragma once
// The tunnel through lockdown's CoreDeviceProxy service (iOS 17.4 and later): StartService, TLS
// with the pair record on the service connection, then the CDTunnel handshake inside it.
// After the handshake the connection carries the tunnel's IPv6 packets, which the userspace
// stack takes (see device/stack/userspace_tunnel.hpp). A tunnel that names a loopback address
// (what the simulated device's direct mode hands out; a real device always names an IPv6 address
// of its own) is direct: its packet stream is left unread and its services are reached with the
// system's own TCP at that address.

#include <memory>
#include <string>

#include "device/usb/guarded.hpp"
#include "device/usb/lockdown_client.hpp"
#include "device/usb/tls_socket.hpp"
#include "device/stack/userspace_tunnel.hpp"
#include "device/usb/tunnel/tunnel.hpp"

namespace morvane::device {

inline constexpr const char* kCoreDeviceProxyService = "com.apple.internal.devicecompute.CoreDeviceProxy";

// The service connection that carries a tunnel; empty until the start has connected it.
using TunnelConnection = std::unique_ptr<TlsSocket>;

class LockdownTunnel : public Tunnel {
 public:
  LockdownTunnel(Guarded<TunnelConnection> connection, TunnelParams params, Millis closeLimit,
                 std::unique_ptr<stack::UserspaceTunnel> packets);
  ~LockdownTunnel() override;
  const TunnelParams& params() const override { return params_; }
  uint16_t proxyPort() const override { return packets_ ? packets_->proxyPort() : 0; }
  bool alive() const override { return !packets_ || packets_->alive(); }

 private:
  Guarded<TunnelConnection> connection_;
  TunnelParams params_;
  Millis closeLimit_;
  std::unique_ptr<stack::UserspaceTunnel> packets_;  // none for a direct tunnel
};

class LockdownTunnelStarter : public TunnelStarter {
 public:
  // The device's cable entry when it has one. Fails for a device the host has no pair record for
  // (kErrNoPairRecord, wrapped): lockdown never asks the device to pair. Without `onDown` nobody
  // is told of the tunnel's death.
  Result<std::unique_ptr<Tunnel>> start(const std::string& udid, Millis limit, uint16_t proxyPort,
                                        std::function<void()> onDown = {}) override;
};

}  // namespace morvane::device
