#pragma once
// A device tunnel whose packets run through the userspace stack: the tunnel's stream as the
// link, an interface with our address inside the tunnel, and a local proxy through which
// ordinary sockets reach the device. When the link goes down every proxied connection ends at
// once; the interface and the proxy's listener go with the object.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "device/stack/ip_stack.hpp"
#include "device/stack/packet_link.hpp"
#include "device/stack/tunnel_proxy.hpp"

namespace morvane::stack {

struct TunnelEnds {
  std::string ours;    // our address inside the tunnel
  std::string device;  // the device's
  uint32_t mtu = 0;
};

class UserspaceTunnel {
 public:
  // The proxy listens on the first free port from `proxyPort` upward. `onDown` runs once, on the
  // link's task, when the link goes down by itself; it must not block or destroy the tunnel.
  static Result<std::unique_ptr<UserspaceTunnel>> start(std::shared_ptr<device::TlsSocket> stream, const TunnelEnds& ends,
                                                        uint16_t proxyPort, std::function<void()> onDown);
  ~UserspaceTunnel();
  UserspaceTunnel(const UserspaceTunnel&) = delete;
  UserspaceTunnel& operator=(const UserspaceTunnel&) = delete;

  uint16_t proxyPort() const { return proxy_->port(); }
  bool alive() const { return link_->up(); }

 private:
  UserspaceTunnel() = default;

  std::unique_ptr<PacketLink> link_;
  std::unique_ptr<StackInterface> iface_;
  std::unique_ptr<TunnelProxy> proxy_;
};

}  // namespace morvane::stack
