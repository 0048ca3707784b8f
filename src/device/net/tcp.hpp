#pragma once
// TCP connections to device services (through a tunnel address or a local proxy).

#include <cstdint>
#include <memory>
#include <string>

#include "base/fd.hpp"
#include "base/socket.hpp"
#include "device/net/byte_stream.hpp"
#include "device/net/proxy_preamble.hpp"

namespace morvane::net {

inline constexpr Millis kConnectLimit{15000};
inline constexpr Millis kKeepAlivePeriod{1000};

struct ConnectOptions {
  Millis connectLimit = kConnectLimit;
  Millis keepAlivePeriod = kKeepAlivePeriod;  // 0 leaves keep-alive off
  Millis writeLimit = kWriteLimit;
  // Set for a device behind a userspace tunnel: the connection goes to that tunnel's local proxy
  // on 127.0.0.1, which splices it to host:port inside the tunnel (host must be IPv6).
  uint16_t proxyPort = 0;
};

// "host" is a numeric IPv4 or IPv6 address; errors read as dialTcp's.
Result<std::unique_ptr<SocketStream>> connectTcp(const std::string& host, uint16_t port,
                                                 const ConnectOptions& options = {});

// A socket to host:port through a userspace tunnel's local proxy on 127.0.0.1:proxyPort, which
// splices it to host:port inside the tunnel (host must be IPv6): dialTcp's connection with the
// proxy's preamble already sent.
Result<Fd> dialThroughProxy(const std::string& host, int port, uint16_t proxyPort, SteadyTime deadline);

// For sockets that carry small request-reply messages: no Nagle delay (a reply must not wait
// for the peer's delayed ACK) and, where send() lacks MSG_NOSIGNAL, no SIGPIPE.
void configureMessageSocket(int fd);

}  // namespace morvane::net
