#pragma once
// The simulated device's tunnel service (CoreDeviceProxy, iOS 17.4 and later): TLS on the service
// connection, the CDTunnel handshake, then the tunnel stays up until the host closes it. Instead
// of carrying the tunnel's packets it names a loopback address on which the device's
// service-discovery endpoint listens directly. Tests set each device's answer and faults.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "base/timing.hpp"
#include "devsim/usb/usb_sim.hpp"

namespace morvane::devsim {

enum class TunnelFault {
  none,
  refuse,  // closes the connection instead of answering the handshake
  hang,    // never answers the handshake
};

struct TunnelSetup {
  std::string serverAddress = "127.0.0.1";
  uint16_t rsdPort = 0;  // where the device's service-discovery endpoint listens
  TunnelFault fault = TunnelFault::none;
};

class TunnelService {
 public:
  // Offers the service on every device of the simulator that runs iOS 17.4 or later. Stop the
  // simulator before this object goes: its connections call back into it.
  explicit TunnelService(UsbSim& sim);

  void configure(const std::string& udid, TunnelSetup setup);
  // Tunnels of the device whose host end is still open.
  int openTunnels(const std::string& udid) const;
  // Waits until the device has `count` open tunnels; false at the limit.
  bool waitOpenTunnels(const std::string& udid, int count, Millis limit) const;

 private:
  void serve(const SimDeviceView& device, Conn& conn);
  void addOpen(const std::string& udid, int delta);

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::map<std::string, TunnelSetup> setups_;
  std::map<std::string, int> open_;
};

// "17.4.1" → true; versions that do not parse count as older.
bool offersCoreDeviceProxy(const std::string& productVersion);

}  // namespace morvane::devsim
