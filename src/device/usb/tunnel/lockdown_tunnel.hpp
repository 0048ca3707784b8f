#pragma once
// The tunnel through lockdown's CoreDeviceProxy service (iOS 17.4 and later): StartService, TLS
// with the pair record on the service connection, then the CDTunnel handshake inside it.
//
// The packet stream after the handshake is not read yet: the tunnel's server address is used as
// directly reachable (what the simulated device offers). The userspace TCP/IP stack that will
// carry the tunnel's IPv6 packets takes this tunnel's connection as its link and exposes a local
// proxy; until then a tunnel is never a userspace one.

#include <memory>
#include <string>

#include "device/usb/guarded.hpp"
#include "device/usb/lockdown_client.hpp"
#include "device/usb/tls_socket.hpp"
#include "device/usb/tunnel/tunnel.hpp"

namespace morvane::device {

inline constexpr const char* kCoreDeviceProxyService = "com.apple.internal.devicecompute.CoreDeviceProxy";

// The service connection that carries a tunnel; empty until the start has connected it.
using TunnelConnection = std::unique_ptr<TlsSocket>;

class LockdownTunnel : public Tunnel {
 public:
  LockdownTunnel(Guarded<TunnelConnection> connection, TunnelParams params, Millis closeLimit);
  ~LockdownTunnel() override;
  const TunnelParams& params() const override { return params_; }

 private:
  Guarded<TunnelConnection> connection_;
  TunnelParams params_;
  Millis closeLimit_;
};

class LockdownTunnelStarter : public TunnelStarter {
 public:
  // The device's cable entry when it has one. Fails for a device the host has no pair record for
  // (kErrNoPairRecord, wrapped): lockdown never asks the device to pair.
  Result<std::unique_ptr<Tunnel>> start(const std::string& udid, Millis limit) override;
};

}  // namespace morvane::device
