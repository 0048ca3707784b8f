#pragma once
// Device services that lockdown can start, and the ports it hands out for them. StartService
// asks the registry for the named service of that device, opens a port for it, and the
// multiplexer's next Connect to that port is served by it (one connection per start, as on a
// device). Other parts of the simulator add their services here (e.g. the tunnel service).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "devsim/usb/conn.hpp"
#include "devsim/usb/device_table.hpp"

namespace morvane::devsim {

// How long servers wait for a peer: the next request, or room to write an answer.
struct ServerTimings {
  std::chrono::milliseconds idle{60000};
  std::chrono::milliseconds write{5000};
};

struct ServiceOffer {
  bool tls = false;  // advertised as EnableServiceSSL; the device starts TLS first
  std::function<void(const SimDeviceView& device, Conn& conn)> serve;
};

// Given the device, the service it offers under a name, or nullopt when it offers none.
using ServiceFactory = std::function<std::optional<ServiceOffer>(const SimDeviceView& device)>;

inline constexpr uint16_t kLockdownPort = 62078;
inline constexpr uint16_t kFirstServicePort = 49152;

class ServiceRegistry {
 public:
  void add(const std::string& name, ServiceFactory factory);
  std::optional<ServiceOffer> find(const std::string& name, const SimDeviceView& device) const;

  uint16_t openPort(const std::string& udid, ServiceOffer offer);
  std::optional<ServiceOffer> takePort(const std::string& udid, uint16_t port);

 private:
  mutable std::mutex mu_;
  std::map<std::string, ServiceFactory> factories_;
  std::map<std::pair<std::string, uint16_t>, ServiceOffer> open_;
  uint16_t nextPort_ = kFirstServicePort;
};

}  // namespace morvane::devsim
