#pragma once
// One accepted connection of the simulated multiplexer: plain bytes, or TLS on the same socket
// where lockdown switches to it (and back, after StopSession). Every wait has a deadline and ends
// early when the server's cancel descriptor fires.

#include <chrono>
#include <string>

#include "base/error.hpp"
#include "base/fd.hpp"
#include "base/socket.hpp"
#include "device/usb/tls_socket.hpp"
#include "devsim/usb/pair_material.hpp"

namespace morvane::devsim {

// The deadline of a wait that may last `d` from now.
inline SteadyTime deadlineAfter(std::chrono::milliseconds d) {
  return std::chrono::steady_clock::now() + d;
}

class Conn : public device::TlsSocket {
 public:
  Conn(Fd fd, int cancelFd) : TlsSocket(std::move(fd), cancelFd) {}

  // TLS server with the device's certificate; the host must present the pair record's host or
  // root certificate.
  Status startTls(const PairMaterial& material, SteadyTime deadline);
  // Reads the host's close_notify and drops TLS without answering it: the host goes on in
  // plain text right away and would take our close_notify for the next message.
  Status endTlsAfterPeer(SteadyTime deadline);

  // How a hung device behaves: it reads what the host sends and answers nothing, until the host
  // hangs up or the server stops.
  void hangUntilClosed();
  // Waits for `news` to become readable (true) or for the peer to send or close (false); fails
  // when the server stops.
  Result<bool> waitForNewsOrPeer(int news);
};

}  // namespace morvane::devsim
