#pragma once
// The device's end of a tunnel in packet mode: the tunnel's stream carries IPv6 packets to
// devsim's own userspace stack, where the device's address listens on its services' ports (each
// connection handed to the service over a local socket pair: the services have no address of
// their own in this mode) and on the echo port (what comes in goes back, for throughput and
// ordering tests). Faults the control API asks for act on the packets themselves.

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "base/fd.hpp"
#include "base/waker.hpp"
#include "device/usb/tls_socket.hpp"

namespace morvane::stack {
class PacketLink;
class StackInterface;
class StackListener;
}  // namespace morvane::stack

namespace morvane::devsim {

// Test ports inside the tunnel: the echo port sends back what comes in until the host ends; the
// closing echo port sends back the first kClosingEchoBytes and then ends the connection itself.
inline constexpr uint16_t kEchoPort = 7;
inline constexpr uint16_t kClosingEchoPort = 9;
inline constexpr size_t kClosingEchoBytes = 4096;

enum class PacketFault {
  none,
  mute,       // the device stops sending packets (it still takes the host's)
  corrupt,    // one packet from the device goes out with a damaged payload
  garbage,    // one well-framed packet of junk goes to the host
  oversized,  // one packet larger than the tunnel's MTU goes to the host
  drop,       // the device ends the tunnel's stream
};

// A device service reached inside the tunnel: its port there, and what takes each connection
// (on the stack's loop: it must not block).
struct TunnelPort {
  uint16_t port = 0;
  std::function<void(Fd)> serve;
};

class TunnelPackets {
 public:
  // The device's address and its listeners inside the tunnel; the stream is not touched until run().
  static Result<std::unique_ptr<TunnelPackets>> create(std::shared_ptr<device::TlsSocket> stream,
                                                       const std::string& deviceAddress, uint32_t mtu,
                                                       const std::vector<TunnelPort>& services);
  ~TunnelPackets();
  TunnelPackets(const TunnelPackets&) = delete;
  TunnelPackets& operator=(const TunnelPackets&) = delete;

  // Carries the stream's packets; returns when the link goes down, the tunnel is dropped, or
  // cancelFd becomes readable.
  void run(int cancelFd);
  void apply(PacketFault fault);

 private:
  // Loop-owned; built and taken apart on the stack's loop only.
  struct Parts {
    std::unique_ptr<stack::PacketLink> link;
    std::unique_ptr<stack::StackInterface> iface;
    std::vector<std::unique_ptr<stack::StackListener>> listeners;
  };

  TunnelPackets() = default;
  void sink(std::string_view packet);
  void echo(Fd fd, size_t limit);

  std::unique_ptr<Parts> parts_;
  uint32_t mtu_ = 0;
  std::atomic<bool> mute_{false};
  std::atomic<bool> corruptNext_{false};
  Waker ended_;  // the link went down or the tunnel was dropped
  std::mutex mu_;  // guards echoes_
  std::list<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> echoes_;
};

}  // namespace morvane::devsim
