#pragma once
// The whole simulated iPhone setup of one devsim process: the USB side (multiplexer, lockdown,
// AMFI, the tunnel service and the device table) and, per device, its service-discovery endpoint
// and instruments hub. In packet mode (the executable's default) a device's tunnel carries IPv6
// packets to devsim's own userspace stack, and only there, on the device's fixed ports, are the
// service-discovery endpoint and the hub reached; in direct mode (the default in a test's
// process, which has one stack for the host's side already) each listens on a free loopback port
// and the tunnel names that host. Devices are added and changed here, by the executable at start and by
// the control API afterwards.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "devsim/device.hpp"
#include "devsim/hub.hpp"
#include "devsim/remote/rsd_endpoint.hpp"
#include "devsim/usb/tunnel_service.hpp"
#include "devsim/usb/usb_sim.hpp"

namespace morvane::devsim {

inline constexpr const char* kHubService = "com.apple.instruments.dtservicehub";
// Where a device's services listen inside its tunnel in packet mode.
inline constexpr uint16_t kTunnelRsdPort = 58783;
inline constexpr uint16_t kTunnelHubPort = 49152;

// The network side of one device as seen at one moment.
struct HubView {
  std::shared_ptr<Device> device;  // the hub's settings and what it received
  std::string host;     // empty in packet mode: the ports are then inside the tunnel only
  uint16_t port = 0;
  int rsdPort = 0;      // the service-discovery endpoint on the same host
  bool offered = true;  // whether the hub is offered (Developer Mode off hides it as well)
  RsdBehaviour rsd = RsdBehaviour::Answer;
  TunnelFault tunnel = TunnelFault::none;
};

class Simulator {
 public:
  explicit Simulator(std::string host = "127.0.0.1", bool packets = false) : host_(std::move(host)), packets_(packets) {}
  ~Simulator();

  // Starts the multiplexer on `usbmuxAddress` ("UNIX:/path" or "127.0.0.1:0") and returns the
  // value for USBMUXD_SOCKET_ADDRESS.
  Result<std::string> start(const std::string& usbmuxAddress);
  void stop();

  // A device with its lockdown identity, its own service-discovery endpoint and hub.
  Status addDevice(SimDeviceConfig config);
  Status removeDevice(const std::string& udid);
  // Changes a device's settings in the device table, then makes its network side follow: a device
  // reached only by cable loses its hub sessions and its service discovery while it is unplugged,
  // as a real one loses its tunnel, and gets them back on the same ports when plugged in again;
  // with Developer Mode off its service discovery lists no hub, as a device without it offers no
  // developer services.
  Status updateDevice(const std::string& udid, const std::function<void(SimDeviceConfig&)>& change);

  UsbSim& usb() { return usb_; }
  TunnelService& tunnels() { return tunnels_; }
  std::optional<HubView> hub(const std::string& udid) const;
  Status setHubOffered(const std::string& udid, bool offered);
  Status setRsdBehaviour(const std::string& udid, RsdBehaviour behaviour);
  // How the device's tunnel service answers (its address and RSD port are the device's own).
  Status setTunnelFault(const std::string& udid, TunnelFault fault);
  bool packetMode() const { return packets_; }

 private:
  struct Entry {
    std::shared_ptr<Device> device;
    // Shared with the device's tunnels, which hand them connections until they are stopped.
    std::shared_ptr<Hub> hub;
    std::shared_ptr<RsdEndpoint> rsd;
    int rsdPort = 0;
    bool offered = true;
    RsdBehaviour behaviour = RsdBehaviour::Answer;
    TunnelFault tunnelFault = TunnelFault::none;
  };

  void followSettings(const std::string& udid);
  TunnelSetup tunnelSetup(const Entry& e) const;

  const std::string host_;
  const bool packets_;
  UsbSim usb_;
  TunnelService tunnels_{usb_};  // after usb_: it registers with it
  mutable std::mutex mu_;
  std::map<std::string, Entry> devices_;
};

}  // namespace morvane::devsim
