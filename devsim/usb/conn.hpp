#pragma once
// One accepted connection of the simulated multiplexer: plain bytes, or TLS on the same socket
// where lockdown switches to it (and back, after StopSession). Every wait has a deadline and ends
// early when the server's cancel descriptor fires.

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/fd.hpp"
#include "base/socket.hpp"
#include "devsim/usb/pair_material.hpp"

namespace morvane::devsim {

class Conn {
 public:
  Conn(Fd fd, int cancelFd);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  Status readExact(char* buf, size_t size, SteadyTime deadline);
  Status writeAll(std::string_view data, SteadyTime deadline);

  // TLS server with the device's certificate; the host must present the pair record's root
  // certificate.
  Status startTls(const PairMaterial& material, SteadyTime deadline);
  // Reads the host's close_notify and drops TLS without answering it: the host goes on in
  // plain text right away and would take our close_notify for the next message.
  Status endTlsAfterPeer(SteadyTime deadline);

  // Blocks until the server stops: how a hung device behaves.
  void hangUntilCanceled();
  // Waits for `news` to become readable (true) or for the peer to send or close (false); fails
  // when the server stops.
  Result<bool> waitForNewsOrPeer(int news);

 private:
  Status waitFor(int sslError, SteadyTime deadline);
  Result<size_t> readSome(char* buf, size_t size, SteadyTime deadline);

  Fd fd_;
  int cancel_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

}  // namespace morvane::devsim
