#pragma once
// A tunnel's local proxy: a listener on 127.0.0.1 whose clients each name a TCP port on the
// device inside the tunnel (the 20-byte preamble of device/net/proxy_preamble.hpp) and are then
// spliced to a connection of the userspace stack to it. A client that names any other address
// than the device's, sends a malformed preamble, or whose connection the device refuses, is
// closed. Connections are served on tasks of their own, at most kProxyMaxConnections at once: any
// local program can connect, and the program itself needs two or three.

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "base/error.hpp"
#include "base/fd.hpp"
#include "base/waker.hpp"
#include "device/stack/ip_stack.hpp"
#include "device/stack/splice.hpp"

namespace morvane::stack {

inline constexpr Millis kProxyPreambleWait{5000};
inline constexpr Millis kProxyConnectLimit{15000};
// How many ports above the one asked for are tried when it is taken.
inline constexpr int kProxyPortTries = 64;
// Clients beyond this many are closed as they come.
inline constexpr size_t kProxyMaxConnections = 32;

class TunnelProxy {
 public:
  // Listens on the first free port from `port` upward.
  static Result<std::unique_ptr<TunnelProxy>> start(const Ipv6Address& device, uint16_t port);
  ~TunnelProxy();
  TunnelProxy(const TunnelProxy&) = delete;
  TunnelProxy& operator=(const TunnelProxy&) = delete;

  uint16_t port() const { return port_; }
  // Ends every proxied connection at once (the tunnel has died); new clients are closed as they
  // come. Safe from any task.
  void endAll();

 private:
  TunnelProxy(const Ipv6Address& device, Fd listener, uint16_t port);
  struct Connection {
    Fd client;                       // until the splice takes it
    std::thread opening;             // reads the preamble and connects inside the tunnel
    std::atomic<bool> opened{false};
    std::unique_ptr<Splice> splice;  // set once connected
  };

  void acceptLoop();
  void open(Connection& c);
  void reapFinished(bool all);

  const Ipv6Address device_;
  Fd listener_;
  const uint16_t port_;
  Waker wake_;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;  // guards connections_, the members of each, and ended_
  std::list<std::shared_ptr<Connection>> connections_;
  bool ended_ = false;
};

}  // namespace morvane::stack
