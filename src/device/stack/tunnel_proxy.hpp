#pragma once
// A tunnel's local proxy: a listener on 127.0.0.1 whose clients each name a TCP port on the
// device inside the tunnel (the 20-byte preamble of device/net/proxy_preamble.hpp) and are then
// spliced to a connection of the userspace stack to it. A client that names any other address
// than the device's, sends a malformed preamble, is silent for kProxyPreambleWait, or whose
// connection the device refuses or leaves unanswered for kProxyConnectLimit, is closed.
//
// Any local program can connect, so places are counted in two classes: other programs' clients
// may hold kProxyOtherPlaces at most, and kProxyOwnPlaces more are kept for the program's own
// connections (net/proxy_clients.hpp), so a local flood never locks the program out of its device.
// Lives on the stack's loop.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "base/fd.hpp"
#include "device/stack/ip_stack.hpp"
#include "device/stack/stack_loop.hpp"
#include "device/stack/tcp_splice.hpp"

namespace morvane::stack {

inline constexpr Millis kProxyPreambleWait{5000};
inline constexpr Millis kProxyConnectLimit{15000};
inline constexpr size_t kProxyOtherPlaces = 256;
inline constexpr size_t kProxyOwnPlaces = 64;

class TunnelProxy final : public LoopHandler {
 public:
  // On the loop; `listener` is a listening socket on 127.0.0.1:port.
  TunnelProxy(StackLoop& loop, Fd listener, uint16_t port, StackInterface& iface, const Ipv6Address& device);
  // Aborts every proxied connection and stops listening.
  ~TunnelProxy() override;

  // The tunnel has died: every proxied connection ends at once; new clients are closed as they
  // come.
  void endAll();

  void onReady(unsigned ready) override;

  class Client;

 private:
  // A client's place: its Client until connected, then its splice.
  struct Place {
    std::unique_ptr<Client> client;
    std::unique_ptr<TcpSplice> splice;
    bool own = false;
  };

  void accept();
  void spliced(Client& client, tcp_pcb* pcb, Fd local);
  void end(LoopHandler* holder);
  void close(Place& place);
  friend class Client;

  StackLoop& loop_;
  Fd listener_;
  const uint16_t port_;
  StackInterface& iface_;
  const Ipv6Address device_;
  std::unordered_map<LoopHandler*, Place> places_;
  size_t taken_[2] = {0, 0};  // places held by other programs' clients, by the program's own
  bool ended_ = false;
};

}  // namespace morvane::stack
