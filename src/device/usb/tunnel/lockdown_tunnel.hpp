#pragma once
// The tunnel through lockdown's CoreDeviceProxy service (iOS 17.4 and later): StartService, TLS
// with the pair record on the service connection, then the CDTunnel handshake inside it.
//
// The packet stream after the handshake is not read yet: the tunnel's server address is used as
// directly reachable (what the simulated device offers). The userspace TCP/IP stack that will
// carry the tunnel's IPv6 packets takes this tunnel's connection as its link and exposes a local
// proxy; until then a tunnel is never a userspace one.

#include <libimobiledevice/service.h>

#include <memory>
#include <string>

#include "device/usb/device_ref.hpp"
#include "device/usb/guarded.hpp"
#include "device/usb/tunnel/tunnel.hpp"

namespace morvane::device {

inline constexpr const char* kCoreDeviceProxyService = "com.apple.internal.devicecompute.CoreDeviceProxy";

// The service connection that carries a tunnel.
struct TunnelConnection {
  std::shared_ptr<DeviceRef> device;
  service_client_t client = nullptr;
  TunnelConnection() = default;
  TunnelConnection(const TunnelConnection&) = delete;
  TunnelConnection& operator=(const TunnelConnection&) = delete;
  ~TunnelConnection() {
    if (client) service_client_free(client);
  }
};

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
  // Fails at once for a device the host has no pair record for: the lockdown handshake would
  // otherwise ask the device to pair, showing its trust dialog on every retry.
  Result<std::unique_ptr<Tunnel>> start(const std::string& udid, Millis limit) override;
};

}  // namespace morvane::device
