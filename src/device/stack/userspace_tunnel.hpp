#pragma once
// A device tunnel whose packets run through the userspace stack: the tunnel's stream as the
// link, an interface with our address inside the tunnel, and a local proxy through which
// ordinary sockets reach the device. When the link goes down every proxied connection ends at
// once; the interface and the proxy go with the object. All of it lives on the stack's loop; this
// object is its handle for other tasks (never destroy it on the loop itself).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "device/usb/tls_socket.hpp"

namespace morvane::stack {

struct TunnelEnds {
  std::string ours;    // our address inside the tunnel
  std::string device;  // the device's
  uint32_t mtu = 0;
};

// How many ports above the one asked for are tried when it is taken.
inline constexpr int kProxyPortTries = 64;

class UserspaceTunnel {
 public:
  // The proxy listens on the first free port from `proxyPort` upward. `onDown` runs once, on the
  // stack's loop, when the tunnel's link goes down; it must not block, nor destroy the tunnel.
  static Result<std::unique_ptr<UserspaceTunnel>> start(std::shared_ptr<device::TlsSocket> stream, const TunnelEnds& ends,
                                                        uint16_t proxyPort, std::function<void()> onDown = {});
  // Ends every proxied connection; the stream is no longer touched once this returns.
  ~UserspaceTunnel();
  UserspaceTunnel(const UserspaceTunnel&) = delete;
  UserspaceTunnel& operator=(const UserspaceTunnel&) = delete;

  uint16_t proxyPort() const { return proxyPort_; }
  bool alive() const;

  struct Parts;

 private:
  UserspaceTunnel() = default;

  uint16_t proxyPort_ = 0;
  std::unique_ptr<Parts> parts_;
};

}  // namespace morvane::stack
