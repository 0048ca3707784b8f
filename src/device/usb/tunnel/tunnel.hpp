#pragma once
// A running device tunnel, and the seam through which the tunnel manager starts one. Destroying
// a Tunnel closes its connection, which ends the tunnel on the device.

#include <functional>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "base/timing.hpp"
#include "device/usb/tunnel/cdtunnel.hpp"

namespace morvane::device {

class Tunnel {
 public:
  virtual ~Tunnel() = default;
  virtual const TunnelParams& params() const = 0;
  // The local proxy's port when the tunnel's packets run through the userspace stack; 0 when the
  // device's tunnel address is reached directly.
  virtual uint16_t proxyPort() const { return 0; }
  // False once the tunnel's stream has ended or broken: the tunnel is of no more use.
  virtual bool alive() const { return true; }
};

// Starts the tunnel to one device within the limit. A userspace tunnel's proxy listens on the
// first free port from proxyPort upward. `onDown` runs once, on the tunnel's own task, when the
// started tunnel dies by itself (alive() is false by then); it must not block or destroy the
// tunnel. A direct tunnel, whose death cannot be seen, never calls it.
class TunnelStarter {
 public:
  virtual ~TunnelStarter() = default;
  virtual Result<std::unique_ptr<Tunnel>> start(const std::string& udid, Millis limit, uint16_t proxyPort,
                                                std::function<void()> onDown) = 0;
};

}  // namespace morvane::device
