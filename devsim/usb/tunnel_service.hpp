#pragma once
// The simulated device's tunnel service (CoreDeviceProxy, iOS 17.4 and later): TLS on the service
// connection, the CDTunnel handshake, then the tunnel stays up until the host closes it. In
// packet mode the stream then carries IPv6 packets to devsim's own stack (tunnel_packets.hpp),
// each tunnel with an address prefix of its own. In direct mode the answer names a loopback
// address on which the device's service-discovery endpoint listens, and the host's packets are
// dropped. Tests set each device's answer and faults.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/timing.hpp"
#include "devsim/usb/tunnel_packets.hpp"
#include "devsim/usb/usb_sim.hpp"

namespace morvane::devsim {

enum class TunnelFault {
  none,
  refuse,  // closes the connection instead of answering the handshake
  hang,    // never answers the handshake
};

struct TunnelSetup {
  std::string serverAddress = "127.0.0.1";  // direct mode: where the device's services listen
  uint16_t rsdPort = 0;                     // where the device's service-discovery endpoint listens
  TunnelFault fault = TunnelFault::none;
  bool packets = false;
  std::vector<TunnelPort> services;  // packet mode: the device's services, reached only inside the tunnel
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
  // Acts on the packets of every open packet-mode tunnel of the device.
  void applyPacketFault(const std::string& udid, PacketFault fault);

 private:
  // A packet-mode tunnel listed for the control API's faults while this lives.
  class Carrying {
   public:
    Carrying(TunnelService& service, const std::string& udid, TunnelPackets* packets);
    ~Carrying();
    Carrying(const Carrying&) = delete;
    Carrying& operator=(const Carrying&) = delete;

   private:
    TunnelService& service_;
    std::optional<std::multimap<std::string, TunnelPackets*>::iterator> entry_;
  };

  void serve(const SimDeviceView& device, Conn& conn);
  void addOpen(const std::string& udid, int delta);

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::map<std::string, TunnelSetup> setups_;
  std::map<std::string, int> open_;
  std::multimap<std::string, TunnelPackets*> carrying_;
  uint32_t nextPrefix_ = 1;
};

// "17.4.1" → true; versions that do not parse count as older.
bool offersCoreDeviceProxy(const std::string& productVersion);

}  // namespace morvane::devsim
