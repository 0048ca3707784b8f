#pragma once
// TCP to a numeric IPv4 or IPv6 address, as a device's tunnel address is IPv6 ("fd00::1",
// "fe80::1%utun4"). Names are refused rather than resolved: a tunnel address is always numeric.
// FIXME: belongs in base/socket next to connectTcp, which takes IPv4 "host:port" only.

#include <cstdint>
#include <string>

#include "base/error.hpp"
#include "base/fd.hpp"
#include "base/socket.hpp"

namespace morvane::remote {

// "[fd00::1]:58783" for IPv6, "127.0.0.1:58783" otherwise.
std::string joinHostPort(const std::string& host, int port);

// A connected, non-blocking socket. Errors read "dial tcp [::1]:58783: connect: connection refused",
// or wrap kErrTimeout when the deadline passes first.
Result<Fd> dialTcp(const std::string& host, int port, SteadyTime deadline);

// The same connection through a userspace tunnel's local proxy on 127.0.0.1:proxyPort, which
// splices it to host:port inside the tunnel (host must be IPv6).
Result<Fd> dialTcpThroughProxy(const std::string& host, int port, uint16_t proxyPort, SteadyTime deadline);

// A listening socket on a numeric IPv4 or IPv6 address (port 0 picks a free one), with
// SO_REUSEADDR only, like listenTcp.
Result<Fd> listenTcpAddress(const std::string& host, int port);
// The local port of a bound IPv4 or IPv6 socket, or -1.
int boundPort(int fd);

}  // namespace morvane::remote
