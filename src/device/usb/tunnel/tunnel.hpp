#pragma once
// A running device tunnel, and the seam through which the tunnel manager starts one. Destroying
// a Tunnel closes its connection, which ends the tunnel on the device.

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
};

// Starts the tunnel to one device within the limit.
class TunnelStarter {
 public:
  virtual ~TunnelStarter() = default;
  virtual Result<std::unique_ptr<Tunnel>> start(const std::string& udid, Millis limit) = 0;
};

}  // namespace morvane::device
